/*
 * Turns a camera pose into a matrix, limits camera values and builds the four view presets. Each
 * preset pairs a starting field of view and pose with a CameraConstraint, so the starting values
 * and their limits sit in one call and must agree. OfType picks the preset for a type value.
 */
#include "QELRender/Base/SphereViewMode.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "llog/llog.h"

namespace qelrender {

// Each glm call multiplies on the right, so a camera-space point is translated first, then rolled,
// pitched and yawed. With yaw 0, pitch -pi/2 and distance 1 the camera origin lands at (0, 1, 0).
glm::mat4 CameraTransformState::ToMat() const {
  glm::mat4 m = glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0, 1, 0));
  m = glm::rotate(m, pitch, glm::vec3(1, 0, 0));
  m = glm::rotate(m, roll, glm::vec3(0, 0, 1));
  return glm::translate(m, glm::vec3(0, 0, distance));
}

namespace {
float Clamp(float value, float lo, float hi) {
  // Only NaN differs from itself; std::max and std::min would otherwise pass it through.
  if (!(value == value)) return lo;
  return std::min(std::max(value, lo), hi);
}

const float kHalfPi = 1.5707964f;
const float kFov50 = 0.87266463f;
const float kFov140 = 2.4434609f;
const float kFov150 = 2.6179938f;
const float kFov75 = 1.3089969f;

CameraConstraint Constraint(float fovMax, float distanceMin, float distanceMax) {
  CameraConstraint c;
  c.pitchMin = -kHalfPi;
  c.pitchMax = kHalfPi;
  c.fovMin = kFov50;
  c.fovMax = fovMax;
  c.distanceMin = distanceMin;
  c.distanceMax = distanceMax;
  return c;
}
}  // namespace

float CameraConstraint::ClampPitch(float value) const { return Clamp(value, pitchMin, pitchMax); }
float CameraConstraint::ClampFov(float value) const { return Clamp(value, fovMin, fovMax); }
float CameraConstraint::ClampDistance(float value) const {
  return Clamp(value, distanceMin, distanceMax);
}

SphereViewMode SphereViewMode::Fisheye(bool anim) {
  return SphereViewMode(kFov75, {0, 0, 0, 0.6f}, Constraint(kFov140, 0.01f, 1.8f), anim,
                        Type::Fisheye);
}

SphereViewMode SphereViewMode::Perspective(bool anim) {
  // Both distance limits are 0, so ClampDistance returns 0 whatever it is given.
  return SphereViewMode(kHalfPi, {0, 0, 0, 0}, Constraint(kFov140, 0, 0), anim,
                        Type::Perspective);
}

SphereViewMode SphereViewMode::Asteroid(bool anim) {
  return SphereViewMode(2.3911011f, {0, -kHalfPi, 0, 1.0f}, Constraint(kFov150, 0.01f, 1.8f),
                        anim, Type::Asteroid);
}

SphereViewMode SphereViewMode::MagicBall(bool anim) {
  return SphereViewMode(kFov75, {0, 0, 0, 1.8f}, Constraint(kFov140, 0.01f, 1.8f), anim,
                        Type::MagicBall);
}

SphereViewMode SphereViewMode::OfType(Type type, bool anim) {
  switch (type) {
    case Type::Fisheye: return Fisheye(anim);
    case Type::Perspective: return Perspective(anim);
    case Type::Asteroid: return Asteroid(anim);
    case Type::MagicBall: return MagicBall(anim);
  }
  LLOG_CHECK(false) << "Unknown mode: " << static_cast<int32_t>(type);
  return Fisheye(anim);
}

}  // namespace qelrender
