// The one entry point to a camera file's trailer: finds it, reads records and
// replaces or erases them, over a local file or an HTTP(S) byte source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extra_info/extra_info.h"
#include "extra_info/io_source.h"
#include "extra_info/reader/reader.h"
#include "extra_info/writer/writer.h"

namespace extra_info {

// Status codes: 0 success, -1 failure, kNoExtraInfo (-50000) no trailer, any
// other value a byte-source code.
class IOTool {
 public:
  // `source` is not owned and must outlive the tool.
  explicit IOTool(IOSource* source);
  virtual ~IOTool();
  IOTool(const IOTool&) = delete;
  IOTool& operator=(const IOTool&) = delete;

  int Version() const { return info_.version; }
  int64_t ExtraInfoStartPos() const { return info_.start; }
  // Version 3 is probed first. The first access to a local file first puts it
  // back as it was when an edit of it was interrupted (see edit_journal.h).
  int ReadHeader();
  int SetupReader(int version);
  int SetupWriter(int version);
  int ReadFrame(uint8_t type, uint8_t* buffer, int length, int position);
  int ReadFrameInfo(uint8_t type, FrameInfo& info);
  int WriteFrame(FrameInfo& info, const uint8_t* data, int length);
  // Replaces the record of info.type; a length of 0 only erases it. A failed
  // edit puts the file back; a local file can also be put back after a crash.
  // A local file whose trailer changed since it was read is not edited (-1).
  int WriteFrame(FrameInfo& info, const uint8_t* data, int length, int version);

  const ExtraInfo& extra_info() const { return info_; }

 private:
  IOSource* source_;
  std::unique_ptr<IReader> reader_;
  std::unique_ptr<IWriter> writer_;
  ExtraInfo info_;
  bool recovery_checked_ = false;

  void RecoverOnce();
  int WriteJournaled(const std::string& path, FrameInfo& info, const uint8_t* data, int length,
                     int version, bool replaces);
  bool TrailerUnchanged();
};

}  // namespace extra_info
