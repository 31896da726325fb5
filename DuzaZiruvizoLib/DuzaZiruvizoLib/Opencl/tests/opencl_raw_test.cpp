// The GPU Bayer split and merge against the rules written out here and against
// the CPU raw blender's split and merge, on random 12-bit mosaics with hot
// pixels in every phase, and their refusals.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using namespace opencl_kernel;
using opencl_tav_raw::opencl_mergeRaw;
using opencl_tav_raw::opencl_splitRawWithFixBadPixels;
using test::ToMat;
using test::ToU;

constexpr float kRate = 1.6f;  // what the raw blenders pass

// Reflects at the low border without repeating the edge: 0 gives 1, the mirror image of -1. Both
// are odd, so a mirrored pixel coordinate keeps its place in the colour pattern. The helper serves
// pixel and cell coordinates alike.
int prevOf(int c) { return c == 0 ? 1 : c - 1; }
// Reflects at the high border: with n = 6, coordinate 5 gives 4 in place of 6. n must be at least
// 2, since n = 1 would turn 0 into -1.
int nextOf(int c, int n) { return c == n - 1 ? n - 2 : c + 1; }

// A sample counts as hot only if, divided by kRate, it still exceeds all four neighbours, so one
// bright neighbour is enough to keep it. The sum is formed in int and cannot overflow a ushort;
// the division drops the fraction.
ushort fixHot(ushort o, ushort a, ushort b, ushort c, ushort d) {
  const float s = o / kRate;
  return (s > a && s > b && s > c && s > d) ? static_cast<ushort>((a + b + c + d) / 4) : o;
}

// r and b hold one sample per 2 x 2 cell, while g has the full even size and carries a value at
// every pixel once the split is done.
struct Planes {
  cv::Mat r, g, b;
};

// The split as the rules state it, on the mosaic's even part.
Planes referenceSplit(const cv::Mat& mosaic, int type) {
  // Halving before doubling drops an odd last column or row: a 7 x 9 mosaic gives 3 x 4 cells,
  // hence w = 6 and h = 8, and the mirroring happens at the border of that even part.
  const int bw = mosaic.cols / 2, bh = mosaic.rows / 2, w = 2 * bw, h = 2 * bh;
  // Column of the green sample in a cell's even row; in the odd row it is 1 - go. Together with
  // redFirst this fixes the phase, and type 7 comes out the same as type 3.
  const int go = (type == 1 || type == 2) ? 1 : 0;
  const bool redFirst = !(type == 0 || type == 1);
  auto m = [&](int x, int y) { return mosaic.at<ushort>(y, x); };
  Planes p{cv::Mat(bh, bw, CV_16UC1), cv::Mat(h, w, CV_16UC1), cv::Mat(bh, bw, CV_16UC1)};
  // References into p, so the loop below can write the even-row and odd-row colours without asking
  // the phase again.
  cv::Mat& br0 = redFirst ? p.r : p.b;
  cv::Mat& br1 = redFirst ? p.b : p.r;
  // The nearest greens of a green site are its diagonals. They are read from the mosaic and not
  // from p.g, so a replaced sample does not affect the test of its neighbours and the loop order
  // does not matter.
  auto green = [&](int X, int Y) {
    return fixHot(m(X, Y), m(prevOf(X), prevOf(Y)), m(nextOf(X, w), prevOf(Y)), m(prevOf(X), nextOf(Y, h)),
                  m(nextOf(X, w), nextOf(Y, h)));
  };
  for (int y = 0; y < bh; ++y) {
    for (int x = 0; x < bw; ++x) {
      // Red and blue neighbours are mirrored as whole cells, because the same colour recurs every
      // two pixels. At x = 0 both px and nx are 1, which is pixel column 2 or 3, whereas mirroring
      // by single pixels would land on green.
      const int px = prevOf(x), nx = nextOf(x, bw), py = prevOf(y), ny = nextOf(y, bh);
      int X = 2 * x + 1 - go, Y = 2 * y;
      br0.at<ushort>(y, x) = fixHot(m(X, Y), m(X, 2 * py), m(X, 2 * ny), m(2 * px + 1 - go, Y), m(2 * nx + 1 - go, Y));
      // Odd rows hold the other colour at column go. In phase 1, cell (2, 2) is pixel (5, 5), and
      // its neighbours lie in rows 3 and 7 and columns 3 and 7.
      X = 2 * x + go, Y = 2 * y + 1;
      br1.at<ushort>(y, x) = fixHot(m(X, Y), m(X, 2 * py + 1), m(X, 2 * ny + 1), m(2 * px + go, Y), m(2 * nx + go, Y));
      p.g.at<ushort>(2 * y, 2 * x + go) = green(2 * x + go, 2 * y);
      p.g.at<ushort>(2 * y + 1, 2 * x + 1 - go) = green(2 * x + 1 - go, 2 * y + 1);
    }
  }
  auto g = [&](int X, int Y) { return static_cast<int>(p.g.at<ushort>(Y, X)); };
  // Needs its own pass, since the average reads greens of cells to the right and below that the
  // first loop must have written already.
  for (int y = 0; y < bh; ++y) {
    for (int x = 0; x < bw; ++x) {
      // The two sites of a cell without a green sample. Their direct neighbours, mirrored ones
      // included, are all green sites, so filling p.g in place reads no filled value. At corner
      // (0, 0) of phase 1 the mean takes g(1, 0) twice and g(0, 1) twice.
      for (const cv::Point s : {cv::Point(2 * x + 1 - go, 2 * y), cv::Point(2 * x + go, 2 * y + 1)}) {
        p.g.at<ushort>(s.y, s.x) = static_cast<ushort>(
            (g(prevOf(s.x), s.y) + g(nextOf(s.x, w), s.y) + g(s.x, prevOf(s.y)) + g(s.x, nextOf(s.y, h))) / 4);
      }
    }
  }
  return p;
}

