// Shared fixtures of the calibration tests: a known two-lens calibration,
// frames rendered from a feature-rich panorama, and the per-lens model the
// calibrators work on.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "Stitcher/stitcher_manager.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/feature_texture.h"
#include "testsupport/testsupport.h"

namespace tav::test {

// Lens 0 at the version's nominal angles, lens 1 a few degrees off them;
// circles a little off the half centres, sizes scaled with the width.
inline zelvo::test::DualFisheyeCalibration CalibTruth(int width, int lensType, int version) {
  std::vector<float> roll, pitch, yaw;
  Lens::getEuler(roll, pitch, yaw, version);
  const double s = width / 2880.0;
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = width;
  cal.height = width / 2;
  cal.lensType = lensType;
  cal.version = version;
  cal.lens[0] = {704.0 * s, 721.5 * s, 718.25 * s, yaw[0], pitch[0], roll[0]};
  cal.lens[1] = {699.0 * s, 2160.75 * s, 721.5 * s, yaw[1] + 2.5, pitch[1] - 1.5, roll[1] + 2.0};
  return cal;
}

// A panorama of blobs, boxes and edges at several scales, so that both
// detectors find features all along the seam.
inline zelvo::test::SpherePattern FeaturePanorama(uint32_t seed, int width = 2880) {
  cv::Mat fine = zelvo::test::BlobTexture(cv::Size(width, width / 2), seed);
  cv::Mat coarse = zelvo::test::BlobTexture(cv::Size(width / 4, width / 8), seed + 1000);
  cv::Mat up;
  cv::resize(coarse, up, fine.size(), 0, 0, cv::INTER_CUBIC);
  cv::Mat mixed;
  cv::addWeighted(fine, 0.6, up, 0.4, 0, mixed);
  return zelvo::test::EquirectPattern(mixed);
}

// A sharp scene with hard edges everywhere inside the discs (blobs, polygons,
// text strokes, lines at several scales), for the circle finder and the
// calibration on frames whose texture reaches the rims.
inline zelvo::test::SpherePattern SharpPanorama(uint32_t seed, int width = 2880) {
  return zelvo::test::EquirectPattern(zelvo::test::SharpSceneTexture(cv::Size(width, width / 2), seed));
}

// A calibration of the sharp-scene frames: nominal circles (radius 712 in
// the middle of each half at 2880 wide) moved 2 to 5 px, lens 1 turned 1 to
// 3 degrees off the version's nominal angles.
struct SharpCase {
  const char* name;
  int lensType, version;
  double circle[2][3];  // radius, centre x and y moves, px at 2880 wide
  double turn[3];       // yaw, pitch and roll of lens 1, degrees
};

inline const std::vector<SharpCase>& SharpCases() {
  static const std::vector<SharpCase> cases = {
      {"Kind4Version4", 4, 4, {{-3, 4, -2}, {2.5, -5, 3}}, {1.5, -2.0, 1.0}},
      {"Kind4Version9", 4, 9, {{2, -3, 4.5}, {-4, 2, -3}}, {-2.5, 1.0, 2.0}},
      {"Kind13Version4", 13, 4, {{4, 2.5, -4}, {-2, -4, 2}}, {2.0, 1.5, -3.0}},
      {"Kind13Version9", 13, 9, {{-2.5, -5, 3}, {3, 4, -2.5}}, {-1.0, -2.5, 1.5}},
      {"Kind15Version4", 15, 4, {{-4.5, 3, 2}, {3.5, -2.5, -4}}, {3.0, -1.0, -1.5}},
      {"Kind15Version9", 15, 9, {{3, -2, -5}, {-3, 5, 2.5}}, {-1.5, 2.5, 1.0}},
  };
  return cases;
}

inline zelvo::test::DualFisheyeCalibration SharpTruth(const SharpCase& c, int width = 2880) {
  std::vector<float> roll, pitch, yaw;
  Lens::getEuler(roll, pitch, yaw, c.version);
  const double s = width / 2880.0;
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = width;
  cal.height = width / 2;
  cal.lensType = c.lensType;
  cal.version = c.version;
  for (int i = 0; i < 2; ++i) {
    cal.lens[i] = {(712 + c.circle[i][0]) * s, (720 + 1440 * i + c.circle[i][1]) * s, (720 + c.circle[i][2]) * s,
                   yaw[i], pitch[i], roll[i]};
  }
  cal.lens[1].yaw += c.turn[0];
  cal.lens[1].pitch += c.turn[1];
  cal.lens[1].roll += c.turn[2];
  return cal;
}

inline cv::Mat RenderSharpFrame(const zelvo::test::DualFisheyeCalibration& cal, uint32_t seed) {
  return zelvo::test::RenderDualFisheye(cal, GeneratorLensModel(cal.lensType), SharpPanorama(seed, cal.width));
}

inline cv::Mat RenderCalibFrame(const zelvo::test::DualFisheyeCalibration& cal, uint32_t seed) {
  return zelvo::test::RenderDualFisheye(cal, GeneratorLensModel(cal.lensType), FeaturePanorama(seed, cal.width));
}

// The calibrators' model: lens 1's centre counted in its own half image,
// each lens image half the frame wide.
inline Offset PerLensOffset(zelvo::test::DualFisheyeCalibration cal) {
  cal.lens[1].cx -= cal.width / 2;
  cal.width /= 2;
  Offset o;
  o.setOffset(cal.ToOffsetString());
  return o;
}

inline std::vector<cv::Mat> SplitFrame(const cv::Mat& frame) {
  const int half = frame.cols / 2;
  return {frame(cv::Rect(0, 0, half, frame.rows)).clone(), frame(cv::Rect(half, 0, half, frame.rows)).clone()};
}

// What a calibration through the manager gave, against the truth.
struct CalibOutcome {
  int result = 0;
  std::string offset;
  double circlePx = 0;      // largest centre or radius error
  double rotationDeg = 0;   // angle between the found and the true O1 O0^T
};

// Circles as the manager takes them, in whole-frame pixels: the truth moved
// by +-5 px on the centres and +-3 px on the radii.
inline void PerturbedCircles(const zelvo::test::DualFisheyeCalibration& cal, std::vector<float>& x,
                             std::vector<float>& y, std::vector<float>& r) {
  x = {static_cast<float>(cal.lens[0].cx + 5), static_cast<float>(cal.lens[1].cx - 5)};
  y = {static_cast<float>(cal.lens[0].cy - 4), static_cast<float>(cal.lens[1].cy + 3)};
  r = {static_cast<float>(cal.lens[0].radius - 3), static_cast<float>(cal.lens[1].radius + 3)};
}

inline double RotationAngleDeg(const Eigen::Matrix3d& a) {
  return Eigen::AngleAxisd(a).angle() * 180 / 3.14159265358979323846;
}

inline CalibOutcome Compare(const zelvo::test::DualFisheyeCalibration& truth, int result, const std::string& offset) {
  CalibOutcome out;
  out.result = result;
  out.offset = offset;
  zelvo::test::DualFisheyeCalibration got;
  if (!zelvo::test::DualFisheyeCalibration::FromOffsetString(offset, &got)) {
    out.circlePx = out.rotationDeg = 1e9;
    return out;
  }
  for (int i = 0; i < 2; ++i) {
    out.circlePx = std::max({out.circlePx, std::abs(got.lens[i].cx - truth.lens[i].cx),
                             std::abs(got.lens[i].cy - truth.lens[i].cy),
                             std::abs(got.lens[i].radius - truth.lens[i].radius)});
  }
  auto relative = [](const zelvo::test::DualFisheyeCalibration& c) -> Eigen::Matrix3d {
    return zelvo::test::LensRotation(c.lens[1], 1) * zelvo::test::LensRotation(c.lens[0], 0).transpose();
  };
  out.rotationDeg = RotationAngleDeg(relative(got) * relative(truth).transpose());
  return out;
}

// initParams with the given circles, one frame, getOffset; the printed
// lines are swallowed.
inline CalibOutcome Calibrate(const zelvo::test::DualFisheyeCalibration& truth, const cv::Mat& frame,
                              std::vector<float> x, std::vector<float> y, std::vector<float> r, int kind,
                              int lensType) {
  StitcherManager m;
  m.setStitcherType(kind);
  m.initParams(x, y, r, frame.cols, frame.rows, lensType, truth.version);
  std::vector<cv::Mat> frames = {frame};
  zelvo::test::FdCapture out(1);
  m.setImage(frames);
  std::string offset;
  const int result = m.getOffset(offset);
  out.Stop();
  return Compare(truth, result, offset);
}

}  // namespace tav::test
