// The seam-band kernels against the CPU seamless core's tables, and the rules
// of each kernel on small made-up tables.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderUtils.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_probe.h"
#include "DuzaZiruvizoLib/transform.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using test::ToMat;
using test::ToU;

namespace seam_kernels {

// Direction of a sphere-table position (column x, row y) of a W x H table.
cv::Vec3d direction(double x, double y, int W, int H) {
  const double polar = M_PI * y / (H - 1), lon = 2 * M_PI - 2 * M_PI * x / W;
  return cv::Vec3d(std::cos(lon) * std::sin(polar), std::sin(lon) * std::sin(polar), std::cos(polar));
}

// Largest gap of two sphere-to-band tables in sphere pixels: columns wrap,
// and near the poles, where a column is a tiny angle, the gap on the sphere.
double sphereGap(const cv::Mat& a, const cv::Mat& b, int W, int H) {
  double worst = 0;
  for (int i = 0; i < a.rows; ++i) {
    for (int k = 0; k < a.cols; ++k) {
      const cv::Vec2f p = a.at<cv::Vec2f>(i, k), q = b.at<cv::Vec2f>(i, k);
      double dx = std::fabs(p[0] - q[0]);
      dx = std::min(dx, W - dx);
      const cv::Vec3d u = direction(p[0], p[1], W, H), v = direction(q[0], q[1], W, H);
      const double onSphere = std::acos(std::min(1.0, u.dot(v))) / (M_PI / (H - 1));
      worst = std::max(worst, std::min(std::max(dx, static_cast<double>(std::fabs(p[1] - q[1]))), onSphere));
    }
  }
  return worst;
}

cv::Mat zone(const cv::Mat& alpha) { return (alpha > 0) & (alpha < 1); }

// A smooth flow of a few band pixels.
cv::Mat waveFlow(int w, int h) {
  cv::Mat f(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i)
    for (int k = 0; k < w; ++k)
      f.at<cv::Vec2f>(i, k) = cv::Vec2f(3.0f * std::sin(i * 0.01f), 2.0f * std::cos(k * 0.05f + i * 0.003f));
  return f;
}

}  // namespace seam_kernels

