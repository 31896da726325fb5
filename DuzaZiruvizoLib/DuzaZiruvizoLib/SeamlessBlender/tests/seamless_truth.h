// The truth panorama of the raw road: the rig's frame seen through each lens
// as the generator renders it, for stitches whose lens 1 is calibrated off or
// whose scene is near.
#pragma once

#include <opencv2/core.hpp>

#include <Eigen/Geometry>

#include <cmath>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "testsupport/dual_fisheye.h"

namespace tav::test {

const cv::Size kRawPanorama(1920, 960);  // rows the smaller side, as the exporter makes it

// The truth of a stitch seen through lens k: the pattern where the ray of the
// panorama direction meets the scene. With a lens calibrated wrongly, lens k
// shows the direction its true pose gives to the pixel the offset points at;
// with a baseline, the ray starts b/2 along that lens's axis.
struct RoadScene {
  const char* name;
  zelvo::test::NearScene scene;
  double yawOff, pitchOff;  // of lens 1 in the offset string, against the frame
};

inline cv::Mat truthPanorama(const RoadScene& s, const cv::Mat& leftAlpha, const zelvo::test::SpherePattern& pattern) {
  const zelvo::test::DualFisheyeCalibration cal = SeamRig();
  zelvo::test::DualFisheyeCalibration off = cal;
  off.lens[1].yaw += s.yawOff;
  off.lens[1].pitch += s.pitchOff;
  Eigen::Matrix3d turn[2], axisOf[2];
  for (int k = 0; k < 2; ++k) {
    const Eigen::Matrix3d trueO = zelvo::test::LensRotation(cal.lens[k], k);
    turn[k] = trueO.transpose() * zelvo::test::LensRotation(off.lens[k], k);
    axisOf[k] = trueO.transpose();
  }
  cv::Mat truth(kRawPanorama, CV_8UC3, cv::Scalar::all(0));
  const double kx = static_cast<double>(leftAlpha.cols) / truth.cols, ky = (leftAlpha.rows - 1.0) / (truth.rows - 1);
  cv::parallel_for_(cv::Range(0, truth.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < truth.cols; ++x) {
        const int k = leftAlpha.at<float>(static_cast<int>(y * ky), static_cast<int>(x * kx)) >= 0.5f ? 0 : 1;
        Eigen::Vector3d d = turn[k] * GeneratorDirection(PanoramaDirection(y, x, truth.rows, truth.cols));
        if (s.scene.baseline > 0) {
          const Eigen::Vector3d c = axisOf[k] * Eigen::Vector3d(0, 0, s.scene.baseline / 2);
          const double cd = c.dot(d), t = -cd + std::sqrt(cd * cd - c.squaredNorm() + s.scene.radius * s.scene.radius);
          d = (c + t * d).normalized();
        }
        truth.at<cv::Vec3b>(y, x) = Quantised(pattern(d));
      }
    }
  });
  return truth;
}

}  // namespace tav::test
