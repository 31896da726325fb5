// The lens maps against the dual-fisheye generator's own projection, and a
// stitch through them against the generator's pattern: the maps must name the
// very pixel the lens sees, in the convention of their readers (u = column /
// (width - 1)), also for the mirrored lens 0 of version 5.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "testsupport/dual_fisheye.h"

namespace tav {
namespace {

using zelvo::test::DualFisheyeCalibration;
using zelvo::test::FisheyeLensModel;

// A 2880 x 1440 rig, slightly off the nominal on both lenses.
DualFisheyeCalibration rig(int lensType, int version) {
  DualFisheyeCalibration cal;
  cal.width = 2880;
  cal.height = 1440;
  cal.lensType = lensType;
  cal.version = version;
  cal.lens[0] = {712.5, 719.25, 721.75, 0.6, -0.9, 0.4};
  cal.lens[1] = {709.0, 2158.5, 717.5, 1.7, 1.2, -2.3};
  return cal;
}

// The blender's world is the generator's turned half a turn about z.
Eigen::Vector3d generatorDirection(const cv::Vec3f& s) { return Eigen::Vector3d(-s[0], -s[1], s[2]); }

TEST(TemplateMapScaleTest, LensMapsNameThePixelsTheGeneratorProjects) {
  for (int lensType : {4, 13, 19}) {
    const DualFisheyeCalibration cal = rig(lensType, 3);
    const FisheyeLensModel model = test::GeneratorLensModel(lensType);
    TemplateBlenderImpl b;
    b.init(cal.ToOffsetString());
    const cv::Mat sphere = b.getSphereMap();
    const double sx = cal.width - 1, sy = cal.height - 1;
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat map;
      lens == 0 ? b.getLeftMap(map) : b.getRightMap(map);
      double worst = 0, worstAxis = 0, worstUnscaled = 0;
      int compared = 0;
      for (int i = 0; i < map.rows; ++i) {
        for (int j = 0; j < map.cols; ++j) {
          Eigen::Vector2d px;
          double incidence = 0;
          const bool hit = zelvo::test::ProjectToFisheye(generatorDirection(sphere.at<cv::Vec3f>(i, j)), cal, model,
                                                        lens, &px, &incidence);
          const cv::Vec2f e = map.at<cv::Vec2f>(i, j);
          if (std::fabs(incidence - model.fovDeg / 2) < 1e-3) continue;  // on the rim either answer is right
          ASSERT_EQ(hit, e != cv::Vec2f(0, 0)) << "kind " << lensType << " lens " << lens << " cell " << i << "," << j;
          if (!hit || px.x() < 0 || px.y() < 0 || px.x() > sx || px.y() > sy) continue;  // clamped
          const double err = std::hypot(e[0] * sx - px.x(), e[1] * sy - px.y());
          // As the table would read without the rescale.
          const double unscaled = std::hypot(e[0] * (sx / cal.width) * sx - px.x(), e[1] * (sy / cal.height) * sy - px.y());
          (incidence < 5 ? worstAxis : worst) = std::max(incidence < 5 ? worstAxis : worst, err);
          worstUnscaled = std::max(worstUnscaled, unscaled);
          ++compared;
        }
      }
      std::cout << "kind " << lensType << " lens " << lens << ": " << compared << " cells, worst " << worst
                << " px (" << worstAxis << " px within 5 deg of the axis), unscaled table " << worstUnscaled
                << " px\n";
      EXPECT_GT(compared, 100000);
      EXPECT_LE(worst, 0.01) << "kind " << lensType << " lens " << lens;
      EXPECT_LE(worstAxis, 0.02) << "kind " << lensType << " lens " << lens;
      EXPECT_GT(worstUnscaled, 0.5);
    }
  }
}

struct Stitch {
  double away = 0;  // PSNR more than 6 degrees from the 90-degree ring
  double seam = 0;  // PSNR within it
};

// Remaps both lenses through their maps with the normalised kernel, blends
// them with the lens alphas as the plain kernel does, and compares with the
// pattern at each cell's direction.
Stitch stitch(const cv::Mat& frame, const cv::Mat& sphere, const cv::Mat maps[2], const cv::Mat alphas[2],
              const zelvo::test::SpherePattern& pattern) {
  cv::Mat lensImage[2];
  for (int k = 0; k < 2; ++k) {
    lensImage[k] = cv::Mat(sphere.size(), CV_8UC3, cv::Scalar::all(0));
    Transform::getImageT<cv::Vec3b>(frame, lensImage[k], maps[k], 0, 1, 8);
  }
  cv::Mat out(sphere.size(), CV_8UC3, cv::Scalar::all(0)), truth = out.clone();
  cv::Mat away(sphere.size(), CV_8U, cv::Scalar(0)), seam = away.clone();
  for (int i = 0; i < sphere.rows; ++i) {
    for (int j = 0; j < sphere.cols; ++j) {
      const float a0 = alphas[0].at<float>(i, j), a1 = alphas[1].at<float>(i, j);
      const float sum = a0 + a1;
      if (sum <= 0) continue;
      bool covered = true;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0 ? a0 : a1) > 0 && maps[k].at<cv::Vec2f>(i, j) == cv::Vec2f(0, 0)) covered = false;
      }
      if (!covered) continue;
      cv::Vec3b& o = out.at<cv::Vec3b>(i, j);
      for (int c = 0; c < 3; ++c) {
        const float v = (a0 * lensImage[0].at<cv::Vec3b>(i, j)[c] + a1 * lensImage[1].at<cv::Vec3b>(i, j)[c]) / sum;
        o[c] = static_cast<uchar>(static_cast<int>(v + 0.5f));
      }
      const cv::Vec3f s = sphere.at<cv::Vec3f>(i, j);
      const cv::Vec3f t = pattern(generatorDirection(s));
      truth.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uchar>(t[0]), cv::saturate_cast<uchar>(t[1]),
                                            cv::saturate_cast<uchar>(t[2]));
      const double toX = std::acos(std::max(-1.0, std::min(1.0, static_cast<double>(s[0])))) * 180 / M_PI;
      (std::fabs(toX - 90) > 6 ? away : seam).at<uchar>(i, j) = 255;
    }
  }
  return {zelvo::test::Psnr(out, truth, away), zelvo::test::Psnr(out, truth, seam)};
}

