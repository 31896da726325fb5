#pragma once
// The sphere viewer's camera vocabulary: view presets, the camera transform,
// its limits and projection, the gesture report and the controller
// interface. Angles in radians.
#include <cstdint>
#include <memory>
#include <tuple>

#include <glm/mat4x4.hpp>

namespace Lumen {
class PerspectiveCamera;
}

namespace qelrender {

struct CameraTransformState {
  float yaw = 0, pitch = 0, roll = 0;
  // Offset from the sphere centre along the camera's own view axis.
  float distance = 0;

  // Camera to world: R_y(yaw) R_x(pitch) R_z(roll) T(0, 0, distance).
  glm::mat4 ToMat() const;
};

struct CameraConstraint {
  float pitchMin = 0, pitchMax = 0;
  float fovMin = 0, fovMax = 0;
  float distanceMin = 0, distanceMax = 0;
  // Set by every preset, read by nothing.
  float reservedMin = 1.17549435e-38f, reservedMax = 3.40282347e+38f;

  // Raised to the minimum, then lowered to the maximum; NaN gives the minimum.
  float ClampPitch(float value) const;
  float ClampFov(float value) const;
  float ClampDistance(float value) const;
};

struct CameraProjectionState {
  CameraProjectionState(float fov_, float aspect_, float v2, float v3, float v4)
      : fov(fov_), aspect(aspect_), value2(v2), value3(v3), value4(v4) {}
  float fov;  // vertical, radians
  float aspect;  // width / height
  // Stored only; the camera takes the field of view and the aspect.
  float value2, value3, value4;
};

class SphereViewMode {
 public:
  enum class Type : int32_t { Fisheye = 0, Perspective = 1, Asteroid = 2, MagicBall = 3 };

  static SphereViewMode Fisheye(bool withSwitchingAnimation);
  static SphereViewMode Perspective(bool withSwitchingAnimation);
  static SphereViewMode Asteroid(bool withSwitchingAnimation);
  static SphereViewMode MagicBall(bool withSwitchingAnimation);
  // Fatal for a type outside 0 to 3.
  static SphereViewMode OfType(Type type, bool withSwitchingAnimation);

  float GetFov() const { return fov_; }
  const CameraTransformState& GetTransform() const { return transform_; }
  const CameraConstraint& GetConstraint() const { return constraint_; }
  bool IsWithSwitchingAnimation() const { return withSwitchingAnimation_; }
  Type GetType() const { return type_; }

 private:
  SphereViewMode(float fov, const CameraTransformState& transform,
                 const CameraConstraint& constraint, bool withSwitchingAnimation, Type type)
      : fov_(fov), transform_(transform), constraint_(constraint),
        withSwitchingAnimation_(withSwitchingAnimation), type_(type) {}

  float fov_;
  CameraTransformState transform_;
  CameraConstraint constraint_;
  bool withSwitchingAnimation_;
  Type type_;
};

// One camera gesture reported to the application.
struct TransformEvent {
  int32_t type = 0;  // the framework's input event type
  float yaw = 0, pitch = 0, distance = 0, fov = 0;
  // The end point of a motion that continues by itself (fling, spring-back).
  bool isEndOfContinuingMotion = false;
};

// Callers hold lock() around a group of calls; the setters do not lock.
class ICameraController {
 public:
  virtual ~ICameraController() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void ApplyToCamera(Lumen::PerspectiveCamera* camera) const = 0;
  virtual void SetViewMode(const SphereViewMode& mode) = 0;
  // yaw, pitch, distance, field of view
  virtual void SetTransform(const std::tuple<float, float, float, float>& transform) = 0;
  virtual void SetTransformState(const CameraTransformState& state) = 0;
  virtual void SetConstraint(const CameraConstraint& constraint) = 0;
  virtual void SetProjection(const CameraProjectionState& projection) = 0;
  virtual std::tuple<float, float, float, float> GetTransform() const = 0;
  virtual const CameraTransformState& GetTransformState() const = 0;
  virtual const CameraConstraint& GetConstraint() const = 0;
  virtual const CameraProjectionState& GetProjection() const = 0;
  virtual void SetYaw(float yaw) = 0;
  virtual void SetPitch(float pitch) = 0;
  virtual void SetRoll(float roll) = 0;
  virtual void SetDistance(float distance) = 0;
  virtual void SetAspect(float aspect) = 0;
  virtual void SetFov(float fov) = 0;
};

class ICameraControllerFactory {
 public:
  virtual ~ICameraControllerFactory() = default;
  virtual std::shared_ptr<ICameraController> Create() = 0;
};

}  // namespace qelrender
