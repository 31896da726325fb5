// Parallax flows, SAD block search, the consistency refinement and the
// guided filter, each against values built independently in the test.
#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"
#include "testsupport/flow_pairs.h"
#include "testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

using zelvo::test::ShiftImage;
using zelvo::test::SmoothTexture;

// Marks pixels that a call did not write. sentinelField has to fill with the same pair, or the
// border check in the SAD test loses its meaning.
const cv::Vec2f kSentinel(99.f, -99.f);

cv::Mat sentinelField(cv::Size size) { return cv::Mat(size, CV_32FC2, cv::Scalar(99, -99)); }

// ---- computeParallax ----

TEST(Parallax, IdenticalBandsGiveZeroOnEveryRow) {
  // Before invalid disparities were left out, these rows read -3.02 and -9.07.
  for (cv::Size band : {cv::Size(180, 400), cv::Size(60, 1080)}) {
    const cv::Mat img = SmoothTexture(band, 2.0, 17);
    cv::Mat flow = sentinelField(band);
    // Descriptor 1 is captured because computeParallax prints its running time there; the capture
    // ends before the checks so that their messages are not swallowed.
    zelvo::test::FdCapture out(1);
    tav::computeParallax(img, img, flow);
    out.Stop();
    // Sub-pixel refinement leaves a few 1/16 px disparities on valid pixels.
    EXPECT_LT(cv::norm(flow, cv::NORM_INF), 0.05) << band;
    cv::Mat vertical;
    cv::extractChannel(flow, vertical, 1);
    EXPECT_EQ(cv::countNonZero(vertical), 0);
  }
}

// Upper half moved by +3 px, lower half by -2 px: the rows report the
// matcher's disparity (the right-to-left shift), averaged over valid pixels.
TEST(Parallax, RowMeansFollowEachHalfAndTheMatcher) {
  const cv::Size band(180, 400);
  const cv::Mat left = SmoothTexture(band, 2.0, 19);
  cv::Mat right = ShiftImage(left, -2, 0);
  // Rows 0 to 199 take the +3 shift and rows 200 to 399 keep -2, so averaging over more than one
  // row would mix the halves.
  ShiftImage(left, 3, 0).rowRange(0, 200).copyTo(right.rowRange(0, 200));
  cv::Mat flow = sentinelField(band);
  zelvo::test::FdCapture out(1);
  tav::computeParallax(left, right, flow);
  const std::string text = out.Stop();

  // The reference needs the same matcher settings as computeParallax, so a change there has to be
  // made here too. The search starts at -16 and spans 32 values, which allows disparities from -16
  // to 15.
  cv::Ptr<cv::StereoSGBM> sgbm =
      cv::StereoSGBM::create(-16, 32, 5, 200, 800, 1, 63, 0, 100, 16, cv::StereoSGBM::MODE_SGBM);
  cv::Mat disparity;
  sgbm->compute(left, right, disparity);
  for (int i = 0; i < band.height; ++i) {
    double sum = 0;
    int n = 0;
    for (int j = 0; j < band.width; ++j) {
      const short d = disparity.at<short>(i, j);
      // The matcher returns 16ths of a pixel, so -48 stands for -3 px. A pixel without a match is
      // marked one step below the lowest disparity, (-16 - 1) * 16 = -272; counting it would add
      // -17 to the sum.
      if (d != -272) {
        sum += d / 16.0;
        ++n;
      }
    }
    // A row without a valid pixel is expected to read 0.
    const double reference = n ? sum / n : 0.0;
    for (int j = 0; j < band.width; ++j) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(i, j);
      ASSERT_NEAR(f[0], reference, 1e-4) << "row " << i;
      ASSERT_EQ(f[1], 0.f) << "row " << i;
    }
    // Rows 192 to 208 are skipped because matching windows near the seam see both halves. Column 0
    // is enough, since the loop above has tied the whole row to one value.
    if (std::abs(i - 200) > 8) {
      EXPECT_NEAR(flow.at<cv::Vec2f>(i, 0)[0], i < 200 ? -3.0 : 2.0, 0.25) << "row " << i;
    }
  }
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // rfind from position 0 tests for a prefix. That prefix is 21 characters long, so substr(21)
    // starts at the number; stod skips leading blanks, ignores what follows the number and throws
    // if there is none.
    if (line.rfind("computeParallax time:", 0) == 0) {
      ++count;
      EXPECT_GE(std::stod(line.substr(21)), 0.0);
    }
  }
  EXPECT_EQ(count, 1) << text;
}

