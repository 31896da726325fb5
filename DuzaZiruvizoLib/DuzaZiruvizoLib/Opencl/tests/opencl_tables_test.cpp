// The GPU table builders against the lens library's CPU lens map, the CPU
// template blender's tables and the formulas of each table, on small
// hand-made direction sets.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using namespace opencl_template;
using test::ToMat;
using test::ToU;

constexpr double kDeg = M_PI / 180.0;

cv::UMat sphereOf(int width, int height) {
  cv::UMat map(height, width, CV_32FC3);
  EXPECT_EQ(getSphereMap(map), 0);
  return map;
}

cv::Mat eulerRotation(float yaw, float pitch, float roll) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Dewarp::rotYaw(yaw, m);
  Dewarp::rotPitch(pitch, m);
  Dewarp::rotRoll(roll, m);
  return cv::Mat(3, 3, CV_32FC1, m).clone();
}

TEST(OpenclTables, SphereMapAndLensMapsAgreeWithTheCpuLensModel) {
  if (!zelvo::test::requireOpenCL()) return;
  const cv::Mat sphere = ToMat(sphereOf(800, 400));
  for (int x = 0; x < 800; ++x) {
    EXPECT_EQ(sphere.at<cv::Vec3f>(0, x)[2], 1.f);
    EXPECT_NEAR(cv::norm(sphere.at<cv::Vec3f>(0, x) - cv::Vec3f(0, 0, 1)), 0, 1e-6);
    EXPECT_NEAR(cv::norm(sphere.at<cv::Vec3f>(399, x) - cv::Vec3f(0, 0, -1)), 0, 1e-6);
  }
  double worst = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 800; ++x) {
      const double t = y * M_PI / 399, p = 2 * M_PI - x * 2 * M_PI / 800;
      const cv::Vec3d want(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
      worst = std::max(worst, cv::norm(cv::Vec3d(sphere.at<cv::Vec3f>(y, x)) - want));
    }
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_LT(sphere.at<cv::Vec3f>(200, 400)[0], -0.9999);  // almost along -x

  // One lens plane for every lens kind, against the CPU writer of the same
  // convention, from the same directions.
  cv::UMat usphere = ToU(sphere);
  cv::Mat rays = sphere.clone();
  const int W = 5760, H = 2880;
  std::vector<int> kinds;
  for (int t = 0; t <= 33; ++t) kinds.push_back(t);
  kinds.push_back(255);
  kinds.push_back(0x10D);
  double worstPx = 0, worstAxisPx = 0;
  for (int kind : kinds) {
    for (const cv::Mat& rot : {eulerRotation(0, 0, 0), eulerRotation(2.5f, -91.0f, 178.5f)}) {
      SCOPED_TRACE("lens kind " + std::to_string(kind));
      const float cx = 1443.5f, cy = 1437.25f, radius = 1402.75f;
      cv::UMat urot = ToU(rot), gpu(400, 800, CV_32FC2);
      ASSERT_EQ(ocl_getMap(gpu, usphere, cx, cy, radius, kind, W, H, 800, 400, urot), 0);
      cv::Mat cpu(400, 800, CV_32FC2), r = rot.clone();
      Dewarp::getMap(cpu, rays, cx, cy, radius, kind, W, H, 800, 400, r);
      const cv::Mat g = ToMat(gpu);
      int zeroMismatch = 0;
      for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 800; ++x) {
          const cv::Vec2f a = g.at<cv::Vec2f>(y, x), b = cpu.at<cv::Vec2f>(y, x);
          if ((a == cv::Vec2f(0, 0)) != (b == cv::Vec2f(0, 0))) {
            ++zeroMismatch;
            continue;
          }
          const double px = std::max(std::fabs(a[0] - b[0]) * W, std::fabs(a[1] - b[1]) * H);
          const cv::Vec3f s = sphere.at<cv::Vec3f>(y, x);
          const float* m = rot.ptr<float>();
          const double z = (m[6] * s[0] + m[7] * s[1] + m[8] * s[2]);
          double& worstHere = z > std::cos(3 * kDeg) ? worstAxisPx : worstPx;
          worstHere = std::max(worstHere, px);
        }
      }
      // Cells on the rim of the field of view may fall either side in single precision.
      EXPECT_LE(zeroMismatch, 4);
    }
    // One polynomial table: the host polynomial at half the field of view is
    // the circle radius, so a direction just inside the rim lands on it.
    const double half = Lens::getFov(kind) / 2 - 1e-3;
    const cv::Mat dir = (cv::Mat_<cv::Vec3f>(1, 1) << cv::Vec3f(static_cast<float>(std::sin(half * kDeg)), 0.f,
                                                                 static_cast<float>(std::cos(half * kDeg))));
    cv::UMat udir = ToU(dir), urot = ToU(eulerRotation(0, 0, 0)), out(1, 1, CV_32FC2);
    ASSERT_EQ(ocl_getMap(out, udir, 2000.f, 1500.f, 1400.f, kind, W, H, 1, 1, urot), 0);
    EXPECT_NEAR(ToMat(out).at<cv::Vec2f>(0, 0)[0] * W - 2000.0, 1400.0, 0.5) << "lens kind " << kind;
  }
  EXPECT_LT(worstPx, 0.01);
  EXPECT_LT(worstAxisPx, 0.05);
  std::printf("GPU and CPU lens maps: largest difference %.4f px, %.4f px within 3 degrees of the axis\n", worstPx,
              worstAxisPx);

  // The rim: inside is mapped, a hair beyond is not; u and v never reach 1.
  const double half = Lens::getFov(4) / 2;
  cv::Mat dirs(1, 3, CV_32FC3);
  dirs.at<cv::Vec3f>(0, 0) = {static_cast<float>(std::sin((half - 1e-3) * kDeg)), 0.f,
                              static_cast<float>(std::cos((half - 1e-3) * kDeg))};
  dirs.at<cv::Vec3f>(0, 1) = {static_cast<float>(std::sin((half + 1e-2) * kDeg)), 0.f,
                              static_cast<float>(std::cos((half + 1e-2) * kDeg))};
  dirs.at<cv::Vec3f>(0, 2) = {static_cast<float>(std::sin(60 * kDeg)), 0.f, static_cast<float>(std::cos(60 * kDeg))};
  cv::UMat udirs = ToU(dirs), urot = ToU(eulerRotation(0, 0, 0)), out(1, 3, CV_32FC2);
  ASSERT_EQ(ocl_getMap(out, udirs, 5700.f, 3000.f, 1400.f, 4, W, H, 3, 1, urot), 0);
  const cv::Mat o = ToMat(out);
  EXPECT_NE(o.at<cv::Vec2f>(0, 0), cv::Vec2f(0, 0));
  EXPECT_EQ(o.at<cv::Vec2f>(0, 1), cv::Vec2f(0, 0));
  EXPECT_EQ(o.at<cv::Vec2f>(0, 2)[0], (W - 1.f) / W);  // lands right of the frame
  EXPECT_EQ(o.at<cv::Vec2f>(0, 2)[1], (H - 1.f) / H);
}

