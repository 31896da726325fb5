/*
 * Maintains a tree of nodes in which parents share ownership of children and children point back
 * without owning. Setters and tree changes only raise flags; asking for a matrix does the work.
 * UpdateWorldMatrix climbs to the root, then each node on the way back takes over its parent's
 * matrix if needed and flags its own children when it changed.
 */
#include "Engine/Base/Object3D.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <algorithm>
#include <cstdio>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "Core/Assertion.h"

namespace Lumen {

namespace {

std::string num(float v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(v));
  return buf;
}

std::string vecText(const glm::vec3& v) {
  return "vec3(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")";
}

std::string quatText(const glm::quat& q) {
  return "quat(" + num(q.w) + ", {" + num(q.x) + ", " + num(q.y) + ", " + num(q.z) + "})";
}

// Sums the absolute differences of the nine entries, so equal matrices give 0.
float rotationDistance(const glm::mat3& a, const glm::mat3& b) {
  float d = 0.0f;
  for (int c = 0; c < 3; c++) {
    for (int r = 0; r < 3; r++) d += std::abs(a[c][r] - b[c][r]);
  }
  return d;
}

}  // namespace

Object3D::Object3D(const std::string& name, const glm::vec3& upAxis) : name_(name), upAxis_(upAxis) {}

Object3D::~Object3D() {
  // Children kept alive elsewhere must not point at a parent that is gone.
  for (auto& child : children_) {
    if (child && child->parent_ == this) {
      child->parent_ = nullptr;
      child->parentChanged_ = true;
    }
  }
  children_.clear();
}

std::string Object3D::ToString() {
  return "[" + name_ + " position: " + vecText(position_) + " quaternion: " + quatText(quaternion_) +
         " scale: " + vecText(scale_) + " upAxis: " + vecText(upAxis_) + "]";
}

void Object3D::AddChild(const std::shared_ptr<Object3D>& child) {
  // A node has one parent at most; it must be removed from the old one before it is added here.
  LUMEN_ASSERT(child->parent_ == nullptr);
  child->parent_ = this;
  child->parentChanged_ = true;
  children_.push_back(child);
  // Called last, so the hook already sees the parent and the finished child list.
  child->OnObjectAdded();
}

void Object3D::RemoveChild(const std::shared_ptr<Object3D>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) {
    return;
  }
  LUMEN_ASSERT(child->parent_ == this);
  child->parent_ = nullptr;
  child->parentChanged_ = true;
  // Erasing comes last because child may refer to the very element in children_ that goes away.
  children_.erase(it);
}

std::shared_ptr<Object3D> Object3D::FindChild(const std::string& name) {
  for (const auto& child : children_) {
    if (child->name_ == name) return child;
  }
  return nullptr;
}

void Object3D::SetScale(float x, float y, float z) {
  scale_ = glm::vec3(x, y, z);
  localDirty_ = true;
}

void Object3D::SetPosition(const glm::vec3& p) {
  position_ = p;
  localDirty_ = true;
}

glm::mat4 Object3D::GetLocalMatrix() {
  if (localDirty_) {
    PerformCalculateLocalMatrix(&localMatrix_);
    localDirty_ = false;
    // Clearing localDirty_ here would hide the change from UpdateWorldMatrix, so worldDirty_
    // carries it on.
    worldDirty_ = true;
  }
  return localMatrix_;
}

// Returns whether the world matrix was recomputed, which tells a calling child to copy it again.
bool Object3D::UpdateWorldMatrix() {
  bool recompute = false;
  if (parent_ != nullptr) {
    const bool parentUpdated = parent_->UpdateWorldMatrix();
    if (parentUpdated || parentChanged_) {
      parentWorldMatrix_ = parent_->worldMatrix_;
      parentChanged_ = false;
      recompute = true;
    }
  }
  if (!recompute) {
    // A node that has just lost its parent must recompute once to shed the old parent's transform.
    const bool rootChanged = parent_ == nullptr && parentChanged_;
    if (!localDirty_ && !worldDirty_ && !rootChanged) {
      return false;
    }
    if (parent_ == nullptr) {
      parentChanged_ = false;
    }
  }
  if (localDirty_ || parent_ == nullptr) {
    PerformCalculateLocalMatrix(&localMatrix_);
    localDirty_ = false;
    worldDirty_ = true;
  }
  PerformCalculateWorldMatrix(&worldMatrix_);
  worldDirty_ = false;
  // Only the child that asked sees the return value. If A triggers this update, its sibling B
  // later gets false from the parent but still finds its flag raised.
  for (auto& child : children_) {
    child->parentChanged_ = true;
  }
  return true;
}

glm::mat4 Object3D::GetWorldMatrix() {
  UpdateWorldMatrix();
  return worldMatrix_;
}

// Applied to a point, the product rotates first, then scales, then translates, so an uneven scale
// acts along the parent's axes.
void Object3D::PerformCalculateLocalMatrix(glm::mat4* out) {
  const glm::mat4 t = glm::translate(glm::mat4(1.0f), position_);
  const glm::mat4 s = glm::scale(glm::mat4(1.0f), scale_);
  const glm::mat4 r = glm::mat4_cast(quaternion_);
  *out = t * s * r;
}

void Object3D::PerformCalculateWorldMatrix(glm::mat4* out) {
  *out = parent_ != nullptr ? parentWorldMatrix_ * localMatrix_ : localMatrix_;
}

void Object3D::ApplyMatrix(const glm::mat4& m) {
  PerformCalculateLocalMatrix(&localMatrix_);
  localDirty_ = false;
  worldDirty_ = true;
  const glm::mat4 p = m * localMatrix_;
  glm::vec3 scale, translation, skew;
  glm::quat rotation;
  glm::vec4 perspective;
  // If the matrix cannot be decomposed, position, scale and rotation keep their values.
  if (glm::decompose(p, scale, rotation, translation, skew, perspective)) {
    scale_ = scale;
    // Some glm releases hand back the conjugate rotation; keep whichever
    // quaternion reproduces the matrix's rotation part.
    glm::mat3 rotPart(p);
    for (int c = 0; c < 3; c++) {
      // Dividing each column by its scale leaves the rotation; a zero scale is skipped to avoid
      // dividing by zero.
      if (scale[c] != 0.0f) rotPart[c] /= scale[c];
    }
    rotation = glm::normalize(rotation);
    const glm::quat conjugated = glm::conjugate(rotation);
    if (rotationDistance(glm::mat3_cast(conjugated), rotPart) <
        rotationDistance(glm::mat3_cast(rotation), rotPart)) {
      rotation = conjugated;
    }
    quaternion_ = rotation;
    position_ += translation;
  }
  localDirty_ = true;
}

// Resetting to the identity first makes the product in ApplyMatrix equal m itself, so nothing of
// the earlier transform remains. If m cannot be decomposed, the node stays at the identity.
void Object3D::SetTransformMatrix(const glm::mat4& m) {
  scale_ = glm::vec3(1.0f);
  quaternion_ = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  position_ = glm::vec3(0.0f);
  localDirty_ = true;
  ApplyMatrix(m);
}

}  // namespace Lumen