TEST(Parallax, ZeroColumnImageWritesNothing) {
  // Sizes and types agree, so this is not a broken call. With no columns there is nothing to
  // average, and the call has to return without even printing its time.
  const cv::Mat empty(12, 0, CV_8UC1);
  cv::Mat flow(12, 0, CV_32FC2);
  zelvo::test::FdCapture out(1);
  EXPECT_NO_THROW(tav::computeParallax(empty, empty, flow));
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(flow.size(), cv::Size(0, 12));
}

// ---- computeSAD ----

void expectRegion(const cv::Mat& flow, cv::Rect region, cv::Vec2f value, const char* what) {
  // ASSERT_EQ leaves only this helper, so the calling test goes on with its next case. The right
  // and bottom ends of the region are exclusive.
  for (int i = region.y; i < region.y + region.height; ++i) {
    for (int j = region.x; j < region.x + region.width; ++j) {
      ASSERT_EQ(flow.at<cv::Vec2f>(i, j), value) << what << " at row " << i << " col " << j;
    }
  }
}

TEST(SAD, SearchedAreaFindsTheTrueBlockDistance) {
  const cv::Size size(72, 64);
  const int R = size.height, C = size.width;
  const cv::Mat left = SmoothTexture(size, 1.5, 23);
  // With 72 x 64 pixels the identical case covers columns 6 to 61 and rows 4 to 58. The shifted
  // cases keep to columns 16 to 55 and rows 12 to 51, away from edge pixels that have no true
  // partner after the shift.
  struct Case {
    const char* name;
    int dx, dy;
    cv::Rect region;  // where the true candidate lies inside both images' own pixels
  } const cases[] = {
      // The zero-distance block qualifies for rows 4..R-6 and columns 6..C-11;
      // before the mend these read (0, -1).
      {"identical", 0, 0, cv::Rect(6, 4, C - 16, R - 9)},
      {"shift (3, 0)", 3, 0, cv::Rect(16, 12, C - 32, R - 24)},
      {"shift (-2, 2)", -2, 2, cv::Rect(16, 12, C - 32, R - 24)},
      {"shift (6, -3)", 6, -3, cv::Rect(16, 12, C - 32, R - 24)},
  };
  for (const Case& c : cases) {
    const cv::Mat right = ShiftImage(left, c.dx, c.dy);
    cv::Mat flow = sentinelField(size);
    tav::computeSAD(left, right, flow);
    expectRegion(flow, c.region, cv::Vec2f(c.dx, c.dy), c.name);
  }
}

TEST(SAD, FlatImageKeepsTheFirstCandidateAndBordersKeepTheirValues) {
  const cv::Size size(40, 30);
  const int R = size.height, C = size.width;
  // In a flat image all candidate blocks have distance 0, so the result shows the tie rule: a
  // later candidate replaces the best one only if its distance is strictly smaller.
  const cv::Mat flat(size, CV_8UC1, cv::Scalar(128));
  cv::Mat flow = sentinelField(size);
  tav::computeSAD(flat, flat, flow);
  // The first candidate (h = i - 4, k = j - 6) qualifies from row 7, column 11.
  expectRegion(flow, cv::Rect(11, 7, C - 7 - 11 + 1, R - 5 - 7 + 1), cv::Vec2f(-6, -3), "flat");

  const cv::Mat tex = SmoothTexture(size, 1.5, 29);
  flow = sentinelField(size);
  tav::computeSAD(tex, ShiftImage(tex, 1, 1), flow);
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) {
      // For 40 x 30 pixels the written area is rows 4 to 25 and columns 6 to 33. The check works
      // both ways: a border pixel must keep the sentinel and an inner one must lose it.
      const bool border = i < 4 || i > R - 5 || j < 6 || j > C - 7;
      EXPECT_EQ(flow.at<cv::Vec2f>(i, j) == kSentinel, border) << "row " << i << " col " << j;
    }
  }
}

TEST(SAD, TooSmallImagesLeaveTheFieldUntouched) {
  // With 8 rows the written area would run from row 4 to 3, and with 12 columns from column 6 to
  // 5, so one short side is enough to leave it empty.
  for (cv::Size size : {cv::Size(40, 8), cv::Size(12, 30), cv::Size(12, 8)}) {
    const cv::Mat tex = SmoothTexture(size, 1.5, 31);
    cv::Mat flow = sentinelField(size);
    tav::computeSAD(tex, tex, flow);
    EXPECT_EQ(cv::norm(flow, sentinelField(size), cv::NORM_INF), 0.0) << size;
  }
}

