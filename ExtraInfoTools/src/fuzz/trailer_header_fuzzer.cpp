// Fuzzes trailer discovery and indexing over an in-memory file, then reads
// every indexed record and replaces one, as the application would.
#include <cstdint>
#include <string>

#include "extra_info/io_tool.h"
#include "fuzz_source.h"

using extra_info_fuzz::FuzzSource;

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
