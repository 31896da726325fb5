// Bayer mosaics of known colour images, for the raw stitching tests.
#pragma once

#include <opencv2/core.hpp>

namespace zelvo::test {

// One 16-bit sample per site from a 16-bit BGR image, by the Bayer phase of
// the raw blenders: 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG (the first 2 x 2 cell read
// row by row); any other value lays out as 3.
cv::Mat MosaicFromBgr16(const cv::Mat& bgr16, int rawType);

}  // namespace zelvo::test
