// The OpenCL template blender against the generator's truth and against the
// CPU template blender. Built twice: at 2880 x 1440 into 1920 x 960 and,
// labelled slow, at 5760 x 2880 into 3840 x 1920.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

#ifndef OPENCL_STITCH_SCALE
#define OPENCL_STITCH_SCALE 1
#endif
#if OPENCL_STITCH_SCALE == 1
#define OPENCL_STITCH_SUITE OpenclTemplateStitch
#else
#define OPENCL_STITCH_SUITE OpenclTemplateStitchSlow
#endif

namespace tav {
namespace {

constexpr int kStitchScale = OPENCL_STITCH_SCALE;

// Output rows whose table rows are 0, 1, H - 2 or H - 1: there the CPU's
// feather copies its pole rows and the lens bits differ.
bool nearPole(double tableRow, int H) { return tableRow < 2.0 || tableRow > H - 3.0; }

cv::Mat awayFromPoles(cv::Size size, int H) {
  cv::Mat m(size, CV_8U, cv::Scalar(255));
  for (int y = 0; y < size.height; ++y)
    if (nearPole(y * (H - 1.0) / (size.height - 1), H)) m.row(y).setTo(0);
  return m;
}

// Largest difference over the mask, and the number of pixels above 1.
struct Gap {
  double largest = 0;
  int over1 = 0;
};

Gap gapOf(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d = d.reshape(1, d.rows);
  cv::Mat m;
  if (a.channels() > 1) {
    cv::Mat rep;
    cv::repeat(mask, 1, a.channels(), rep);
    m = rep;
  } else {
    m = mask;
  }
  Gap g;
  cv::minMaxLoc(d, nullptr, &g.largest, nullptr, nullptr, m);
  cv::Mat over = (d > 1) & m;
  g.over1 = cv::countNonZero(over);
  return g;
}

cv::Mat cpuStitch(TemplateBlenderImpl& b, const cv::Mat& frame, cv::Size size, int type) {
  cv::Mat out(size, type, cv::Scalar::all(0));
  EXPECT_EQ(b.blendImage(frame, out), 0);
  return out;
}

cv::Mat gpuStitch(OpenclTemplateBlenderImpl& b, const cv::Mat& frame, cv::Size size, int type) {
  cv::Mat out(size, type, cv::Scalar::all(0));
  EXPECT_EQ(b.blendImage(frame, out), 0);
  return out;
}

TEST(OPENCL_STITCH_SUITE, PanoramaMatchesTheTruthAndTheCpu) {
  if (!zelvo::test::requireOpenCL()) return;
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40 * kStitchScale);
  const cv::Size size(1920 * kStitchScale, 960 * kStitchScale);
  const cv::Mat all(size, CV_8U, cv::Scalar(255));
  const std::vector<int> kinds = kStitchScale == 1 ? std::vector<int>{4, 24, 13, 19, 31, 32} : std::vector<int>{4};
  for (int kind : kinds) {
    const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(kind, 3, kStitchScale);
    const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(kind), pattern);
    OpenclTemplateBlenderBGR gpu;
    gpu.setBlenderType(BLENDER_OPENCL_BGR);
    ASSERT_EQ(gpu.init(cal.ToOffsetString()), 0) << kind;
    const cv::Mat out = gpuStitch(gpu, frame, size, CV_8UC3);
    const test::StitchScore score = test::ScoreStitch(out, all, pattern);

    TemplateBlenderImpl cpu;
    cpu.setBlenderType(BLENDER_CPU_BGR);
    ASSERT_EQ(cpu.init(cal.ToOffsetString()), 0);
    const cv::Mat cpuOut = cpuStitch(cpu, frame, size, CV_8UC3);
    const test::StitchScore cpuScore = test::ScoreStitch(cpuOut, all, pattern);
    const Gap gap = gapOf(out, cpuOut, awayFromPoles(size, 400));

