// Fuzzes the check of an MP4/QuickTime file's boxes over the bytes in memory,
// and the picture check over the same bytes as a configuration record. A walk
// must end, whatever sizes and counts the boxes declare, without reading
// outside the file.
#include <cstdint>
#include <string>

#include "ffcodecext/mp4/mp4_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A read outside the bytes fails the walk as unreadable.
  tav::mp4::MemoryBytes bytes(data, size);
  std::string failure;
  const tav::mp4::Verdict verdict = tav::mp4::CheckBoxes(bytes, &failure);
  if (verdict == tav::mp4::Verdict::kUnreadable) __builtin_trap();
  if ((verdict == tav::mp4::Verdict::kDamaged) == failure.empty()) __builtin_trap();
  const int width = size >= 2 ? data[0] << 8 | data[1] : 0;
  tav::mp4::VideoPictureAllowed(size % 2 == 1, width, width, data, size);
  return 0;
}
