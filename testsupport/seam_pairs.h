// Matched point pairs across the seam of a dual-fisheye calibration, as the
// feature matching would hand them to the lens-parameter optimiser.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "testsupport/dual_fisheye.h"

namespace zelvo::test {

// `count` directions drawn in the band of `bandDeg` either side of 90
// degrees off lens 0's axis, all azimuths, each projected into both lenses.
// Points are in each lens's own half image (lens 1's x less half the frame
// width). `noisePx` adds Gaussian noise of that deviation to every point;
// a share `outlierShare` of lens 1's points moves by Gaussian noise of 8 px.
// Index 0: lens 0's points; index 1: their partners.
std::vector<std::vector<cv::Point2f>> SeamMatchPairs(const DualFisheyeCalibration& cal,
                                                     const FisheyeLensModel& model, int count, double noisePx,
                                                     double outlierShare, uint32_t seed, double bandDeg = 15);

}  // namespace zelvo::test
