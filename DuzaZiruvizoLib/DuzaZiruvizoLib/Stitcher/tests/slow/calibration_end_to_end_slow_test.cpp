// The calibration's acceptance test on full-size 5760 x 2880 frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stitcher/tests/calib_fixture.h"

namespace tav {
namespace {

// Renders one frame per lens type from a known model, starts the calibration from circles moved
// off the truth, and requires status 0 and errors below 1.5 in the circles and 0.2 in the
// rotation.
TEST(CalibrationEndToEnd, FullSizeFramesComeBack) {
  for (const int lensType : {13, 15}) {
    const zelvo::test::DualFisheyeCalibration truth = test::CalibTruth(5760, lensType, 3);
    const cv::Mat frame = test::RenderCalibFrame(truth, 51);
    std::vector<float> x, y, r;
    test::PerturbedCircles(truth, x, y, r);
    const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, 0, lensType);
    // Recorded as test properties, so the margin to the limits shows on a passing run too.
    RecordProperty("circle_px_" + std::to_string(lensType), std::to_string(o.circlePx));
    RecordProperty("rotation_deg_" + std::to_string(lensType), std::to_string(o.rotationDeg));
    EXPECT_EQ(o.result, 0) << lensType;
    EXPECT_LT(o.circlePx, 1.5) << lensType << ": " << o.offset;
    EXPECT_LT(o.rotationDeg, 0.2) << lensType << ": " << o.offset;
  }
}

}  // namespace
}  // namespace tav
