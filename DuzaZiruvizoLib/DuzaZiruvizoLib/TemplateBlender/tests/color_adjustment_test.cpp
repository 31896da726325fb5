// Colour matching of the two lenses: the rotated grid and its masks, the
// window statistics, the gain ramp, the edge gain, and whole frames whose
// lenses differ in brightness (the seam step falls) or agree (gains stay 1).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"

namespace tav {
namespace {

class MatcherProbe : public ColorAdjustment {
 public:
  using ColorAdjustment::edgeGain_;
  using ColorAdjustment::forwardRotMap_;
  using ColorAdjustment::gainMap_;
  using ColorAdjustment::gainRois_;
  using ColorAdjustment::getRotMap;
  using ColorAdjustment::lensMasks_;
  using ColorAdjustment::rotatedAlphas_;
};

// A matcher configured as init configures it, from a blender's tables.
void configure(ColorAdjustment& m, TemplateBlenderImpl& b, const std::string& offset, float angle = 10.0f) {
  b.setBlendAngle(angle);
  b.init(offset);
  cv::Mat left, l0, l1;
  b.getLeftAlpha(left);
  b.getLeftMap(l0);
  b.getRightMap(l1);
  std::vector<cv::Mat> alphas{left, cv::Mat(cv::Scalar::all(1.0) - left)}, maps{l0, l1};
  Offset o;
  o.setOffset(offset);
  m.setOffset(o);
  m.setSphereMap(b.getSphereMap());
  m.setEye2SphereAlpha(alphas);
  m.setEye2SphereMap(maps);
}

cv::Mat column(std::initializer_list<cv::Vec3f> values, int W) {
  cv::Mat m(W, 1, CV_32FC3, cv::Scalar::all(0));
  int i = 0;
  for (const cv::Vec3f& v : values) m.at<cv::Vec3f>(i++) = v;
  return m;
}

TEST(ColorAdjustmentTest, RotatedGridMasksAndOverlap) {
  TemplateBlenderImpl b;
  MatcherProbe m;
  configure(m, b, test::TwoLensOffset(4));
  const cv::Mat sphere = b.getSphereMap();
  const int W = sphere.cols, H = sphere.rows;

  // The identity turns nothing: column j of inner row i is (j, i), column 0 the
  // meridian at W.
  cv::Mat identity(H, W, CV_32FC2);
  m.getRotMap(identity, cv::Mat::eye(3, 3, CV_32F), 8);
  for (int i = 1; i < H - 1; i += 7) {
    for (int j = 0; j < W; j += 13) {
      const cv::Vec2f p = identity.at<cv::Vec2f>(i, j);
      EXPECT_NEAR(p[0], j == 0 ? W : j, 2e-3) << i << "," << j;
      EXPECT_NEAR(p[1], i, 2e-3) << i << "," << j;
    }
  }
  // The forward map never holds (0, 0), so every rotated cell is written.
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const cv::Vec2f p = m.forwardRotMap_.at<cv::Vec2f>(i, j);
      ASSERT_FALSE(p[0] == 0 && p[1] == 0) << i << "," << j;
    }
  }

  ASSERT_EQ(m.lensMasks_.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const cv::Mat expected = m.rotatedAlphas_[k] > 0;
    EXPECT_EQ(cv::countNonZero(expected != m.lensMasks_[k]), 0) << k;
  }
  const cv::Mat both = (m.rotatedAlphas_[0] > 0) & (m.rotatedAlphas_[1] > 0);
  EXPECT_EQ(cv::countNonZero(both != m.overlapMask()), 0);
  EXPECT_GT(cv::countNonZero(m.overlapMask()), 0);
  // The seam is the middle row of the rotated grid: the band lies around it.
  EXPECT_EQ(m.overlapMask().at<uchar>(H / 2, W / 3), 255);
  EXPECT_EQ(m.overlapMask().at<uchar>(H / 4, W / 3), 0);
  EXPECT_EQ(m.gainMap_.size(), cv::Size(W, 2 * H));
  EXPECT_EQ(cv::countNonZero(m.gainMap_.reshape(1)), 0);
}

