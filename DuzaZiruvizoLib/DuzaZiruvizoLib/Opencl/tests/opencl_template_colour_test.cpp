// The GPU colour compensation: the gain ramps from column means, the window
// means, the edge term, the gains on a generator frame with one lens darkened,
// and the CPU compensation on the same frame.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "opencl_template_probe.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using namespace opencl_color_adjustment;
using test::ToMat;
using test::ToU;

// Column means of a W-column turned grid: one CV_32FC3 row per column.
cv::UMat means(int W, const std::function<cv::Vec3f(int)>& at) {
  cv::Mat m(W, 1, CV_32FC3);
  for (int x = 0; x < W; ++x) m.at<cv::Vec3f>(x, 0) = at(x);
  return ToU(m);
}

cv::Mat gains(const cv::UMat& left, const cv::UMat& right, int W, int H) {
  cv::UMat g(2 * H, W, CV_32FC3, cv::Scalar::all(1));
  EXPECT_EQ(getBGRAlpha(left, right, g, 0, 1, W, H), 0);
  return ToMat(g);
}

bool allOnes(const cv::Mat& m) { return cv::norm(m, cv::Mat(m.size(), m.type(), cv::Scalar::all(1)), cv::NORM_INF) == 0; }

TEST(OpenclTemplateColour, GainsMeansAndEdgeTerm) {
  if (!zelvo::test::requireOpenCL()) return;
  const int W = 64, H = 32;
  // Equal means, and columns that measured nothing (also 16-bit channels 1-2), give exactly 1.
  EXPECT_TRUE(allOnes(gains(means(W, [](int) { return cv::Vec3f(80, 70, 60); }),
                            means(W, [](int) { return cv::Vec3f(80, 70, 60); }), W, H)));
  EXPECT_TRUE(allOnes(gains(means(W, [](int) { return cv::Vec3f(0, 0, 0); }),
                            means(W, [](int) { return cv::Vec3f(0, 0, 0); }), W, H)));
  {
    const cv::Mat g = gains(means(W, [](int) { return cv::Vec3f(3000, 0, 0); }),
                            means(W, [](int) { return cv::Vec3f(2000, 0, 0); }), W, H);
    std::vector<cv::Mat> ch;
    cv::split(g, ch);
    EXPECT_TRUE(allOnes(ch[1]) && allOnes(ch[2]));
    // Rows H/4 and above of the top plane are 1; the equator brings 3000 to 2500.
    EXPECT_EQ(ch[0].at<float>(8, 5), 1.f);
    EXPECT_NEAR(ch[0].at<float>(16, 5), 2 - 3000.0 / 2500, 1e-5);
    EXPECT_NEAR(ch[0].at<float>(32 + 15, 5), 2 - 2000.0 / 2500, 1e-5);
  }
  // The 21-column smoothing wraps: column 0 sees column 60, column 30 does not.
  {
    const cv::Mat g = gains(means(W, [](int x) { return x == 60 ? cv::Vec3f(260, 260, 260) : cv::Vec3f(50, 50, 50); }),
                            means(W, [](int) { return cv::Vec3f(50, 50, 50); }), W, H);
    const double L = (20 * 50 + 260) / 21.0, median = (L + 50) / 2;
    EXPECT_NEAR(g.at<cv::Vec3f>(16, 0)[1], 1 + 8 * 4 * (1 - L / median) / H, 1e-5);
    EXPECT_EQ(g.at<cv::Vec3f>(16, 30), cv::Vec3f(1, 1, 1));
  }
  // A falling ramp is clamped at 0.
  {
    const cv::Mat g = gains(means(W, [](int) { return cv::Vec3f(200, 200, 200); }),
                            means(W, [](int) { return cv::Vec3f(10, 10, 10); }), W, H);
    EXPECT_EQ(g.at<cv::Vec3f>(31, 3), cv::Vec3f(0, 0, 0));
    EXPECT_GT(g.at<cv::Vec3f>(32, 3)[0], 3.f);
  }

  // Window means: uniform pairs give their values; fewer than 40 rows measure nothing.
  for (int rows : {64, 30}) {
    cv::UMat left = ToU(cv::Mat(rows, 10, CV_8UC3, cv::Scalar(100, 90, 80)));
    cv::UMat right = ToU(cv::Mat(rows, 10, CV_8UC3, cv::Scalar(80, 70, 60)));
    cv::UMat mask = ToU(cv::Mat(rows, 10, CV_8UC1, cv::Scalar(255)));
    cv::UMat lm(rows, 1, CV_32FC3, cv::Scalar::all(7)), rm(rows, 1, CV_32FC3, cv::Scalar::all(7));
    ASSERT_EQ(getMean(left, right, mask, lm, rm, 0, 0), 0);
    const cv::Vec3f want = rows >= 40 ? cv::Vec3f(100, 90, 80) : cv::Vec3f(0, 0, 0);
    EXPECT_EQ(ToMat(lm).at<cv::Vec3f>(rows / 2, 0), want) << rows;
    EXPECT_EQ(allOnes(gains(lm, rm, rows, 16)), rows < 40) << rows;
  }
  {
    cv::UMat grey = ToU(cv::Mat(64, 10, CV_8UC1, cv::Scalar(1))), mask = grey.clone();
    cv::UMat lm(64, 1, CV_32FC3), rm(64, 1, CV_32FC3);
    test::ErrorCapture err;
    EXPECT_EQ(getMean(grey, grey, mask, lm, rm, 0, 0), -5);
    EXPECT_EQ(test::LinesOf(err.Stop(), "OpenclColorAdjustmentImpl.cpp", "Not Support getMean type :0"), 1);
  }

  // The edge term: 1.1 on the circle, 1 within 0.9 of its radius.
  {
    cv::Mat map(8, 4, CV_32FC2, cv::Scalar(0.5f, 0.5f));
    map.at<cv::Vec2f>(0, 0) = {0.9f, 0.5f};  // lens 0: on its circle (centre 50, 50, radius 40)
    map.at<cv::Vec2f>(0, 1) = {0.85f, 0.5f};  // lens 0: at 0.875 of the radius
    map.at<cv::Vec2f>(4, 2) = {0.5f, 0.1f};  // lens 1: on its circle
    cv::UMat left(4, 4, CV_32FC1, cv::Scalar(1)), right(4, 4, CV_32FC1, cv::Scalar(1));
    ASSERT_EQ(openclBGRAlphaCompensate(ToU(map), left, right, 100, 100, 50, 50, 40, 50, 50, 40, 0.9f), 0);
    const cv::Mat l = ToMat(left), r = ToMat(right);
    EXPECT_NEAR(l.at<float>(0, 0), 1.1f, 1e-5);
    EXPECT_EQ(l.at<float>(0, 1), 1.f);
    EXPECT_NEAR(r.at<float>(0, 2), 1.1f, 1e-5);
    EXPECT_EQ(r.at<float>(1, 1), 1.f);
  }
}

