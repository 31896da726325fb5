// Arbitrary bytes as a raw DNG photo: both develop steps (the full one and
// the preview's) and the look-up of the developed area either fail with a
// text or give their result; they never crash or throw, a preview image
// holds the bytes its size says and a found area lies inside the raw. A
// preview higher than wide is put side by side as the preview item does.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/fuzz_scratch.h"
#include "utilities/rawdng/raw_decode.h"
#include "utilities/stacked_lenses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelvo::fuzz::ScratchFolder folder("dng_develop_fuzzer");
  const std::string path = folder.Write("input.dng", data, size);
  cv::Mat image;
  std::string error;
  zelvo::rawdng::DevelopDng(path, image, &error);
  zelvo::rawdng::RawWindow window;
  if (zelvo::rawdng::ReadRawWindow(path, window, &error) &&
      (window.left < 0 || window.top < 0 || window.width <= 0 || window.height <= 0 ||
       window.left + window.width > window.rawWidth || window.top + window.height > window.rawHeight)) {
    __builtin_trap();
  }
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  if (zelvo::rawdng::DevelopDngPreview(path, rgb, width, height, &error) ==
      zelvo::rawdng::DevelopFailure::kNone) {
    if (rgb.size() != size_t(width) * size_t(height) * 3) __builtin_trap();
    if (zelvo::util::IsStackedLensPair(width, height)) {
      std::vector<uint8_t> pair(size_t(height / 2) * size_t(width) * 2 * 3);
      zelvo::util::StackedToSideBySide(rgb.data(), width, height, 3, pair.data());
    }
  }
  return 0;
}
