// Calibration through the offset helper with the real circle finder and
// calibration manager, on generator frames of a known offset.
#include <gtest/gtest.h>

#include "Stitcher/tests/calib_fixture.h"
#include "utilities/offset_helper.h"

namespace zelvo::test {
namespace {

TEST(OffsetHelperEndToEnd, CalibratesNearTheTruthOrKeepsTheOffset) {
  const DualFisheyeCalibration truth = tav::test::CalibTruth(2880, 13, 3);
  // The file's offset the helper starts from: circles and angles off the truth.
  DualFisheyeCalibration start = truth;
  start.lens[0].cx += 6;
  start.lens[1].cy -= 5;
  start.lens[1].radius += 4;
  start.lens[1].yaw -= 2.5;
  const std::string given = start.ToOffsetString();
  OffsetHelper helper(given);

  std::vector<cv::Mat> frames{tav::test::RenderCalibFrame(truth, 44)};
  std::string out = given;
  ASSERT_TRUE(helper.computeOffset(frames, out, QString(), tav::CIRCLE_INSIDE));
  const tav::test::CalibOutcome found = tav::test::Compare(truth, 0, out);
  RecordProperty("circle_px", std::to_string(found.circlePx));
  RecordProperty("rotation_deg", std::to_string(found.rotationDeg));
  EXPECT_LT(found.circlePx, 1.5) << out;
  EXPECT_LT(found.rotationDeg, 0.2) << out;

  // Nothing to match on a frame without texture: rejected, the offset kept.
  std::vector<cv::Mat> flat{RenderDualFisheye(truth, tav::test::GeneratorLensModel(13),
                                              [](const Eigen::Vector3d&) {
                                                return cv::Vec3f(90, 120, 150);
                                              })};
  out = given;
  EXPECT_FALSE(helper.computeOffset(flat, out, QString(), tav::CIRCLE_INSIDE));
  EXPECT_EQ(out, given);
}

}  // namespace
}  // namespace zelvo::test
