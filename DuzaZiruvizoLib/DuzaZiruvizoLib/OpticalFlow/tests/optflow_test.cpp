// Patch-match flow: known sub-pixel shifts of smooth textures come back in
// both directions; block matching, pyramid, prior and mask behave as the
// method defines them; every entry rejects a broken call before writing.
#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"
#include "testsupport/flow_pairs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace {

using zelvo::test::EndPointError;
using zelvo::test::FlowOfAffine;
using zelvo::test::ShiftImage;
using zelvo::test::SmoothTexture;

// Pixels cut from each side before an error or mean is taken, since near the border the true match
// can lie outside the image. The 90 x 400 pair of the prior test keeps 70 x 380.
constexpr int kMargin = 10;

cv::Mat uniformFlow(cv::Size size, float dx, float dy) {
  return cv::Mat(size, CV_32FC2, cv::Scalar(dx, dy));
}

struct ShiftCase {
  cv::Size band;
  double dx, dy;
};

class OptFlowShift : public ::testing::TestWithParam<ShiftCase> {};

// Each direction is its own calc call with an empty mask, so neither field serves as a prior for
// the other. If b is a moved by (dx, dy), the backward field has to be the negative of the forward
// one.
TEST_P(OptFlowShift, RecoversKnownShiftInBothDirections) {
  const ShiftCase c = GetParam();
  const cv::Mat a = SmoothTexture(c.band, 2.5, 41);
  const cv::Mat b = ShiftImage(a, c.dx, c.dy);
  tav::OptFlow method;
  cv::Mat forward, backward;
  method.calc(a, b, forward, cv::Mat());
  method.calc(b, a, backward, cv::Mat());
  ASSERT_EQ(forward.size(), c.band);
  ASSERT_EQ(forward.type(), CV_32FC2);
  const auto ef = EndPointError(forward, uniformFlow(c.band, c.dx, c.dy), kMargin);
  const auto eb = EndPointError(backward, uniformFlow(c.band, -c.dx, -c.dy), kMargin);
  RecordProperty("mean_epe_forward", std::to_string(ef.mean));
  RecordProperty("mean_epe_backward", std::to_string(eb.mean));
  std::printf("shift (%.1f, %.1f) on %dx%d: mean EPE %.4f / %.4f px\n", c.dx, c.dy,
              c.band.width, c.band.height, ef.mean, eb.mean);
  // For the shift (0.5, -0.5) an all-zero field would score about 0.71 and fail, so a bound of
  // 0.25 still demands a sub-pixel answer.
  EXPECT_LT(ef.mean, 0.25);
  EXPECT_LT(eb.mean, 0.25);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, OptFlowShift,
    ::testing::Values(ShiftCase{{180, 3240}, 0, 0}, ShiftCase{{180, 3240}, 2.5, 0},
                      ShiftCase{{180, 3240}, -3, 1}, ShiftCase{{180, 3240}, 0.5, -0.5},
                      ShiftCase{{180, 3240}, 6, 0}, ShiftCase{{180, 3240}, 0, 4},
                      ShiftCase{{90, 1620}, -3, 1}, ShiftCase{{60, 1080}, 2.5, 0}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) {
      // gtest accepts only letters, digits and underscores in these names, so a minus sign becomes
      // m and the value is written in tenths: -3 gives m30, 0.5 gives 5.
      auto part = [](double v) {
        std::string s = std::to_string(static_cast<int>(std::lround(std::abs(v) * 10)));
        return (v < 0 ? "m" : "") + s;
      };
      const ShiftCase& c = info.param;
      // Names must be unique within the suite. Height is left out, so two bands of equal width
      // need different shifts; {180, 3240} with (-3, 1) becomes w180_dxm30_dy10.
      return "w" + std::to_string(c.band.width) + "_dx" + part(c.dx) + "_dy" + part(c.dy);
    });

// Pixels of the field that differ from (dx, dy).
int differing(const cv::Mat& field, float dx, float dy) {
  int n = 0;
  // The comparison is exact, and a NaN in either channel counts as a difference.
  for (int y = 0; y < field.rows; ++y)
    for (int x = 0; x < field.cols; ++x) n += field.at<cv::Vec2f>(y, x) != cv::Vec2f(dx, dy);
  return n;
}

cv::Mat unitFloat(const cv::Mat& img) {
  cv::Mat f;
  img.convertTo(f, CV_32F, 1.0 / 255);
  return f;
}

