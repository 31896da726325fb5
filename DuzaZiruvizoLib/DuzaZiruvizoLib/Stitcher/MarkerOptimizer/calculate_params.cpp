/*
 * Maps points of a flat perspective view back to pixels of a fisheye image. The first overload
 * folds the lens pose, the extra yaw and the view rotation into one matrix and passes it to the
 * second, which turns each point into a ray, rotates it and projects it through the lens
 * polynomial. Neither keeps state, and the output holds one pixel per input point in the same
 * order.
 */
#include "Stitcher/MarkerOptimizer/calculate_params.h"

#include <cmath>

#include "DuzaZiruvizoLib/lens.h"

namespace tav {

std::vector<cv::Point_<float>> CalculateParams::rectPoints2EyePoints(std::vector<cv::Point_<float>>& points,
                                                                     _LenParam& lens, _Euler& euler, float* rotation,
                                                                     int viewWidth, int viewHeight, float viewAngle,
                                                                     float lensYaw) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Dewarp::rotPitch(euler.pitch + 90.0f, m);
  Dewarp::rotYaw(euler.yaw, m);
  Dewarp::rotRoll(euler.roll, m);
  Dewarp::rotYaw(lensYaw, m);
  Dewarp::mul(m, rotation);
  const cv::Mat rot(3, 3, CV_32F, m);
  return rectPoints2EyePoints(points, viewWidth, viewHeight, viewAngle, lens.cx, lens.cy, lens.radius, rot, lens.fov,
                              lens.lensType);
}

std::vector<cv::Point_<float>> CalculateParams::rectPoints2EyePoints(std::vector<cv::Point_<float>>& points,
                                                                     int viewWidth, int viewHeight, float viewAngle,
                                                                     float cx, float cy, float r,
                                                                     const cv::Mat& rotation, float fov,
                                                                     int lensType) {
  std::vector<cv::Point_<float>> out;
  out.reserve(points.size());
  const cv::Mat_<float> m = rotation;
  // The edge of the view lies at viewAngle / 90 on the image plane: a view 1000 wide at 90 degrees
  // has s = 1000, so x = 1000 gives a = 1 and x = 500 gives a = 0.
  const float s = static_cast<float>(viewWidth * 90) / viewAngle;
  const float rh = static_cast<float>(Lens::fov2Radius(fov * 0.5, lensType));
  for (const cv::Point_<float>& p : points) {
    const float a = static_cast<float>((2.0 * p.x - viewWidth) / s);
    const float b = static_cast<float>((viewHeight - 2.0 * p.y) / s);
    // The view axis is -x, so the ray before rotation is (-1, a, b); its length is at least 1,
    // which keeps the division by n sound for a true rotation.
    const float ex = -m(0, 0) + m(0, 1) * a + m(0, 2) * b;
    const float ey = -m(1, 0) + m(1, 1) * a + m(1, 2) * b;
    const float ez = -m(2, 0) + m(2, 1) * a + m(2, 2) * b;
    const float n = std::sqrt(ex * ex + ey * ey + ez * ez);
    const float phi = std::atan2(ey / n, ex / n);
    const float theta = std::acos(ez / n) * 180.0f / 3.1415927f;
    const double rTheta = Lens::fov2Radius(theta, lensType);
    // Scaled by the polynomial radius at half the field of view, so a ray at theta = fov / 2 lands
    // exactly r pixels from the centre.
    const float rho = static_cast<float>(rTheta * r / static_cast<double>(rh));
    out.emplace_back(std::cos(phi) * rho + cx, std::sin(phi) * rho + cy);
  }
  return out;
}

}  // namespace tav
