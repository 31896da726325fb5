// Synthetic dual-fisheye frames from a known calibration, mapped back to the
// sphere with the library's remap tables and compared with the truth.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "testsupport/dual_fisheye.h"

namespace tav {
namespace {

using zelvo::test::DualFisheyeCalibration;
using zelvo::test::FisheyeLensModel;

// Misaligned on purpose so that a swapped sign or axis shows.
const char* const kOffsets[] = {
    "2_352.000_361.500_358.250_0.800_-1.500_0.600_349.500_1078.750_361.500_-0.400_0.900_179.200_1440_720_772",
    "2_340.000_358.000_362.000_-2.000_1.250_3.000_344.000_1081.000_357.500_1.500_-0.750_177.500_1440_720_792",
};

// Each call multiplies on the right, so the calls read left to right as Ry(pitch + 90) Rz(yaw)
// Rx(roll) Rz(180 x lens). Rotations about different axes do not commute in general, so the order
// of the calls is part of the convention. With all angles zero and lens 0 the result is a quarter
// turn about y, which takes the z axis to the x axis.
cv::Mat lensRotation(const DualFisheyeCalibration& cal, int lens) {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  // A newly made matrix is continuous, so its nine floats can be handed over as one row-major
  // array, the layout the rotation functions index.
  float* m = r.ptr<float>();
  const auto& p = cal.lens[lens];
  Transform::rotPitch(static_cast<float>(p.pitch + 90), m);
  Transform::rotYaw(static_cast<float>(p.yaw), m);
  Transform::rotRoll(static_cast<float>(p.roll), m);
  // Leaves the matrix unchanged for lens 0 and adds half a turn for lens 1.
  Transform::rotYaw(180.0f * lens, m);
  return r;
}

// Result of dewarp(). Where `mask` is 0 the pixel was never sampled and `image` is still black, so
// a comparison has to go through the mask.
struct Dewarped {
  cv::Mat image;
  cv::Mat mask;  // pixels well inside the lens that sees them best
};

// Equirectangular image of the frame: each pixel from the lens whose axis is
// closer, only where that lens sees it at most `maxAngle` off its axis.
Dewarped dewarp(const cv::Mat& frame, const DualFisheyeCalibration& cal, const FisheyeLensModel& model, cv::Size size,
                double maxAngle) {
  cv::Mat rays(size, CV_32FC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const Eigen::Vector3d d = zelvo::test::EquirectDirection(x, y, size.width, size.height);
      rays.at<cv::Vec3f>(y, x) = cv::Vec3f(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z()));
    }
  }
  cv::Mat maps[2];
  // Both lenses get the same rays; only the centre, the radius and the rotation differ between the
  // two tables.
  for (int lens = 0; lens < 2; ++lens) {
    maps[lens] = cv::Mat(size, CV_32FC2);
    cv::Mat rot = lensRotation(cal, lens);
    Dewarp::getMap(maps[lens], rays, static_cast<float>(cal.lens[lens].cx), static_cast<float>(cal.lens[lens].cy),
                   static_cast<float>(cal.lens[lens].radius), cal.lensType, cal.width, cal.height, size.width,
                   size.height, rot);
  }
  cv::Mat map(size, CV_32FC2, cv::Scalar(0, 0));
  Dewarped out{cv::Mat(size, CV_8UC3, cv::Scalar::all(0)), cv::Mat(size, CV_8UC1, cv::Scalar(0))};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const Eigen::Vector3d d = zelvo::test::EquirectDirection(x, y, size.width, size.height);
      double angle[2];
      Eigen::Vector2d unused;
      // The generator's projection serves only for the angle to each axis. Its pixel is dropped,
      // so the sampled position comes from the library's table alone.
      for (int lens = 0; lens < 2; ++lens) zelvo::test::ProjectToFisheye(d, cal, model, lens, &unused, &angle[lens]);
      // A tie goes to lens 0.
      const int lens = angle[0] <= angle[1] ? 0 : 1;
      const cv::Vec2f e = maps[lens].at<cv::Vec2f>(y, x);
      // Table entries are fractions of the whole frame, so they are scaled by width and height
      // here and the remap runs without its norm flag. That flag would scale by size minus one:
      // 0.5 on a 1440 wide frame would become 719.5 instead of 720.
      map.at<cv::Vec2f>(y, x) = cv::Vec2f(e[0] * cal.width, e[1] * cal.height);
      // An entry of (0, 0) is the table's sign for a direction the lens does not see, so it is
      // masked out even within `maxAngle`.
      out.mask.at<uchar>(y, x) = angle[lens] <= maxAngle && e != cv::Vec2f(0, 0) ? 255 : 0;
    }
  }
  // Clamped on both axes, entries in pixels, eight threads.
  Transform::getImageT<cv::Vec3b>(frame, out.image, map, out.mask, 0, 0, 8);
  return out;
}