TEST(OpenclSeamlessKernels, TablesMatchTheCpuCore) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_kernels;
  struct Case {
    int pano, speed, lensType;
    float blendAngle;
  } cases[] = {{0, 0, 4, 16}, {1, 1, 13, 10}, {2, 2, 4, 10}, {0, 2, 13, 16}, {2, 0, 13, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pano " + std::to_string(c.pano) + ", speed " + std::to_string(c.speed) + ", lens " +
                 std::to_string(c.lensType) + ", blend angle " + std::to_string(c.blendAngle));
    test::SeamlessProbe cpu;
    cpu.setSpeed(static_cast<SPEED>(c.speed));
    cpu.setBlendAngle(c.blendAngle);
    ASSERT_EQ(cpu.init(test::SeamlessOffset(c.lensType)), 0);
    cpu.setPanoType(static_cast<PANOTYPE>(c.pano));
    const int W = cpu.mapWidth_, H = cpu.mapHeight_, w = cpu.bandWidth_, h = cpu.bandHeight_;
    const PANOTYPE pano = static_cast<PANOTYPE>(c.pano);

    // Sphere-to-band, both lenses.
    double gap[2];
    cv::UMat gpuS[2];
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat S(h, w, CV_32FC2, cv::Scalar::all(0));
      gpuS[lens] = cv::UMat(h, w, CV_32FC2, cv::Scalar::all(0));
      if (lens == 0) {
        cpu.getLeftSphere2LineMap(S, 0, 6);
        ASSERT_EQ(opencl_seamless::getLeftSphere2LineMap(gpuS[0], W, H, w, h, -200, 200, 0, 2, pano), 0);
      } else {
        cpu.getRightSphere2LineMap(S, 1, 6);
        ASSERT_EQ(opencl_seamless::getRightSphere2LineMap(gpuS[1], W, H, w, h, -200, 200, 1, 2, pano), 0);
      }
      gap[lens] = sphereGap(ToMat(gpuS[lens]), S, W, H);
      EXPECT_LT(gap[lens], 1e-3) << "lens " << lens;
    }

    // Fisheye-to-band: the merge of the GPU band table with a lens table,
    // against the CPU merge of the same two; they differ only where the CPU
    // wraps a column in (W - 1, W).
    const cv::Mat lensTable = cpu.fisheye2SphereMap_(cpu.lensRects_[0]).clone();
    cv::UMat merged(h, w, CV_32FC2, cv::Scalar::all(0));
    ASSERT_EQ(opencl_seamless::mapMerge(gpuS[0], ToU(lensTable), merged, w, h, W, H), 0);
    cv::Mat S0 = ToMat(gpuS[0]), cpuMerged(h, w, CV_32FC2);
    Transform::mapMerge(S0.ptr<float>(), const_cast<float*>(lensTable.ptr<float>()), cpuMerged.ptr<float>(), w, h, W,
                        H, MAPTYPE_PIXEL);
    const cv::Mat m = ToMat(merged);
    double mergeGap = 0;
    for (int i = 0; i < h; ++i)
      for (int k = 0; k < w; ++k)
        if (S0.at<cv::Vec2f>(i, k)[0] <= W - 1)
          mergeGap = std::max(mergeGap, cv::norm(m.at<cv::Vec2f>(i, k) - cpuMerged.at<cv::Vec2f>(i, k)));
    EXPECT_LT(mergeGap, 1e-5);

    // Band-to-sphere: written only in the blend zone, elsewhere the sentinel.
    const cv::Mat alpha = cpu.leftAlpha_, sphere = cpu.sphereMap_;
    cv::Mat cpuL2S(H, W, CV_32FC2, cv::Scalar::all(-7));
    cpu.getLeftLine2SphereMap(cpuL2S, alpha, 0, 6);
    cv::UMat gpuL2S = ToU(cv::Mat(H, W, CV_32FC2, cv::Scalar::all(-7)));
    ASSERT_EQ(opencl_seamless::getLeftLine2SphereMap(gpuL2S, ToU(alpha), ToU(sphere), w, h, W, H, -200, 200, 0, 2,
                                                     pano),
              0);
    const cv::Mat l2s = ToMat(gpuL2S), inZone = zone(alpha);
    // Both places of a direction whose band angle lies at +-180 degrees
    // (rows 360 degrees apart) are in the band; either is right.
    const double turnRows = 360.0 / (400.0 / (h - 1));
    double lineGap = 0;
    int sentinelsLost = 0, turned = 0;
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) {
        const cv::Vec2f g = l2s.at<cv::Vec2f>(i, j);
        if (inZone.at<uchar>(i, j)) {
          const cv::Vec2f e = cpuL2S.at<cv::Vec2f>(i, j);
          double dy = std::fabs(g[1] - e[1]);
          if (std::fabs(dy - turnRows) < 0.01) {
            dy = std::fabs(dy - turnRows);
            ++turned;
          }
          lineGap = std::max(lineGap, std::max(static_cast<double>(std::fabs(g[0] - e[0])), dy));
        } else if (g != cv::Vec2f(-7, -7)) {
          ++sentinelsLost;
        }
      }
    // Single-precision angles of about 180 degrees: a few ulps of the row.
    EXPECT_LT(lineGap, 5e-3);
    EXPECT_EQ(sentinelsLost, 0);

    // The seam alpha of lens 0.
    cv::UMat gpuAlpha(H, W, CV_32FC1, cv::Scalar(0));
    ASSERT_EQ(opencl_seamless::getLeftSphereAlpha(gpuAlpha, ToU(sphere), c.blendAngle, 2.0f, c.lensType, 2, 1), 0);
    const double alphaGap = cv::norm(ToMat(gpuAlpha), alpha, cv::NORM_INF);
    EXPECT_LT(alphaGap, 1e-5);

    // The bending of both planes through one flow, against the CPU's.
    const cv::Mat flow = waveFlow(w, h), M = m;
    cv::Mat cpuTable = cpu.fisheye2SphereMap_.clone();
    cv::UMat gpuTable = ToU(cpuTable);
    cv::Mat block0 = cpuTable(cpu.lensRects_[0]);
    cpu.getLeftLineSphereMap(M, flow, alpha, cpuL2S, block0, 0, 6);
    ASSERT_EQ(opencl_seamless::getLeftLineSphereMap(ToU(M), ToU(flow), ToU(alpha), ToU(cpuL2S), gpuTable, w, h, W, H,
                                                    0),
              0);
    const double bendGap = cv::norm(ToMat(gpuTable), cpuTable, cv::NORM_INF);
    // Normalised frame coordinates; the band tables jump to (0, 0) past the
    // lens's field, where a rounding of the position weighs most.
    EXPECT_LT(bendGap, 1e-4);
    EXPECT_LT(turned, 200);
    std::cout << "sphere-to-band " << gap[0] << " / " << gap[1] << " px, fisheye-to-band " << mergeGap
              << ", band-to-sphere " << lineGap << " px (" << turned << " at +-180), alpha " << alphaGap
              << ", bending " << bendGap << "\n";
  }
}

