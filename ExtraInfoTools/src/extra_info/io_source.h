// Byte sources the trailer code reads and edits: local files and HTTP(S) URLs.
#pragma once

#include <cstdint>
#include <string>

#include "knifebase/network_limits.h"

namespace extra_info {

// Every operation returns 0 on success; any other value is a failure code
// that callers pass on unchanged.
class IOSource {
 public:
  virtual ~IOSource() = default;
  virtual int GetSize(int64_t* size) = 0;
  // Exactly `length` bytes at `position`.
  virtual int Read(uint8_t* buffer, int length, int64_t position) = 0;
  // Overwrites at `position`; a negative position appends.
  virtual int Write(const uint8_t* data, int length, int64_t position) = 0;
  virtual int Truncate(int64_t length) = 0;
};

// Local file; opens and closes the file on every call.
class FileSource : public IOSource {
 public:
  explicit FileSource(std::string path);
  int GetSize(int64_t* size) override;
  int Read(uint8_t* buffer, int length, int64_t position) override;
  int Write(const uint8_t* data, int length, int64_t position) override;
  int Truncate(int64_t length) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Read-only HTTP(S) resource, one request per call (HEAD for the size,
// ranged GET for reads). Failure codes: a libcurl error code, an HTTP status
// outside 2xx, or -1 when the answer does not hold exactly the bytes asked for.
// The requests keep the editor's network limits as one transfer: a request
// that stalls is made once more, and one that stalls again or whose bytes come
// too slowly fails with CURLE_OPERATION_TIMEDOUT; every later call then fails
// the same way without asking again: a server gone silent costs its reader
// two waits at most.
class HttpSource : public IOSource {
 public:
  explicit HttpSource(std::string url);
  HttpSource(std::string url, const knife::NetworkLimits& limits);
  int GetSize(int64_t* size) override;
  int Read(uint8_t* buffer, int length, int64_t position) override;
  int Write(const uint8_t* data, int length, int64_t position) override;
  int Truncate(int64_t length) override;

 private:
  // Runs the request `setUp` makes on a fresh handle (again after a stall);
  // `finish` reads a 2xx answer.
  template <typename SetUp, typename Finish>
  int Perform(SetUp&& setUp, Finish&& finish);

  std::string url_;
  knife::TransferWatch watch_;
  int timedOut_ = 0;
};

}  // namespace extra_info
