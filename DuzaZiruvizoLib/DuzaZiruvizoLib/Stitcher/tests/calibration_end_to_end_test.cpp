// The acceptance test of the calibration: frames rendered from a known offset,
// perturbed circles in, the offset's circles and relative rotation back.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <ostream>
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

struct KindCase {
  const char* name;
  int lensType, version, kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class CalibrationEndToEnd : public ::testing::TestWithParam<KindCase> {};

// Both optimiser paths, the re-aligned kind, and the kind that checks the
// views first; one process each.
TEST_P(CalibrationEndToEnd, PerturbedCirclesComeBack) {
  const KindCase& c = GetParam();
  const DualFisheyeCalibration truth = test::CalibTruth(2880, c.lensType, c.version);
  const cv::Mat frame = test::RenderCalibFrame(truth, 41);
  std::vector<float> x, y, r;
  test::PerturbedCircles(truth, x, y, r);
  const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, c.kind, c.lensType);
  record(c.name, o);
  EXPECT_EQ(o.result, 0);
  EXPECT_LT(o.circlePx, kCirclePx) << o.offset;
  EXPECT_LT(o.rotationDeg, kRotationDeg) << o.offset;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CalibrationEndToEnd,
                         ::testing::Values(KindCase{"SolverKind4", 4, 3, 0}, KindCase{"SolverKind13Version4", 13, 4, 0},
                                           KindCase{"OwnOptimiserKind15", 15, 3, 0},
                                           KindCase{"StitcherKind2", 13, 3, 2}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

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
