// Synthetic dual-fisheye frames with a known calibration.
//
// The camera model is written out here on its own, so that tests comparing it
// with the lens library catch a wrong sign or axis there:
// - world directions are unit vectors; lens i's frame is q = O_i d with
//   O_i = Ry(pitch + 90) Rz(yaw) Rx(roll) Rz(180 i) (angles in degrees, the
//   optical axis is +z of the lens frame);
// - a ray at incidence angle t (degrees from +z) and azimuth phi = atan2(qy, qx)
//   lands at rho(t) * R / rho(fov / 2) pixels from the circle centre, in the
//   direction (cos phi, sin phi) of image x (right) and y (down);
// - pixel (x, y) has its centre at the integer coordinates.
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <string>

namespace zelvo::test {

// rho(t) = c0 + c1 t + ... + c4 t^4, t in degrees.
struct FisheyeLensModel {
  double fovDeg = 0;
  std::array<double, 5> coeffs{};
  double Rho(double t) const;
};

struct FisheyeLensPose {
  double radius = 0, cx = 0, cy = 0;  // pixels
  double yaw = 0, pitch = 0, roll = 0;  // degrees
};

// Calibration of a side-by-side two-lens frame, as the two-lens offset
// string carries it.
struct DualFisheyeCalibration {
  int width = 0, height = 0;
  int lensType = 0, version = 0;
  FisheyeLensPose lens[2];

  // Reads the 16-token two-lens form; false for anything else.
  static bool FromOffsetString(const std::string& text, DualFisheyeCalibration* out);
  std::string ToOffsetString() const;
  // The same lenses laid out as a camera's raw holds them: lens 1 below
  // lens 0, in a picture half as wide and twice as high.
  DualFisheyeCalibration Stacked() const;
};

// Whether the camera stores lens `index`'s picture mirrored left-right in
// its half of the frame, as the YENDA (offset version 5) does with lens 0.
// The offset's circle centre is that of the unmirrored picture.
bool RecordsMirrored(const DualFisheyeCalibration& cal, int index);
// Turns a side-by-side frame as the lenses see it into the frame the camera
// stores: the half of each lens it records mirrored is flipped left-right.
void StoreAsRecorded(const DualFisheyeCalibration& cal, cv::Mat& frame);

// World-to-lens rotation O_i of lens `index`.
Eigen::Matrix3d LensRotation(const FisheyeLensPose& pose, int index);

// Forward projection of a world direction into lens `index`; false when the
// ray lies outside the lens's field of view. `incidenceDeg` may be null.
bool ProjectToFisheye(const Eigen::Vector3d& dir, const DualFisheyeCalibration& cal,
                      const FisheyeLensModel& model, int index, Eigen::Vector2d* pixel,
                      double* incidenceDeg = nullptr);

// World direction seen at a fisheye pixel of lens `index` (the inverse of the
// forward projection, solved numerically); false outside the image circle.
bool FisheyePixelToDirection(const Eigen::Vector2d& pixel, const DualFisheyeCalibration& cal,
                             const FisheyeLensModel& model, int index, Eigen::Vector3d* dir);

// Equirectangular convention of the tests: column x spans longitude -180..180
// from left to right, row y latitude 90..-90 from top to bottom, pixel centres
// at integers: lon = (x + 0.5) / w * 360 - 180, lat = 90 - (y + 0.5) / h * 180;
// d = (cos lat cos lon, cos lat sin lon, sin lat).
Eigen::Vector3d EquirectDirection(double x, double y, int width, int height);

using SpherePattern = std::function<cv::Vec3f(const Eigen::Vector3d& dir)>;

// Smooth colours (low-frequency sines of the direction), well suited to PSNR.
cv::Vec3f SmoothPattern(const Eigen::Vector3d& dir);
// Textured colours: per channel 128 + 60 sin(k a.d) + 40 sin(1.1 k b.d + phase)
// with fixed unit vectors a, b. Its period is 360 / k degrees along a: k = 40
// (9 degrees, about 35 fisheye pixels at 2880 x 1440) is fine enough that a
// one-pixel shift of a remap table shows in the PSNR; double k for a frame
// twice as large.
SpherePattern SinePattern(double k);
// Flat colours per region: one colour per octant of the sphere (sign of x, y
// and z) plus dark grid lines every 30 degrees of longitude and latitude.
cv::Vec3f RegionPattern(const Eigen::Vector3d& dir);
// Samples a BGR 8-bit equirectangular image (bilinear, longitude wrapped).
SpherePattern EquirectPattern(const cv::Mat& equirect);

// Samples a BGR 8-bit panorama picture as a 360 player shows it from inside
// the sphere: the world to the viewer's right lies to the right in the
// picture, so that writing in it reads left to right on the sphere. That is
// the mirror image of the tests' convention: EquirectPattern of the picture
// flipped left-right.
SpherePattern InsideViewPattern(const cv::Mat& picture);

// Renders the pattern as an equirectangular 8-bit BGR image.
cv::Mat RenderEquirect(const SpherePattern& pattern, int width, int height);

// Renders the frame a camera with this calibration would record: lens 0 in
// the half of the frame that holds its circle centre, lens 1 in the other.
// Pixels outside a circle are black. `supersample` n averages n x n rays per
// pixel.
cv::Mat RenderDualFisheye(const DualFisheyeCalibration& cal, const FisheyeLensModel& model,
                          const SpherePattern& pattern, int supersample = 1);

// A scene on a sphere of `radius` around the camera, seen by lenses whose
// centres sit `baseline` apart: lens i's rays start b/2 along its own optical
// axis, so near points show parallax across the seam. The units are the
// caller's (only b / radius matters); the radius must exceed b / 2.
struct NearScene {
  double baseline = 0;
  double radius = 1;
};
// As above, for that scene; a baseline of 0 renders the same frame bit for bit.
cv::Mat RenderDualFisheye(const DualFisheyeCalibration& cal, const FisheyeLensModel& model,
                          const SpherePattern& pattern, const NearScene& scene, int supersample = 1);

// PSNR of an equirectangular 8-bit picture against `reference` (same size
// and type) turned about the vertical axis by whole columns, wrapping, at
// the turn that fits best; `shift` receives that turn (reference column c
// lands on column c + shift) when given.
double BestTurnPsnr(const cv::Mat& picture, const cv::Mat& reference, int* shift = nullptr);

// PSNR in dB of two 8-bit images of the same type over the non-zero `mask`
// bytes (all pixels when empty); infinity when identical.
double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat());

}  // namespace zelvo::test
