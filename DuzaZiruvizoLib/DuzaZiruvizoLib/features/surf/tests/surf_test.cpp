/*
 * Tests the SURF detector from the inside out: box filters, layer table and determinant maps
 * first, then whole detections on synthetic images. The low-level tests rebuild the expected
 * numbers by a second route, such as direct pixel sums or the error function, while many of the
 * end-to-end ones compare two runs that must agree, or that must differ in a known way. The
 * end-to-end tests mostly go through detect(), which builds a fresh detector per call, and compare
 * results with sameKeys() and sameMat(). Both helpers demand exact equality, so detection has to
 * be deterministic, in keypoint order as well as in values, even when several threads detect at
 * once.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "surf_impl.h"
#include "testsupport/feature_texture.h"

namespace cv::tav::features2d {
namespace {

using zelvo::test::BlobTexture;
using zelvo::test::GaussianBlob;

const cv::Size kView(240, 320);  // the matcher's views: 240 columns, 320 rows

// Row i of desc belongs to keys[i]; tests index both with the same i.
struct Detection {
  std::vector<KeyPoint> keys;
  Mat desc;
};

// Threshold 100, 4 octaves and 3 layers are fixed here, and tests that call SURF::create directly
// repeat them so that results stay comparable. The default empty mask leaves the whole image open
// to detection.
Detection detect(const Mat& img, bool extended = false, bool upright = false, const Mat& mask = Mat()) {
  Detection d;
  SURF::create(100, 4, 3, extended, upright)->detectAndCompute(img, mask, d.keys, d.desc);
  return d;
}

// Compares position by position, so the same keypoints in another order count as different. Floats
// are compared exactly, without a tolerance.
bool sameKeys(const std::vector<KeyPoint>& a, const std::vector<KeyPoint>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].pt != b[i].pt || a[i].size != b[i].size || a[i].angle != b[i].angle ||
        a[i].response != b[i].response || a[i].octave != b[i].octave || a[i].class_id != b[i].class_id) {
      return false;
    }
  }
  return true;
}

// Size and type are tested first because cv::norm raises an error on mismatched matrices, and the
// empty case returns before norm is reached. An infinity norm of 0 means that no element differs.
bool sameMat(const Mat& a, const Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, NORM_INF) == 0);
}

// Sum of the grey pixels of a box, straight from the image.
double boxSum(const Mat& grey, int x1, int y1, int x2, int y2) {
  // The right and bottom edges are excluded, the same convention as four-corner lookups in an
  // integral image, so a box from 2 to 7 covers five rows.
  double s = 0;
  for (int y = y1; y < y2; ++y) {
    for (int x = x1; x < x2; ++x) s += grey.at<uchar>(y, x);
  }
  return s;
}

TEST(Surf, BoxResponsesEqualDirectPixelSums) {
  // Within each pattern the weights add up to 0 (1 - 2 + 1 for dxx). As each box is divided by its
  // own area, a flat image gives no response at any size.
  static const int dxx[3][5] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
  static const int dxy[4][5] = {{1, 1, 4, 4, 1}, {5, 1, 8, 4, -1}, {1, 5, 4, 8, -1}, {5, 5, 8, 8, 1}};
  static const int gx[2][5] = {{0, 0, 2, 4, -1}, {2, 0, 4, 4, 1}};
  struct Pattern {
    const int (*boxes)[5];
    int n, base;
  } const patterns[] = {{dxx, 3, 9}, {dxy, 4, 9}, {gx, 2, 4}};

  Mat grey;
  cvtColor(BlobTexture(kView, 7), grey, COLOR_BGR2GRAY);
  Mat sum;
  // The integral image has one row and one column more than the image, 241 columns for this view,
  // which is why sum.cols and not grey.cols is passed as the row length.
  integral(grey, sum, CV_32S);
  std::mt19937 rng(3);
  for (const Pattern& p : patterns) {
    for (int trial = 0; trial < 40; ++trial) {
      // Sizes run from the base to base + 199, at most 208 for the 9-pixel patterns. That stays
      // below the 240 columns, so the modulus for the corner is positive, and its + 1 lets the
      // filter touch the far edge.
      const int size = p.base + static_cast<int>(rng() % 200);
      const int x0 = static_cast<int>(rng() % (kView.width - size + 1));
      const int y0 = static_cast<int>(rng() % (kView.height - size + 1));
      SurfHF hf[4];
      resizeHaarPattern(p.boxes, hf, p.n, p.base, size, sum.cols);
      double expected = 0;
      // The ratio is rounded to float before the corners are scaled, so that corners close to a
      // half round as they do in single precision. For base 9 and size 12 it is 1.3333, and the
      // box (0, 2, 3, 7) becomes (0, 3, 4, 9) with area 24.
      const double ratio = static_cast<float>(size) / p.base;
      for (int k = 0; k < p.n; ++k) {
        // Corners round to the nearest integer, halves to even.
        const int b[4] = {static_cast<int>(std::nearbyint(static_cast<float>(ratio) * p.boxes[k][0])),
                          static_cast<int>(std::nearbyint(static_cast<float>(ratio) * p.boxes[k][1])),
                          static_cast<int>(std::nearbyint(static_cast<float>(ratio) * p.boxes[k][2])),
                          static_cast<int>(std::nearbyint(static_cast<float>(ratio) * p.boxes[k][3]))};
        const double area = static_cast<double>(b[2] - b[0]) * (b[3] - b[1]);
        // Each box adds its mean grey value times its weight. The area is that of the rounded box,
        // which is what keeps a flat image at 0 after rounding.
        expected += boxSum(grey, x0 + b[0], y0 + b[1], x0 + b[2], y0 + b[3]) * p.boxes[k][4] / area;
      }
      const float got = calcHaarPattern(&sum.at<int>(y0, x0), hf, p.n);
      // The tolerance is relative for large responses and about 1e-5 near zero, which leaves room
      // for the weights being stored as float.
      EXPECT_NEAR(got, expected, 1e-5 * (std::abs(expected) + 1)) << "size " << size << " at " << x0 << "," << y0;
    }
  }
}

// Sizes follow (9 + 6 * layer) << octave, so layer 2 of octave 1 is 21 * 2 = 42. An octave has the
// 3 searched layers plus one on either side, as a maximum needs a neighbour above and below in
// scale; the outer two are therefore not among the middle indices.
TEST(Surf, LayerTableAndMapOffsets) {
  const SurfLayerTable t = makeLayerTable(kView.height, kView.width, 4, 3);
  const std::vector<int> sizes = {9,  15, 21, 27, 33, 18, 30, 42,  54,  66,
                                  36, 60, 84, 108, 132, 72, 120, 168, 216, 264};
  EXPECT_EQ(t.sizes, sizes);
  EXPECT_EQ(t.middleIndices, (std::vector<int>{1, 2, 3, 6, 7, 8, 11, 12, 13, 16, 17, 18}));
  for (size_t k = 0; k < t.sizes.size(); ++k) {
    // Five layers per octave, so k / 5 is the octave and the steps are 1, 2, 4 and 8.
    const int step = 1 << (k / 5);
    EXPECT_EQ(t.steps[k], step);
    EXPECT_EQ(t.mapSizes[k], cv::Size(kView.width / step, kView.height / step));
  }

  // Cell (i + m, j + m) holds the filters with their corner at (i t, j t);
  // the cells around that block stay unwritten.
  Mat grey;
  cvtColor(BlobTexture(kView, 11), grey, COLOR_BGR2GRAY);
  Mat sum;
  integral(grey, sum, CV_32S);
  static const int dxx[3][5] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
  static const int dyy[3][5] = {{2, 0, 7, 3, 1}, {2, 3, 7, 6, -2}, {2, 6, 7, 9, 1}};
  static const int dxy[4][5] = {{1, 1, 4, 4, 1}, {5, 1, 8, 4, -1}, {1, 5, 4, 8, -1}, {5, 5, 8, 8, 1}};
  // NaN marks cells that were not written: a computed value, even 0, can be told apart from an
  // untouched one.
  const float kUnset = std::numeric_limits<float>::quiet_NaN();
  // The picks cover all four steps. Layer 13 has size 108 and step 4, so m = 54 / 4 = 13 after
  // integer division; layer 19 is the one that does not fit the view.
  for (int k : {0, 7, 13, 17, 19}) {
    const int size = t.sizes[k], step = t.steps[k], m = (size / 2) / step;
    Mat det(t.mapSizes[k], CV_32F, Scalar(kUnset)), trace(t.mapSizes[k], CV_32F, Scalar(kUnset));
    calcLayerDetAndTrace(sum, size, step, det, trace);
    SurfHF hx[3], hy[3], hxy[4];
    resizeHaarPattern(dxx, hx, 3, 9, size, sum.cols);
    resizeHaarPattern(dyy, hy, 3, 9, size, sum.cols);
    resizeHaarPattern(dxy, hxy, 4, 9, size, sum.cols);
    // Counts the corner positions at which the filter still fits. For size 108 and step 4 there
    // are 1 + 212 / 4 = 54 rows and 1 + 132 / 4 = 34 columns. The size check comes first because a
    // negative difference would round toward zero and could yield a false position.
    const int ni = size > kView.height || size > kView.width ? 0 : 1 + (kView.height - size) / step;
    const int nj = ni == 0 ? 0 : 1 + (kView.width - size) / step;
    for (int r = 0; r < det.rows; ++r) {
      for (int c = 0; c < det.cols; ++c) {
        const int i = r - m, j = c - m;
        if (i >= 0 && i < ni && j >= 0 && j < nj) {
          const int* o = &sum.at<int>(i * step, j * step);
          const float x = calcHaarPattern(o, hx, 3), y = calcHaarPattern(o, hy, 3), xy = calcHaarPattern(o, hxy, 4);
          // Exact equality holds only while the product and the 0.81f term are evaluated in float
          // and in this order; regrouping the formula on either side can change the last bit.
          ASSERT_EQ(det.at<float>(r, c), x * y - 0.81f * xy * xy) << "layer " << k << " cell " << r << "," << c;
          ASSERT_EQ(trace.at<float>(r, c), x + y);
        } else {
          ASSERT_TRUE(std::isnan(det.at<float>(r, c))) << "layer " << k << " cell " << r << "," << c;
        }
      }
    }
    if (k == 19) {
      EXPECT_EQ(ni, 0);  // 264 exceeds the 240 columns
    }
  }
}

// The size law: a Gaussian blob of sigma s, integrated over the boxes of
// the second-derivative filter of size S centred on it, gives a response
// |Dxx| = |Dyy| (Dxy = 0) that peaks at one S; for these box shapes that is
// S = 5.35 s. The refined keypoint size lands within half a layer step
// (3 pixels in the first octave) of that peak.
double boxLawPeakSize(double sigma) {
  static const int boxes[3][5] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
  // Gaussian mass between a and b, up to a constant factor. The factor is the same for every S, so
  // it does not move the peak.
  auto mass = [&](double a, double b) { return std::erf(b / (std::sqrt(2.0) * sigma)) - std::erf(a / (std::sqrt(2.0) * sigma)); };
  double best = 0, bestSize = 0;
  // The scan covers the tested sigmas with room to spare: 3.2 peaks near 17.1 and 6.0 near 32.1.
  // Its 0.05 step is finer than the 0.1 tolerance used on the result.
  for (double S = 5; S < 100; S += 0.05) {
    double r = 0;
    for (const auto& b : boxes) {
      // Maps pattern coordinates 0 to 9 onto -S / 2 to S / 2 without rounding; at S = 18 the first
      // box spans x from -9 to -3.
      const double x1 = S * (b[0] / 9.0 - 0.5), x2 = S * (b[2] / 9.0 - 0.5);
      const double y1 = S * (b[1] / 9.0 - 0.5), y2 = S * (b[3] / 9.0 - 0.5);
      r += b[4] * mass(x1, x2) * mass(y1, y2) / ((x2 - x1) * (y2 - y1));
    }
    if (std::abs(r) > best) {
      best = std::abs(r);
      bestSize = S;
    }
  }
  return bestSize;
}

TEST(Surf, GaussianBlobFoundAtItsCentreAndScale) {
  struct Case {
    cv::Point2d centre;
    double sigma, amplitude;
  } const cases[] = {{{120.3, 160.7}, 3.2, 180}, {{100.2, 150.4}, 4.0, 160}, {{130.6, 170.2}, 3.2, -110},
                     {{110.7, 140.1}, 6.0, 180}};
  for (const Case& c : cases) {
    const Mat img = GaussianBlob(kView, c.centre, c.sigma, c.amplitude, c.amplitude > 0 ? 30 : 200);
    const Detection d = detect(img);
    // Stops the test unless there is exactly one keypoint, since front() below needs one and a
    // second would make the comparison ambiguous.
    ASSERT_EQ(d.keys.size(), 1u) << c.sigma;
    const KeyPoint& k = d.keys.front();
    EXPECT_LT(std::hypot(k.pt.x - c.centre.x, k.pt.y - c.centre.y), 0.5) << c.sigma;
    EXPECT_NEAR(boxLawPeakSize(c.sigma), 5.35 * c.sigma, 0.1);
    EXPECT_NEAR(k.size, boxLawPeakSize(c.sigma), 3.0) << c.sigma;
    // Bright blob: both second derivatives negative; dark: positive.
    EXPECT_EQ(k.class_id, c.amplitude > 0 ? -1 : 1);
  }
}

TEST(Surf, QuarterTurnMapsKeypointsAnglesAndDescriptors) {
  const Mat img = BlobTexture(kView, 21);
  Mat turned;
  cv::rotate(img, turned, ROTATE_90_CLOCKWISE);  // (x, y) -> (rows - 1 - y, x)
  const Detection a = detect(img), b = detect(turned);
  ASSERT_GT(a.keys.size(), 40u);

  int checked = 0, mapped = 0, anglesOk = 0, descOk = 0;
  for (size_t i = 0; i < a.keys.size() && checked < 60; ++i) {
    const KeyPoint& k = a.keys[i];
    if (k.octave != 0) continue;  // coarser octaves sample a grid the turn does not keep
    ++checked;
    // A keypoint at (100, 50) is expected at (320 - 1 - 50, 100) = (269, 100).
    const Point2f expect(kView.height - 1 - k.pt.y, k.pt.x);
    int best = -1;
    double bestDist = 1e9;
    for (size_t j = 0; j < b.keys.size(); ++j) {
      const double dd = cv::norm(b.keys[j].pt - expect);
      // Only keypoints of exactly the same size compete, so a close neighbour found at another
      // scale cannot be taken for the partner.
      if (dd < bestDist && b.keys[j].size == k.size) {
        bestDist = dd;
        best = static_cast<int>(j);
      }
    }
    if (best < 0 || bestDist > 0.05) continue;
    ++mapped;
    // Angles count from +x toward -y; a clockwise quarter turn on screen adds 90.
    const double turn = std::fmod(b.keys[best].angle - k.angle + 720.0, 360.0);
    if (std::abs(turn - 90.0) <= 2.0) ++anglesOk;
    if (cv::norm(a.desc.row(static_cast<int>(i)), b.desc.row(best), NORM_L2) <= 0.15) ++descOk;
  }
  ASSERT_GE(checked, 30);
  EXPECT_GE(mapped, checked * 9 / 10);
  EXPECT_GE(anglesOk, mapped * 9 / 10);
  EXPECT_GE(descOk, mapped * 9 / 10);
}

TEST(Surf, HalvingTheImageHalvesTheSizes) {
  const Mat img = BlobTexture(Size(480, 640), 5);
  Mat half;
  resize(img, half, Size(), 0.5, 0.5, INTER_AREA);
  const Detection a = detect(img), b = detect(half);
  int matched = 0, ok = 0;
  for (const KeyPoint& k : b.keys) {
    // Pixel x of the halved image averages pixels 2x and 2x + 1, whose centre is 2x + 0.5; 10 maps
    // to 20.5.
    const Point2f full(k.pt.x * 2 + 0.5f, k.pt.y * 2 + 0.5f);
    for (const KeyPoint& f : a.keys) {
      // Filters of octave 1 and up are twice the size of those one octave lower, so a keypoint
      // found there can have a counterpart in the halved image.
      if (cv::norm(f.pt - full) < 1.5 && f.class_id == k.class_id && f.octave >= 1) {
        ++matched;
        // One layer step of the halved image's octave.
        if (std::abs(f.size / 2 - k.size) <= 6 * (1 << k.octave)) ++ok;
        // Takes the first partner in range, so each halved keypoint counts at most once.
        break;
      }
    }
  }
  ASSERT_GE(matched, 20);
  EXPECT_GE(ok, matched * 9 / 10);
}

TEST(Surf, TinyImagesYieldNothingAndKeepTheDescriptors) {
  const Mat big = BlobTexture(Size(400, 400), 9);
  // Every case has a side of 22 or less. The smallest searched filter, 15, has 21 above it, which
  // needs a margin of 21 / 2 + 1 = 11 cells on both sides; 22 columns leave the range from 11 to
  // 11, which is empty.
  for (const Size s : {Size(22, 200), Size(200, 22), Size(22, 22), Size(10, 300)}) {
    // The stale keypoint must be cleared, whereas the descriptor matrix must keep its odd shape
    // and its values.
    std::vector<KeyPoint> keys = {KeyPoint(1, 1, 9)};
    Mat desc(3, 5, CV_32F, Scalar(7));
    const Mat before = desc.clone();
    SURF::create(100, 4, 3)->detectAndCompute(big(Rect(Point(100, 100), s)), noArray(), keys, desc);
    EXPECT_TRUE(keys.empty()) << s;
    EXPECT_TRUE(sameMat(desc, before)) << s;
  }
}

TEST(Surf, LargestMiddleLayerNeverYieldsOnTheMatcherViews) {
  Mat grey;
  cvtColor(BlobTexture(kView, 13), grey, COLOR_BGR2GRAY);
  Mat sum;
  integral(grey, sum, CV_32S);
  const SurfLayerTable t = makeLayerTable(kView.height, kView.width, 4, 3);
  std::vector<Mat> dets, traces;
  for (size_t k = 0; k < t.sizes.size(); ++k) {
    // Maps start at 0 because the layer calculation leaves cells outside the filter's reach
    // unwritten. Layer 19, size 264, does not fit the view and stays 0 throughout.
    dets.emplace_back(t.mapSizes[k], CV_32F, Scalar(0));
    traces.emplace_back(t.mapSizes[k], CV_32F, Scalar(0));
    calcLayerDetAndTrace(sum, t.sizes[k], t.steps[k], dets[k], traces[k]);
  }
  // Threshold -inf: every strict maximum in the searched window counts.
  const float all = -std::numeric_limits<float>::infinity();
  std::vector<KeyPoint> keys;
  // Layer 18 is bounded by its upper neighbour: the margin is 132 / 8 + 1 = 17 cells, and with 30
  // columns the range from 17 to 13 is empty.
  SURFFindInvoker::findMaximaInLayer(sum, Mat(), dets, traces, t.sizes, keys, 3, 18, all, 8);
  EXPECT_TRUE(keys.empty());
  // The layer below it has columns left to search.
  const int m = (t.sizes[18] / 2) / 8 + 1;
  // For layer 17 the neighbour above is 216 wide: the margin is 108 / 8 + 1 = 14, and 14 to 16
  // leaves two columns.
  EXPECT_LT(m, kView.width / 8 - m);
}

TEST(Surf, MaskCoverage) {
  const Mat img = BlobTexture(kView, 17);
  const Detection plain = detect(img);
  ASSERT_FALSE(plain.keys.empty());
  EXPECT_TRUE(detect(img, false, false, Mat(kView, CV_8U, Scalar(0))).keys.empty());
  EXPECT_TRUE(sameKeys(detect(img, false, false, Mat(kView, CV_8U, Scalar(7))).keys, plain.keys));

  // Values above 1 count as 1 where the mask covers half the view.
  Mat one(kView, CV_8U, Scalar(0)), seven(kView, CV_8U, Scalar(0));
  one.colRange(0, 120).setTo(1);
  seven.colRange(0, 120).setTo(7);
  const Detection left = detect(img, false, false, one);
  EXPECT_TRUE(sameKeys(left.keys, detect(img, false, false, seven).keys));
  EXPECT_LT(left.keys.size(), plain.keys.size());
  for (const KeyPoint& k : left.keys) {
    const int s = static_cast<int>(k.size);
    // A window starting at column 120 or beyond would have no unmasked pixel. With size 20, a
    // centre at x = 129 starts at 119 and passes; one at 131 starts at 121 and fails.
    EXPECT_LT(k.pt.x - s / 2, 120) << "window mostly masked out";
  }
}

TEST(Surf, UprightGivesAngle270) {
  const Mat img = BlobTexture(kView, 19);
  const Detection up = detect(img, false, true), free = detect(img);
  ASSERT_FALSE(up.keys.empty());
  for (const KeyPoint& k : up.keys) EXPECT_EQ(k.angle, 270.0f);
  bool someOther = false;
  for (const KeyPoint& k : free.keys) someOther |= k.angle != 270.0f;
  EXPECT_TRUE(someOther);
  // A keypoint whose computed angle is 270 gets the same window either way
  // up to interpolation: the descriptors stay close.
  for (size_t i = 0; i < free.keys.size(); ++i) {
    // Row i is read from both results, which relies on the two runs listing the same keypoints in
    // the same order; the upright flag may alter angles and descriptors only.
    if (std::abs(free.keys[i].angle - 270.0f) > 1e-3f) continue;
    EXPECT_LT(cv::norm(free.desc.row(static_cast<int>(i)), up.desc.row(static_cast<int>(i)), NORM_L2), 0.1);
  }
}

TEST(Surf, RefinementDropsZeroOffsetsAndSingularSystems) {
  // Samples f on offsets -1 to 1 in layer, row and column, and stores them in the [layer][row * 3
  // + col] layout that interpolateKeypoint expects.
  auto cube = [](auto&& f) {
    std::array<std::array<float, 9>, 3> n{};
    for (int l = 0; l < 3; ++l) {
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) n[l][r * 3 + c] = f(l - 1, r - 1, c - 1);
      }
    }
    return n;
  };
  // In the quarter-step case the x gradient is (-0.5625 + 1.5625) / 2 = 0.5 and the second
  // difference is -2, so the offset is 0.25. The cube that is flat in scale has a zero second
  // difference there, which leaves the system without a unique solution.
  struct Case {
    const char* name;
    std::array<std::array<float, 9>, 3> n;
    bool kept;
    float dx, dy;
  } const cases[] = {
      {"symmetric peak: zero offset", cube([](int l, int r, int c) { return 100.f - (l * l + r * r + c * c); }), false,
       0, 0},
      {"flat in scale: singular", cube([](int, int r, int c) { return 100.f - (r * r + c * c); }), false, 0, 0},
      {"peak a quarter step right and up",
       cube([](int l, int r, int c) { return 100.f - (c - 0.25f) * (c - 0.25f) - (r + 0.25f) * (r + 0.25f) - l * l; }),
       true, 0.25f, -0.25f},
      {"offset beyond one cell", cube([](int l, int r, int c) { return 100.f - (c - 1.5f) * (c - 1.5f) - r * r - l * l; }),
       false, 0, 0},
  };
  for (const Case& c : cases) {
    float n9[3][9];
    for (int l = 0; l < 3; ++l) std::copy(c.n[l].begin(), c.n[l].end(), n9[l]);
    KeyPoint k(50, 60, 30);
    // One cell is 2 pixels here and one layer is 12 in size, so a quarter cell moves the point by
    // 0.5, from (50, 60) to (50.5, 59.5).
    const bool kept = interpolateKeypoint(n9, 2, 2, 12, k);
    EXPECT_EQ(kept, c.kept) << c.name;
    if (kept) {
      EXPECT_NEAR(k.pt.x, 50 + 2 * c.dx, 1e-4) << c.name;
      EXPECT_NEAR(k.pt.y, 60 + 2 * c.dy, 1e-4) << c.name;
      EXPECT_EQ(k.size, 30.0f) << c.name;
    } else {
      // A dropped keypoint must come back unmoved, so the offset has to be checked before the
      // point is changed.
      EXPECT_EQ(k.pt, Point2f(50, 60)) << c.name;
    }
  }
}

TEST(Surf, SortOrder) {
  // Each pair: the first must come before the second.
  struct Case {
    // Each pair ties on the earlier criteria and, where possible, is set against a later one: in
    // the second pair size 40 wins although its octave is 0 against 3.
    KeyPoint first, second;
  } const cases[] = {
      {KeyPoint(5, 5, 20, -1, 300), KeyPoint(5, 5, 40, -1, 200)},        // larger response
      {KeyPoint(5, 5, 40, -1, 200, 0), KeyPoint(5, 5, 20, -1, 200, 3)},  // then larger size
      {KeyPoint(5, 5, 20, -1, 200, 2), KeyPoint(5, 9, 20, -1, 200, 1)},  // then larger octave
      {KeyPoint(9, 8, 20, -1, 200, 1), KeyPoint(1, 7, 20, -1, 200, 1)},  // then larger y
      {KeyPoint(1, 7, 20, -1, 200, 1), KeyPoint(9, 7, 20, -1, 200, 1)},  // then smaller x
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(KeypointGreater()(c.first, c.second));
    EXPECT_FALSE(KeypointGreater()(c.second, c.first));
  }
  // An element must not come before itself. Together with the reversed checks above, this is what
  // std::sort requires of a comparator.
  EXPECT_FALSE(KeypointGreater()(cases[0].first, cases[0].first));
}

TEST(Surf, ProvidedKeypointsGetAnglesAndLoseTheUnusable) {
  const Mat img = BlobTexture(kView, 23);
  const Detection found = detect(img);
  ASSERT_GE(found.keys.size(), 3u);
  std::vector<KeyPoint> usable(found.keys.begin(), found.keys.begin() + 3);
  // An impossible angle shows that the angle is computed afresh and not taken from the caller.
  for (KeyPoint& k : usable) k.angle = 1234;

  // The two extra keypoints cannot be described: one lies wholly outside the image, the other is
  // 3000 across in a 240 by 320 view. They sit between usable ones so that removal has to keep the
  // order and the descriptor rows aligned.
  std::vector<KeyPoint> given = {usable[0], KeyPoint(-60, -60, 20, 1234, 50, 0), usable[1],
                                 KeyPoint(120, 160, 3000, 1234, 50, 3), usable[2]};
  Mat desc;
  SURF::create(100, 4, 3)->detectAndCompute(img, noArray(), given, desc, true);
  ASSERT_EQ(given.size(), 3u);
  ASSERT_EQ(desc.rows, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(given[i].pt, usable[i].pt);
    EXPECT_EQ(given[i].size, usable[i].size);
    EXPECT_EQ(given[i].response, usable[i].response);
    EXPECT_EQ(given[i].octave, usable[i].octave);
    EXPECT_EQ(given[i].angle, found.keys[i].angle);
    EXPECT_TRUE(sameMat(desc.row(i), found.desc.row(i))) << i;
  }
}

TEST(Surf, VectorFormHoldsAllValues) {
  const Mat img = BlobTexture(kView, 29);
  for (bool extended : {false, true}) {
    const Detection m = detect(img, extended);
    std::vector<KeyPoint> keys;
    std::vector<float> values;
    auto surf = SURF::create(100, 4, 3, extended);
    surf->detectAndCompute(img, noArray(), keys, values);
    const int D = extended ? 128 : 64;
    EXPECT_EQ(surf->descriptorSize(), D);
    ASSERT_EQ(values.size(), keys.size() * D);
    ASSERT_EQ(m.desc.cols, D);
    // A vector receives the rows end to end, so 10 keypoints give 640 or 1280 floats. The reshape
    // views them as one row per keypoint without copying.
    EXPECT_TRUE(sameMat(Mat(values).reshape(1, static_cast<int>(keys.size())), m.desc));
    for (int r = 0; r < m.desc.rows; ++r) EXPECT_NEAR(cv::norm(m.desc.row(r)), 1.0, 1e-5);
  }
  EXPECT_EQ(SURF::create()->descriptorType(), CV_32F);
  EXPECT_EQ(SURF::create()->defaultNorm(), NORM_L2);
}

TEST(Surf, BadInputRaisesBeforeWritingAnything) {
  const Mat grey(64, 64, CV_8U, Scalar(9));
  // Every ordered comparison with NaN is false, so the check has to be written as >= 0; a test for
  // < 0 would let NaN through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The text is the asserted expression, character for character, so rewording a check in the
  // detector means changing it here too.
  struct Case {
    Mat img, mask;
    double threshold;
    int octaves, layers;
    bool provided, wantDesc;
    std::string text;
  } const cases[] = {
      {Mat(), Mat(), 100, 4, 3, false, true,
       "!_img.empty() && CV_MAT_DEPTH(imgtype) == CV_8U && (imgcn == 1 || imgcn == 3 || imgcn == 4)"},
      {Mat(64, 64, CV_16U, Scalar(9)), Mat(), 100, 4, 3, false, true,
       "!_img.empty() && CV_MAT_DEPTH(imgtype) == CV_8U && (imgcn == 1 || imgcn == 3 || imgcn == 4)"},
      {Mat(64, 64, CV_8UC2, Scalar::all(9)), Mat(), 100, 4, 3, false, true,
       "!_img.empty() && CV_MAT_DEPTH(imgtype) == CV_8U && (imgcn == 1 || imgcn == 3 || imgcn == 4)"},
      {grey, Mat(), 100, 4, 3, true, false, "_descriptors.needed() || !useProvidedKeypoints"},
      {grey, Mat(64, 64, CV_16U, Scalar(1)), 100, 4, 3, false, true,
       "mask.empty() || (mask.type() == CV_8U && mask.size() == img.size())"},
      {grey, Mat(64, 63, CV_8U, Scalar(1)), 100, 4, 3, false, true,
       "mask.empty() || (mask.type() == CV_8U && mask.size() == img.size())"},
      {grey, Mat(), -1, 4, 3, false, true, "hessianThreshold >= 0"},
      {grey, Mat(), nan, 4, 3, false, true, "hessianThreshold >= 0"},
      {grey, Mat(), 100, 0, 3, false, true, "nOctaves > 0"},
      {grey, Mat(), 100, 4, 0, false, true, "nOctaveLayers > 0"},
  };
  for (const Case& c : cases) {
    std::vector<KeyPoint> keys = {KeyPoint(3, 4, 5, 6, 7, 8, 9)};
    Mat desc(2, 3, CV_32F, Scalar(5));
    const Mat before = desc.clone();
    // Stays outside the try block because create() accepts bad values; the error is due only from
    // detectAndCompute.
    auto surf = SURF::create(c.threshold, c.octaves, c.layers);
    try {
      if (c.wantDesc) {
        surf->detectAndCompute(c.img, c.mask, keys, desc, c.provided);
      } else {
        // noArray() means no descriptors are wanted. Combined with provided keypoints there would
        // be nothing to compute, which is the rejected case.
        surf->detectAndCompute(c.img, c.mask, keys, noArray(), c.provided);
      }
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const cv::Exception& e) {
      // -215 is OpenCV's code for a failed assertion.
      EXPECT_EQ(e.code, -215) << c.text;
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "detectAndCompute");
      EXPECT_EQ(e.file, "DuzaZiruvizoLib/DuzaZiruvizoLib/features/surf/src/surf");
    }
    ASSERT_EQ(keys.size(), 1u) << c.text;
    EXPECT_EQ(keys[0].pt, Point2f(3, 4));
    EXPECT_EQ(keys[0].angle, 6.0f);
    EXPECT_TRUE(sameMat(desc, before)) << c.text;
  }
}

TEST(Surf, CallersImageUnchanged) {
  for (int type : {CV_8UC3, CV_8UC4}) {
    Mat img = BlobTexture(kView, 31);
    if (type == CV_8UC4) cvtColor(img, img, COLOR_BGR2BGRA);
    // A plain Mat copy would share the pixels and compare equal whatever the detector wrote;
    // clone() makes the check meaningful.
    const Mat before = img.clone();
    const Detection d = detect(img);
    EXPECT_FALSE(d.keys.empty());
    EXPECT_TRUE(sameMat(img, before));
  }
}

TEST(Surf, ThreadsDetectingAtOnceAgreeWithOneThread) {
  std::vector<Mat> images;
  for (uint32_t seed = 40; seed < 44; ++seed) images.push_back(BlobTexture(kView, seed));
  std::vector<Detection> alone;
  for (const Mat& img : images) alone.push_back(detect(img));
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<Detection> together(images.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < images.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) together[t] = detect(images[t]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < images.size(); ++t) {
    // Threads may append keypoints in any order, so exact equality here also depends on the final
    // order being fixed by the keypoints' own values.
    EXPECT_TRUE(sameKeys(together[t].keys, alone[t].keys)) << t;
    EXPECT_TRUE(sameMat(together[t].desc, alone[t].desc)) << t;
  }
}

}  // namespace
}  // namespace cv::tav::features2d
