#include "av_toolbox/export_limits.h"

#include <cstdint>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/utils/image_limits.h"
#include "ffcodecext/mp4/mp4_check.h"

namespace tav {
namespace {

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The export renders into one GL target and the preview shows a picture as
// one texture: no side longer than the stills' longest, 16384, the largest
// texture of the GL implementations the editor meets.
bool SidesAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

}  // namespace

bool ExportedVideoReopens(int width, int height) {
  if (!SidesAllowed(width, height)) return false;
  // The sequence parameter set declares whole macroblocks, which the check
  // holds to the same luma samples as the sample entry's size.
  const int64_t coded = RoundUp(width, 16) * RoundUp(height, 16);
  // A decoder's max_pixels counts its rows padded to its stride alignment,
  // 64 in builds with AVX-512.
  const int64_t padded = RoundUp(width, 64) * height;
  return coded <= mp4::kMaxLumaSamples && padded <= mp4::kMaxLumaSamples;
}

bool ExportedStillReopens(int width, int height) {
  if (!SidesAllowed(width, height) || int64_t{width} * height > kMaxImagePixels) return false;
  // The still job reads the rendered picture back into one RGBA frame of
  // 32-byte aligned rows, whose buffer the library pads to 32 rows and by
  // up to 64 bytes a plane: within the library's largest allocation.
  const int64_t frameBytes = RoundUp(int64_t{width} * 4, 32) * RoundUp(height, 32) + 4 * 64;
  return frameBytes <= static_cast<int64_t>(kLargestCodecAllocation);
}

}  // namespace tav
