// The seamless blender root: band arithmetic, clamps, gates, the "not
// supported" information lines and the cancel word.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_probe.h"
#include "DuzaZiruvizoLib/tests/operation_log_check.h"
#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::SeamlessBaseProbe;

// The stored speed 0 means a third of the full band, 60 x 1080, but it is applied only when a
// setter runs. Until then the band stays at the full 180 x 3240.
TEST(SeamlessBaseTest, DefaultsKeepTheFullBandAlthoughSpeedIsZero) {
  SeamlessBaseProbe b;
  EXPECT_EQ(b.speed_, 0);
  EXPECT_EQ(b.blenderType_, 4);
  EXPECT_EQ(b.bandWidth_, 180);
  EXPECT_EQ(b.bandHeight_, 3240);
  EXPECT_EQ(b.fullBandWidth_, 180);
  EXPECT_EQ(b.fullBandHeight_, 3240);
  EXPECT_FLOAT_EQ(b.blendAngle_, 16.0f);
  EXPECT_FLOAT_EQ(b.blendAngleRatio_, 1.0f);
  EXPECT_EQ(b.mapWidth_, 800);
  EXPECT_EQ(b.mapHeight_, 400);
  EXPECT_FLOAT_EQ(b.extraFloat_, 2.0f);
  EXPECT_TRUE(b.firstFrame_);
  EXPECT_FALSE(b.ready());
}

// Each step lists the full band and the working band expected right after it. Speed 2 keeps the
// full band, 1 halves it and 0 takes a third, so 126 x 3240 becomes 63 x 1620 or 42 x 1080. The
// values 7 and -1 behave like speed 2. The angle changes only the width; the full height stays
// 3240.
TEST(SeamlessBaseTest, BandArithmeticFollowsEachSetterInTurn) {
  struct Step {
    char op;  // 's' setSpeed, 'a' setBlendAngle
    float value;
    int fullW, fullH, w, h;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"angle 16 re-applies the stored speed 0", {{'a', 16, 180, 3240, 60, 1080}}},
      {"speeds on the default band",
       {{'s', 1, 180, 3240, 90, 1620}, {'s', 0, 180, 3240, 60, 1080}, {'s', 2, 180, 3240, 180, 3240}}},
      {"speed 2 then angle 10, then the other speeds",
       {{'s', 2, 180, 3240, 180, 3240},
        {'a', 10, 126, 3240, 126, 3240},
        {'s', 1, 126, 3240, 63, 1620},
        {'s', 0, 126, 3240, 42, 1080},
        {'s', 7, 126, 3240, 126, 3240},
        {'s', -1, 126, 3240, 126, 3240}}},
      // (a + 4) * 3 * 3 in single precision, truncated toward zero.
      {"fractional angle truncates", {{'s', 2, 180, 3240, 180, 3240}, {'a', 0.7f, 42, 3240, 42, 3240}}},
      {"negative width truncates toward zero", {{'s', 2, 180, 3240, 180, 3240}, {'a', -4.05f, 0, 3240, 0, 3240}}},
      {"speed 1 rounds half widths up", {{'s', 1, 180, 3240, 90, 1620}, {'a', 7, 99, 3240, 50, 1620}}},
  };
  for (const Case& c : cases) {
    // One blender per case, shared by its steps, because an angle step re-applies the speed stored
    // earlier. After speed 1, angle 7 gives (7 + 4) * 9 = 99, and the half, 49.5, becomes 50.
    SeamlessBaseProbe b;
    for (const Step& s : c.steps) {
      if (s.op == 's') {
        b.setSpeed(static_cast<SPEED>(static_cast<int>(s.value)));
      } else {
        b.setBlendAngle(s.value);
      }
      EXPECT_EQ(b.fullBandWidth_, s.fullW) << c.name;
      EXPECT_EQ(b.fullBandHeight_, s.fullH) << c.name;
      EXPECT_EQ(b.bandWidth_, s.w) << c.name;
      EXPECT_EQ(b.bandHeight_, s.h) << c.name;
    }
  }
}

