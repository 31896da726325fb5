// Trailer writers: append and erase records of a local camera file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "extra_info/extra_info.h"
#include "extra_info/io_source.h"

namespace extra_info {

// Everything from `cut` to the end of the file plus the index, taken before an
// edit shortens or extends the file, so that a failed write can be undone.
struct FileBackup {
  int64_t cut = 0;
  int64_t size = 0;  // of the file when taken
  std::vector<uint8_t> tail_bytes;
  ExtraInfo info;
};
// `spare` bytes of room are kept behind the tail's bytes for an edit made on them.
int TakeFileBackup(IOSource* source, const ExtraInfo& info, int64_t cut, FileBackup* backup,
                   size_t spare = 0);
// Reads `length` bytes at `position` of a file as an edit would leave it: the
// bytes below `cut` from `file`, which the edit never changes, the rest
// through `beyond(buffer, length, distance from the cut)`. The caller checks
// the span against the file's size.
template <class Beyond>
int ReadAcrossCut(IOSource* file, int64_t cut, uint8_t* buffer, int length, int64_t position,
                  Beyond beyond) {
  const int64_t below = std::clamp<int64_t>(cut - position, 0, length);
  if (below > 0) {
    if (const int rc = file->Read(buffer, static_cast<int>(below), position); rc != 0) return rc;
  }
  if (below == length) return 0;
  return beyond(buffer + below, length - static_cast<int>(below), position + below - cut);
}

// Puts the file and the index back as they were and returns `rc`; `restored`
// (optional) tells whether the file could be put back.
int RestoreFileBackup(IOSource* source, ExtraInfo& info, const FileBackup& backup, int rc,
                      const char* log_name, bool* restored = nullptr);

class IWriter {
 public:
  // On an empty index the region begins at the file's present end.
  IWriter(IOSource* source, ExtraInfo& info);
  virtual ~IWriter() = default;
  virtual int Version() = 0;
  // Appends a record of info.type/info.format; fills in info.offset and info.size.
  virtual int WriteFrame(FrameInfo& info, const uint8_t* data, int length) = 0;
  // Streams are not supported: -1, nothing written.
  virtual int WriteFrame(FrameInfo& info, const std::istream* stream) = 0;
  // Removes the record of `type`; 0 when there is none.
  virtual int EraseFrame(uint8_t type) = 0;

 protected:
  int TakeBackup(int64_t cut, FileBackup* backup) {
    return TakeFileBackup(source_, info_, cut, backup);
  }
  int Restore(const FileBackup& backup, int rc, const char* log_name) {
    return RestoreFileBackup(source_, info_, backup, rc, log_name);
  }
  // A writer of one version must not edit a trailer of the other.
  bool VersionMatches(const char* log_name);

  IOSource* source_;
  ExtraInfo& info_;
};

class V3Writer : public IWriter {
 public:
  using IWriter::IWriter;
  int Version() override { return 3; }
  int WriteFrame(FrameInfo& info, const uint8_t* data, int length) override;
  int WriteFrame(FrameInfo& info, const std::istream* stream) override;
  int EraseFrame(uint8_t type) override;

 private:
  int AppendTail();
};

class V2Writer : public IWriter {
 public:
  using IWriter::IWriter;
  int Version() override { return 2; }
  int WriteFrame(FrameInfo& info, const uint8_t* data, int length) override;
  int WriteFrame(FrameInfo& info, const std::istream* stream) override;
  int EraseFrame(uint8_t type) override;
};

}  // namespace extra_info