// The library's table and the generator's own forward projection must put
// every direction at the same fisheye pixel.
TEST(DualFisheyeRoundTripTest, RemapTableAgreesWithTheGeneratorsProjection) {
  for (const char* offset : kOffsets) {
    DualFisheyeCalibration cal;
    ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(offset, &cal));
    // Writing the parsed calibration back must give the same text, so no field was lost or rounded
    // on the way in.
    EXPECT_EQ(cal.ToOffsetString(), offset);
    const FisheyeLensModel model = test::GeneratorLensModel(cal.lensType);
    // The fixed seed gives the same rays on every run, so a reported ray index can be looked up
    // again.
    cv::RNG rng(3);
    cv::Mat rays(1, 400, CV_32FC3);
    for (int j = 0; j < rays.cols; ++j) {
      // Three independent Gaussians, normalised, spread evenly over the whole sphere, so rays
      // behind the lens are tried as well as rays in front.
      cv::Vec3f v(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1));
      rays.at<cv::Vec3f>(0, j) = v / cv::norm(v);
    }
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat map(1, rays.cols, CV_32FC2);
      cv::Mat rot = lensRotation(cal, lens);
      const auto& p = cal.lens[lens];
      Dewarp::getMap(map, rays, static_cast<float>(p.cx), static_cast<float>(p.cy), static_cast<float>(p.radius),
                     cal.lensType, cal.width, cal.height, rays.cols, 1, rot);
      int inside = 0;
      for (int j = 0; j < rays.cols; ++j) {
        const cv::Vec3f r = rays.at<cv::Vec3f>(0, j);
        Eigen::Vector2d px;
        double angle;
        const bool hit = zelvo::test::ProjectToFisheye(Eigen::Vector3d(r[0], r[1], r[2]), cal, model, lens, &px, &angle);
        const cv::Vec2f e = map.at<cv::Vec2f>(0, j);
        if (std::fabs(angle - model.fovDeg / 2) < 1e-3) continue;  // on the edge either answer is right
        // Both sides must agree on misses too: the table holds (0, 0) exactly where the generator
        // reports no hit.
        ASSERT_EQ(hit, e != cv::Vec2f(0, 0)) << offset << " lens " << lens << " ray " << j;
        // Positions are compared only strictly inside the frame; at a width of 1440, x must lie
        // between 0 and 1439.
        if (!hit || px.x() <= 0 || px.y() <= 0 || px.x() >= cal.width - 1 || px.y() >= cal.height - 1) continue;
        EXPECT_NEAR(e[0] * cal.width, px.x(), 0.02) << offset << " lens " << lens << " ray " << j;
        EXPECT_NEAR(e[1] * cal.height, px.y(), 0.02) << offset << " lens " << lens << " ray " << j;
        ++inside;
      }
      // Without this floor the test could pass with nearly all of the 400 rays skipped.
      EXPECT_GT(inside, 100);
    }
  }
}

// Goes from pixel to direction and back to pixel for each lens, with offsets taken from the
// circle's centre so that they suit either lens.
TEST(DualFisheyeRoundTripTest, GeneratorInvertsItsOwnProjection) {
  DualFisheyeCalibration cal;
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(kOffsets[1], &cal));
  const FisheyeLensModel model = test::GeneratorLensModel(cal.lensType);
  for (int lens = 0; lens < 2; ++lens) {
    for (double dx : {-300.0, -120.5, 0.25, 77.0, 250.0}) {
      for (double dy : {-200.0, 0.5, 150.0}) {
        const Eigen::Vector2d p(cal.lens[lens].cx + dx, cal.lens[lens].cy + dy);
        Eigen::Vector3d d;
        // A pixel is accepted exactly when it lies within the circle. The offset (-300, -200), for
        // one, is about 360.6 pixels out and counts only if the radius reaches that far.
        ASSERT_EQ(zelvo::test::FisheyePixelToDirection(p, cal, model, lens, &d), std::hypot(dx, dy) <= cal.lens[lens].radius);
        if (std::hypot(dx, dy) > cal.lens[lens].radius) continue;
        Eigen::Vector2d back;
        ASSERT_TRUE(zelvo::test::ProjectToFisheye(d, cal, model, lens, &back));
        EXPECT_NEAR((back - p).norm(), 0.0, 1e-6);
      }
    }
  }
}

