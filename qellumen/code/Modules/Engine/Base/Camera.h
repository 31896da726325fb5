#pragma once
// Scene nodes that also supply a projection matrix.
#include <string>

#include "Engine/Base/Object3D.h"

namespace Lumen {

class Camera : public Object3D {
 public:
  Camera(const std::string& name, const glm::vec3& upAxis);

  bool IsCamera() override { return true; }
  bool IsRenderObject() override { return false; }
  std::string ToString() override { return Object3D::ToString(); }
  virtual glm::mat4 GetProjectionMatrix() = 0;

  // The view matrix.
  glm::mat4 GetInverseWorldMatrix();
};

class PerspectiveCamera : public Camera {
 public:
  // fov: vertical field of view in radians; aspect: width / height.
  PerspectiveCamera(float fov, float aspect, const std::string& name, const glm::vec3& upAxis);

  void SetFov(float fov);
  void SetAspect(float aspect);
  float Fov() const { return fov_; }
  float Aspect() const { return aspect_; }
  glm::mat4 GetProjectionMatrix() override;

 private:
  float fov_;
  float aspect_;
  float near_ = 0.01f;
  float far_ = 2000.0f;
  float zoom_ = 1.0f;
  glm::mat4 projectionMatrix_{1.0f};
  bool projectionDirty_ = true;
};

// Its projection is the identity: models that use it draw in clip space.
class OrthographicCamera : public Camera {
 public:
  OrthographicCamera();
  glm::mat4 GetProjectionMatrix() override;

 private:
  glm::mat4 projectionMatrix_{1.0f};
  bool projectionDirty_ = true;
};

}  // namespace Lumen