    // The same blend through the writers' unscaled maps.
    cv::Mat table = test::ToMat(gpu.getFisheye2SphereMap());
    table.forEach<cv::Vec2f>([&](cv::Vec2f& e, const int*) {
      e[0] *= static_cast<float>(cal.width - 1) / cal.width;
      e[1] *= static_cast<float>(cal.height - 1) / cal.height;
    });
    gpu.setFisheye2SphereMap(table);
    const test::StitchScore unscaled = test::ScoreStitch(gpuStitch(gpu, frame, size, CV_8UC3), all, pattern);

    std::cout << "kind " << kind << " at " << cal.width << " x " << cal.height << ": OpenCL " << score.away
              << " dB away from the seam, " << score.seam << " dB in the seam band; CPU " << cpuScore.away << " / "
              << cpuScore.seam << " dB; unscaled maps " << unscaled.away << " dB; largest OpenCL-CPU difference "
              << gap.largest << " (" << gap.over1 << " values above 1)\n";
    EXPECT_GE(score.away, 45.0) << kind;
    EXPECT_LT(unscaled.away, 45.0) << kind;
    EXPECT_LE(gap.largest, 1.0) << kind;
  }
}

#if OPENCL_STITCH_SCALE == 1
// The CPU cube's table row of output pixel (x, y): the direction of its face.
double cubeTableRow(int x, int y, int face, int H) {
  const int col = std::min(x / face, 2), row = y < face ? 0 : 1;
  const double tx = ((x - col * face + 0.5) / face - 0.5) * 1.01 + 0.5;
  const double ty = ((y - row * face + 0.5) / face - 0.5) * 1.01 + 0.5;
  const cv::Vec3d faces[2][3] = {{{tx - 0.5, 0.5, 0.5 - ty}, {0.5 - tx, -0.5, 0.5 - ty}, {0.5 - ty, tx - 0.5, 0.5}},
                                 {{ty - 0.5, tx - 0.5, -0.5}, {-0.5, tx - 0.5, 0.5 - ty}, {0.5, 0.5 - tx, 0.5 - ty}}};
  const cv::Vec3d d = cv::normalize(faces[row][col]);
  return std::acos(d[2]) / M_PI * (H - 1);
}