// ---- optimizeFlow and its pyramid ----

cv::Mat randomField(cv::Size size, float centreX, float centreY, float amplitude, int seed) {
  cv::Mat f(size, CV_32FC2);
  // The fixed seed gives each run the same field, so a failure can be repeated.
  cv::RNG rng(seed);
  rng.fill(f, cv::RNG::UNIFORM, cv::Scalar(centreX - amplitude, centreY - amplitude),
           cv::Scalar(centreX + amplitude, centreY + amplitude));
  return f;
}

TEST(OptimizeFlow, ConsistentFieldsComeBackBitForBit) {
  const cv::Size size(33, 21);
  // The centres cancel and each field strays by at most 0.5 per channel, so two vectors sum to at
  // most 1 per channel whichever pixels are paired. That counts as consistent, and without a hole
  // neither refill nor blur may change a bit.
  cv::Mat f01 = randomField(size, 2.5f, -1.f, 0.5f, 1);
  cv::Mat f10 = randomField(size, -2.5f, 1.f, 0.5f, 2);
  const cv::Mat a = f01.clone(), b = f10.clone();
  const cv::Mat img(size, CV_8UC1, cv::Scalar(0));
  tav::OpticalFlow().optimizeFlow(f01, f10, img, img);
  EXPECT_EQ(cv::norm(f01, a, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(f10, b, cv::NORM_INF), 0.0);
}

// One bad pixel takes the mean of the valid taps of its 2x2 block, then the
// whole field is blurred; the other field's matching pixel goes the same way.
TEST(OptimizeFlow, SingleInconsistentPixelIsRefilledAndTheFieldBlurred) {
  const cv::Size size(16, 12);
  const int row = 5, col = 7;
  // NaN is tried as well as 10 because NaN > limit is false: a check that only looks for large
  // residuals would take the pixel as valid.
  for (float bad : {10.f, std::numeric_limits<float>::quiet_NaN()}) {
    cv::Mat f01 = randomField(size, 0.f, 0.f, 0.5f, 3);
    cv::Mat f10 = cv::Mat::zeros(size, CV_32FC2);
    f01.at<cv::Vec2f>(row, col) = cv::Vec2f(bad, 0.f);
    cv::Mat expected = f01.clone();
    // Pixel (5, 7) lies in the block of rows 4 to 5 and columns 6 to 7, so three valid taps remain
    // and the divisor is 3, not 4.
    const cv::Vec2f mean = (f01.at<cv::Vec2f>(4, 6) + f01.at<cv::Vec2f>(4, 7) +
                            f01.at<cv::Vec2f>(5, 6)) * (1.0f / 3.0f);
    expected.at<cv::Vec2f>(row, col) = mean;
    // The blur has to follow the refill; done first, it would spread the bad value into the
    // surrounding 3x3 pixels.
    cv::GaussianBlur(expected, expected, cv::Size(3, 3), 1.0, 1.0, cv::BORDER_REFLECT_101);
    uchar* data = f01.data;
    const cv::Mat img(size, CV_8UC1, cv::Scalar(0));
    tav::OpticalFlow().optimizeFlow(f01, f10, img, img);
    EXPECT_EQ(f01.data, data) << "refined in place";
    EXPECT_LT(cv::norm(f01, expected, cv::NORM_INF), 1e-6) << "bad value " << bad;
    EXPECT_EQ(cv::norm(f10, cv::NORM_INF), 0.0) << "bad value " << bad;
  }
}

TEST(OptimizeFlow, FieldsWithoutAnyValidPixelEndAtZero) {
  const cv::Size size(37, 23);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The call refines both fields in place, so the cases are not const. Equal vectors do not
  // cancel: 2.5 + 2.5 leaves 5 px. With no valid pixel at any scale there is nothing to average,
  // and f01 has to end at 0; a 1 x 1 field cannot be halved at all.
  struct Case {
    const char* name;
    cv::Mat f01, f10;
  } cases[] = {
      {"NaN everywhere", cv::Mat(size, CV_32FC2, cv::Scalar(nan, nan)),
       cv::Mat(size, CV_32FC2, cv::Scalar(nan, nan))},
      {"residual 5 px everywhere", cv::Mat(size, CV_32FC2, cv::Scalar(2.5, 0)),
       cv::Mat(size, CV_32FC2, cv::Scalar(2.5, 0))},
      {"one pixel, NaN", cv::Mat(1, 1, CV_32FC2, cv::Scalar(nan, 0)),
       cv::Mat(1, 1, CV_32FC2, cv::Scalar(0, 0))},
  };
  const cv::Mat img;
  for (Case& c : cases) {
    tav::OpticalFlow().optimizeFlow(c.f01, c.f10, img, img);
    EXPECT_EQ(cv::norm(c.f01, cv::NORM_INF), 0.0) << c.name;
    EXPECT_TRUE(cv::checkRange(c.f10)) << c.name;
  }
}

TEST(OptimizeFlow, DownAveragesValidTaps) {
  // One valid tap in a 2x2 block comes through unchanged.
  cv::Mat f(2, 2, CV_32FC2, cv::Scalar(7, 7));
  f.at<cv::Vec2f>(1, 0) = cv::Vec2f(0.3f, -1.7f);
  cv::Mat mask = cv::Mat::zeros(2, 2, CV_8UC1);
  mask.at<uchar>(1, 0) = 255;
  // The mask goes in at the size of f and comes back halved, with 255 where a block had a valid
  // tap.
  cv::Mat h = tav::down(f, mask);
  ASSERT_EQ(h.size(), cv::Size(1, 1));
  EXPECT_EQ(h.at<cv::Vec2f>(0, 0), cv::Vec2f(0.3f, -1.7f));
  EXPECT_EQ(mask.at<uchar>(0, 0), 255);

  // Odd width: the last output column reads the last input column twice.
  cv::Mat g(2, 5, CV_32FC2);
  for (int j = 0; j < 5; ++j) {
    g.at<cv::Vec2f>(0, j) = cv::Vec2f(j, 10.f * j);
    g.at<cv::Vec2f>(1, j) = cv::Vec2f(j + 0.5f, -1.f);
  }
  cv::Mat gm(2, 5, CV_8UC1, cv::Scalar(255));
  // Only (1, 4) stays valid in the last column. Read twice, it gives (4.5 + 4.5) / 2 = 4.5, so the
  // repeat does not change the mean.
  gm.at<uchar>(0, 4) = 0;
  // These four zeros clear the whole first block. With no tap to average, its output is (0, 0) and
  // its halved mask stays 0.
  gm.at<uchar>(0, 0) = 0;
  gm.at<uchar>(1, 0) = 0;
  gm.at<uchar>(0, 1) = 0;
  gm.at<uchar>(1, 1) = 0;
  h = tav::down(g, gm);
  ASSERT_EQ(h.size(), cv::Size(3, 1));
  EXPECT_EQ(h.at<cv::Vec2f>(0, 0), cv::Vec2f(0, 0));
  EXPECT_EQ(gm.at<uchar>(0, 0), 0);
  EXPECT_EQ(h.at<cv::Vec2f>(0, 2), g.at<cv::Vec2f>(1, 4));
  EXPECT_EQ(gm.at<uchar>(0, 2), 255);
  // No hole: nothing to halve.
  cv::Mat full(4, 4, CV_8UC1, cv::Scalar(255));
  EXPECT_TRUE(tav::down(g, full).empty());
  EXPECT_EQ(full.size(), cv::Size(4, 4));
}

// ---- guided filter ----

TEST(GuidedFilter, ChecksRaiseTheirTexts) {
  const cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(1));
  struct Case {
    cv::Mat guide, input;
    const char* text;
  } const cases[] = {
      {cv::Mat(8, 8, CV_8UC3), grey, "guidedImg.channels() == 1"},
      {grey, cv::Mat(8, 8, CV_8UC4),
       "inputImg.channels() == 1 || inputImg.channels() == 2 || inputImg.channels() == 3"},
      {grey, cv::Mat(8, 9, CV_32FC2),
       "guidedImg.rows == inputImg.rows && guidedImg.cols == inputImg.cols"},
  };
  for (const Case& c : cases) {
    try {
      tav::myGuidedFilter_GrayGuided(c.guide, c.input, 10, 10);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      // CV_Assert keeps the source text of its condition in err, so rewording a condition in the
      // filter fails here even if its meaning stays the same.
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "myGuidedFilter_GrayGuided");
      EXPECT_NE(e.file.find("OpticalFlow/OpticalFlow"), std::string::npos) << e.file;
    }
  }
}

