// Light compensation: the gain curve, the per-lens gain images over the
// sphere table, and the blender handing them out for the case lenses only.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjust.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"

namespace tav {
namespace {

cv::Mat sphereTable(int rows, int cols) {
  cv::Mat s(rows, cols, CV_32FC3);
  TemplateBlenderImpl().getSphereMap(s);
  return s;
}

// Runs the setup in the order offset, sphere table, init; the result is empty for a lens type that
// gets no gains.
cv::Mat compensation(int lensType, const cv::Mat& sphere) {
  ColorAdjust c;
  c.setOffset(test::TwoLensOffset(lensType));
  c.setSphereMap(sphere);
  c.init();
  return c.getCompensation();
}

TEST(ColorAdjustTest, GainCurveByAngleFromTheReferenceDirection) {
  const struct {
    double degrees, gain;
  } cases[] = {{0, 1.0}, {72, 1.0}, {80, 1.0158}, {90, 1.08}, {110, 1.3565}, {135, 1.98}, {180, 3.88}};
  // The curve takes its angle in units of 90 degrees: 72 becomes 0.8, the last point with gain 1,
  // and 180 becomes 2.
  for (const auto& c : cases) {
    EXPECT_NEAR(ColorAdjust::gain(static_cast<float>(c.degrees / 90)), c.gain, 1e-4) << c.degrees;
  }
  EXPECT_EQ(ColorAdjust::gain(0.8f), 1.0f);  // strict comparison
  EXPECT_GT(ColorAdjust::gain(0.801f), 1.0f);
}

TEST(ColorAdjustTest, GainImagesOverTheSphereTable) {
  // Odd row count: row 200 is the equator.
  const cv::Mat odd = sphereTable(401, 800);
  const cv::Mat g = compensation(17, odd);
  // The two lenses' images are stacked, lens 0 on top, so 401 table rows give 802.
  ASSERT_EQ(g.size(), cv::Size(800, 802));
  const cv::Mat g0 = g.rowRange(0, 401), g1 = g.rowRange(401, 802);
  EXPECT_NEAR(g1.at<cv::Vec3f>(200, 400)[0], 1.0f, 1e-6);  // -x: lens 1's reference
  EXPECT_NEAR(g0.at<cv::Vec3f>(200, 400)[0], 3.88f, 1e-4);
  EXPECT_NEAR(g0.at<cv::Vec3f>(200, 0)[0], 1.0f, 1e-6);
  EXPECT_NEAR(g1.at<cv::Vec3f>(200, 0)[0], 3.88f, 1e-4);
  // The poles lie 90 degrees from both reference directions, so the column does not matter and the
  // gain is that of 90 degrees, 1.08.
  for (int j = 0; j < 800; j += 37) {
    EXPECT_NEAR(g0.at<cv::Vec3f>(0, j)[0], 1.08f, 1e-5);
    EXPECT_NEAR(g1.at<cv::Vec3f>(400, j)[0], 1.08f, 1e-5);
  }
  // Columns 200 and 600 are a quarter turn from the x axis, which keeps every row of them 90
  // degrees from either reference.
  for (int i = 0; i < 401; i += 23) {
    EXPECT_NEAR(g0.at<cv::Vec3f>(i, 200)[0], 1.08f, 1e-5);
    EXPECT_NEAR(g1.at<cv::Vec3f>(i, 600)[0], 1.08f, 1e-5);
  }

  const cv::Mat even = compensation(27, sphereTable(400, 800));
  ASSERT_EQ(even.size(), cv::Size(800, 800));
  ASSERT_EQ(even.type(), CV_32FC3);
  std::vector<cv::Mat> ch;
  cv::split(even, ch);
  // The gain is grey: all three channels must match exactly, so checking channel 0 for the range
  // below is enough.
  EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(ch[0], ch[2], cv::NORM_INF), 0.0);
  double lo, hi;
  cv::minMaxLoc(ch[0], &lo, &hi);
  EXPECT_GE(lo, 1.0);
  EXPECT_LE(hi, 3.88 + 1e-5);

  // Each call hands out an image of its own.
  ColorAdjust c;
  c.setOffset(test::TwoLensOffset(17));
  c.setSphereMap(odd);
  c.init();
  cv::Mat a = c.getCompensation(), b = c.getCompensation();
  a.setTo(cv::Scalar::all(9));
  EXPECT_NEAR(b.at<cv::Vec3f>(0, 0)[0], 1.08f, 1e-5);
  EXPECT_NEAR(c.getCompensation().at<cv::Vec3f>(0, 0)[0], 1.08f, 1e-5);

  for (int other : {0, 4, 13, 19, 24}) EXPECT_TRUE(compensation(other, odd).empty()) << other;
}

TEST(ColorAdjustTest, BlenderKeepsTheGainsForTheCaseLensesOnly) {
  TemplateBlenderImpl b;
  b.init(test::TwoLensOffset(27));
  cv::Mat all, left, right;
  b.getColorAdjustAlpha(all);
  b.getLeftColorAdjustAlpha(left);
  b.getRightColorAdjustAlpha(right);
  ASSERT_EQ(all.size(), cv::Size(800, 800));
  // Left and right are views into the one stacked buffer, lens 1 starting at row 400; no pixels
  // are copied.
  EXPECT_EQ(left.data, all.data);
  EXPECT_EQ(right.data, all.ptr(400));
  // With 400 rows the equator falls at 199.5, so row 200 is about 0.23 degrees off the axis and
  // the gain stays just under 3.88, hence the wider tolerance.
  EXPECT_NEAR(left.at<cv::Vec3f>(200, 400)[0], 3.88f, 0.02f);  // row 200 is just below the equator

  TemplateBlenderImpl plain;
  plain.init(test::TwoLensOffset(13));
  // The matrix still holds the gains of the first blender here, so the check also shows that the
  // call replaces old contents with an empty result.
  plain.getColorAdjustAlpha(all);
  EXPECT_TRUE(all.empty());
}

}  // namespace
}  // namespace tav
