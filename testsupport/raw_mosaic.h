// Bayer mosaics of known colour images, for the raw stitching tests.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace zelvo::test {

// One 16-bit sample per site from a 16-bit BGR image, by the Bayer phase of
// the raw blenders: 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG (the first 2 x 2 cell read
// row by row); any other value lays out as 3.
cv::Mat MosaicFromBgr16(const cv::Mat& bgr16, int rawType);

// OpenCV's Bayer-to-BGR conversion code that demosaics phase `rawType`,
// found on a flat colour chart (OpenCV names its codes after another corner
// of the cell than the phases do); -1 when none fits.
int BayerToBgrCode(int rawType);

// A site of a mosaic set to a value of its own (a hot sample).
struct RawSite {
  int row = 0, col = 0;
  uint16_t value = 0;
};

// The raw mosaic a camera writes for an 8-bit BGR side-by-side dual-fisheye
// frame of H x W (W even): the left half (lens 0) above the right half
// (lens 1), 2H x W/2 sites, each its phase's colour times 16 (12-bit values
// in 16-bit samples, so that dividing by 16 gives the 8-bit frame back
// exactly), then `hot` written over their sites. The frame's offset string
// serves the mosaic: the raw blenders lay the halves side by side again.
cv::Mat CameraLayoutMosaic(const cv::Mat& sideBySideBgr8, int rawType, const std::vector<RawSite>& hot = {});

}  // namespace zelvo::test
