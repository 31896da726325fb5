// The GPU remaps against a brute-force sampler written out here (double
// precision, then truncated), and against the CPU remap of the lens library.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <string>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/transform.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using test::ToMat;
using test::ToU;

struct Bilinear {
  int ix, iy, nx, ny;
  double fx, fy;
};

// Map sampler: columns wrap, rows clamp.
Bilinear wrapped(double px, double py, int w, int h) {
  if (px < 0) px = std::fmod(px, w) + w;
  if (px >= w) px = std::fmod(px, w);
  py = std::min(std::max(py, 0.0), h - 1.0);
  Bilinear b{static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)), 0, 0, 0, 0};
  b.fx = px - b.ix;
  b.fy = py - b.iy;
  b.nx = b.ix + 1 >= w ? 0 : b.ix + 1;
  b.ny = std::min(b.iy + 1, h - 1);
  return b;
}

// Image samplers: both directions clamp.
Bilinear clamped(double px, double py, int w, int h) {
  px = std::min(std::max(px, 0.0), w - 1.0);
  py = std::min(std::max(py, 0.0), h - 1.0);
  Bilinear b{static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)), 0, 0, 0, 0};
  b.fx = px - b.ix;
  b.fy = py - b.iy;
  b.nx = std::min(b.ix + 1, w - 1);
  b.ny = std::min(b.iy + 1, h - 1);
  return b;
}

template <typename T>
double at(const cv::Mat& m, int x, int y, int c) {
  return m.ptr<T>(y)[x * m.channels() + c];
}

template <typename T>
double sample(const cv::Mat& m, const Bilinear& b, int c) {
  return at<T>(m, b.ix, b.iy, c) * (1 - b.fx) * (1 - b.fy) + at<T>(m, b.nx, b.iy, c) * b.fx * (1 - b.fy) +
         at<T>(m, b.ix, b.ny, c) * (1 - b.fx) * b.fy + at<T>(m, b.nx, b.ny, c) * b.fx * b.fy;
}

// Map position of output pixel (x, y): an int product turned to float.
cv::Point2d mapPosition(int x, int y, cv::Size out, cv::Size map) {
  return {static_cast<float>(x * map.width) / out.width, static_cast<float>(y * map.height) / out.height};
}

// Reference of mapImageNorm (mask empty) and of mapMaskImageNorm; -1 marks a
// pixel the kernel leaves alone, -2 one too close to an integer to judge.
template <typename T>
cv::Mat reference(const cv::Mat& src, const cv::Mat& map, const cv::Mat& mask, cv::Size out, int index = 0) {
  const cv::Size plane = mask.empty() ? map.size() : mask.size();
  const cv::Mat planeMap = map.rowRange(index * plane.height, (index + 1) * plane.height);
  const int ch = src.channels();
  const double top = sizeof(T) == 1 ? 255 : 65535;
  cv::Mat ref(out, CV_64FC(ch), cv::Scalar::all(-1));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      cv::Vec2d uv;
      if (plane == out) {
        if (!mask.empty() && mask.at<uchar>(y, x) == 0) continue;
        uv = planeMap.at<cv::Vec2f>(y, x);
      } else {
        const cv::Point2d p = mapPosition(x, y, out, plane);
        if (!mask.empty()) {
          const double m = sample<uchar>(mask, clamped(p.x, p.y, plane.width, plane.height), 0);
          if (m < 1 - 1e-3) continue;
          if (m < 1 + 1e-3) {
            for (int c = 0; c < ch; ++c) ref.ptr<double>(y)[x * ch + c] = -2;
            continue;
          }
        }
        const Bilinear b = wrapped(p.x, p.y, plane.width, plane.height);
        uv = {sample<float>(planeMap, b, 0), sample<float>(planeMap, b, 1)};
      }
      const Bilinear s = clamped(uv[0] * (src.cols - 1), uv[1] * (src.rows - 1), src.cols, src.rows);
      for (int c = 0; c < ch; ++c) {
        const double v = std::min(top, sample<T>(src, s, c));
        // Single precision resolves about 1e-3 of a level at 8 bits, 1e-2 at 16.
        const double tolerance = sizeof(T) == 1 ? 1e-3 : 1e-2;
        const bool near = std::fabs(v - std::round(v)) < tolerance && v < top;
        ref.ptr<double>(y)[x * ch + c] = near ? -2 : std::trunc(v);
      }
    }
  }
  return ref;
}