// The generator is passed by reference and moves on with each call, so successive mosaics differ
// while the fixed seed keeps the sequence going from one state.
cv::Mat randomMosaic(cv::Size size, cv::RNG& rng) {
  cv::Mat m(size, CV_16UC1);
  rng.fill(m, cv::RNG::UNIFORM, 0, 4096);
  cv::Mat smooth;
  cv::blur(m, smooth, cv::Size(3, 3));  // neighbours alike, so hot pixels stand out
  // Hot values run from 15200 to 16380, above the 12-bit range but within ushort. Even 15200 / 1.6
  // = 9500 exceeds the largest smooth value, 4095, so a hot pixel is replaced unless one of its
  // neighbours is hot too. A 4 x 4 mosaic gets one, a 64 x 48 mosaic up to 62.
  for (int k = 0; k < size.area() / 50 + 1; ++k)
    smooth.at<ushort>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = static_cast<ushort>(rng.uniform(3800, 4096) * 4);
  return smooth;
}

TEST(OpenclRaw, SplitAndMergeFollowTheRulesInEveryPhase) {
  if (!zelvo::test::requireOpenCL()) return;
  cv::RNG rng(5);
  // 4 x 4 is the smallest size with a second cell to mirror to in both directions, and 7 x 9
  // checks that the odd column and row are dropped.
  const cv::Size sizes[] = {{4, 4}, {6, 4}, {4, 6}, {64, 48}, {7, 9}, {6080, 3040}};
  for (const cv::Size size : sizes) {
    for (int type : {0, 1, 2, 3, 7}) {
      if (size.width > 1000 && type != 1) continue;  // the full-size mosaic once
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " phase " + std::to_string(type));
      const cv::Mat mosaic = randomMosaic(size, rng);
      const Planes want = referenceSplit(mosaic, type);
      cv::UMat raw = ToU(mosaic), r, g, b;
      ASSERT_EQ(opencl_splitRawWithFixBadPixels(raw, r, g, b, type, kRate), kDone);
      EXPECT_TRUE(test::SameBytes(ToMat(r), want.r));
      EXPECT_TRUE(test::SameBytes(ToMat(g), want.g));
      EXPECT_TRUE(test::SameBytes(ToMat(b), want.b));
      // The CPU twin splits bit for bit alike.
      cv::Mat cpuR, cpuG, cpuB;
      TemplateBlenderRaw::splitRawWidthFixBadPixels(mosaic, cpuR, cpuG, cpuB, static_cast<RAWTYPE>(type), kRate);
      EXPECT_TRUE(test::SameBytes(cpuR, ToMat(r)));
      EXPECT_TRUE(test::SameBytes(cpuG, ToMat(g)));
      EXPECT_TRUE(test::SameBytes(cpuB, ToMat(b)));

      // The merge puts the planes' samples back at their sites, also when it
      // writes into g itself.
      const int go = (type == 1 || type == 2) ? 1 : 0;
      const bool redFirst = !(type == 0 || type == 1);
      // Takes the even size of the green plane, not the mosaic's. The four assignments per cell
      // below cover every pixel, so the uninitialised matrix ends up fully written.
      cv::Mat expected(want.g.size(), CV_16UC1);
      for (int y = 0; y < want.r.rows; ++y) {
        for (int x = 0; x < want.r.cols; ++x) {
          // Only the true green sites come from g; its interpolated values at the red and blue
          // sites must give way to the r and b samples.
          expected.at<ushort>(2 * y, 2 * x + go) = want.g.at<ushort>(2 * y, 2 * x + go);
          expected.at<ushort>(2 * y + 1, 2 * x + 1 - go) = want.g.at<ushort>(2 * y + 1, 2 * x + 1 - go);
          expected.at<ushort>(2 * y, 2 * x + 1 - go) = (redFirst ? want.r : want.b).at<ushort>(y, x);
          expected.at<ushort>(2 * y + 1, 2 * x + go) = (redFirst ? want.b : want.r).at<ushort>(y, x);
        }
      }
      cv::UMat out(expected.size(), CV_16UC1, cv::Scalar(0));
      ASSERT_EQ(opencl_mergeRaw(r, g, b, out, type), kDone);
      EXPECT_TRUE(test::SameBytes(ToMat(out), expected));
      cv::Mat cpuOut(expected.size(), CV_16UC1, cv::Scalar(0));
      TemplateBlenderRaw::mergeRaw(cpuR, cpuG, cpuB, cpuOut, static_cast<RAWTYPE>(type));
      EXPECT_TRUE(test::SameBytes(cpuOut, ToMat(out)));
      // Must stay the last use of g, because the merge overwrites its interpolated sites with red
      // and blue samples.
      ASSERT_EQ(opencl_mergeRaw(r, g, b, g, type), kDone);
      EXPECT_TRUE(test::SameBytes(ToMat(g), expected));
    }
  }
}

