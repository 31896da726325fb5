// Stitches of synthetic dual-fisheye frames through the whole pass, against
// the generator's pattern at each output pixel's direction. Built twice: at
// 2880 x 1440 and, labelled slow, at 5760 x 2880 with the pattern's frequency
// doubled so that its period stays about 35 fisheye pixels.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <iostream>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "DuzaZiruvizoLib/transform.h"

#ifndef TEMPLATE_STITCH_SCALE
#define TEMPLATE_STITCH_SCALE 1
#endif
#if TEMPLATE_STITCH_SCALE == 1
#define STITCH_SUITE TemplateBlendStitchTest
#else
#define STITCH_SUITE TemplateBlendStitchSlowTest
#endif

namespace tav {
namespace {

constexpr int kScale = TEMPLATE_STITCH_SCALE;

cv::Mat stitch(TemplateBlenderImpl& b, const cv::Mat& frame, cv::Size size) {
  cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(b.blendImage(frame, out), 0);
  return out;
}

// The table as the writers leave it: column / width, row / height.
cv::Mat unscaledTable(const cv::Mat& f2s, int width, int height) {
  cv::Mat t = f2s.clone();
  t.forEach<cv::Vec2f>([&](cv::Vec2f& e, const int*) {
    e[0] *= static_cast<float>(width - 1) / width;
    e[1] *= static_cast<float>(height - 1) / height;
  });
  return t;
}

TEST(STITCH_SUITE, PanoramaMatchesTheTruthAwayFromTheSeam) {
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40 * kScale);
  const cv::Size size(1920 * kScale, 960 * kScale);
  const cv::Mat all(size, CV_8U, cv::Scalar(255));
  const std::vector<int> kinds = kScale == 1 ? std::vector<int>{4, 13, 19} : std::vector<int>{4};
  for (int kind : kinds) {
    const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(kind, 3, kScale);
    const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(kind), pattern);
    TemplateBlenderImpl b;
    b.setBlenderType(BLENDER_CPU_BGR);
    b.init(cal.ToOffsetString());
    const test::StitchScore scaled = test::ScoreStitch(stitch(b, frame, size), all, pattern);

    b.setFisheye2SphereMap(unscaledTable(b.getFisheye2SphereMap(), cal.width, cal.height));
    const test::StitchScore unscaled = test::ScoreStitch(stitch(b, frame, size), all, pattern);

    cv::Mat mirrored = frame.clone();
    cv::Mat half = mirrored.colRange(0, cal.width / 2);
    cv::flip(frame.colRange(0, cal.width / 2), half, 1);
    zelvo::test::DualFisheyeCalibration cal5 = cal;
    cal5.version = 5;
    TemplateBlenderImpl v5;
    v5.setBlenderType(BLENDER_CPU_BGR);
    v5.init(cal5.ToOffsetString());
    const test::StitchScore flipped = test::ScoreStitch(stitch(v5, mirrored, size), all, pattern);

    std::cout << "kind " << kind << " at " << cal.width << " x " << cal.height << ": " << scaled.away
              << " dB away from the seam, " << scaled.seam << " dB in the seam band; unscaled table "
              << unscaled.away << " / " << unscaled.seam << " dB; version 5 " << flipped.away << " / "
              << flipped.seam << " dB\n";
    EXPECT_GE(scaled.away, 45.0) << kind;
    EXPECT_LT(unscaled.away, 45.0) << kind;
    EXPECT_NEAR(flipped.away, scaled.away, 0.5) << kind;

    if (kind != 4) continue;
    // A rotation turns what each pixel looks at.
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotYaw(25.0f, rotation.ptr<float>());
    Transform::rotRoll(-12.0f, rotation.ptr<float>());
    TemplateBlenderImpl turned;
    turned.setBlenderType(BLENDER_CPU_BGR);
    turned.init(cal.ToOffsetString());
    turned.setRotation(rotation);
    const cv::Mat out = stitch(turned, frame, size);
    // The seam ring moves with the rotation; score the whole sphere.
    const test::StitchScore rotated = test::ScoreStitch(out, all, pattern, rotation);
    std::cout << "rotated: " << rotated.away << " / " << rotated.seam << " dB\n";
    EXPECT_GE(std::min(rotated.away, rotated.seam), 45.0);

    // Cube faces against perspective views of the pattern.
    TemplateBlenderImpl cube;
    cube.setTransformType(TRANSFORM_CUBEMAP);
    cube.init(cal.ToOffsetString());
    const int face = 512 * kScale;
    cv::Mat faces(2 * face, 3 * face, CV_8UC3, cv::Scalar::all(0)), truth = faces.clone();
    ASSERT_EQ(cube.blendImage(frame, faces), 0);
    for (int y = 0; y < faces.rows; ++y) {
      for (int x = 0; x < faces.cols; ++x) {
        const int fc = x / face, fr = y / face;
        // Face axes: right and down vectors and the axis, stretched by 1.01.
        const double a = ((x - fc * face + 0.5) / face - 0.5) * 1.01, c = ((y - fr * face + 0.5) / face - 0.5) * 1.01;
        static const double kFaces[6][9] = {
            {1, 0, 0, 0, 0, -1, 0, 0.5, 0},  {-1, 0, 0, 0, 0, -1, 0, -0.5, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 0.5},
            {0, 1, 0, 1, 0, 0, 0, 0, -0.5},  {0, 1, 0, 0, 0, -1, -0.5, 0, 0}, {0, -1, 0, 0, 0, -1, 0.5, 0, 0}};
        const double* f = kFaces[fr * 3 + fc];
        Eigen::Vector3d d(f[0] * a + f[3] * c + f[6], f[1] * a + f[4] * c + f[7], f[2] * a + f[5] * c + f[8]);
        d.normalize();
        truth.at<cv::Vec3b>(y, x) = test::Quantised(pattern(Eigen::Vector3d(-d.x(), -d.y(), d.z())));
      }
    }
    const double cubePsnr = zelvo::test::Psnr(faces, truth);
    std::cout << "cube map " << faces.cols << " x " << faces.rows << ": " << cubePsnr << " dB\n";
    EXPECT_GE(cubePsnr, 40.0);
  }
}

}  // namespace
}  // namespace tav