// Plain-loop guided filter in double precision, reflect-101 borders.
cv::Mat bruteGuided(const cv::Mat& I, const cv::Mat& p, int r, double eps) {
  // Mean over a square window: 49 taps for r = 3, 441 for r = 10. Reflect-101 mirrors without
  // repeating the edge pixel, so index -1 reads 1, and the divisor stays the same at the border.
  auto box = [&](const cv::Mat& src) {
    cv::Mat dst(src.size(), CV_64F);
    const double n = (2.0 * r + 1) * (2.0 * r + 1);
    for (int y = 0; y < src.rows; ++y) {
      for (int x = 0; x < src.cols; ++x) {
        double s = 0;
        for (int dy = -r; dy <= r; ++dy) {
          const int yy = cv::borderInterpolate(y + dy, src.rows, cv::BORDER_REFLECT_101);
          for (int dx = -r; dx <= r; ++dx) {
            s += src.at<double>(yy, cv::borderInterpolate(x + dx, src.cols, cv::BORDER_REFLECT_101));
          }
        }
        dst.at<double>(y, x) = s / n;
      }
    }
    return dst;
  };
  cv::Mat II(I.size(), CV_64F), Ip(I.size(), CV_64F);
  for (int y = 0; y < I.rows; ++y)
    for (int x = 0; x < I.cols; ++x) {
      II.at<double>(y, x) = I.at<double>(y, x) * I.at<double>(y, x);
      Ip.at<double>(y, x) = I.at<double>(y, x) * p.at<double>(y, x);
    }
  const cv::Mat mI = box(I), mP = box(p), mII = box(II), mIp = box(Ip);
  cv::Mat a(I.size(), CV_64F), b(I.size(), CV_64F);
  for (int y = 0; y < I.rows; ++y)
    for (int x = 0; x < I.cols; ++x) {
      // eps keeps the divisor above zero. Where the guide is flat, variance and covariance are
      // about 0, so a is about 0 and b is the local mean: plain smoothing.
      const double var = mII.at<double>(y, x) - mI.at<double>(y, x) * mI.at<double>(y, x) + eps;
      const double cov = mIp.at<double>(y, x) - mI.at<double>(y, x) * mP.at<double>(y, x);
      a.at<double>(y, x) = cov / var;
      b.at<double>(y, x) = mP.at<double>(y, x) - a.at<double>(y, x) * mI.at<double>(y, x);
    }
  // Each pixel is covered by many windows with their own a and b, so the coefficients are averaged
  // before they are applied to the guide.
  const cv::Mat ma = box(a), mb = box(b);
  cv::Mat q(I.size(), CV_64F);
  for (int y = 0; y < I.rows; ++y)
    for (int x = 0; x < I.cols; ++x)
      q.at<double>(y, x) = ma.at<double>(y, x) * I.at<double>(y, x) + mb.at<double>(y, x);
  return q;
}