TEST(ColorAdjustmentTest, WindowMeansWrapAndAcceptPairsWhole) {
  // 10 rows of one pixel: rows 8 and 9 hold (10, 20), rows 0 and 1 (30, 60).
  cv::Mat a(10, 1, CV_8UC3, cv::Scalar::all(0)), b = a.clone(), mask(10, 1, CV_8U, cv::Scalar(255));
  a.at<cv::Vec3b>(8) = a.at<cv::Vec3b>(9) = cv::Vec3b::all(10);
  b.at<cv::Vec3b>(8) = b.at<cv::Vec3b>(9) = cv::Vec3b::all(20);
  a.at<cv::Vec3b>(0) = a.at<cv::Vec3b>(1) = cv::Vec3b::all(30);
  b.at<cv::Vec3b>(0) = b.at<cv::Vec3b>(1) = cv::Vec3b::all(60);
  cv::Scalar m0, m1;
  ColorAdjustment::meanImage(a, b, mask, m0, m1, -2, 2, 255);
  EXPECT_DOUBLE_EQ(m0[0], 20.0);
  EXPECT_DOUBLE_EQ(m1[0], 40.0);
  // A pair is taken or refused as a whole: threshold 30 keeps only the first.
  ColorAdjustment::meanImage(a, b, mask, m0, m1, -2, 2, 30);
  EXPECT_DOUBLE_EQ(m0[2], 10.0);
  EXPECT_DOUBLE_EQ(m1[2], 20.0);
  EXPECT_EQ(m0[3], 0.0);

  // The first pass (limit 255) refuses a difference of 255, not 254.
  cv::Mat black(1, 1, CV_8UC3, cv::Scalar::all(0)), white(1, 1, CV_8UC3, cv::Scalar(255, 0, 0)), one(1, 1, CV_8U,
                                                                                                         cv::Scalar(255));
  ColorAdjustment::meanImage(white, black, one, m0, m1, 0, 1, 255);
  EXPECT_EQ(m0[0], 0.0);
  white.setTo(cv::Scalar(254, 0, 0));
  ColorAdjustment::meanImage(white, black, one, m0, m1, 0, 1, 255);
  EXPECT_EQ(m0[0], 254.0);

  std::vector<cv::Vec3b> l0, l1;
  ColorAdjustment::meanImage(a, b, mask, l0, l1, -3, 3, 255);
  ASSERT_EQ(l0.size(), 6u);
  EXPECT_EQ(l1[1], cv::Vec3b::all(20));
  // Other depths are not read.
  cv::Mat f(10, 1, CV_32FC3, cv::Scalar::all(5));
  ColorAdjustment::meanImage(f, f, mask, m0, m1, 0, 10, 255);
  EXPECT_EQ(m0, cv::Scalar::all(0));
}

