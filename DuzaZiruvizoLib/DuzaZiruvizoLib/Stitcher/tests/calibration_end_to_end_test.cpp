// The acceptance test of the calibration: frames rendered from a known offset,
// perturbed circles in, the offset's circles and relative rotation back.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "CircleFinder/CircleFinder.h"
#include "Stitcher/tests/calib_fixture.h"

namespace tav {
namespace {

using zelvo::test::DualFisheyeCalibration;

constexpr double kCirclePx = 1.5;
constexpr double kRotationDeg = 0.2;

void record(const std::string& name, const test::CalibOutcome& o) {
  ::testing::Test::RecordProperty(name + "_circle_px", std::to_string(o.circlePx));
  ::testing::Test::RecordProperty(name + "_rotation_deg", std::to_string(o.rotationDeg));
}

// Both optimiser paths, the re-aligned kind, and the kind that checks the
// views first.
TEST(CalibrationEndToEnd, PerturbedCirclesComeBack) {
  struct Case {
    const char* name;
    int lensType, version, kind;
  };
  const Case cases[] = {
      {"solver kind 4", 4, 3, 0},
      {"solver kind 13 version 4", 13, 4, 0},
      {"own optimiser kind 15", 15, 3, 0},
      {"stitcher kind 2", 13, 3, 2},
  };
  for (const Case& c : cases) {
    const DualFisheyeCalibration truth = test::CalibTruth(2880, c.lensType, c.version);
    const cv::Mat frame = test::RenderCalibFrame(truth, 41);
    std::vector<float> x, y, r;
    test::PerturbedCircles(truth, x, y, r);
    const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, c.kind, c.lensType);
    record(c.name, o);
    EXPECT_EQ(o.result, 0) << c.name;
    EXPECT_LT(o.circlePx, kCirclePx) << c.name << ": " << o.offset;
    EXPECT_LT(o.rotationDeg, kRotationDeg) << c.name << ": " << o.offset;
  }
}

// Version 5 stores lens 0 mirrored: the manager flips it back, and the
// written x is the one of the unmirrored rendering.
TEST(CalibrationEndToEnd, VersionFiveMirroredLens) {
  const DualFisheyeCalibration truth = test::CalibTruth(2880, 13, 5);
  cv::Mat frame = test::RenderCalibFrame(truth, 42);
  const int half = frame.cols / 2;
  cv::Mat left = frame(cv::Rect(0, 0, half, frame.rows));
  cv::flip(left.clone(), left, 1);
  std::vector<float> x, y, r;
  test::PerturbedCircles(truth, x, y, r);
  x[0] = static_cast<float>(half - 1) - x[0];  // lens 0 as it shows in the mirrored frame
  const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, 0, 13);
  record("version 5", o);
  EXPECT_EQ(o.result, 0);
  EXPECT_LT(o.circlePx, kCirclePx) << o.offset;
  EXPECT_LT(o.rotationDeg, kRotationDeg) << o.offset;
}

// The whole chain: the circle finder's circles on the same frame.
TEST(CalibrationEndToEnd, FromTheCircleFinder) {
  const DualFisheyeCalibration truth = test::CalibTruth(2880, 13, 3);
  const cv::Mat frame = test::RenderCalibFrame(truth, 43);
  std::vector<float> x, y, r;
  {
    CircleFinder finder;
    finder.setCirlceMode(CIRCLE_INSIDE);
    finder.setRadius(frame.cols, frame.rows, 13, 3);
    finder.addROI(0, 0, 0.5f, 1);
    finder.addROI(0.5f, 0, 0.5f, 1);
    finder.addImage(frame);
    ASSERT_EQ(finder.getResult(x, y, r), 0);
  }
  const test::CalibOutcome found = test::Calibrate(truth, frame, x, y, r, 0, 13);
  record("finder", found);
  EXPECT_EQ(found.result, 0);
  EXPECT_LT(found.circlePx, kCirclePx) << found.offset;
  EXPECT_LT(found.rotationDeg, kRotationDeg) << found.offset;
}

// A frame without texture matches nothing: rejected, never the start model
// passed off as a calibration.
TEST(CalibrationEndToEnd, FrameWithoutTextureIsRejected) {
  const DualFisheyeCalibration truth = test::CalibTruth(2880, 13, 3);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(truth, test::GeneratorLensModel(13),
                                                       [](const Eigen::Vector3d&) { return cv::Vec3f(90, 120, 150); });
  std::vector<float> x, y, r;
  test::PerturbedCircles(truth, x, y, r);
  const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, 0, 13);
  EXPECT_EQ(o.result, -1);
}

}  // namespace
}  // namespace tav