// On the CPU's own tables (maps and alphas handed over), colour compensation
// off and no logo, every output form agrees with the CPU within 1 level away
// from the rows that read the pole rows.
TEST(OpenclTemplateStitch, TwinsOfTheCpuBlenderOnItsTables) {
  if (!zelvo::test::requireOpenCL()) return;
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  const cv::Mat frame =
      zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(4), zelvo::test::SinePattern(40));
  cv::Mat grey, two, wide;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Mat> planes;
  cv::split(frame, planes);
  cv::merge(std::vector<cv::Mat>{planes[0], planes[2]}, two);
  grey.convertTo(wide, CV_16U, 257.0);
  const int H = 400;
  struct Case {
    const char* what;
    const cv::Mat* frame;
    int type;
    TRANSFORMTYPE transform;
    PANOTYPE pano;
    cv::Size size;
    double bound;  // 16 bits: the CPU truncates each lens sample before weighting
  } cases[] = {
      {"8-bit BGR", &frame, CV_8UC3, TRANSFORM_EQUIRECT, PANO_EQUIRECT, {1920, 960}, 1},
      {"8-bit grey", &grey, CV_8UC1, TRANSFORM_EQUIRECT, PANO_EQUIRECT, {1920, 960}, 1},
      {"8-bit two channels", &two, CV_8UC2, TRANSFORM_EQUIRECT, PANO_EQUIRECT, {1920, 960}, 1},
      {"16-bit", &wide, CV_16UC1, TRANSFORM_EQUIRECT, PANO_EQUIRECT, {1920, 960}, 2},
      {"cube", &frame, CV_8UC3, TRANSFORM_CUBEMAP, PANO_EQUIRECT, {1536, 1024}, 1},
      {"VR180", &frame, CV_8UC3, TRANSFORM_EQUIRECT, PANO_VR180, {1920, 960}, 1},
  };
  for (const Case& c : cases) {
    TemplateBlenderImpl cpu;
    cpu.setTransformType(c.transform);
    cpu.setPanoType(c.pano);
    ASSERT_EQ(cpu.init(cal.ToOffsetString()), 0) << c.what;
    OpenclTemplateBlenderImpl gpu;
    gpu.setTransformType(c.transform);
    gpu.setPanoType(c.pano);
    ASSERT_EQ(gpu.init(cal.ToOffsetString()), 0) << c.what;
    gpu.setFisheye2SphereMap(cpu.getFisheye2SphereMap());
    cv::Mat left, right;
    cpu.getLeftAlpha(left);
    cpu.getRightAlpha(right);
    gpu.setAlpha(std::vector<cv::Mat>{left.clone(), right.clone()});
    const cv::Mat a = cpuStitch(cpu, *c.frame, c.size, c.type), b = gpuStitch(gpu, *c.frame, c.size, c.type);
    cv::Mat mask = awayFromPoles(c.size, H);
    if (c.transform == TRANSFORM_CUBEMAP) {
      for (int y = 0; y < c.size.height; ++y)
        for (int x = 0; x < c.size.width; ++x)
          mask.at<uchar>(y, x) = nearPole(cubeTableRow(x, y, c.size.width / 3, H), H) ? 0 : 255;
    }
    const Gap gap = gapOf(a, b, mask);
    std::cout << c.what << ": largest OpenCL-CPU difference " << gap.largest << ", " << gap.over1
              << " values above 1\n";
    EXPECT_LE(gap.largest, c.bound) << c.what;
  }

  // Logos on cube maps (the CPU lays logos only there and through its gain
  // blend). An opaque uniform logo L comes out as L + 1, the kernel's own half
  // level, or L where the bilinear weights sum to a hair below 1; the CPU
  // truncates to L or L - 1. The rest of the cube stays within 1.
  {
    TemplateBlenderBGR cpu;
    cpu.setTransformType(TRANSFORM_CUBEMAP);
    ASSERT_EQ(cpu.init(cal.ToOffsetString()), 0);
    OpenclTemplateBlenderBGR gpu;
    gpu.setTransformType(TRANSFORM_CUBEMAP);
    ASSERT_EQ(gpu.init(cal.ToOffsetString()), 0);
    gpu.setFisheye2SphereMap(cpu.getFisheye2SphereMap());
    cv::Mat left, right;
    cpu.getLeftAlpha(left);
    cpu.getRightAlpha(right);
    gpu.setAlpha(std::vector<cv::Mat>{left.clone(), right.clone()});
    const cv::Vec3i L(100, 150, 200);
    const cv::Mat logo(100, 1000, CV_8UC3, cv::Scalar(L[0], L[1], L[2]));
    cpu.setLogoImage(logo);
    gpu.setLogoImage(logo);
    const cv::Size size(1536, 1024);
    const cv::Mat a = cpuStitch(cpu, frame, size, CV_8UC3), b = gpuStitch(gpu, frame, size, CV_8UC3);
    int logoPixels = 0, closedForm = 0, apart = 0;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        const cv::Vec3i p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
        const cv::Vec3i fromLogo = p - L, gpuFromLogo = q - L;
        bool inLogo = true, closed = true;
        for (int c = 0; c < 3; ++c) {
          inLogo = inLogo && (fromLogo[c] == 0 || fromLogo[c] == -1);
          closed = closed && (gpuFromLogo[c] == 0 || gpuFromLogo[c] == 1);
        }
        if (inLogo) {
          ++logoPixels;
          if (closed) ++closedForm;
        } else if (cv::norm(p - q, cv::NORM_INF) > 1) {
          ++apart;
        }
      }
    std::cout << "cube logo: " << logoPixels << " logo pixels, " << closedForm << " at L or L + 1, " << apart
              << " other pixels more than 1 apart\n";
    EXPECT_GT(logoPixels, 90000);
    EXPECT_EQ(closedForm, logoPixels);
    // The band's edge and the pole cells, where both decide on float positions.
    EXPECT_LE(apart, size.area() / 5000);
  }
}
#endif

}  // namespace
}  // namespace tav