TEST(SeamlessBaseTest, RatioClampAndColourAdjustmentTypes) {
  struct Ratio {
    float in, stored;
  };
  for (const Ratio& r : {Ratio{-0.5f, 0.0f}, Ratio{1.5f, 1.0f}, Ratio{0.25f, 0.25f}, Ratio{0.0f, 0.0f}}) {
    SeamlessBaseProbe b;
    b.setBlendAngleRatio(r.in);
    // Compared exactly: 0, 0.25 and 1 all have exact single-precision forms.
    EXPECT_EQ(b.blendAngleRatio_, r.stored) << r.in;
  }
  struct Gate {
    int type;
    bool kept;
  };
  // Of the types listed, only 0 and 13 keep the request to switch on; the others drop it silently.
  // Switching off must work for each of them.
  for (const Gate& g : {Gate{0, true}, Gate{13, true}, Gate{2, false}, Gate{4, false}, Gate{9, false},
                        Gate{15, false}, Gate{1, false}}) {
    SeamlessBaseProbe b;
    b.setBlenderType(static_cast<BLENDERTYPE>(g.type));
    b.setColorAdjustment(true);
    EXPECT_EQ(b.colorAdjustmentEnabled_, g.kept) << g.type;
    b.setColorAdjustment(false);
    EXPECT_FALSE(b.colorAdjustmentEnabled_) << g.type;
  }
}

TEST(SeamlessBaseTest, OffsetGivesLensTypesAndCountAndCancelIsOneWay) {
  SeamlessBaseProbe b;
  b.setOffset(test::SeamlessOffset(17));
  EXPECT_EQ(b.lensCount_, 2);
  ASSERT_EQ(b.lensTypes_.size(), 2u);
  EXPECT_EQ(b.lensTypes_[0], 17);
  // Text that is not an offset must reset the count of 2 left by the good one, not keep it.
  b.setOffset("garbage");
  EXPECT_EQ(b.lensCount_, 0);
  EXPECT_EQ(b.cancel_.load(), 0);
  b.cancelBlend();
  // The second call shows that the word is set to -1, not counted down to -2.
  b.cancelBlend();
  EXPECT_EQ(b.cancel_.load(), -1);
  // The flag starts out true, so it is lowered first; otherwise the check after resetFrame would
  // prove nothing.
  b.firstFrame_ = false;
  b.resetFrame();
  EXPECT_TRUE(b.firstFrame_);
}

TEST(SeamlessBaseTest, NotSupportedOperationsWriteOneInformationLineOnlyAtLevelOne) {
  SeamlessBaseProbe b;
  cv::Mat out(2, 2, CV_8U, cv::Scalar(7));
  // The pointer shows later that no call reallocated the image, and the fill value 7 that none
  // wrote to it.
  const uchar* data = out.data;
  struct Call {
    const char* text;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"not supported function:getLeftAlpha", [&] { b.getLeftAlpha(out); }},
      {"not supported function:getRightAlpha", [&] { b.getRightAlpha(out); }},
      {"not supported function:getLeftMap", [&] { b.getLeftMap(out); }},
      {"not supported function:getRightMap", [&] { b.getRightMap(out); }},
      {"not supported function", [&] { b.setFisheye2SphereMap(out); }},
      {"not supported blendImage type", [&] { EXPECT_EQ(b.blendImageWithNotSetImage(out, out), 0); }},
      {"not supported blendImage type", [&] { EXPECT_EQ(b.blendImage(out, out), 0); }},
      {"not supported blendFrame type", [&] { EXPECT_EQ(b.blendFrame(out, out), 0); }},
      {"not supported blendImage type", [&] { EXPECT_EQ(b.setImage(out), 0); }},
      {"not supported blendFrame type", [&] { EXPECT_EQ(b.setFrame(out), 0); }},
  };
  tav::test::ExpectOneInfoLineEach(calls, "SeamlessBlenderBase");
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
  // The silent ones.
  b.setLogoImage(out);
  b.emptyOperation();
  b.emptyOperation2();
  b.beforeInit();
  b.afterInit();
  EXPECT_EQ(out.data, data);
}

