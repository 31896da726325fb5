/*
 * Derives the view matrix from a node's world matrix and supplies the projections. The perspective
 * setters only store a value and raise a flag; the next GetProjectionMatrix call rebuilds the
 * cached matrix.
 */
#include "Engine/Base/Camera.h"

#include <cmath>

namespace Lumen {

Camera::Camera(const std::string& name, const glm::vec3& upAxis) : Object3D(name, upAxis) {}

glm::mat4 Camera::GetInverseWorldMatrix() { return glm::inverse(GetWorldMatrix()); }

PerspectiveCamera::PerspectiveCamera(float fov, float aspect, const std::string& name,
                                     const glm::vec3& upAxis)
    : Camera(name, upAxis), fov_(fov), aspect_(aspect) {}

void PerspectiveCamera::SetFov(float fov) {
  fov_ = fov;
  projectionDirty_ = true;
}

void PerspectiveCamera::SetAspect(float aspect) {
  aspect_ = aspect;
  projectionDirty_ = true;
}

glm::mat4 PerspectiveCamera::GetProjectionMatrix() {
  if (projectionDirty_) {
    const float n = near_;
    const float f = far_;
    // Half the height of the near plane, shrunk by a larger zoom. With a field of view of pi / 2,
    // near 0.01 and zoom 1 it is 0.01, and an aspect of 2 then gives a width of 0.04.
    const float top = static_cast<float>(static_cast<double>(n) *
                                         std::tan(static_cast<double>(fov_) * 0.5) /
                                         static_cast<double>(zoom_));
    const float height = 2.0f * top;
    const float bottom = top - height;
    const float width = aspect_ * height;
    const float left = -0.5f * width;
    const float right = left + width;

    glm::mat4 m(0.0f);
    m[0][0] = 2.0f * n / (right - left);
    m[1][1] = 2.0f * n / (top - bottom);
    m[2][0] = (right + left) / (right - left);
    m[2][1] = (top + bottom) / (top - bottom);
    // With w set to -z, these depth terms map z = -n to -1 and z = -f to 1.
    m[2][2] = -(f + n) / (f - n);
    m[2][3] = -1.0f;
    m[3][2] = -2.0f * f * n / (f - n);
    projectionMatrix_ = m;
    projectionDirty_ = false;
  }
  return projectionMatrix_;
}

OrthographicCamera::OrthographicCamera()
    : Camera("OrthographicCamera", glm::vec3(0.0f, 1.0f, 0.0f)) {}

glm::mat4 OrthographicCamera::GetProjectionMatrix() {
  projectionDirty_ = false;
  return projectionMatrix_;
}

}  // namespace Lumen