// Pixels where the GPU result differs from the reference (or from the sentinel
// where the kernel must not write).
int mismatches(const cv::Mat& got, const cv::Mat& ref, double sentinel) {
  const int ch = got.channels();
  int bad = 0;
  cv::Mat g;
  got.convertTo(g, CV_64F);
  for (int y = 0; y < ref.rows; ++y) {
    for (int x = 0; x < ref.cols * ch; ++x) {
      const double want = ref.ptr<double>(y)[x], have = g.ptr<double>(y)[x];
      if (want == -2) continue;
      if (have != (want == -1 ? sentinel : want)) ++bad;
    }
  }
  return bad;
}

cv::Mat randomMap(cv::Size size, cv::RNG& rng, float lo = -0.1f, float hi = 1.1f, int planes = 1) {
  cv::Mat m(size.height * planes, size.width, CV_32FC2);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

TEST(OpenclDewarp, RemapsMatchTheReferenceSampler) {
  if (!zelvo::test::requireOpenCL()) return;
  cv::RNG rng(21);
  // 37 columns: a missing bounds test in the kernel would damage the start of
  // the next row; 400 x 200 with a 100 x 50 map reads the map at (x/4, y/4).
  const struct {
    cv::Size out, map;
    int type;
  } cases[] = {
      {{37, 23}, {37, 23}, CV_8UC1},  {{37, 23}, {37, 23}, CV_8UC2},   {{400, 200}, {400, 200}, CV_8UC1},
      {{400, 200}, {100, 50}, CV_8UC1}, {{400, 200}, {100, 50}, CV_8UC2}, {{37, 23}, {11, 7}, CV_8UC2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.out.width) + "x" + std::to_string(c.out.height) + " map " +
                 std::to_string(c.map.width) + " type " + std::to_string(c.type));
    cv::Mat src(53, 41, c.type);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat map = randomMap(c.map, rng);
    cv::UMat usrc = ToU(src), umap = ToU(map), udst = ToU(cv::Mat(c.out, c.type, cv::Scalar::all(3)));
    ASSERT_EQ(opencl_tav::mapImageNorm(usrc, udst, umap), 0);
    EXPECT_EQ(mismatches(ToMat(udst), reference<uchar>(src, map, cv::Mat(), c.out), 3), 0);
  }

  // Masked remaps of 8-bit colour and 16-bit images, the second plane of a
  // stacked map, with a mask of the output's size and a smaller one.
  const struct {
    cv::Size out, plane;
    int type;
  } masked[] = {
      {{37, 23}, {37, 23}, CV_8UC3}, {{37, 23}, {37, 23}, CV_16UC1},
      {{400, 200}, {100, 50}, CV_8UC3}, {{400, 200}, {100, 50}, CV_16UC1},
  };
  for (const auto& c : masked) {
    SCOPED_TRACE("masked " + std::to_string(c.out.width) + " plane " + std::to_string(c.plane.width) + " type " +
                 std::to_string(c.type));
    cv::Mat src(53, 41, c.type);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    // 16 bits: a steep ramp rather than noise, whose steps of tens of thousands
    // of levels would turn the float map's last bit into whole levels.
    if (c.type == CV_16UC1) {
      for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) src.at<ushort>(y, x) = static_cast<ushort>(800 * x + 500 * y + (x * y) % 7);
    }
    const cv::Mat map = randomMap(c.plane, rng, -0.1f, 1.1f, 2);
    cv::Mat mask(c.plane, CV_8UC1);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
    mask *= 255;
    cv::UMat usrc = ToU(src), umap = ToU(map), umask = ToU(mask);
    cv::UMat udst = ToU(cv::Mat(c.out, c.type, cv::Scalar::all(7)));
    ASSERT_EQ(opencl_tav::mapMaskImageNorm(usrc, udst, umap, umask, 1), 0);
    const cv::Mat ref = c.type == CV_16UC1 ? reference<ushort>(src, map, mask, c.out, 1)
                                           : reference<uchar>(src, map, mask, c.out, 1);
    EXPECT_EQ(mismatches(ToMat(udst), ref, 7), 0);
  }
}