// The band spans 400 degrees, from -200 to 200, so its first 40 degrees show the same directions
// as its last 40. blendFlow fades the first rows from the flow found 360 degrees further on into
// their own.
TEST(SeamlessBaseTest, BlendFlowCopiesFromThreeHundredSixtyDegreesOnAndStopsThere) {
  struct Case {
    int rows;
    int lastChanged;
  };
  // Only rows below -160 degrees may change. With 3240 rows one step is 400 / 3239 = 0.1235
  // degrees, and 40 / 0.1235 = 323.9, so row 323 is the last.
  for (const Case& c : {Case{3240, 323}, Case{1620, 161}, Case{1080, 107}}) {
    const int W = 7;
    cv::Mat flow(c.rows, W, CV_32FC2);
    cv::randu(flow, cv::Scalar::all(-5), cv::Scalar::all(5));
    const cv::Mat before = flow.clone();
    SeamlessBlenderBase::blendFlow(flow, W, c.rows, -200.0f, 200.0f);
    cv::Mat changed;
    const cv::Mat diff = cv::abs(flow - before);
    // Reshaping to one channel puts both flow components side by side in a row, so the reduction
    // leaves one maximum per row.
    cv::reduce(diff.reshape(1), changed, 1, cv::REDUCE_MAX);
    int last = -1;
    for (int r = 0; r < c.rows; ++r) {
      if (changed.at<float>(r) > 0) last = r;
    }
    EXPECT_EQ(last, c.lastChanged) << c.rows;
    // No row before the last changed one may be skipped.
    for (int r = 0; r <= c.lastChanged; ++r) EXPECT_GT(changed.at<float>(r), 0) << c.rows << " row " << r;
  }
  // A flow that is a function of the band angle: f(A) = (cos A, A / 100) at
  // every column. Row i takes (1 - w) f(A + 360) + w f(A), w = (A + 200) / 40,
  // with f(A + 360) sampled between two rows.
  const int H = 3240, W = 4;
  const float step = 400.0f / (H - 1);
  auto f = [](double A) { return cv::Vec2f(static_cast<float>(std::cos(A * M_PI / 180)), static_cast<float>(A / 100)); };
  cv::Mat flow(H, W, CV_32FC2);
  for (int i = 0; i < H; ++i) flow.row(i).setTo(cv::Scalar(f(-200.0 + i * step)[0], f(-200.0 + i * step)[1]));
  SeamlessBlenderBase::blendFlow(flow, W, H, -200.0f, 200.0f);
  double worst = 0;
  for (int i = 0; i < H; ++i) {
    const double A = -200.0 + i * step;
    cv::Vec2f want = f(A);
    if (i <= 323) {
      // At row 0 the weight is 0 and r is 2915.1, so the value comes wholly from between rows 2915
      // and 2916. At row 323 r is 3238.1, so r0 + 1 is 3239, still the last row of the band.
      const double w = (A + 200) / 40, r = i + 360 / step;
      const int r0 = static_cast<int>(r);
      const double t = r - r0;
      const cv::Vec2f s = (1 - t) * f(-200.0 + r0 * step) + t * f(-200.0 + (r0 + 1) * step);
      want = (1 - w) * s + w * want;
    }
    for (int j = 0; j < W; ++j) {
      const cv::Vec2f got = flow.at<cv::Vec2f>(i, j);
      worst = std::max({worst, static_cast<double>(std::fabs(got[0] - want[0])),
                        static_cast<double>(std::fabs(got[1] - want[1]))});
    }
  }
  EXPECT_LT(worst, 1e-4);
  // Row 0 is the flow 360 degrees on, which (cos) equals its own.
  EXPECT_NEAR(flow.at<cv::Vec2f>(0, 0)[0], std::cos(160 * M_PI / 180), 1e-4);
  // Only this component tells the two angles apart: 160 / 100 = 1.6 from the far end, against the
  // row's own -200 / 100 = -2.
  EXPECT_NEAR(flow.at<cv::Vec2f>(0, 0)[1], 1.6f, 1e-3);
}

}  // namespace
}  // namespace tav