TEST(OptFlowBlockMatching, IdenticalImagesKeepZeroEverywhere) {
  const cv::Mat a = unitFloat(SmoothTexture({48, 40}, 1.5, 7));
  for (int hint = 1; hint <= 5; ++hint) {
    // Starting from (9, 9) shows that every pixel is written, borders included; a skipped one
    // would keep its 9s and be counted below.
    cv::Mat flow(a.size(), CV_32FC2, cv::Scalar(9, 9));
    tav::OptFlow::adjustInitialFlow(a, a, flow, cv::Mat(), hint);
    EXPECT_EQ(cv::countNonZero(flow.reshape(1)), 0) << "hint " << hint;
  }
}

// Every hint finds a shift inside its window and never answers outside it.
TEST(OptFlowBlockMatching, EachHintSearchesItsWindow) {
  // The limits are inclusive. Hints 1 to 4 reach 5 px in one direction along one axis and 1 px
  // either way along the other; hint 5 covers -5..4 on both axes.
  struct Case {
    int hint, dx, dy;  // a shift inside the window
    int minX, maxX, minY, maxY;
  } const cases[] = {
      {1, 4, 1, 0, 5, -1, 1},   {2, -1, 4, -1, 1, 0, 5},  {3, -4, -1, -5, 0, -1, 1},
      {4, 1, -4, -1, 1, -5, 0}, {5, -5, 4, -5, 4, -5, 4}, {5, 3, -2, -5, 4, -5, 4},
  };
  const cv::Mat a8 = SmoothTexture({60, 60}, 1.5, 11);
  for (const Case& c : cases) {
    const cv::Mat a = unitFloat(a8), b = unitFloat(ShiftImage(a8, c.dx, c.dy));
    cv::Mat flow = cv::Mat::zeros(a.size(), CV_32FC2);
    tav::OptFlow::adjustInitialFlow(a, b, flow, a, c.hint);
    for (int y = 0; y < a.rows; ++y) {
      for (int x = 0; x < a.cols; ++x) {
        const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
        ASSERT_TRUE((f[0] == 0 && f[1] == 0) || (f[0] >= c.minX && f[0] <= c.maxX &&
                                                 f[1] >= c.minY && f[1] <= c.maxY))
            << "hint " << c.hint << " at " << x << "," << y << ": " << f;
      }
    }
    // The inner 44 x 44 pixels stay 8 away from each side. This is a header on flow's buffer, not
    // a copy, so it also shows what the second call below writes there.
    const cv::Mat inner = flow(cv::Rect(8, 8, 44, 44));
    EXPECT_EQ(differing(inner, c.dx, c.dy), 0)
        << "hint " << c.hint;
    // The opposite shift lies outside the one-sided windows.
    if (c.hint != 5) {
      // With hint 1 the opposite shift is (-4, -1), and x = -4 is below that window's minimum of
      // 0. Hint 5 is left out because its window reaches both ways: (-3, 2) lies inside it.
      const cv::Mat back = unitFloat(ShiftImage(a8, -c.dx, -c.dy));
      tav::OptFlow::adjustInitialFlow(a, back, flow, a, c.hint);
      EXPECT_GT(differing(inner, -c.dx, -c.dy), 0);
    }
  }
}

// The images really differ by (2, 1) and the field starts at 3, so zeros mean that an unknown hint
// clears the field, not that a match was found or nothing was written.
TEST(OptFlowBlockMatching, HintsOutsideTheTableGiveZero) {
  const cv::Mat a8 = SmoothTexture({40, 40}, 1.5, 3);
  const cv::Mat a = unitFloat(a8), b = unitFloat(ShiftImage(a8, 2, 1));
  for (int hint : {0, 6, -1}) {
    cv::Mat flow(a.size(), CV_32FC2, cv::Scalar(3, 3));
    tav::OptFlow::adjustInitialFlow(a, b, flow, a, hint);
    EXPECT_EQ(cv::countNonZero(flow.reshape(1)), 0) << "hint " << hint;
  }
  EXPECT_EQ(tav::OptFlow().hint(), tav::OptFlow::ALL_DIRECTIONS);
}

