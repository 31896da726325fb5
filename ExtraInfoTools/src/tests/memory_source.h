// In-memory byte source for trailer tests, with failures on demand.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extra_info/io_source.h"

namespace extra_info::testing {

// Keeps a file's content in a string behind the IOSource calls, so trailer code can run without a
// disk. Calls are counted as they arrive, and a chosen Write or Truncate can be made to fail
// before it changes any byte. Tests steer and inspect it through the public fields.
class MemorySource : public IOSource {
 public:
  static constexpr int kInjectedError = 5;

  explicit MemorySource(std::string bytes = {}) : bytes_(std::move(bytes)) {}

  int GetSize(int64_t* size) override {
    *size = static_cast<int64_t>(bytes_.size());
    return 0;
  }
  int Read(uint8_t* buffer, int length, int64_t position) override {
    ++reads;
    read_positions.push_back(position);
    // A read is all or nothing: with 10 bytes, 4 at position 6 succeed, while 4 at position 7
    // leave the buffer untouched.
    if (length < 0 || position < 0 || position + length > static_cast<int64_t>(bytes_.size())) {
      ++out_of_file_reads;
      return 1;
    }
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(length));
    return 0;
  }
  int Write(const uint8_t* data, int length, int64_t position) override {
    if (++writes == fail_write_at) return kInjectedError;
    // A negative position appends at the current end.
    if (position < 0) position = static_cast<int64_t>(bytes_.size());
    // A gap past the end is filled with NUL bytes before the data is copied.
    if (position > static_cast<int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(position));
    const size_t end = static_cast<size_t>(position) + static_cast<size_t>(length);
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(&bytes_[static_cast<size_t>(position)], data, static_cast<size_t>(length));
    return 0;
  }
  int Truncate(int64_t length) override {
    if (++truncates == fail_truncate_at) return kInjectedError;
    // A length beyond the current size extends the content with NUL bytes.
    bytes_.resize(static_cast<size_t>(length));
    return 0;
  }

  const std::string& bytes() const { return bytes_; }
  std::string& mutable_bytes() { return bytes_; }

  int writes = 0;
  int truncates = 0;
  int reads = 0;
  std::vector<int64_t> read_positions;
  int out_of_file_reads = 0;
  int fail_write_at = 0;     // 1-based Write call that fails; 0: none
  int fail_truncate_at = 0;  // 1-based Truncate call that fails; 0: none

 private:
  std::string bytes_;
};

}  // namespace extra_info::testing