// The twins: the GPU sphere map and left seam alpha against the CPU template
// blender's tables from the same offset. Two differences are kept by design:
// the CPU copies the pole rows from their neighbours, and a blend angle below
// 4 lowers the CPU's narrowing limit (half the angle) where the GPU takes the
// limit it is given.
TEST(OpenclTables, SphereMapAndSeamAlphaEqualTheCpuTables) {
  if (!zelvo::test::requireOpenCL()) return;
  struct Case {
    int lensType;
    float blendAngle;
  } cases[] = {{4, 10}, {27, 10}, {17, 6}, {27, 3}, {4, 3}};
  double worstSphere = 0, worstAlpha = 0;  // alpha: scaled to degrees of edge
  for (const Case& c : cases) {
    SCOPED_TRACE("lens " + std::to_string(c.lensType) + ", blend " + std::to_string(c.blendAngle));
    test::ImplProbe cpu;
    cpu.init(test::TwoLensOffset(c.lensType));
    const cv::Mat cpuSphere = cpu.getSphereMap();
    ASSERT_EQ(cpuSphere.size(), cv::Size(800, 400));
    const cv::Mat gpuSphere = ToMat(sphereOf(cpuSphere.cols, cpuSphere.rows));
    worstSphere = std::max(worstSphere, cv::norm(gpuSphere, cpuSphere, cv::NORM_INF));

    cpu.minBlendAngle_ = 2.0f;  // the default, whatever init's own blend angle did to it
    cv::Mat cpuAlpha(cpuSphere.size(), CV_32FC1, cv::Scalar(0));
    cpu.getLeftSphereAlpha(cpuAlpha, c.blendAngle, 1, 1);
    const float limit = std::min(2.0f, c.blendAngle / 2);
    EXPECT_EQ(cpu.minBlendAngle_, limit);
    cv::UMat gpuAlpha(cpuSphere.size(), CV_32FC1, cv::Scalar(0));
    ASSERT_EQ(getLeftSphereAlpha(gpuAlpha, ToU(cpuSphere), c.blendAngle, limit, c.lensType, 2, 1), 0);
    const cv::Mat g = ToMat(gpuAlpha);
    const cv::Range inner(1, cpuAlpha.rows - 1);
    // Both sides work in single precision: the alphas may differ by what 2e-5
    // degrees of edge angle make at the feather's steepest, 1 / (2 f') per
    // degree, f' narrowing from half the blend angle to half the limit at the
    // south pole for the narrowing lenses (1e-5 where f' is 1 degree).
    const bool narrows = c.lensType == 17 || c.lensType == 27;
    const double narrowest = narrows ? limit / 2 : c.blendAngle / 2;
    const double edgeDegrees =
        cv::norm(g.rowRange(inner), cpuAlpha.rowRange(inner), cv::NORM_INF) * 2 * narrowest;
    EXPECT_LE(edgeDegrees, 2e-5);
    worstAlpha = std::max(worstAlpha, edgeDegrees);
    EXPECT_EQ(cv::norm(cpuAlpha.row(0), cpuAlpha.row(1), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(cpuAlpha.row(cpuAlpha.rows - 1), cpuAlpha.row(cpuAlpha.rows - 2), cv::NORM_INF), 0);

    // Given the unlowered limit, the GPU narrows less than the CPU south of
    // the equator for a narrowing lens below 4 degrees; otherwise the limit
    // does not matter.
    cv::UMat unlowered(cpuSphere.size(), CV_32FC1, cv::Scalar(0));
    ASSERT_EQ(getLeftSphereAlpha(unlowered, ToU(cpuSphere), c.blendAngle, 2.0f, c.lensType, 2, 1), 0);
    const double apart = cv::norm(ToMat(unlowered).rowRange(inner), cpuAlpha.rowRange(inner), cv::NORM_INF);
    if (c.lensType == 27 && c.blendAngle < 4) {
      EXPECT_GT(apart, 0.05);
    } else {
      EXPECT_LE(apart, 1e-5);
    }
  }
  EXPECT_LE(worstSphere, 1e-6);
  std::printf("GPU against CPU tables: sphere map %.2g, seam alpha %.2g degrees of edge\n", worstSphere, worstAlpha);
}

TEST(OpenclTables, FlipAlphaIndexAndVr180Mask) {
  if (!zelvo::test::requireOpenCL()) return;
  // A double flip is the identity, at a width that is not a multiple of 16.
  cv::Mat plane(23, 37, CV_32FC2);
  cv::RNG rng(4);
  rng.fill(plane, cv::RNG::UNIFORM, 0.f, 1.f);
  cv::UMat u = ToU(plane);
  ASSERT_EQ(flipLeftMap(u), 0);
  const cv::Mat once = ToMat(u);
  EXPECT_EQ(once.at<cv::Vec2f>(22, 36)[0], 0.5f - plane.at<cv::Vec2f>(22, 36)[0]);
  EXPECT_EQ(once.at<cv::Vec2f>(22, 36)[1], plane.at<cv::Vec2f>(22, 36)[1]);
  ASSERT_EQ(flipLeftMap(u), 0);
  const cv::Mat twice = ToMat(u);
  double back = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) back = std::max(back, cv::norm(twice.at<cv::Vec2f>(y, x) - plane.at<cv::Vec2f>(y, x)));
  EXPECT_LT(back, 1e-6);

  // Seam alpha of two lenses, index 1, blend angle 10: directions at a given
  // angle to +x and height z.
  auto direction = [](double angleToX, double z) {
    const double x = std::cos(angleToX * kDeg);
    return cv::Vec3f(static_cast<float>(x), static_cast<float>(std::sqrt(std::max(0.0, 1 - x * x - z * z))),
                     static_cast<float>(z));
  };
  const struct {
    int lensType;
    double angle, z, want;
  } alphas[] = {
      {4, 84, 0, 1},       {4, 90, 0, 0.5},     {4, 95, 0, 0},       {4, 97, 0, 0},
      {4, 92, -0.5, 0.3},  // lens 4 does not narrow: w = 5
      {27, 86.5, -0.5, 1}, {27, 92, -0.5, 1 - 5.0 / 6},  // w = 5 + 4 * -0.5 = 3
      {27, 90.5, -0.999, 0.25},  // about +-1 degree at the pole
      {0x10D, 92, -0.5, 0.3},    // the whole value is compared: 269 does not narrow
  };
  for (const auto& a : alphas) {
    cv::Mat dir(1, 1, CV_32FC3, cv::Scalar::all(0));
    dir.at<cv::Vec3f>(0, 0) = direction(a.angle, a.z);
    cv::UMat udir = ToU(dir), alpha(1, 1, CV_32FC1, cv::Scalar(0));
    ASSERT_EQ(getLeftSphereAlpha(alpha, udir, 10.f, 2.f, a.lensType, 2, 1), 0);
    EXPECT_NEAR(ToMat(alpha).at<float>(0, 0), a.want, 2e-3) << a.lensType << " at " << a.angle << ", z " << a.z;
  }

  // Alpha index of two planes: 0, 1, 2 and 3.
  cv::Mat stack = (cv::Mat_<float>(4, 2) << 0, 0.3f, 0, 1, 0, 0, 0.5f, 0.2f);
  cv::UMat index = ToU(cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(9)));
  ASSERT_EQ(getAlphaIndex(ToU(stack), index, 2, 2, 2), 0);
  EXPECT_EQ(cv::countNonZero(ToMat(index) != (cv::Mat_<uchar>(2, 2) << 0, 1, 2, 3)), 0);

  // VR180 mask: the outer quarters stay 0, 1 within 72 degrees of -x, the S-curve
  // beyond it, 0 from 90 degrees.
  cv::UMat sphere = sphereOf(800, 400), mask = ToU(cv::Mat(3, 3, CV_8UC1, cv::Scalar(1)));
  ASSERT_EQ(getVR180MaskAlpha(mask, sphere), 0);
  const cv::Mat m = ToMat(mask), s = ToMat(sphere);
  ASSERT_EQ(m.size(), cv::Size(800, 400));
  EXPECT_EQ(cv::countNonZero(m.colRange(0, 201)), 0);
  EXPECT_EQ(cv::countNonZero(m.colRange(600, 800)), 0);
  auto gammaCurve = [](double t) { return t <= 0.5 ? 0.5 * std::pow(2 * t, 2.5) : 1 - 0.5 * std::pow(2 * (1 - t), 2.5); };
  double worst = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 201; x < 600; ++x) {
      const double angle = std::acos(-s.at<cv::Vec3f>(y, x)[0]) * 2 / M_PI;
      const double dist = angle <= 0.8 ? 1 : 1 - (angle - 0.8) / 0.2;
      worst = std::max(worst, std::fabs(m.at<float>(y, x) - gammaCurve(std::max(0.0, dist))));
      if (angle <= 0.8 - 1e-4) {
        EXPECT_EQ(m.at<float>(y, x), 1.f);
      }
    }
  }
  EXPECT_LT(worst, 1e-4);
}

}  // namespace
}  // namespace tav
