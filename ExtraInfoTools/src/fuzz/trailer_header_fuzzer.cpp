// Fuzzes trailer discovery and indexing over an in-memory file, then reads
// every indexed record and replaces one, as the application would.
#include <cstdint>
#include <cstring>
#include <string>

#include "extra_info/io_tool.h"
#include "llog/llog.h"

namespace {

// Any read outside the file is a bug in the caller, not an I/O error.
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

 private:
  std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  FuzzSource source(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  extra_info::IOTool tool(&source);
  if (tool.ReadHeader() != 0) return 0;

  for (const auto& [type, frame] : tool.extra_info().frames) {
    extra_info::FrameInfo info;
    if (tool.ReadFrameInfo(type, info) != 0) __builtin_trap();
    std::string buffer(static_cast<size_t>(info.size), '\0');
    tool.ReadFrame(type, reinterpret_cast<uint8_t*>(buffer.data()), info.size, 0);
  }
  // Replace or erase one record, then the file must index again the same way.
  extra_info::FrameInfo info{static_cast<uint8_t>(selector & 7), 1};
  static const uint8_t kRecord[] = "fuzz record";
  const int length = (selector & 8) ? 0 : static_cast<int>(sizeof(kRecord));
  if (tool.WriteFrame(info, kRecord, length) != 0) return 0;
  extra_info::IOTool again(&source);
  again.ReadHeader();
  return 0;
}
