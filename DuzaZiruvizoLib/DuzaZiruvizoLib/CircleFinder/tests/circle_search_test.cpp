// The search of one lens region: its building blocks on hand-made inputs with
// known answers, and whole searches of drawn lens circles.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinderImpl.h"
#include "synthetic_disc.h"
#include "testsupport/feature_texture.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using Points = std::vector<cv::Point_<float>>;

Points ring(double cx, double cy, double r, int n, double noise = 0, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> jitter(0.0, noise > 0 ? noise : 1.0);
  Points pts;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    const double dr = noise > 0 ? jitter(gen) : 0.0;
    pts.emplace_back(static_cast<float>(cx + (r + dr) * std::cos(a)), static_cast<float>(cy + (r + dr) * std::sin(a)));
  }
  return pts;
}

TEST(CircleSearchOtsu, TwoLevelsTiesAndAgreementWithOpenCv) {
  CircleFinderImpl f;
  cv::Mat two(10, 10, CV_8UC1, cv::Scalar(50));
  two.rowRange(5, 10).setTo(200);
  EXPECT_EQ(f.otsu(two, cv::Mat()), 50);  // every t in 50..199 ties: the lowest wins
  cv::Mat flat(8, 8, CV_8UC1, cv::Scalar(90));
  EXPECT_EQ(f.otsu(flat, cv::Mat()), 0);  // no threshold leaves both classes filled
  cv::Mat none = cv::Mat::zeros(8, 8, CV_8UC1);
  EXPECT_EQ(f.otsu(two, none), 0);

  // Only masked pixels count: the unmasked 250s change nothing.
  cv::Mat mixed = two.clone();
  cv::Mat mask(10, 10, CV_8UC1, cv::Scalar(255));
  mixed.colRange(0, 3).setTo(250);
  mask.colRange(0, 3).setTo(0);
  EXPECT_EQ(f.otsu(mixed, mask), 50);

  // Random masked images: the same threshold as OpenCV's Otsu on the masked
  // pixels, or a tie of the between-class variance.
  cv::RNG rng(7);
  auto variance = [](const std::vector<uchar>& v, int t) {
    double n0 = 0, n1 = 0, s0 = 0, s1 = 0;
    for (uchar x : v) (x <= t ? (n0 += 1, s0 += x) : (n1 += 1, s1 += x));
    if (n0 == 0 || n1 == 0) return 0.0;
    const double m0 = s0 / n0, m1 = s1 / n1, n = n0 + n1;
    return n0 / n * n1 / n * (m0 - m1) * (m0 - m1);
  };
  for (int round = 0; round < 40; ++round) {
    cv::Mat img(37, 53, CV_8UC1), m(37, 53, CV_8UC1);
    const int lo = rng.uniform(0, 120), hi = rng.uniform(lo + 2, 256);
    rng.fill(img, cv::RNG::UNIFORM, lo, hi);
    if (round % 2) cv::GaussianBlur(img, img, cv::Size(5, 5), 2);
    rng.fill(m, cv::RNG::UNIFORM, 0, 2);
    std::vector<uchar> picked;
    for (int i = 0; i < img.rows; ++i)
      for (int j = 0; j < img.cols; ++j)
        if (m.at<uchar>(i, j)) picked.push_back(img.at<uchar>(i, j));
    cv::Mat row(1, static_cast<int>(picked.size()), CV_8UC1, picked.data()), dummy;
    const int theirs = static_cast<int>(cv::threshold(row, dummy, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
    const int ours = f.otsu(img, m);
    if (ours != theirs) {
      EXPECT_NEAR(variance(picked, ours), variance(picked, theirs), 1e-6 * variance(picked, theirs)) << round;
      EXPECT_LT(ours, theirs) << "a tie goes to the lowest threshold";
    }
  }
}

TEST(CircleSearchCenter, AcceptanceRuleAndCentreWindow) {
  CircleFinderImpl f;
  f.setSeedForTest(11u);
  const struct {
    double cx, cy, r;
    bool accepted;
  } cases[] = {
      {30, 30, 7, true},    // 9 inliers > 1.2 * 7
      {30, 30, 8, false},   // 9 inliers < 1.2 * 8
      {39, 30, 7, true},    // a column 9 from the centre: inside the sixth (10)
      {40, 30, 7, false},   // a whole sixth off: never counts
      {30, 20, 7, false},   // the same for rows
  };
  for (const auto& c : cases) {
    Points pts = ring(c.cx, c.cy, c.r, 9);
    float x = -1, y = -1, r = -1;
    f.findCenter(pts, &x, &y, &r, 60, 60, 5, 10);
    if (c.accepted) {
      EXPECT_EQ(x, c.cx);
      EXPECT_EQ(y, c.cy);
      EXPECT_EQ(r, c.r);
    } else {
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
      EXPECT_EQ(r, 0);
    }
  }
  // A radius outside the band is refused as a whole.
  Points pts = ring(30, 30, 7, 9);
  float x, y, r;
  f.findCenter(pts, &x, &y, &r, 60, 60, 8, 12);
  EXPECT_EQ(r, 0);
}

TEST(CircleSearchFit, RobustStepsPullAnOffStartOntoTheCircle) {
  Points pts = ring(200.3, 190.7, 150.2, 400, 0.4, 3);
  // A fifth of the points are stray edges well off the rim.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> where(60, 340);
  for (int k = 0; k < 100; ++k) pts.emplace_back(where(gen), where(gen));
  double r = 147, cx = 203, cy = 188;
  optimizeCircleParams(pts, r, cx, cy);
  EXPECT_NEAR(r, 150.2, 0.15);
  EXPECT_NEAR(cx, 200.3, 0.15);
  EXPECT_NEAR(cy, 190.7, 0.15);

  // Weights: residuals 0..19 and one of 50; the median 10 clamps to c = 3, q95
  // is the residual 19, so the 50 gets weight 0 and the others 1 / (|e| - 2).
  Points line;
  for (int k = 0; k < 20; ++k) line.emplace_back(static_cast<float>(10 + k), 0.f);
  line.emplace_back(60.f, 0.f);
  double r0 = 10, x0 = 0, y0 = 0;
  cv::Mat J, e;
  computeJacobianMatrix(line, r0, x0, y0, J, e);
  for (int k = 0; k < 21; ++k) {
    const double res = k < 20 ? k : 50;
    const double w = k == 20 ? 0.0 : res <= 3 ? 1.0 : 1.0 / (res - 2);
    EXPECT_NEAR(e.at<double>(k), w * res, 1e-12) << k;
    EXPECT_NEAR(J.at<double>(k, 0), -w, 1e-12) << k;
    EXPECT_NEAR(J.at<double>(k, 1), -w, 1e-12) << k;
    EXPECT_EQ(J.at<double>(k, 2), 0.0) << k;
  }
}

// The edge variants on a 32 x 32 pyramid that brightens toward the centre in
// both directions: every visited pixel passes until a test image breaks it.
TEST(CircleSearchEdges, EachVariantKeepsOnePixelAndDropsItsNeighbour) {
  auto pyramid = [] {
    cv::Mat S(32, 32, CV_8UC1);
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j)
        S.at<uchar>(i, j) = cv::saturate_cast<uchar>(250 - 3 * (std::abs(i - 15.5) + std::abs(j - 15.5)));
    return S;
  };
  using Variant = void (CircleFinderImpl::*)(const cv::Mat&, cv::Mat&, const cv::Mat&);
  const struct {
    const char* what;
    Variant variant;
    std::function<void(cv::Mat&)> spoil;
    cv::Point keep, drop;  // (column, row)
  } cases[] = {
      // Upper left: the outer neighbour of (5, 4) made brighter than the inner one.
      {"edge", &CircleFinderImpl::getEdgeEdge, [](cv::Mat& S) { S.at<uchar>(5, 3) = 255; }, {6, 5}, {4, 5}},
      // Lower right: the row outside (25, 26) brighter than the row inside.
      {"edge rows", &CircleFinderImpl::getEdgeEdge, [](cv::Mat& S) { S.at<uchar>(27, 25) = 255; }, {24, 26}, {25, 26}},
      // Ten inward steps: a dark pixel seven rows in fails (5, 4) but not (6, 4).
      {"edge1", &CircleFinderImpl::getEdgeEdge1, [](cv::Mat& S) { S.at<uchar>(11, 5) = 0; }, {6, 4}, {5, 4}},
      // Fourteen inward steps along the row in the upper right quarter.
      {"edge10", &CircleFinderImpl::getEdgeEdge10, [](cv::Mat& S) { S.at<uchar>(6, 16) = 0; }, {26, 7}, {26, 6}},
  };
  CircleFinderImpl f;
  for (const auto& c : cases) {
    cv::Mat S = pyramid();
    c.spoil(S);
    cv::Mat E = cv::Mat::zeros(32, 32, CV_8UC1);
    E.at<uchar>(c.keep) = 255;
    E.at<uchar>(c.drop) = 255;
    (f.*c.variant)(S, E, cv::Mat());
    EXPECT_EQ(E.at<uchar>(c.keep), 255) << c.what;
    EXPECT_EQ(E.at<uchar>(c.drop), 0) << c.what;
    EXPECT_EQ(cv::countNonZero(E), 1) << c.what;
  }

  // The upper left quarter of the type-28 variant skips the strict row test: a
  // flat row passes there and fails in the mirrored upper right.
  cv::Mat S = pyramid();
  for (int j = 0; j < 32; ++j) S.at<uchar>(4, j) = S.at<uchar>(4, 0);
  cv::Mat E = cv::Mat::zeros(32, 32, CV_8UC1);
  E.at<uchar>(4, 3) = E.at<uchar>(4, 28) = 255;
  f.getEdgeEdge10(S, E, cv::Mat());
  EXPECT_EQ(E.at<uchar>(4, 3), 255);
  EXPECT_EQ(E.at<uchar>(4, 28), 0);

  // Outside the mask nothing survives; a tiny image has no pixel to visit.
  E = cv::Mat::zeros(32, 32, CV_8UC1);
  E.at<uchar>(6, 5) = 255;
  cv::Mat M(32, 32, CV_8UC1, cv::Scalar(255));
  M.at<uchar>(6, 5) = 0;
  f.getEdgeEdge(pyramid(), E, M);
  EXPECT_EQ(cv::countNonZero(E), 0);
  cv::Mat tinyS(5, 5, CV_8UC1, cv::Scalar(100)), tinyE(5, 5, CV_8UC1, cv::Scalar(255));
  f.getEdgeEdge1(tinyS, tinyE, cv::Mat());
  f.getEdgeEdge10(tinyS, tinyE, cv::Mat());
  EXPECT_EQ(cv::countNonZero(tinyE), 25);
}

TEST(CircleSearchEdges, InnerEdgeSelectionClearsOuterPixelsThreeToElevenIn) {
  CircleFinderImpl f;
  cv::Mat S(40, 40, CV_8UC1, cv::Scalar(100));
  cv::Mat E = cv::Mat::zeros(40, 40, CV_8UC1);
  auto set = [&](int row, int col) { E.at<uchar>(row, col) = 255; };
  set(5, 2), set(5, 7);     // 5 apart along the row: the outer one goes
  set(8, 2), set(8, 3);     // 1 apart: both stay
  set(10, 2), set(10, 14);  // 12 apart: both stay
  set(12, 37), set(12, 34); // right half, 3 apart inward: the outer one goes
  set(2, 16), set(13, 16);  // 11 apart down a column: the outer one goes
  set(37, 24), set(35, 24); // lower half, 2 apart: both stay
  f.getEdgeEdge2(S, E, cv::Mat());
  const struct { int row, col, want; } expect[] = {
      {5, 2, 0},   {5, 7, 255},  {8, 2, 255},  {8, 3, 255},  {10, 2, 255}, {10, 14, 255},
      {12, 37, 0}, {12, 34, 255}, {2, 16, 0}, {13, 16, 255}, {37, 24, 255}, {35, 24, 255},
  };
  for (const auto& x : expect) EXPECT_EQ(E.at<uchar>(x.row, x.col), x.want) << x.row << "," << x.col;
}

TEST(CircleSearchGeometry, ScalesRingsAndNothingFound) {
  CircleFinderImpl f;
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  // 2880 x 2880 halves of a 5760 x 2880 frame; mode 1 pads it to 5760 x 5760.
  EXPECT_FLOAT_EQ(f.regionOf(5760, 2880, 1).scale, 400.f / 2880.f);
  EXPECT_EQ(f.regionOf(5760, 2880, 1).x0, 2880);
  EXPECT_FLOAT_EQ(f.regionOf(5760, 5760, 0).scale, 400.f / 5760.f);
  EXPECT_EQ(f.regionOf(5760, 5760, 0).h, 5760);

  // Type 28 in a wide frame: the left region searches a smaller, tighter ring.
  f.setRadius(5760, 2880, 28, 4);
  const auto left = f.ringOf(400, 400, 5760, 2880, 0), right = f.ringOf(400, 400, 5760, 2880, 1);
  EXPECT_EQ(left.R, 200);
  EXPECT_FLOAT_EQ(left.lo, 0.3f);
  EXPECT_FLOAT_EQ(left.hi, 0.8f);
  EXPECT_FLOAT_EQ(left.maxR, 1512.f * 0.9f);
  EXPECT_FLOAT_EQ(right.lo, 0.5f);
  EXPECT_FLOAT_EQ(right.hi, 1.2f);
  EXPECT_FLOAT_EQ(right.minR, 1224.f * 0.8f);
  // Not wide (mode 1's padded frame): the larger half-side and the same ring for both.
  const auto tall = f.ringOf(200, 400, 5760, 5760, 0);
  EXPECT_EQ(tall.R, 200);
  EXPECT_FLOAT_EQ(tall.hi, 0.6f);
  EXPECT_FLOAT_EQ(f.ringOf(200, 400, 5760, 5760, 1).hi, 0.6f);

  // A black frame has no edge points: the region's corner and radius 0.
  cv::Mat black = cv::Mat::zeros(2880, 5760, CV_8UC1);
  for (int mode : {0, 1}) {
    f.setCirlceMode(static_cast<CIRCLEMODE>(mode));
    cv::Point3_<float> res(-1, -1, -1);
    f.find(black, res, 1);
    EXPECT_FLOAT_EQ(res.x, 2880) << mode;
    EXPECT_NEAR(res.y, mode ? -2880.0 : 0.0, 1e-3) << mode;
    EXPECT_EQ(res.z, 0) << mode;
  }
}

TEST(CircleSearchFailures, BadRegionsAndFramesLogErrorAndKeepZero) {
  CircleFinderImpl f;
  f.addROI(0.75, 0, 0.5, 1);   // reaches past the right edge
  f.addROI(0, 0, 0.5, 1);
  cv::Mat grey = test::DrawDisc(cv::Size(800, 400), 200, 200, 190);
  cv::Mat deep;
  grey.convertTo(deep, CV_16U, 256);
  const struct {
    cv::Mat frame;
    int region;
  } cases[] = {{grey, 0}, {deep, 1}};
  for (const auto& c : cases) {
    cv::Point3_<float> res(0, 0, 0);
    zelvo::test::FdCapture err(2);
    cv::Mat frame = c.frame;
    f.find(frame, res, c.region);
    const std::string text = err.Stop();
    EXPECT_NE(text.find("error"), std::string::npos) << c.region;
    EXPECT_EQ(res, cv::Point3_<float>(0, 0, 0)) << c.region;
  }
}

// Whole searches of drawn lens circles, in both modes and for every ring.
TEST(CircleSearchDiscs, DrawnCirclesAreFoundWithinTwoPixels) {
  const struct {
    const char* what;
    int lensType, mode, bandWidth;
    cv::Size frame;
    int region;  // 0: left half, 1: right half
    double cx, cy, r;
  } cases[] = {
      {"default type", 2, 0, 1600, {1600, 800}, 0, 404.3, 396.6, 395.2},
      {"type 13", 13, 0, 1600, {1600, 800}, 1, 1203.5, 402.2, 390.4},
      {"type 15 wide", 15, 0, 1600, {1600, 800}, 1, 1196.8, 398.1, 380.6},
      {"type 28 left", 28, 0, 1600, {1600, 800}, 0, 401.2, 403.7, 300.3},
      {"type 28 right", 28, 0, 1600, {1600, 800}, 1, 1202.4, 397.5, 400.1},
      // Type 3's band is 2.8 to 4 times a quarter of the width it is given.
      {"type 3", 3, 0, 500, {1600, 800}, 0, 398.4, 401.9, 340.7},
      // Mode 1: circles cut by the top edge, one with its centre above the frame.
      {"mode 1 type 28", 28, 1, 1600, {1600, 800}, 0, 402.6, -20.4, 460.3},
      {"mode 1 type 15", 15, 1, 1600, {1600, 800}, 1, 1198.2, 15.5, 455.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CircleFinderImpl f;
    f.setSeedForTest(3u);
    f.setCirlceMode(static_cast<CIRCLEMODE>(c.mode));
    f.setRadius(c.bandWidth, c.frame.height, c.lensType, 4);
    f.addROI(0, 0, 0.5, 1);
    f.addROI(0.5, 0, 0.5, 1);
    cv::Mat frame = test::DrawDisc(c.frame, c.cx, c.cy, c.r, 9);
    cv::Point3_<float> res;
    f.find(frame, res, c.region);
    const double k = (c.lensType == 15 || c.lensType == 28) ? 0.995 : 1.0;
    EXPECT_NEAR(res.x, c.cx, 2.0);
    EXPECT_NEAR(res.y, c.cy, 2.0);
    EXPECT_NEAR(res.z, k * c.r, 2.0);

    // Second opinion on the centre: OpenCV's Hough circles on the scaled region.
    cv::Mat G = frame;
    if (c.mode == 1) {
      G = cv::Mat::zeros(2 * frame.rows, frame.cols, CV_8UC1);
      frame.copyTo(G.rowRange(frame.rows, 2 * frame.rows));
    }
    const auto g = f.regionOf(G.cols, G.rows, c.region);
    cv::Mat S;
    cv::resize(G(cv::Rect(g.x0, g.y0, g.w, g.h)), S, cv::Size(), g.scale, g.scale, cv::INTER_LINEAR);
    cv::GaussianBlur(S, S, cv::Size(5, 5), 1.5);
    std::vector<cv::Vec3f> circles;
    const double rS = c.r * g.scale;
    cv::HoughCircles(S, circles, cv::HOUGH_GRADIENT, 1, 1000, 100, 20, static_cast<int>(rS - 6),
                     static_cast<int>(rS + 6));
    ASSERT_FALSE(circles.empty());
    const double yPad = c.mode == 1 ? S.rows / 2 : 0;
    EXPECT_NEAR(g.x0 + (circles[0][0] + 0.5) / g.scale - 0.5, res.x, 2.5 / g.scale);
    EXPECT_NEAR(g.y0 + (circles[0][1] - yPad + 0.5) / g.scale - 0.5, res.y, 2.5 / g.scale);
  }
}

// A disc filled with a sharp scene up to its rim: the ring lets the scene's
// edges in beside the rim's, and the rim alone must decide the circle.
TEST(CircleSearchDiscs, TextureInsideTheRimDoesNotPullTheCircleIn) {
  const double cx = 2161.5, cy = 718.25, r = 709.5;
  cv::Mat scene;
  cv::cvtColor(zelvo::test::SharpSceneTexture(cv::Size(2880, 1440), 3), scene, cv::COLOR_BGR2GRAY);
  cv::Mat frame(scene.size(), CV_8UC1);
  for (int i = 0; i < frame.rows; ++i) {
    for (int j = 0; j < frame.cols; ++j) {
      const double cover = std::clamp(r + 0.5 - std::hypot(j - cx, i - cy), 0.0, 1.0);
      frame.at<uchar>(i, j) = cv::saturate_cast<uchar>(cover * scene.at<uchar>(i, j));
    }
  }
  for (int lensType : {2, 13, 15}) {
    SCOPED_TRACE("type " + std::to_string(lensType));
    CircleFinderImpl f;
    f.setSeedForTest(5u);
    f.setRadius(frame.cols, frame.rows, lensType, 4);
    f.addROI(0, 0, 0.5, 1);
    f.addROI(0.5, 0, 0.5, 1);
    cv::Point3_<float> res;
    f.find(frame, res, 1);
    const double k = lensType == 15 ? 0.995 : 1.0;
    EXPECT_NEAR(res.x, cx, 0.3);
    EXPECT_NEAR(res.y, cy, 0.3);
    EXPECT_NEAR(res.z, k * r, 0.3);
  }
}

// A surround that is not black holds no rim edge: the first fit stays.
TEST(CircleSearchFit, RimFitNeedsABlackSurround) {
  // A disc of radius 180 at (200, 200) on a surround of `ground`, its rim
  // pixels shaded by how much of them lies inside.
  auto disc = [](int ground) {
    cv::Mat S(400, 400, CV_8UC1);
    for (int i = 0; i < S.rows; ++i) {
      for (int j = 0; j < S.cols; ++j) {
        const double cover = std::clamp(180.5 - std::hypot(i - 200.0, j - 200.0), 0.0, 1.0);
        S.at<uchar>(i, j) = cv::saturate_cast<uchar>(ground + cover * (230 - ground));
      }
    }
    return S;
  };
  cv::Mat S = disc(120);
  cv::Mat E;
  cv::Canny(S, E, 50, 45, 3, false);
  double r = 178.5, x = 200.5, y = 199.5;
  fitRim(S, E, 100, r, x, y);
  EXPECT_EQ(r, 178.5);
  EXPECT_EQ(x, 200.5);
  EXPECT_EQ(y, 199.5);
  // On black the same disc's rim is found, from the same start.
  S = disc(0);
  cv::Canny(S, E, 50, 45, 3, false);
  fitRim(S, E, 100, r, x, y);
  EXPECT_NEAR(r, 180, 0.15);
  EXPECT_NEAR(x, 200, 0.15);
  EXPECT_NEAR(y, 200, 0.15);
}

}  // namespace
}  // namespace tav