TEST(OptFlowPyramid, LevelSizes) {
  // Levels run from fine to coarse, each 0.9 times the one before, and end before a side would
  // fall below 25. After 45 x 27 the next height would be 24.3, so 50 x 30 has two levels. The
  // input is kept even when it is already smaller, as with 20 x 12.
  struct Case {
    cv::Size input;
    std::vector<cv::Size> levels;
  } const cases[] = {
      {{50, 30}, {{50, 30}, {45, 27}}},
      {{27, 100}, {{27, 100}}},  // width falls below 25 first
      {{100, 27}, {{100, 27}}},  // height does
      {{20, 12}, {{20, 12}}},
      {{40, 40}, {{40, 40}, {36, 36}, {32, 32}, {29, 29}, {26, 26}}},
  };
  for (const Case& c : cases) {
    const cv::Mat img(c.input, CV_32F, cv::Scalar(0.5));
    const auto pyr = tav::OptFlow::buildPyramid(img);
    ASSERT_EQ(pyr.size(), c.levels.size()) << c.input;
    for (size_t i = 0; i < pyr.size(); ++i) EXPECT_EQ(pyr[i].size(), c.levels[i]) << c.input;
    EXPECT_EQ(pyr[0].data, img.data) << "level 0 shares the input";
  }
  // The default band at half size: 90 x 1620 halves by 0.9 until the width
  // drops below 25.
  const auto band = tav::OptFlow::buildPyramid(cv::Mat(1620, 90, CV_32F, cv::Scalar(0)));
  // Sizes are rounded at each level: widths 90, 81, 73, 66, 59, 53, 48, 43, 39, 35, 32, 29, 26
  // make 13, and 23.4 would be too narrow. Rounding once at the end, 90 * 0.9^12 = 25.4, would
  // give 25 instead of 26.
  EXPECT_EQ(band.size(), 13u);
  EXPECT_EQ(band.back().size(), cv::Size(26, 458));
}

TEST(OptFlowSizes, OddAndTinyInputsGiveAFullSizeField) {
  // Odd sides do not halve evenly, and 7 x 5 starts below the pyramid's limit of 25; the field
  // must still have exactly the input's size.
  for (cv::Size size : {cv::Size(61, 47), cv::Size(181, 91), cv::Size(40, 40), cv::Size(7, 5)}) {
    const cv::Mat a = SmoothTexture(size, 2.0, 5);
    const cv::Mat b = ShiftImage(a, 1.5, 0);
    cv::Mat flow;
    tav::OptFlow().calc(a, b, flow, cv::Mat());
    EXPECT_EQ(flow.size(), size);
    EXPECT_EQ(flow.type(), CV_32FC2);
    EXPECT_TRUE(cv::checkRange(flow)) << size;
  }
}

TEST(OptFlowPrior, MaskAndPriorSteerTheField) {
  const cv::Size size(90, 400);
  const cv::Mat a = SmoothTexture(size, 2.5, 21);
  const cv::Mat b = ShiftImage(a, 4, 0);
  // The true shift is 4. A mask of 255 lets matching override the zero prior, while a mask of 0
  // holds the field near the prior, whether that is wrong (0) or right (4).
  struct Case {
    const char* name;
    int maskValue;
    float priorX;
    double minX, maxX;
  } const cases[] = {
      {"all-ones mask, zero prior", 255, 0.f, 3.75, 4.25},
      {"all-zero mask, zero prior", 0, 0.f, 0.0, 0.8},
      {"all-zero mask, true prior", 0, 4.f, 3.75, 4.25},
  };
  for (const Case& c : cases) {
    // flow carries the prior in and the result out, so it is rebuilt for each case; reusing it
    // would feed one answer into the next.
    cv::Mat flow = uniformFlow(size, c.priorX, 0);
    const cv::Mat mask(size, CV_8UC1, cv::Scalar(c.maskValue));
    tav::OptFlow().calc(a, b, flow, mask);
    const cv::Scalar mean = cv::mean(flow(cv::Rect(kMargin, kMargin, size.width - 2 * kMargin,
                                                   size.height - 2 * kMargin)));
    std::printf("%s: mean flow (%.3f, %.3f)\n", c.name, mean[0], mean[1]);
    EXPECT_GE(mean[0], c.minX) << c.name;
    EXPECT_LE(mean[0], c.maxX) << c.name;
    EXPECT_LT(std::abs(mean[1]), 0.25) << c.name;
  }
}

