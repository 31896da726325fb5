#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Stitcher/DirectStitcher/direct_stitcher.h"
#include "Stitcher/tests/calib_fixture.h"

namespace tav {
namespace {

using zelvo::test::DualFisheyeCalibration;

// Two 720 x 720 lens images with the same circle; lens 1 turned a half turn
// about its axis sees what lens 0 sees, so equal images give equal strips.
Offset mirroredPairModel() {
  Offset o;
  o.setOffset("2_350.000_360.000_360.000_0.000_0.000_0.000_350.000_360.000_360.000_180.000_0.000_0.000_720_720_781");
  return o;
}

cv::Mat greyLens(uchar level) { return cv::Mat(720, 720, CV_8UC3, cv::Scalar::all(level)); }

// Smooth grey texture: every level of its range shows in a strip, so the
// histogram equalisation of two equal images changes nothing.
cv::Mat greyTextureLens() {
  DualFisheyeCalibration cal = test::CalibTruth(1440, 13, 3);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(
      cal, test::GeneratorLensModel(13), [](const Eigen::Vector3d& d) {
        const float v = static_cast<float>(120 + 50 * std::sin(9 * d.x() + 2 * d.z()) + 30 * std::sin(7 * d.y()));
        return cv::Vec3f(v, v, v);
      });
  return frame(cv::Rect(0, 0, 720, 720)).clone();
}

TEST(DirectStitcher, StripSizesAndRadiusTable) {
  DirectMatcher m;
  m.setOffset(mirroredPairModel());
  DirectOptimizer opt;
  opt.setOffset(mirroredPairModel());
  std::vector<float> table = opt.radiusTable();
  const cv::Mat lens = greyLens(90);
  for (const auto& [width, latitude, rows] : {std::tuple<int, float, int>{1200, 84.5f, 36}, {2000, 83.0f, 77}}) {
    cv::Mat strip;
    m.getImage(lens, strip, 1, table, opt.radiusStep(), width, latitude);
    EXPECT_EQ(strip.rows, rows) << width;
    EXPECT_EQ(strip.cols, width);
    EXPECT_EQ(strip.type(), CV_8UC3);
    // The strip runs along the seam: its middle row lies inside the circle all round.
    EXPECT_EQ(cv::countNonZero(strip.row(rows / 2).reshape(1)), 3 * width) << width;
  }
  // Lens type 13 (210 degrees): up to 125 degrees in steps of 0.0036.
  std::vector<double> c;
  Lens::getCoeff(c, 13);
  auto entries = [](float limit) {
    size_t n = 0;
    for (float t = 0; t <= limit; t += 0.0036f) ++n;  // the step accumulates in float
    return n;
  };
  EXPECT_EQ(table.size(), entries(125.0f));
  EXPECT_FLOAT_EQ(table[0], static_cast<float>(c[0]));
  const double t = 1000 * 0.0036;
  EXPECT_NEAR(table[1000], c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t, 1e-5);
  Offset other = mirroredPairModel();
  other.setLensType({40, 40});
  opt.setOffset(other);
  EXPECT_EQ(opt.radiusTable().size(), entries(138.0f));
}

TEST(DirectStitcher, DifferenceColumnKeepsItsEndsPadded) {
  cv::Mat a(4, 5, CV_32FC3), b(4, 5, CV_32FC3), out;
  cv::randu(a, 0, 255);
  cv::randu(b, 0, 255);
  DirectOptimizer opt;
  opt.absSubImage(a, b, out);
  ASSERT_EQ(out.rows, 60);
  ASSERT_EQ(out.type(), CV_32F);
  const float* pa = a.ptr<float>();
  const float* pb = b.ptr<float>();
  for (int i = 0; i < 60; ++i) {
    const float expected = i >= 15 && i < 44 ? pa[i] - pb[i] : 1000000.0f;
    EXPECT_EQ(out.at<float>(i), expected) << i;
  }
}

// The brighter lens takes the darker one's levels, a tie remaps lens 1, and
// pixels with a zero channel in either strip count in neither histogram.
TEST(DirectStitcher, EqualisationRules) {
  struct Case {
    const char* name;
    cv::Mat lens0, lens1;
    bool lens0Changes, lens1Changes;
  };
  cv::Mat halfZero = greyLens(100);
  halfZero(cv::Rect(0, 0, 360, 720)).setTo(cv::Scalar(0, 255, 255));
  const Case cases[] = {
      {"lens 0 brighter", greyLens(150), greyLens(100), true, false},
      {"lens 1 brighter", greyLens(100), greyLens(150), false, true},
      {"tie", greyLens(100), greyLens(100), false, true},
      // Counted, the half with a zero channel would make lens 0 the brighter.
      {"zero channels ignored", halfZero, greyLens(101), false, true},
  };
  DirectOptimizer opt;
  opt.setOffset(mirroredPairModel());
  std::vector<float> table = opt.radiusTable();
  for (const Case& c : cases) {
    cv::Mat img[2] = {c.lens0.clone(), c.lens1.clone()};
    // A level no strip sees: any remapping moves it.
    for (cv::Mat& m : img) m.at<cv::Vec3b>(0, 0) = cv::Vec3b(50, 50, 50);
    const cv::Mat before[2] = {img[0].clone(), img[1].clone()};
    opt.preProcess(img[0], img[1], table, opt.radiusStep());
    EXPECT_EQ(cv::norm(img[0], before[0], cv::NORM_INF) > 0, c.lens0Changes) << c.name;
    EXPECT_EQ(cv::norm(img[1], before[1], cv::NORM_INF) > 0, c.lens1Changes) << c.name;
  }
  // The brighter lens lands on the darker lens's level.
  cv::Mat a = greyLens(150), b = greyLens(100);
  opt.preProcess(a, b, table, opt.radiusStep());
  EXPECT_EQ(a.at<cv::Vec3b>(360, 360), cv::Vec3b(100, 100, 100));
}

double cost(const cv::Mat& r) { return r.dot(r) / r.rows; }

TEST(DirectStitcher, IdenticalStripsCostNothing) {
  const cv::Mat lens = greyTextureLens();
  std::vector<cv::Mat> images = {lens.clone(), lens.clone()};
  DirectOptimizer opt;
  const Offset model = mirroredPairModel();
  opt.setOffset(model);
  std::vector<float> table = opt.radiusTable();
  cv::Mat r;
  const cv::Mat j = opt.computeJacobian(images, table, opt.radiusStep(), model, r);
  EXPECT_EQ(cost(r), 0.0);
  EXPECT_EQ(j.cols, 9);
  EXPECT_EQ(j.rows, r.rows);

  opt.setImages(images);
  opt.optimizer();
  std::string got, want;
  opt.getOffset().getOffset(got);
  Offset(model).getOffset(want);
  EXPECT_EQ(got, want);
  EXPECT_EQ(cv::norm(images[0], lens, cv::NORM_INF), 0);
}

float circleError(const Offset& a, const Offset& b) {
  float pa[9], pb[9];
  directParams(a, pa);
  directParams(b, pb);
  float e = 0;
  for (int k = 0; k < 6; ++k) e += std::abs(pa[k] - pb[k]);
  return e;
}

// Rendered from the truth, started 3 px and 1 degree off: the cost falls and
// the circles move toward the truth.
TEST(DirectStitcher, GeneratorPairMovesTowardTheTruth) {
  const DualFisheyeCalibration truth = test::CalibTruth(2880, 13, 3);
  DualFisheyeCalibration start = truth;
  start.lens[0].cx += 3;
  start.lens[0].cy -= 3;
  start.lens[1].cx -= 3;
  start.lens[1].radius += 3;
  start.lens[1].yaw += 1;
  start.lens[1].pitch -= 1;
  const Offset truthModel = test::PerLensOffset(truth), startModel = test::PerLensOffset(start);
  // Blobs of a few degrees: the strips are blurred over about two degrees.
  std::vector<cv::Mat> images = test::SplitFrame(zelvo::test::RenderDualFisheye(
      truth, test::GeneratorLensModel(13), zelvo::test::EquirectPattern(zelvo::test::BlobTexture(cv::Size(360, 180), 3))));

  DirectStitcher stitcher;
  stitcher.init(startModel);
  std::vector<std::vector<cv::Mat>> pairs = {images};
  stitcher.addImages(pairs);  // equalises `images` in place
  Offset result;
  stitcher.getOffset(result);

  DirectOptimizer opt;
  opt.setOffset(startModel);
  std::vector<float> table = opt.radiusTable();
  cv::Mat rStart, rEnd, rTruth;
  opt.computeJacobian(images, table, opt.radiusStep(), startModel, rStart);
  opt.computeJacobian(images, table, opt.radiusStep(), result, rEnd);
  const cv::Mat j = opt.computeJacobian(images, table, opt.radiusStep(), truthModel, rTruth);
  const double n = static_cast<double>(rStart.total());
  const int padded = static_cast<int>(n) / 4;
  // Padding was 1e6 before the weights and is 0 after them.
  EXPECT_EQ(rTruth.at<float>(padded - 1), 0.0f);
  EXPECT_EQ(rTruth.at<float>(rTruth.rows - padded - 1), 0.0f);
  EXPECT_EQ(cv::countNonZero(j.row(0)), 0);

  const float before = circleError(startModel, truthModel), after = circleError(result, truthModel);
  RecordProperty("cost_start", std::to_string(cost(rStart)));
  RecordProperty("cost_end", std::to_string(cost(rEnd)));
  RecordProperty("cost_truth", std::to_string(cost(rTruth)));
  RecordProperty("circle_error_start_px", std::to_string(before));
  RecordProperty("circle_error_end_px", std::to_string(after));
  EXPECT_LT(cost(rEnd), 0.5 * cost(rStart));
  // Along the seam strip a centre shift and a turn of lens 1 look much alike:
  // from 12 px of summed circle error the ten rounds come to about 8 px.
  EXPECT_LT(after, 0.75f * before);
}

}  // namespace
}  // namespace tav