TEST(OpenclSeamlessKernels, EdgeRules) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_kernels;
  const int W = 800, H = 400, w = 180, h = 3240;

  // Two lenses, pano 0: the left table at index 0 is unrotated, the right one
  // at index 1 turned by -180 degrees, so both name one sphere point per band
  // pixel; pano 1 and 2 turn the left table by a quarter of the columns, in
  // opposite senses.
  auto table = [&](bool right, int index, int pano) {
    cv::UMat S(h, w, CV_32FC2, cv::Scalar::all(0));
    const int status = right ? opencl_seamless::getRightSphere2LineMap(S, W, H, w, h, -200, 200, index, 2,
                                                                         static_cast<PANOTYPE>(pano))
                             : opencl_seamless::getLeftSphere2LineMap(S, W, H, w, h, -200, 200, index, 2,
                                                                        static_cast<PANOTYPE>(pano));
    EXPECT_EQ(status, 0);
    return ToMat(S);
  };
  const cv::Mat left0 = table(false, 0, 0), right1 = table(true, 1, 0), right0 = table(true, 0, 0);
  EXPECT_LT(sphereGap(left0, right1, W, H), 1e-3);
  const double addAngle = 400.0 / (h - 1), R = 360.0 / addAngle / 6.2831855;
  // The unrotated left band: row y at angle t = -200 + y addAngle, column x
  // at (89.5 - x) / R radians across, is the point (x1, -sin t, cos t).
  double unrotated = 0;
  for (int y = 200; y < h - 200; y += 97) {
    for (int x : {0, 45, 89, 90, 179}) {
      const double t = (-200 + y * addAngle) * M_PI / 180, x1 = (89.5 - x) / R;
      cv::Vec3d e(x1, -std::sin(t), std::cos(t));
      e /= cv::norm(e);
      const cv::Vec2f p = left0.at<cv::Vec2f>(y, x);
      unrotated = std::max(unrotated, std::acos(std::min(1.0, e.dot(direction(p[0], p[1], W, H)))) * 180 / M_PI);
    }
  }
  EXPECT_LT(unrotated, 1e-3) << "degrees";
  // Columns 89 and 90 lie on both sides of the seam plane x = 0, at equal
  // distance; column 0 of the left band on the side of positive x, of the
  // right band (index 0, unrotated) on the side of negative x.
  for (int y = 400; y < h - 400; y += 500) {
    const cv::Vec2f a = left0.at<cv::Vec2f>(y, 89), b = left0.at<cv::Vec2f>(y, 90);
    const double xa = direction(a[0], a[1], W, H)[0], xb = direction(b[0], b[1], W, H)[0];
    EXPECT_NEAR(xa, -xb, 1e-4) << "row " << y;
    EXPECT_NEAR(xa, std::sin(0.5 / R), 1e-4) << "row " << y;
    const cv::Vec2f l = left0.at<cv::Vec2f>(y, 0), r = right0.at<cv::Vec2f>(y, 0);
    EXPECT_GT(direction(l[0], l[1], W, H)[0], 0.05) << "row " << y;
    EXPECT_LT(direction(r[0], r[1], W, H)[0], -0.05) << "row " << y;
  }
  const cv::Mat pano1 = table(false, 0, 1), pano2 = table(false, 0, 2);
  for (int y = 400; y < h - 400; y += 700) {
    auto turn = [&](const cv::Mat& t) {
      double d = t.at<cv::Vec2f>(y, 60)[0] - left0.at<cv::Vec2f>(y, 60)[0];
      return d - W * std::round(d / W);
    };
    EXPECT_NEAR(std::fabs(turn(pano1)), W / 4.0, 0.01) << "row " << y;
    EXPECT_NEAR(turn(pano1), -turn(pano2), 0.01) << "row " << y;
  }
  // The right table ignores outWidth: 180 columns filled whatever it says.
  {
    cv::UMat S = ToU(cv::Mat(h, w, CV_32FC2, cv::Scalar::all(-7)));
    ASSERT_EQ(opencl_seamless::getRightSphere2LineMap(S, W, H, 90, h, -200, 200, 1, 2, PANO_EQUIRECT), 0);
    EXPECT_EQ(cv::norm(ToMat(S), right1, cv::NORM_INF), 0);
  }

  // The merge clamps at the lens table's last column: a position in (W - 1, W)
  // reads column W - 1 alone.
  {
    cv::Mat lens(H, W, CV_32FC2);
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) lens.at<cv::Vec2f>(i, j) = cv::Vec2f(j * 0.001f, i * 0.002f + 0.1f);
    cv::Mat pos(1, 3, CV_32FC2);
    pos.at<cv::Vec2f>(0, 0) = cv::Vec2f(W - 0.5f, 10);
    pos.at<cv::Vec2f>(0, 1) = cv::Vec2f(W - 0.01f, 20);
    pos.at<cv::Vec2f>(0, 2) = cv::Vec2f(3, H + 5.0f);
    cv::UMat out(1, 3, CV_32FC2, cv::Scalar::all(0));
    ASSERT_EQ(opencl_seamless::mapMerge(ToU(pos), ToU(lens), out, 3, 1, W, H), 0);
    const cv::Mat o = ToMat(out);
    EXPECT_EQ(o.at<cv::Vec2f>(0, 0), lens.at<cv::Vec2f>(10, W - 1));
    EXPECT_EQ(o.at<cv::Vec2f>(0, 1), lens.at<cv::Vec2f>(20, W - 1));
    EXPECT_EQ(o.at<cv::Vec2f>(0, 2), lens.at<cv::Vec2f>(H - 1, 3));
  }

  // Band-to-sphere: a band angle of exactly 180 degrees (the south pole
  // through the unrotated left table) gives -180; alpha 0 and 1 are left.
  {
    cv::Mat sphere(1, 3, CV_32FC3, cv::Scalar::all(0)), alpha(1, 3, CV_32FC1);
    for (int j = 0; j < 3; ++j) sphere.at<cv::Vec3f>(0, j) = cv::Vec3f(0, 0, -1);
    alpha.at<float>(0, 0) = 0.5f;
    alpha.at<float>(0, 1) = 0.0f;
    alpha.at<float>(0, 2) = 1.0f;
    cv::UMat map = ToU(cv::Mat(1, 3, CV_32FC2, cv::Scalar::all(-7)));
    ASSERT_EQ(opencl_seamless::getLeftLine2SphereMap(map, ToU(alpha), ToU(sphere), w, h, 3, 1, -200, 200, 0, 2,
                                                     PANO_EQUIRECT),
              0);
    const cv::Mat m = ToMat(map);
    EXPECT_NEAR(m.at<cv::Vec2f>(0, 0)[1], 20 / (400.0f / (h - 1)), 1e-2);
    EXPECT_NEAR(m.at<cv::Vec2f>(0, 0)[0], 89.5f, 1e-3);
    EXPECT_EQ(m.at<cv::Vec2f>(0, 1), cv::Vec2f(-7, -7));
    EXPECT_EQ(m.at<cv::Vec2f>(0, 2), cv::Vec2f(-7, -7));
  }

  // Bending on a linear band table (band position p -> p / 100): alpha 0.5
  // applies half the flow, positions are clamped to the band, alpha 0 and 1
  // are left, and the other plane of the stacked table is untouched.
  {
    const int bw = 20, bh = 30, ow = 4, oh = 2;
    cv::Mat lineMap(bh, bw, CV_32FC2), flow(bh, bw, CV_32FC2, cv::Scalar(4, -2));
    for (int i = 0; i < bh; ++i)
      for (int k = 0; k < bw; ++k) lineMap.at<cv::Vec2f>(i, k) = cv::Vec2f(k / 100.0f, i / 100.0f);
    cv::Mat alpha(oh, ow, CV_32FC1, cv::Scalar(0.5f)), pos(oh, ow, CV_32FC2);
    alpha.at<float>(1, 2) = 0.0f;
    alpha.at<float>(1, 3) = 1.0f;
    pos.setTo(cv::Scalar(5, 10));
    pos.at<cv::Vec2f>(0, 1) = cv::Vec2f(18, 0.5f);  // slides past both borders
    const cv::Mat sentinel(2 * oh, ow, CV_32FC2, cv::Scalar::all(-7));
    for (int index : {0, 1}) {
      cv::UMat stacked = ToU(sentinel);
      ASSERT_EQ(opencl_seamless::getLeftLineSphereMap(ToU(lineMap), ToU(flow), ToU(alpha), ToU(pos), stacked, bw, bh,
                                                      ow, oh, index),
                0);
      const cv::Mat s = ToMat(stacked), plane = s.rowRange(index * oh, index * oh + oh);
      EXPECT_EQ(cv::norm(s.rowRange((1 - index) * oh, (2 - index) * oh), sentinel.rowRange(0, oh), cv::NORM_INF), 0)
          << "index " << index;
      EXPECT_LT(cv::norm(plane.at<cv::Vec2f>(0, 0) - cv::Vec2f(0.07f, 0.09f)), 1e-6);
      EXPECT_LT(cv::norm(plane.at<cv::Vec2f>(0, 1) - cv::Vec2f(0.19f, 0.0f)), 1e-6);
      EXPECT_EQ(plane.at<cv::Vec2f>(1, 2), cv::Vec2f(-7, -7));
      EXPECT_EQ(plane.at<cv::Vec2f>(1, 3), cv::Vec2f(-7, -7));
    }
    // A table without plane 1 is refused before any write.
    cv::UMat onePlane = ToU(sentinel.rowRange(0, oh).clone());
    test::ErrorCapture err;
    EXPECT_EQ(opencl_seamless::getLeftLineSphereMap(ToU(lineMap), ToU(flow), ToU(alpha), ToU(pos), onePlane, bw, bh,
                                                    ow, oh, 1),
              opencl_kernel::kNotServed);
    EXPECT_EQ(test::CountOf(err.Stop(), "getLeftLineSphereMap refused: the table holds no plane 1"), 1);
    EXPECT_EQ(cv::norm(ToMat(onePlane), sentinel.rowRange(0, oh), cv::NORM_INF), 0);
  }
}