TEST(OptFlowConcurrency, RepeatedAndParallelCallsAgree) {
  const cv::Mat a = SmoothTexture({60, 1080}, 2.0, 31);
  const cv::Mat b = ShiftImage(a, 2.5, 0.5);
  // The first thread shares this const object with the earlier calls and the second makes its own.
  // Each call writes a separate output, so state kept in an object or between objects can show up
  // as a difference.
  const tav::OptFlow method;
  cv::Mat first, second, t1, t2;
  method.calc(a, b, first, cv::Mat());
  method.calc(a, b, second, cv::Mat());
  std::thread w1([&] { method.calc(a, b, t1, cv::Mat()); });
  std::thread w2([&] { tav::OptFlow().calc(a, b, t2, cv::Mat()); });
  w1.join();
  w2.join();
  for (const cv::Mat* f : {&second, &t1, &t2}) {
    EXPECT_EQ(cv::norm(first, *f, cv::NORM_INF), 0.0);
  }
}

// Every entry checks the caller's contract first: a broken call raises
// OpenCV's assertion error and leaves the outputs as they were.
TEST(OptFlowBadInput, EntriesRejectBrokenCallsUntouched) {
  const cv::Mat img = SmoothTexture({40, 30}, 1.5, 2);
  const cv::Mat other = SmoothTexture({41, 30}, 1.5, 2);
  const cv::Mat img16(img.size(), CV_16UC1, cv::Scalar(3));
  const cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(255));
  const cv::Mat field = uniformFlow(img.size(), 1.25f, -0.5f);
  const cv::Mat smallField = uniformFlow({20, 15}, 1.25f, -0.5f);
  struct Case {
    const char* name;
    std::function<void(cv::Mat& out)> call;
    cv::Mat start;
  };
  tav::OpticalFlow driver;
  cv::Mat spare = field.clone();
  const std::vector<Case> cases = {
      {"calc: sizes differ", [&](cv::Mat& f) { tav::OptFlow().calc(img, other, f, cv::Mat()); }, field},
      {"calc: wrong type", [&](cv::Mat& f) { tav::OptFlow().calc(img, img16, f, cv::Mat()); }, field},
      {"calc: empty", [&](cv::Mat& f) { tav::OptFlow().calc(cv::Mat(), cv::Mat(), f, cv::Mat()); }, field},
      {"calc: mask without a prior of its size", [&](cv::Mat& f) { tav::OptFlow().calc(img, img, f, mask); }, smallField},
      {"calc: mask of another size", [&](cv::Mat& f) { tav::OptFlow().calc(img, img, f, mask(cv::Rect(0, 0, 20, 20))); }, field},
      {"SAD: sizes differ", [&](cv::Mat& f) { tav::computeSAD(img, other, f); }, field},
      {"SAD: wrong type", [&](cv::Mat& f) { tav::computeSAD(img16, img16, f); }, field},
      {"SAD: empty", [&](cv::Mat& f) { tav::computeSAD(cv::Mat(), cv::Mat(), f); }, field},
      {"SAD: field of another size", [&](cv::Mat& f) { tav::computeSAD(img, img, f); }, smallField},
      {"Parallax: sizes differ", [&](cv::Mat& f) { tav::computeParallax(img, other, f); }, field},
      {"Parallax: wrong type", [&](cv::Mat& f) { tav::computeParallax(img16, img16, f); }, field},
      {"Parallax: field of another size", [&](cv::Mat& f) { tav::computeParallax(img, img, f); }, smallField},
      {"OptimizeFlow: sizes differ", [&](cv::Mat& f) { driver.optimizeFlow(f, spare, img, img); }, smallField},
      {"OptimizeFlow: wrong type", [&](cv::Mat& f) { driver.optimizeFlow(f, spare, img, img); }, cv::Mat(img.size(), CV_32FC1, cv::Scalar(1))},
      {"OptimizeFlow: empty", [&](cv::Mat& f) { cv::Mat e; driver.optimizeFlow(e, f, img, img); }, field},
  };
  for (const Case& c : cases) {
    // Copying a Mat shares its pixels, and several cases start from the same field, so each call
    // gets a clone that it cannot spoil for the next.
    cv::Mat out = c.start.clone();
    const cv::Mat before = out.clone();
    // A call that reallocated the output and filled it with equal numbers would pass a comparison
    // of values alone, so the buffer address is checked too.
    const uchar* data = out.data;
    try {
      c.call(out);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert) << c.name;
    }
    EXPECT_EQ(out.data, data) << c.name;
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0) << c.name;
  }
  // spare is the second field in two of the optimizeFlow cases, so it must come out unchanged as
  // well.
  EXPECT_EQ(cv::norm(spare, field, cv::NORM_INF), 0.0);
}

}  // namespace