Stitch stitchWith(TemplateBlenderImpl& b, const cv::Mat& frame, const zelvo::test::SpherePattern& pattern,
                  bool unscaled = false, int width = 2880, int height = 1440) {
  cv::Mat maps[2], alphas[2];
  b.getLeftMap(maps[0]);
  b.getRightMap(maps[1]);
  b.getLeftAlpha(alphas[0]);
  b.getRightAlpha(alphas[1]);
  if (unscaled) {
    // The table as the writers leave it: column / width, row / height.
    for (cv::Mat& m : maps) {
      m = m.clone();
      m.forEach<cv::Vec2f>([&](cv::Vec2f& e, const int*) {
        e[0] *= static_cast<float>(width - 1) / width;
        e[1] *= static_cast<float>(height - 1) / height;
      });
    }
  }
  return stitch(frame, b.getSphereMap(), maps, alphas, pattern);
}

TEST(TemplateMapScaleTest, StitchedPanoramaMatchesTheTruthAlsoForMirroredVersion5) {
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40);
  for (int lensType : {4, 24}) {
    const DualFisheyeCalibration cal = rig(lensType, 3);
    const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(lensType), pattern);

    TemplateBlenderImpl v3;
    v3.init(cal.ToOffsetString());
    const Stitch scaled = stitchWith(v3, frame, pattern);
    const Stitch unscaled = stitchWith(v3, frame, pattern, true);

    // Version 5 records lens 0's half mirrored.
    cv::Mat mirrored = frame.clone();
    cv::Mat half = mirrored.colRange(0, cal.width / 2);
    cv::flip(frame.colRange(0, cal.width / 2), half, 1);
    DualFisheyeCalibration cal5 = cal;
    cal5.version = 5;
    TemplateBlenderImpl v5;
    v5.init(cal5.ToOffsetString());
    const Stitch flipped = stitchWith(v5, mirrored, pattern);

    std::cout << "kind " << lensType << ": away from the seam " << scaled.away << " dB, seam band " << scaled.seam
              << " dB; unscaled table " << unscaled.away << " / " << unscaled.seam << " dB; version 5 "
              << flipped.away << " / " << flipped.seam << " dB\n";
    EXPECT_GE(scaled.away, 45.0) << "kind " << lensType;
    EXPECT_LT(unscaled.away, 45.0) << "kind " << lensType;
    EXPECT_NEAR(flipped.away, scaled.away, 0.5) << "kind " << lensType;
  }
}

}  // namespace
}  // namespace tav
