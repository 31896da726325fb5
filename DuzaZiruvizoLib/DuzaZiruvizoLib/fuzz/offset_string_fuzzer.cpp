// Fuzzes the offset string: parse and print, every conversion and every
// alignment. Each result must parse again with the lens count of its input.
#include <cstdint>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "llog/llog.h"

namespace {

int LensCount(const std::string& text) {
  tav::Offset offset;
  offset.setOffset(text);
  int n = 0;
  offset.getCircleNum(n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tav::Offset offset;
  offset.setOffset(text);
  std::string printed;
  offset.getOffset(printed);
  int n = 0;
  offset.getCircleNum(n);
  // What the model prints reads back as the same model.
  if (LensCount(printed) != n) __builtin_trap();
  std::string again;
  tav::Offset reread;
  reread.setOffset(printed);
  reread.getOffset(again);
  if (again != printed) __builtin_trap();

  for (int type = -1; type <= 22; ++type) {
    std::string out;
    tav::OffsetConvert::convertOffset(text, out, type);
    if (n >= 2 && out != text && LensCount(out) != n) __builtin_trap();
  }
  for (int lens = 0; lens <= 2; ++lens) {
    std::string out;
    tav::OffsetConvert::alignOffset(text, out, lens);
    if (n >= 2 && LensCount(out) != n) __builtin_trap();
  }
  return 0;
}
