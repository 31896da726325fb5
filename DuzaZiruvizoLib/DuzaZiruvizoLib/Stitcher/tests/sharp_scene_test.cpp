// Frames of a sharp scene, textured up to the rims of the lens circles: the
// circle finder against the drawn circles, and the calibration from perturbed
// circles against the drawn calibration. One frame serves both.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "CircleFinder/CircleFinder.h"
#include "Stitcher/tests/calib_fixture.h"

namespace tav {
namespace test {
void PrintTo(const SharpCase& c, std::ostream* os) { *os << c.name; }
}  // namespace test

namespace {

class SharpSceneFrames : public ::testing::TestWithParam<test::SharpCase> {};

// The calibration on OpenCV's pool of `threads` threads.
test::CalibOutcome calibrateOn(int threads, const zelvo::test::DualFisheyeCalibration& truth, const cv::Mat& frame,
                               const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& r) {
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  const test::CalibOutcome o = test::Calibrate(truth, frame, x, y, r, 0, truth.lensType);
  cv::setNumThreads(before);
  return o;
}

TEST_P(SharpSceneFrames, CirclesFoundAndOneCalibrationPerInput) {
  const test::SharpCase& c = GetParam();
  const zelvo::test::DualFisheyeCalibration truth = test::SharpTruth(c);
  const cv::Mat frame = test::RenderSharpFrame(truth, 61);

  // The finder as the offset helper drives it. Types 15 and 28 report 0.995
  // of the rim's radius.
  std::vector<float> x, y, r;
  {
    CircleFinder finder;
    finder.setCirlceMode(CIRCLE_INSIDE);
    finder.setRadius(frame.cols, frame.rows, c.lensType, c.version);
    finder.addROI(0, 0, 0.5f, 1);
    finder.addROI(0.5f, 0, 0.5f, 1);
    finder.addImage(frame);
    ASSERT_EQ(finder.getResult(x, y, r), 0);
  }
  ASSERT_EQ(r.size(), 2u);
  const double reported = c.lensType == 15 ? 0.995 : 1.0;
  for (int i = 0; i < 2; ++i) {
    const zelvo::test::FisheyeLensPose& lens = truth.lens[i];
    RecordProperty("finder_radius_px_" + std::to_string(i), std::to_string(r[i] - reported * lens.radius));
    EXPECT_NEAR(x[i], lens.cx, 1.0) << "lens " << i;
    EXPECT_NEAR(y[i], lens.cy, 1.0) << "lens " << i;
    EXPECT_NEAR(r[i], reported * lens.radius, 1.0) << "lens " << i;
  }

  // The same frame and start calibrated twice, on one thread and on eight:
  // the same offset to the byte, close to the truth.
  test::PerturbedCircles(truth, x, y, r);
  const test::CalibOutcome many = calibrateOn(8, truth, frame, x, y, r);
  const test::CalibOutcome one = calibrateOn(1, truth, frame, x, y, r);
  RecordProperty("rotation_deg", std::to_string(many.rotationDeg));
  RecordProperty("circle_px", std::to_string(many.circlePx));
  EXPECT_EQ(one.offset, many.offset);
  EXPECT_EQ(many.result, 0);
  EXPECT_LT(many.rotationDeg, 0.2) << many.offset;
  EXPECT_LT(many.circlePx, 1.0) << many.offset;
}

std::vector<test::SharpCase> casesNamed(std::vector<std::string> names) {
  std::vector<test::SharpCase> out;
  for (const test::SharpCase& c : test::SharpCases()) {
    for (const std::string& n : names) {
      if (n == c.name) out.push_back(c);
    }
  }
  return out;
}

// Each lens kind once (kind 15 runs the own Gauss-Newton), both offset
// versions among them; bench/calib runs every case.
INSTANTIATE_TEST_SUITE_P(Cases, SharpSceneFrames,
                         ::testing::ValuesIn(casesNamed({"Kind4Version9", "Kind13Version4", "Kind15Version9"})),
                         [](const ::testing::TestParamInfo<test::SharpCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tav