TEST(DualFisheyeRoundTripTest, SmoothPatternSurvivesTheRoundTrip) {
  for (const char* offset : kOffsets) {
    DualFisheyeCalibration cal;
    ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(offset, &cal));
    const FisheyeLensModel model = test::GeneratorLensModel(cal.lensType);
    const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, model, zelvo::test::SmoothPattern);
    const cv::Size size(720, 360);
    // With exactly opposed axes no direction is more than 90 degrees from the nearer one. The 5
    // degrees on top make room for the misalignment in the calibrations.
    const Dewarped got = dewarp(frame, cal, model, size, 95.0);
    const cv::Mat truth = zelvo::test::RenderEquirect(zelvo::test::SmoothPattern, size.width, size.height);
    // Every direction has a lens within 95 degrees of its axis.
    EXPECT_GT(cv::countNonZero(got.mask), size.area() * 99 / 100);
    // Only masked pixels count, since the others are black in `got` and would drag the figure
    // down.
    const double psnr = zelvo::test::Psnr(got.image, truth, got.mask);
    std::cout << "round-trip PSNR " << psnr << " dB (lens kind " << cal.lensType << ")\n";
    // The lens kind is part of the key because a second value recorded under the same key replaces
    // the first.
    RecordProperty("psnr_db_kind_" + std::to_string(cal.lensType), std::to_string(psnr));
    EXPECT_GE(psnr, 35.0) << offset;
  }
}

TEST(DualFisheyeRoundTripTest, RegionsLandWhereTheyBelong) {
  // Flat colours per octant: a mirrored axis or a wrong sign moves whole
  // regions, which a smooth pattern might hide.
  DualFisheyeCalibration cal;
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(kOffsets[0], &cal));
  const FisheyeLensModel model = test::GeneratorLensModel(cal.lensType);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, model, zelvo::test::RegionPattern, 2);
  const cv::Size size(720, 360);
  const Dewarped got = dewarp(frame, cal, model, size, 95.0);
  const cv::Mat truth = zelvo::test::RenderEquirect(zelvo::test::RegionPattern, size.width, size.height);
  cv::Mat diff;
  cv::absdiff(got.image, truth, diff);
  cv::Mat channelMax = cv::Mat::zeros(size, CV_8UC1);
  std::vector<cv::Mat> planes;
  cv::split(diff, planes);
  // Keeps the largest difference of the three channels, so an error in a single channel is enough
  // to mark the pixel.
  for (const cv::Mat& p : planes) channelMax = cv::max(channelMax, p);
  // Only where the truth is flat over 5 x 5 pixels (borders blend anyway), and
  // not within 15 degrees of the poles, where the meridian lines shrink below
  // a fisheye pixel.
  cv::Mat lo, hi, spread;
  const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  // Erosion gives the minimum and dilation the maximum of each channel over the box, so a spread
  // of 0 means the channel is constant there.
  cv::erode(truth, lo, box);
  cv::dilate(truth, hi, box);
  cv::absdiff(lo, hi, spread);
  // Reshaped to one row per pixel and one column per channel. The row minimum below is then 255
  // only if all three channels are flat.
  const cv::Mat flat = (spread.reshape(1, size.area()) == 0);
  cv::Mat flatAll;
  cv::reduce(flat, flatAll, 1, cv::REDUCE_MIN);
  cv::Mat considered = flatAll.reshape(1, size.height) & got.mask;
  // 360 rows cover 180 degrees, so a twelfth, 30 rows, is 15 degrees.
  considered.rowRange(0, size.height / 12).setTo(0);
  considered.rowRange(size.height - size.height / 12, size.height).setTo(0);
  const int wrong = cv::countNonZero((channelMax > 40) & considered);
  // Guards against a pass on too few pixels: more than half of the image must have been compared.
  EXPECT_GT(cv::countNonZero(considered), size.area() / 2);
  EXPECT_LT(wrong, cv::countNonZero(considered) / 1000) << "pixels in the wrong region: " << wrong;
}

}  // namespace
}  // namespace tav