TEST(ColorAdjustmentTest, GainRamp) {
  const int W = 60;
  auto ramp = [&](const cv::Mat& left, const cv::Mat& right, int H, bool keep = true) {
    std::vector<cv::Mat> g{cv::Mat(H, W, CV_32FC3, cv::Scalar::all(-7)), cv::Mat(H, W, CV_32FC3, cv::Scalar::all(-7))};
    const float s = static_cast<float>(H) / (1.0f / ((1.0f - 0.5f) * 0.5f));
    ColorAdjustment::rampGains(left, right, g[0], g[1], s, 2, keep);
    return g;
  };
  cv::Mat left(W, 1, CV_32FC3, cv::Scalar::all(50)), right(W, 1, CV_32FC3, cv::Scalar::all(100));
  // Target 75: lens 0 brightens to 2 - 50/75 at the middle row, lens 1 darkens.
  std::vector<cv::Mat> g = ramp(left, right, 402);
  const float slope0 = static_cast<float>((1.0f - 50.0f / 75.0f) * 4.0f * (1.0 / 402));
  EXPECT_EQ(g[0].at<cv::Vec3f>(0, 5)[0], 1.0f);
  EXPECT_EQ(g[0].at<cv::Vec3f>(100, 5)[0], 1.0f);
  EXPECT_EQ(g[0].at<cv::Vec3f>(101, 5)[0], 1.0f);  // 101 - 100.5 truncates to 0
  EXPECT_EQ(g[0].at<cv::Vec3f>(102, 5)[0], slope0 + 1.0f);
  EXPECT_NEAR(g[0].at<cv::Vec3f>(201, 5)[1], 2 - 50.0 / 75, 0.01);
  EXPECT_NEAR(g[1].at<cv::Vec3f>(200, 5)[1], 2 - 100.0 / 75, 0.01);
  EXPECT_EQ(g[1].at<cv::Vec3f>(401, 5)[1], 1.0f);
  g = ramp(left, right, 400);
  EXPECT_GT(g[0].at<cv::Vec3f>(101, 5)[0], 1.0f);  // 101 - 100 = 1
  EXPECT_EQ(g[0].at<cv::Vec3f>(100, 5)[0], 1.0f);

  // Gains stop at 0 where lens 0 is far brighter.
  left.setTo(cv::Scalar::all(300));
  right.setTo(cv::Scalar::all(10));
  g = ramp(left, right, 400);
  EXPECT_EQ(g[0].at<cv::Vec3f>(399, 0)[2], 0.0f);
  EXPECT_GT(g[1].at<cv::Vec3f>(0, 0)[2], 1.0f);

  // The 21-column smoothing wraps: a mean only in the last column reaches
  // column 0 and column 9, not column 11.
  left = column({}, W);
  right = column({}, W);
  left.at<cv::Vec3f>(W - 1) = cv::Vec3f(42, 0, 0);
  right.at<cv::Vec3f>(W - 1) = cv::Vec3f(84, 0, 0);
  g = ramp(left, right, 400);
  EXPECT_NE(g[0].at<cv::Vec3f>(399, 0)[0], 1.0f);
  EXPECT_NE(g[0].at<cv::Vec3f>(399, 9)[0], 1.0f);
  EXPECT_EQ(g[0].at<cv::Vec3f>(399, 10)[0], 1.0f);
  // Channels 1 and 2 measured nothing on either side: gain 1 (mend), where
  // the unmended target of 1 would ramp them to 2 at the seam.
  EXPECT_EQ(g[0].at<cv::Vec3f>(399, 0)[1], 1.0f);
  EXPECT_EQ(g[1].at<cv::Vec3f>(0, 30)[2], 1.0f);
  const std::vector<cv::Mat> unmended = ramp(left, right, 400, false);
  EXPECT_NEAR(unmended[0].at<cv::Vec3f>(200, 30)[1], 2.0f, 0.01);
  EXPECT_NEAR(unmended[1].at<cv::Vec3f>(199, 30)[1], 2.0f, 0.01);
}

TEST(ColorAdjustmentTest, EdgeGainAndInertMethods) {
  TemplateBlenderImpl b;
  MatcherProbe m;
  configure(m, b, test::TwoLensOffset(15));
  const int H = b.getSphereMap().rows, W = b.getSphereMap().cols;
  // Lens maps at 95 % and 50 % of each circle's radius (700 px at (720, 720)
  // and (2160, 720) in a 2880 x 1440 frame), in the readers' convention.
  std::vector<cv::Mat> maps{cv::Mat(H, W, CV_32FC2, cv::Scalar((720 + 0.95f * 700) / 2879.0f, 720 / 1439.0f)),
                            cv::Mat(H, W, CV_32FC2, cv::Scalar((2160 + 0.5f * 700) / 2879.0f, 720 / 1439.0f))};
  m.setEye2SphereMap(maps);
  m.setBGRAlphaCompensate(true);
  ASSERT_EQ(m.edgeGain_.size(), cv::Size(W, 2 * H));
  EXPECT_NEAR(m.edgeGain_.at<float>(10, 10), 1.05f, 1e-5);
  EXPECT_NEAR(m.edgeGain_.at<float>(H - 1, W - 1), 1.05f, 1e-5);
  EXPECT_EQ(m.edgeGain_.at<float>(H + 10, 10), 1.0f);

  // Methods other than 1 and 2 leave the gain map and the tables untouched.
  const cv::Mat frame(1440, 2880, CV_8UC3, cv::Scalar(90, 120, 150));
  for (int method : {0, 3}) {
    m.setMethodType(method);
    m.setImage({frame, frame});
    EXPECT_EQ(cv::countNonZero(m.gainMap_.reshape(1)), 0) << method;
    EXPECT_TRUE(m.getLeftMapping().empty());
  }
}

// The frame of a rig, its lens 1 half scaled by `lens1Gain`.
cv::Mat rigFrame(const zelvo::test::DualFisheyeCalibration& cal, const zelvo::test::SpherePattern& pattern,
                 double lens1Gain = 1.0) {
  cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(cal.lensType), pattern);
  cv::Mat half = frame.colRange(cal.width / 2, cal.width);
  half.convertTo(half, -1, lens1Gain);
  return frame;
}

// Angle in degrees of a sphere-table cell from +x (lens 0's axis).
double fromLens0(const cv::Vec3f& d) { return std::acos(std::max(-1.0f, std::min(1.0f, d[0]))) * 180 / M_PI; }