TEST(GuidedFilter, MatchesPlainLoopsForOneToThreeChannels) {
  const cv::Size size(31, 23);
  cv::Mat guide8 = SmoothTexture(size, 1.5, 37), guide;
  // Without a scale the guide keeps its 0..255 range, so eps is measured in squared grey levels.
  guide8.convertTo(guide, CV_64F);
  for (int channels = 1; channels <= 3; ++channels) {
    cv::Mat input(size, CV_32FC(channels));
    cv::RNG(channels).fill(input, cv::RNG::UNIFORM, -5.0, 5.0);
    for (auto [r, eps] : {std::pair<int, double>{3, 0.5}, {10, 10.0}}) {
      const cv::Mat out = tav::myGuidedFilter_GrayGuided(guide8, input, r, eps);
      ASSERT_EQ(out.type(), CV_64FC(channels));
      std::vector<cv::Mat> planes;
      cv::split(out, planes);
      std::vector<cv::Mat> inPlanes;
      cv::split(input, inPlanes);
      // The channels are filtered independently with the same guide, so each output plane has to
      // equal a single-channel run on its input plane.
      for (int c = 0; c < channels; ++c) {
        cv::Mat p;
        inPlanes[c].convertTo(p, CV_64F);
        EXPECT_LT(cv::norm(planes[c], bruteGuided(guide, p, r, eps), cv::NORM_INF), 1e-9)
            << channels << " channels, plane " << c << ", r " << r;
      }
    }
  }
}

}  // namespace
