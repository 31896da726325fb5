// The calibration residual: a fisheye pixel becomes a unit ray through the
// inverse lens polynomial and the lens's Euler angles, and one matched pair
// yields the difference of its two rays. Templates over double and the
// solver's dual numbers, so the solver gets exact derivatives.
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <type_traits>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/lens_root.h"

namespace tav {
namespace MarkerOptimizerSpace {

template <typename T>
using Complex = lensroot::Complex<T>;
template <typename T>
using Matrix3 = Eigen::Matrix<T, 3, 3>;

template <typename T>
Complex<T> tavro_sqrt(const Complex<T>& z) {
  return lensroot::csqrt(z);
}

template <typename T>
Complex<T> tavro_pow(const Complex<T>& z, T n) {
  return lensroot::cpow(z, n);
}

// Field angle in degrees whose polynomial radius is `radius`, searched in
// [0, 236] for every lens type; 0 when no candidate lies there.
template <typename T>
T radius2Fov_t(T radius, int lensType) {
  std::vector<double> c;
  Lens::getCoeff(c, lensType);
  const T coeff[5] = {T(c[0]) - radius, T(c[1]), T(c[2]), T(c[3]), T(c[4])};
  return lensroot::quarticRoot<T>(coeff, T(0.0), T(236.0), T(0.0));
}

template <typename T>
double scalarValue(const T& x) {
  if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<double>(x);
  } else {
    return x.a;  // dual number
  }
}

// Degrees to radians after taking off whole turns of the integral part; the
// subtracted multiple of 360 is a constant, so derivatives pass unchanged.
template <typename T>
T reduceAngle(const T& degrees) {
  const double v = scalarValue(degrees);
  long long turns = 0;
  if (std::isfinite(v) && std::fabs(v) < 9.0e18) turns = static_cast<long long>(std::trunc(v)) / 360;
  return (degrees - T(static_cast<double>(turns) * 360.0)) * T(3.14159265358979323846 / 180.0);
}

// M <- M * R for the elementary rotations.
template <typename T>
void rotPitch_t(const T& degrees, Matrix3<T>& m) {
  using std::cos;
  using std::sin;
  const T a = reduceAngle(degrees), c = cos(a), s = sin(a), z(0.0), o(1.0);
  Matrix3<T> r;
  r << c, z, s, z, o, z, T(-s), z, c;
  m = (m * r).eval();
}

template <typename T>
void rotYaw_t(const T& degrees, Matrix3<T>& m) {
  using std::cos;
  using std::sin;
  const T a = reduceAngle(degrees), c = cos(a), s = sin(a), z(0.0), o(1.0);
  Matrix3<T> r;
  r << c, T(-s), z, s, c, z, z, z, o;
  m = (m * r).eval();
}

template <typename T>
void rotRoll_t(const T& degrees, Matrix3<T>& m) {
  using std::cos;
  using std::sin;
  const T a = reduceAngle(degrees), c = cos(a), s = sin(a), z(0.0), o(1.0);
  Matrix3<T> r;
  r << o, z, z, z, c, T(-s), z, s, c;
  m = (m * r).eval();
}

// Lens frame to sphere frame for Euler angles (e1, e2, e3) and extra yaw.
template <typename T>
Matrix3<T> lensRotation_t(const T* euler, double extraYaw) {
  Matrix3<T> m = Matrix3<T>::Identity();
  rotPitch_t(T(euler[1] + T(90.0)), m);
  rotYaw_t(euler[2], m);
  rotRoll_t(euler[0], m);
  rotYaw_t(T(extraYaw), m);
  return m.transpose();
}

// Sphere-frame unit ray of a fisheye pixel.
template <typename T>
void eyePoint2Point3d_t(T* out, const T& x, const T& y, const T& cx, const T& cy, const T& r,
                        const Matrix3<T>& rotation, double fov, int lensType) {
  using std::atan2;
  using std::cos;
  using std::sin;
  using std::sqrt;
  const double rh = Lens::fov2Radius(fov * 0.5, lensType);
  const T dx = x - cx, dy = y - cy;
  const T rho = sqrt(dy * dy + dx * dx);
  const T q = T(rh) * rho / r;
  const T theta = radius2Fov_t(q, lensType) * T(3.14159265358979323846 / 180.0);
  const T phi = atan2(dy, dx);
  Eigen::Matrix<T, 3, 1> v(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
  const Eigen::Matrix<T, 3, 1> w = rotation * v;
  out[0] = w(0);
  out[1] = w(1);
  out[2] = w(2);
}

// One matched pair; blocks: Euler lens 0, Euler lens 1, centre lens 0,
// centre lens 1, radius lens 0, radius lens 1; residual ray 0 - ray 1.
struct DuzaZiruvizoCostFunction {
  DuzaZiruvizoCostFunction(float px0, float py0, float px1, float py1, int type, double fieldOfView)
      : x0(px0), y0(py0), x1(px1), y1(py1), lensType(type), fov(fieldOfView) {}

  template <typename T>
  bool operator()(const T* euler0, const T* euler1, const T* centre0, const T* centre1, const T* radius0,
                  const T* radius1, T* residual) const {
    const Matrix3<T> m0 = lensRotation_t(euler0, yawOffset0);
    const Matrix3<T> m1 = lensRotation_t(euler1, yawOffset1);
    T a[3], b[3];
    eyePoint2Point3d_t(a, T(static_cast<double>(x0)), T(static_cast<double>(y0)), centre0[0], centre0[1], radius0[0],
                       m0, fov, lensType);
    eyePoint2Point3d_t(b, T(static_cast<double>(x1)), T(static_cast<double>(y1)), centre1[0], centre1[1], radius1[0],
                       m1, fov, lensType);
    for (int k = 0; k < 3; ++k) residual[k] = a[k] - b[k];
    return true;
  }

  float x0, y0, x1, y1;
  int lensType;
  double fov;
  double yawOffset0 = 180.0;
  double yawOffset1 = 0.0;
};

}  // namespace MarkerOptimizerSpace
}  // namespace tav