TEST(ColorAdjustmentTest, LensesThatAgreeKeepGainOne) {
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  // Black on the seam over a third of its circle (the generator's world is
  // the blender's turned half a turn about z).
  const zelvo::test::SpherePattern sine = zelvo::test::SinePattern(40);
  const zelvo::test::SpherePattern pattern = [&](const Eigen::Vector3d& d) {
    return std::fabs(d.x()) < 0.35 && d.y() < -0.5 ? cv::Vec3f(0, 0, 0) : sine(d);
  };
  const cv::Mat frame = rigFrame(cal, pattern);
  test::ImplProbe b;
  b.setBlenderType(BLENDER_CPU_BGR);
  b.setColorAdjustment(true);
  b.init(cal.ToOffsetString());
  ASSERT_TRUE(b.colorMatcher_);
  b.colorMatcher_->setImage({frame, frame});
  cv::Mat gain;
  b.colorMatcher_->getBGRAlpha(gain);
  const cv::Mat sphere = b.getSphereMap();
  const int H = sphere.rows;
  int checked = 0;
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < sphere.cols; ++j) {
      const cv::Vec3f d = sphere.at<cv::Vec3f>(i, j);
      // Seam cells in the middle of the black arc.
      if (std::fabs(d[0]) > 0.05 || d[1] < 0.8) continue;
      for (int k = 0; k < 2; ++k) {
        const cv::Vec3f g = gain.at<cv::Vec3f>(k * H + i, j);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(g[c], 1.0f, 1e-4) << k << " at " << i << "," << j;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);

  // A plane type the matcher does not read: gain 1 everywhere.
  cv::Mat grey;
  cv::extractChannel(frame, grey, 1);
  b.colorMatcher_->setImage({grey, grey});
  b.colorMatcher_->getBGRAlpha(gain);
  EXPECT_LT(test::MaxDiff(gain, cv::Scalar::all(1)), 1e-5);
}

TEST(ColorAdjustmentTest, SeamStepFallsWhenOneLensIsDarker) {
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40);
  const cv::Mat frame = rigFrame(cal, pattern, 0.8);
  const cv::Size size(1920, 960);

  // Brightness of the output against the truth in two rings either side of
  // the seam: the step is their difference.
  auto step = [&](const cv::Mat& out) {
    double sum[2][2] = {};
    for (int y = 0; y < out.rows; ++y) {
      for (int x = 0; x < out.cols; ++x) {
        const cv::Vec3f d = test::PanoramaDirection(y, x, out.rows, out.cols);
        const double a = fromLens0(d);
        const int side = a > 84 && a < 86 ? 0 : a > 94 && a < 96 ? 1 : -1;
        if (side < 0) continue;
        const cv::Vec3f t = pattern(test::GeneratorDirection(d));
        const cv::Vec3b o = out.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) sum[side][0] += o[c], sum[side][1] += t[c];
      }
    }
    return std::fabs(sum[0][0] / sum[0][1] - sum[1][0] / sum[1][1]);
  };
  double steps[2];
  for (bool on : {false, true}) {
    test::ImplProbe b;
    b.setBlenderType(BLENDER_CPU_BGR);
    b.setColorAdjustment(on);
    b.init(cal.ToOffsetString());
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(b.blendImage(frame, out), 0);
    steps[on] = step(out);
    if (!on) continue;
    // Lens 0's gain is 1 in the top quarter of the rotated grid: within 45
    // degrees of its axis.
    cv::Mat gain;
    b.colorMatcher_->getBGRAlpha(gain);
    const cv::Mat sphere = b.getSphereMap();
    for (int i = 0; i < sphere.rows; ++i) {
      for (int j = 0; j < sphere.cols; ++j) {
        if (fromLens0(sphere.at<cv::Vec3f>(i, j)) > 44) continue;
        const cv::Vec3f g = gain.at<cv::Vec3f>(i, j);
        ASSERT_NEAR(g[0], 1.0f, 1e-5) << i << "," << j;
        ASSERT_NEAR(g[2], 1.0f, 1e-5) << i << "," << j;
      }
    }
  }
  std::cout << "seam step: " << steps[0] << " without colour matching, " << steps[1] << " with it\n";
  EXPECT_GT(steps[0], 0.15);
  EXPECT_LE(steps[1], 0.2 * steps[0]);
}

}  // namespace
}  // namespace tav
