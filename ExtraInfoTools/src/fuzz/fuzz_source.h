// What the trailer fuzzers share: a quiet log and an in-memory file. Included
// by the one source file of each fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "extra_info/io_source.h"
#include "llog/llog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  return 0;
}

namespace extra_info_fuzz {

// Any access outside the file is a bug in the caller, not an I/O error, and
// stops the run.
class FuzzSource : public extra_info::IOSource {
 public:
  explicit FuzzSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int GetSize(int64_t* size) override {
    *size = static_cast<int64_t>(bytes_.size());
    return 0;
  }
  int Read(uint8_t* buffer, int length, int64_t position) override {
    if (length < 0 || position < 0 || position + length > static_cast<int64_t>(bytes_.size())) {
      __builtin_trap();
    }
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(length));
    return 0;
  }
  int Write(const uint8_t* data, int length, int64_t position) override {
    if (length < 0) __builtin_trap();
    if (position < 0) position = static_cast<int64_t>(bytes_.size());
    if (position > static_cast<int64_t>(bytes_.size())) __builtin_trap();  // would leave a hole
    const size_t end = static_cast<size_t>(position) + static_cast<size_t>(length);
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(&bytes_[static_cast<size_t>(position)], data, static_cast<size_t>(length));
    return 0;
  }
  int Truncate(int64_t length) override {
    if (length < 0 || length > static_cast<int64_t>(bytes_.size())) __builtin_trap();
    bytes_.resize(static_cast<size_t>(length));
    return 0;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace extra_info_fuzz
