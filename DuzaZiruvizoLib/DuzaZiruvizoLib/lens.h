// Lens kinds of the supported cameras and accessories: fisheye polynomial,
// field of view and the nominal lens arrangement of each offset version.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class Lens {
 public:
  // Low 8 bits: the lens kind that indexes every table; higher bits are kept
  // but not interpreted here.
  using LENSTYPE = int32_t;
  // Offset version; selects the nominal arrangement of the lenses.
  using LENSVER = int32_t;

  static constexpr double kDefaultFov = 236.0;

  // Field of view in degrees of the kind of `type` (236 outside kinds 1 to 32).
  static double getFov(int type);

  // Resizes `coeffs` to 5 and writes c0..c4 of the kind of `type`.
  static void getCoeff(std::vector<double>& coeffs, int type);

  // Normalised radius rho(angle) for an incidence angle in degrees.
  static double fov2Radius(double angle, int type);

  // Incidence angle in degrees at which rho reaches `radius`, searched in
  // [0, fov / 2]; -1 when no root lies there.
  static double radius2Fov(float radius, int type);

  // Nominal roll, pitch and yaw per lens of `version`.
  static void getEuler(std::vector<float>& roll, std::vector<float>& pitch, std::vector<float>& yaw,
                       int version);
};

}  // namespace tav