TEST(OpenclDewarp, WrapTruncationSaturationTypesAndTheCpuRemap) {
  if (!zelvo::test::requireOpenCL()) return;
  // A 100-column map under 400 columns: column 399 lies at map column 99.75,
  // a quarter of column 99 and three quarters of column 0. Rows clamp.
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int j = 0; j < 256; ++j) ramp.at<uchar>(0, j) = static_cast<uchar>(j);
  cv::Mat map(50, 100, CV_32FC2);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) map.at<cv::Vec2f>(y, x) = {x == 0 ? 0.2f : 0.6f, 0.f};
  cv::UMat usrc = ToU(ramp), umap = ToU(map), udst(200, 400, CV_8UC1);
  ASSERT_EQ(opencl_tav::mapImageNorm(usrc, udst, umap), 0);
  cv::Mat dst = ToMat(udst);
  // 255 * (0.25 * 0.6 + 0.75 * 0.2) = 76.5 -> 76; column 396 is map column 99 exactly.
  EXPECT_EQ(dst.at<uchar>(199, 399), 76);
  EXPECT_EQ(dst.at<uchar>(0, 396), 153);
  EXPECT_EQ(dst.at<uchar>(0, 3), 127);  // map column 0.75: 255 * (0.25 * 0.2 + 0.75 * 0.6) = 127.5

  // 254.9 is written as 254; all-white and all-65535 sources saturate, not wrap.
  const struct {
    cv::Mat src;
    float u;
    double want;
  } values[] = {
      {(cv::Mat_<uchar>(1, 2) << 254, 255), 0.9f, 254},
      {cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)), 0.37f, 255},
  };
  for (const auto& v : values) {
    cv::UMat s = ToU(v.src), m = ToU(cv::Mat(1, 1, CV_32FC2, cv::Scalar(v.u, 0.4f))), d(1, 1, CV_8UC1);
    ASSERT_EQ(opencl_tav::mapImageNorm(s, d, m), 0);
    EXPECT_EQ(ToMat(d).at<uchar>(0, 0), v.want);
  }
  {
    cv::UMat s = ToU(cv::Mat(3, 3, CV_16UC1, cv::Scalar(65535))), d = ToU(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)));
    cv::UMat m = ToU(cv::Mat(2, 2, CV_32FC2, cv::Scalar(0.37f, 0.61f)));
    cv::Mat maskM = (cv::Mat_<uchar>(2, 2) << 255, 0, 255, 255);
    cv::UMat k = ToU(maskM);
    ASSERT_EQ(opencl_tav::mapMaskImageNorm(s, d, m, k, 0), 0);
    const cv::Mat got = ToMat(d);
    EXPECT_EQ(got.at<ushort>(0, 0), 65535);
    EXPECT_EQ(got.at<ushort>(0, 1), 1);  // under a zero mask the sentinel stays
  }

  // Unserved types: -5, one line, nothing written.
  const struct {
    int dstType;
    bool masked;
    std::string line;
  } types[] = {
      {CV_8UC3, false, "not supported mapImageNorm type"},
      {CV_16UC1, false, "not supported mapImageNorm type"},
      {CV_8UC1, true, "not supported mapImageNorm type :0"},
      {CV_32FC1, true, "not supported mapImageNorm type :5"},
  };
  for (const auto& t : types) {
    const cv::Mat sentinel(4, 4, t.dstType, cv::Scalar::all(9));
    cv::UMat s = ToU(cv::Mat(4, 4, t.dstType, cv::Scalar::all(1))), d = ToU(sentinel);
    cv::UMat m = ToU(cv::Mat(4, 4, CV_32FC2, cv::Scalar(0.5f, 0.5f))), k = ToU(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)));
    test::ErrorCapture err;
    const int status = t.masked ? opencl_tav::mapMaskImageNorm(s, d, m, k, 0) : opencl_tav::mapImageNorm(s, d, m);
    const std::string text = err.Stop();
    EXPECT_EQ(status, opencl_kernel::kNotServed) << t.dstType;
    EXPECT_EQ(test::LinesOf(text, "OpenclDewarp.cpp", t.line), 1) << text;
    EXPECT_TRUE(test::SameBytes(ToMat(d), sentinel));
  }

  // Views into a larger image are refused before anything is built.
  {
    cv::UMat big = ToU(cv::Mat(10, 10, CV_8UC1, cv::Scalar(5)));
    cv::UMat view = big(cv::Rect(2, 2, 4, 4));
    cv::UMat s = ToU(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1))), m = ToU(cv::Mat(4, 4, CV_32FC2, cv::Scalar(0.5f, 0.5f)));
    test::ErrorCapture err;
    EXPECT_EQ(opencl_tav::mapImageNorm(s, view, m), opencl_kernel::kNotServed);
    EXPECT_EQ(test::CountOf(err.Stop(), "mapImageNorm refused image"), 1);
    EXPECT_EQ(cv::countNonZero(ToMat(big) != 5), 0);
  }

  // Against the lens library's CPU remap on a band table: a band of 180 x 324
  // cut from a smooth 400 x 200 image along a tilted circle.
  cv::Mat src(200, 400, CV_8UC1);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      src.at<uchar>(y, x) = cv::saturate_cast<uchar>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
  cv::Mat band(324, 180, CV_32FC2);
  int holes = 0;
  for (int y = 0; y < band.rows; ++y) {
    for (int x = 0; x < band.cols; ++x) {
      const double a = y * 2 * M_PI / band.rows, r = 0.2 + 0.1 * x / band.cols;
      cv::Vec2f uv(static_cast<float>(0.5 + r * std::cos(a)), static_cast<float>(0.5 + 0.8 * r * std::sin(a)));
      if ((x * 7 + y * 3) % 97 == 0) uv = {0, 0}, ++holes;  // cells the CPU remap leaves alone
      band.at<cv::Vec2f>(y, x) = uv;
    }
  }
  cv::Mat cpu(band.size(), CV_8UC1, cv::Scalar(0));
  Transform::getImageT<cv::Vec<uchar, 1>>(src, cpu, band, 0, 1, 8);
  cv::UMat us = ToU(src), ub = ToU(band), ud(band.size(), CV_8UC1);
  ASSERT_EQ(opencl_tav::mapImageNorm(us, ud, ub), 0);
  const cv::Mat gpu = ToMat(ud);
  int compared = 0, differ = 0, beyond = 0;
  for (int y = 0; y < band.rows; ++y) {
    for (int x = 0; x < band.cols; ++x) {
      if (band.at<cv::Vec2f>(y, x) == cv::Vec2f(0, 0)) continue;
      ++compared;
      const int d = std::abs(gpu.at<uchar>(y, x) - cpu.at<uchar>(y, x));
      differ += d != 0;
      beyond += d > 1;
    }
  }
  EXPECT_GT(holes, 0);
  EXPECT_EQ(beyond, 0);
  std::printf("GPU and CPU remap differ by one level on %.2f %% of %d band pixels\n", 100.0 * differ / compared,
              compared);
}

}  // namespace
}  // namespace tav