TEST(OpenclRaw, PhasesHotPixelsBuffersAndRefusals) {
  if (!zelvo::test::requireOpenCL()) return;
  // A mosaic taken from a known RGB image: each plane holds its colour.
  cv::RNG rng(8);
  // Unequal height and width, so that swapped coordinates would show.
  cv::Mat rgb(8, 10, CV_16UC3);
  // The largest value, 1199, divided by 1.6 is about 749, below the smallest neighbour of 1000, so
  // no sample can be taken for hot.
  rng.fill(rgb, cv::RNG::UNIFORM, 1000, 1200);  // close values: no hot pixels
  for (int type : {0, 1, 2, 3, 7}) {
    // Colour of each cell position, row by row: GBRG, BGGR, RGGB, GRBG.
    const char* names[] = {"GBRG", "BGGR", "RGGB", "GRBG"};
    // Type 7 is read as GRBG, in line with the reference split, which treats it like type 3.
    const std::string phase = names[type <= 3 ? type : 3];
    cv::Mat mosaic(8, 10, CV_16UC1);
    auto channel = [](char c) { return c == 'B' ? 0 : c == 'G' ? 1 : 2; };  // BGR order
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) mosaic.at<ushort>(y, x) = rgb.at<cv::Vec3w>(y, x)[channel(phase[(y % 2) * 2 + x % 2])];
    cv::UMat raw = ToU(mosaic), r, g, b;
    ASSERT_EQ(opencl_splitRawWithFixBadPixels(raw, r, g, b, type, kRate), kDone) << type;
    const cv::Mat R = ToMat(r), B = ToMat(b), G = ToMat(g);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const char c = phase[(y % 2) * 2 + x % 2];
        const ushort v = mosaic.at<ushort>(y, x);
        // Red and blue planes are indexed by cell, green by pixel: the red sample at x = 5, y = 3
        // is looked up in row 1, column 2.
        const ushort got = c == 'R' ? R.at<ushort>(y / 2, x / 2) : c == 'B' ? B.at<ushort>(y / 2, x / 2) : G.at<ushort>(y, x);
        EXPECT_EQ(got, v) << phase << " " << c;
      }
    }
    // Without hot pixels, split then merge gives the mosaic back.
    cv::UMat back(8, 10, CV_16UC1, cv::Scalar(0));
    ASSERT_EQ(opencl_mergeRaw(r, g, b, back, type), kDone);
    EXPECT_TRUE(test::SameBytes(ToMat(back), mosaic)) << phase;
  }

  // Hot pixels at a red site of a BGGR mosaic (cell 2, 2 -> sample 5, 5) whose
  // same-colour neighbours are set; the mirrored borders of a 4 x 4 mosaic.
  const struct {
    std::vector<ushort> neighbours;  // up, down, left, right
    ushort centre, want;
  } hot[] = {
      {{1000, 1000, 1000, 1000}, 5000, 1000},
      {{1000, 1000, 1000, 1000}, 1500, 1500},  // 1500 / 1.6 = 937.5
      {{1000, 1001, 1001, 1001}, 5000, 1000},  // mean rounded down
      {{1000, 1000, 1000, 1000}, 10, 10},      // dark outliers stay
  };
  for (const auto& h : hot) {
    // Large enough that the sample at (5, 5) and its neighbours two pixels away stay clear of the
    // mirrored border.
    cv::Mat mosaic(12, 12, CV_16UC1, cv::Scalar(1000));
    mosaic.at<ushort>(5, 5) = h.centre;
    mosaic.at<ushort>(3, 5) = h.neighbours[0];
    mosaic.at<ushort>(7, 5) = h.neighbours[1];
    mosaic.at<ushort>(5, 3) = h.neighbours[2];
    mosaic.at<ushort>(5, 7) = h.neighbours[3];
    cv::UMat raw = ToU(mosaic), r, g, b;
    ASSERT_EQ(opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, kRate), kDone);
    EXPECT_EQ(ToMat(r).at<ushort>(2, 2), h.want) << h.centre;
  }
  {
    // 4 x 4 BGGR: the left neighbour of cell column 0 is cell column 1.
    cv::Mat mosaic(4, 4, CV_16UC1, cv::Scalar(1000));
    mosaic.at<ushort>(0, 0) = 9000;  // blue of cell (0, 0); its neighbours mirror to cell 1
    // Blue of cell column 1, which serves as both the left and the right neighbour of cell column
    // 0. The 1004 therefore counts twice and the mean is 4008 / 4 = 1002; repeating the edge would
    // have brought in the 9000 itself.
    mosaic.at<ushort>(0, 2) = 1004;
    cv::UMat raw = ToU(mosaic), r, g, b;
    ASSERT_EQ(opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, kRate), kDone);
    EXPECT_EQ(ToMat(b).at<ushort>(0, 0), (1000 + 1000 + 1004 + 1004) / 4);
    EXPECT_EQ(ToMat(r).size(), cv::Size(2, 2));
    EXPECT_EQ(ToMat(g).size(), cv::Size(4, 4));
  }

  // Outputs of the right form are reused; others are reallocated.
  {
    cv::UMat raw = ToU(randomMosaic({16, 12}, rng));
    // r and g already have the size and type a 16 x 12 mosaic needs, while b is wrong in both.
    cv::UMat r(6, 8, CV_16UC1), g(12, 16, CV_16UC1), b(3, 3, CV_8UC1);
    // An equal buffer handle after the call shows that the output was written in place and not
    // allocated anew.
    const void* rBuf = r.handle(cv::ACCESS_READ);
    const void* gBuf = g.handle(cv::ACCESS_READ);
    ASSERT_EQ(opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, kRate), kDone);
    EXPECT_EQ(r.handle(cv::ACCESS_READ), rBuf);
    EXPECT_EQ(g.handle(cv::ACCESS_READ), gBuf);
    EXPECT_EQ(b.size(), cv::Size(8, 6));
    EXPECT_EQ(b.type(), CV_16UC1);
  }

  // Refusals: -5, one line, outputs untouched.
  cv::UMat big = ToU(cv::Mat(16, 16, CV_16UC1, cv::Scalar(5)));
  const struct {
    const char* what;
    cv::UMat raw;
  } refusedSplits[] = {
      {"empty", cv::UMat()},
      {"8UC1", ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)))},
      {"16UC3", ToU(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)))},
      {"2x2", ToU(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)))},
      {"3x3", ToU(cv::Mat(3, 3, CV_16UC1, cv::Scalar(1)))},
      {"2x8", ToU(cv::Mat(8, 2, CV_16UC1, cv::Scalar(1)))},
      {"view", big(cv::Rect(2, 2, 8, 8))},
  };
  for (const auto& c : refusedSplits) {
    // 3 x 3 fits no plane of these inputs, so an output allocated before the refusal would show as
    // a changed size.
    const cv::Mat sentinel(3, 3, CV_16UC1, cv::Scalar(77));
    cv::UMat r = ToU(sentinel), g = ToU(sentinel), b = ToU(sentinel);
    test::ErrorCapture err;
    EXPECT_EQ(opencl_splitRawWithFixBadPixels(c.raw, r, g, b, 1, kRate), kNotServed) << c.what;
    const std::string text = err.Stop();
    EXPECT_EQ(test::CountOf(text, " E OpenclTemplateBlenderRawUtils.cpp:"), 1) << c.what << text;
    for (cv::UMat* m : {&r, &g, &b}) EXPECT_TRUE(test::SameBytes(ToMat(*m), sentinel)) << c.what;
  }
  // Matching planes for an 8 x 8 target, so that the cases built from them differ from a valid
  // call in one respect.
  const cv::UMat half = ToU(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1))), full = ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1)));
  const struct {
    const char* what;
    cv::UMat r, g, b, raw;
  } refusedMerges[] = {
      {"odd target", ToU(cv::Mat(4, 3, CV_16UC1, cv::Scalar(1))), ToU(cv::Mat(9, 7, CV_16UC1, cv::Scalar(1))),
       ToU(cv::Mat(4, 3, CV_16UC1, cv::Scalar(1))), ToU(cv::Mat(9, 7, CV_16UC1, cv::Scalar(9)))},
      {"small target", ToU(cv::Mat(1, 1, CV_16UC1, cv::Scalar(1))), ToU(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1))),
       ToU(cv::Mat(1, 1, CV_16UC1, cv::Scalar(1))), ToU(cv::Mat(2, 2, CV_16UC1, cv::Scalar(9)))},
      {"8-bit target", half, full, half, ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)))},
      {"small red plane", ToU(cv::Mat(3, 4, CV_16UC1, cv::Scalar(1))), full, half,
       ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(9)))},
      {"8-bit blue plane", half, full, ToU(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1))),
       ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(9)))},
      {"half-size green", half, half, half, ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(9)))},
      {"view target", half, full, half, big(cv::Rect(0, 0, 8, 8))},
  };
  for (const auto& c : refusedMerges) {
    cv::UMat raw = c.raw;
    const cv::Mat before = ToMat(raw);
    test::ErrorCapture err;
    EXPECT_EQ(opencl_mergeRaw(c.r, c.g, c.b, raw, 1), kNotServed) << c.what;
    EXPECT_EQ(test::CountOf(err.Stop(), " E OpenclTemplateBlenderRawUtils.cpp:"), 1) << c.what;
    EXPECT_TRUE(test::SameBytes(ToMat(raw), before)) << c.what;
  }
  // Looks at the whole parent buffer, so a write through either view, inside or outside its
  // rectangle, would be found.
  EXPECT_EQ(cv::countNonZero(ToMat(big) != 5), 0);
}

}  // namespace
}  // namespace tav