TEST(OpenclSeamlessKernels, BrokenTextsGiveMinusTwoAndLeaveTheOutput) {
  if (!zelvo::test::requireOpenCL()) return;
  const int W = 16, H = 8, w = 6, h = 10;
  const cv::Mat sphere(H, W, CV_32FC3, cv::Scalar(0, 0, 1)), alpha(H, W, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat band(h, w, CV_32FC2, cv::Scalar::all(1)), sentinel2(H, W, CV_32FC2, cv::Scalar::all(-7));
  struct Fault {
    const char* text;
    const char* kernel;
    std::function<int(cv::UMat&)> call;
    cv::Mat sentinel;
  } faults[] = {
      {"getLeftSphereAlpha", "kernel_getLeftSphereAlpha",
       [&](cv::UMat& o) { return opencl_seamless::getLeftSphereAlpha(o, ToU(sphere), 16, 2, 13, 2, 1); },
       cv::Mat(H, W, CV_32FC1, cv::Scalar(-7))},
      {"seamlessMerge", "getLineSphereMap",
       [&](cv::UMat& o) {
         return opencl_seamless::getLeftLineSphereMap(ToU(band), ToU(band), ToU(alpha), ToU(sentinel2), o, w, h, W, H,
                                                      0);
       },
       sentinel2},
      {"seamlessSphere2Line", "getLeftSphere2LineMap",
       [&](cv::UMat& o) { return opencl_seamless::getLeftSphere2LineMap(o, W, H, w, h, -200, 200, 0, 2, PANO_EQUIRECT); },
       cv::Mat(h, w, CV_32FC2, cv::Scalar::all(-7))},
      {"seamlessSphere2Line", "getRightSphere2LineMap",
       [&](cv::UMat& o) {
         return opencl_seamless::getRightSphere2LineMap(o, W, H, w, h, -200, 200, 1, 2, PANO_EQUIRECT);
       },
       cv::Mat(h, w, CV_32FC2, cv::Scalar::all(-7))},
      {"seamlessLine2Sphere", "getLeftLine2SphereMap",
       [&](cv::UMat& o) {
         return opencl_seamless::getLeftLine2SphereMap(o, ToU(alpha), ToU(sphere), w, h, W, H, -200, 200, 0, 2,
                                                       PANO_EQUIRECT);
       },
       sentinel2},
      {"seamlessMerge", "mapMerge",
       [&](cv::UMat& o) { return opencl_seamless::mapMerge(ToU(band), ToU(sentinel2), o, w, h, W, H); },
       cv::Mat(h, w, CV_32FC2, cv::Scalar::all(-7))},
  };
  for (const Fault& f : faults) {
    opencl_kernel::ScopedProgramText broken(f.text, "__kernel void nothing_here( { }");
    cv::UMat out = ToU(f.sentinel);
    test::ErrorCapture err;
    EXPECT_EQ(f.call(out), opencl_kernel::kNotCreated) << f.kernel;
    EXPECT_EQ(test::CountOf(err.Stop(), std::string("Opencl Kernel Error:") + f.kernel + "  Create Kernel  error!"), 1)
        << f.kernel;
    EXPECT_EQ(cv::norm(ToMat(out), f.sentinel, cv::NORM_INF), 0) << f.kernel;
  }
  // The texts no wrapper launches still build.
  for (const char* kernel : {"getSphereAlpha", "mapImage1", "mapImage3"}) {
    cv::ocl::Kernel k(kernel, cv::ocl::ProgramSource(opencl_seamless::mergeProgramText()));
    EXPECT_FALSE(k.empty()) << kernel;
  }
  // The right side of the band-to-sphere kernel, which no wrapper launches,
  // mirrors the left about the band's middle column and angle 0, and keeps
  // its angle in [0, 360) where the left wraps it into [-180, 180).
  const int n = 4, lineWidth = 9;
  const float sTheta = -200.0f, addAngle = 1.0f, radius = 10.0f;
  cv::Mat dirs(1, n, CV_32FC3);
  dirs.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.1f, 0.3f, 0.9f);
  dirs.at<cv::Vec3f>(0, 1) = cv::Vec3f(-0.2f, -0.5f, 0.6f);
  dirs.at<cv::Vec3f>(0, 2) = cv::Vec3f(0.05f, 0.2f, -0.9f);
  dirs.at<cv::Vec3f>(0, 3) = cv::Vec3f(0.0f, -0.1f, -0.95f);
  const cv::UMat uDirs = ToU(dirs), uAlpha = ToU(cv::Mat(1, n, CV_32FC1, cv::Scalar(0.5f))),
                 identity = ToU(cv::Mat::eye(3, 3, CV_32FC1));
  cv::Mat sides[2];
  for (int s = 0; s < 2; ++s) {
    cv::UMat out(1, n, CV_32FC2, cv::Scalar::all(-7));
    cv::ocl::Kernel k("getLine2SphereMap", cv::ocl::ProgramSource(opencl_seamless::line2SphereProgramText()));
    ASSERT_FALSE(k.empty());
    k.args(cv::ocl::KernelArg::PtrReadWrite(out), cv::ocl::KernelArg::PtrReadOnly(uAlpha),
           cv::ocl::KernelArg::PtrReadOnly(uDirs), cv::ocl::KernelArg::PtrReadOnly(identity), n, 1, lineWidth, sTheta,
           addAngle, radius, s == 0 ? 1.0f : -1.0f);
    size_t global[2] = {static_cast<size_t>(n), 1};
    ASSERT_TRUE(k.run(2, global, nullptr, true));
    sides[s] = ToMat(out);
  }
  for (int j = 0; j < n; ++j) {
    const cv::Vec2f l = sides[0].at<cv::Vec2f>(0, j), r = sides[1].at<cv::Vec2f>(0, j);
    const float left = l[1] * addAngle + sTheta, right = r[1] * addAngle + sTheta;
    EXPECT_NEAR(l[0] + r[0], lineWidth - 1, 1e-4) << "direction " << j;
    const float turn = std::fmod(std::fabs(left + right), 360.0f);
    EXPECT_LT(std::min(turn, 360.0f - turn), 1e-3f) << "direction " << j;
    EXPECT_TRUE(left >= -180.0f && left < 180.0f) << "direction " << j << ": " << left;
    EXPECT_TRUE(right >= 0.0f && right < 360.0f) << "direction " << j << ": " << right;
  }
  EXPECT_GT(sides[1].at<cv::Vec2f>(0, 3)[1] * addAngle + sTheta, 180.0f);
}

}  // namespace
}  // namespace tav
