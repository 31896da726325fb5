// Fuzzes the check of an MP4/QuickTime file's boxes over the bytes in memory,
// with their size and without it, and the picture check over the same bytes
// as a configuration record. A walk must end, whatever sizes and counts the
// boxes declare, without reading outside the file.
#include <cstdint>
#include <string>

#include "ffcodecext/mp4/mp4_check.h"

namespace {

// The same bytes as an HTTP answer without a length gives them: the walk
// ends where the reads do.
class UnsizedBytes : public tav::mp4::MemoryBytes {
 public:
  using MemoryBytes::MemoryBytes;
  int64_t Size() override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A read outside the bytes fails the walk as unreadable.
  tav::mp4::MemoryBytes bytes(data, size);
  UnsizedBytes unsized(data, size);
  for (tav::mp4::ByteSource* source : {static_cast<tav::mp4::ByteSource*>(&bytes),
                                      static_cast<tav::mp4::ByteSource*>(&unsized)}) {
    std::string failure;
    const tav::mp4::Verdict verdict = tav::mp4::CheckBoxes(*source, &failure);
    if (verdict == tav::mp4::Verdict::kUnreadable) __builtin_trap();
    if ((verdict == tav::mp4::Verdict::kDamaged) == failure.empty()) __builtin_trap();
  }
  const int width = size >= 2 ? data[0] << 8 | data[1] : 0;
  tav::mp4::VideoPictureAllowed(size % 2 == 1, width, width, data, size);
  return 0;
}