// Mean of lens k's samples times its gains over the seam band (both alphas
// between 0 and 1), per channel.
cv::Vec3d bandMean(const cv::Mat& frame, const cv::Mat& f2s, const cv::Mat& alpha, const cv::Mat& gain, int k,
                   bool withGain) {
  const int H = alpha.rows, W = alpha.cols;
  cv::Vec3d sum(0, 0, 0);
  int n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float a = alpha.at<float>(y, x);
      if (!(a > 0 && a < 1)) continue;
      const cv::Vec2f uv = f2s.at<cv::Vec2f>(k * H + y, x);
      const cv::Vec3b s = frame.at<cv::Vec3b>(cvRound(uv[1] * (frame.rows - 1)), cvRound(uv[0] * (frame.cols - 1)));
      const cv::Vec3f g = withGain ? gain.at<cv::Vec3f>(k * H + y, x) : cv::Vec3f(1, 1, 1);
      for (int c = 0; c < 3; ++c) sum[c] += s[c] * g[c];
      ++n;
    }
  return sum / std::max(n, 1);
}

TEST(OpenclTemplateColour, DarkenedLensAndTheCpuCompensation) {
  if (!zelvo::test::requireOpenCL()) return;
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(15, 3);
  cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(15), zelvo::test::SinePattern(40));
  cv::Mat lens1 = frame.colRange(cal.width / 2, cal.width);
  lens1.convertTo(lens1, -1, 0.8);

  test::CoreProbe gpu;
  gpu.setBlenderType(BLENDER_OPENCL_BGR);
  gpu.setColorAdjustment(true);
  ASSERT_EQ(gpu.init(cal.ToOffsetString()), 0);
  ASSERT_TRUE(gpu.colorAdjustment);
  // Edge term off here: it brightens the rims on purpose.
  gpu.colorAdjustment->bgrAlphaCompensate = false;
  ASSERT_EQ(gpu.colorAdjustment->setImage({ToU(frame), ToU(frame)}), 0);
  cv::UMat g;
  gpu.colorAdjustment->getBGRAlpha(g);
  const cv::Mat gain = ToMat(g), f2s = ToMat(gpu.getFisheye2SphereMap());
  cv::UMat leftU;
  gpu.getLeftAlpha(leftU);
  const cv::Mat left = ToMat(leftU);
  const cv::Vec3d m0 = bandMean(frame, f2s, left, gain, 0, false), m1 = bandMean(frame, f2s, left, gain, 1, false);
  const cv::Vec3d g0 = bandMean(frame, f2s, left, gain, 0, true), g1 = bandMean(frame, f2s, left, gain, 1, true);
  for (int c = 0; c < 3; ++c) {
    const double median = (m0[c] + m1[c]) / 2;
    std::cout << "channel " << c << ": means " << m0[c] << " / " << m1[c] << " before, " << g0[c] << " / " << g1[c]
              << " with the gains (median " << median << ")\n";
    EXPECT_LT(std::fabs(g0[c] - median) / median, 0.02) << c;
    EXPECT_LT(std::fabs(g1[c] - median) / median, 0.02) << c;
  }

  // The CPU compensation with lens 15 (edge term on) and blend angle 10, on its
  // own tables: the two designs meet away from the turned grid's ends.
  gpu.colorAdjustment->bgrAlphaCompensate = true;
  ASSERT_EQ(gpu.colorAdjustment->setImage({ToU(frame), ToU(frame)}), 0);
  gpu.colorAdjustment->getBGRAlpha(g);
  TemplateBlenderImpl cpuTables;
  ASSERT_EQ(cpuTables.init(cal.ToOffsetString()), 0);
  ColorAdjustment cpu;
  test::SetUpCpuCompensation(cpu, cal.ToOffsetString(), cpuTables, true);
  cpu.setImage({frame, frame});
  cv::Mat cpuGain;
  cpu.getBGRAlpha(cpuGain);
  cv::Mat diff;
  cv::absdiff(ToMat(g).reshape(1), cpuGain.reshape(1), diff);
  std::vector<float> sorted(diff.begin<float>(), diff.end<float>());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2], p99 = sorted[sorted.size() * 99 / 100], worst = sorted.back();
  std::cout << "OpenCL against CPU gains: median difference " << median << ", 99th percentile " << p99
            << ", largest " << worst << "\n";
  EXPECT_LT(median, 0.01);
  EXPECT_LT(p99, 0.05);
}

}  // namespace
}  // namespace tav
