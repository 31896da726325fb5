#pragma once
// Scene graph node: children, transform components and lazily computed local
// and world matrices.
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Lumen {

class Object3D {
 public:
  Object3D(const std::string& name, const glm::vec3& upAxis);
  virtual ~Object3D();
  Object3D(const Object3D&) = delete;
  Object3D& operator=(const Object3D&) = delete;

  // Hook called right after the node was added to a parent.
  virtual void OnObjectAdded() {}
  virtual bool IsCamera() { return false; }
  virtual bool IsRenderObject() { return false; }
  virtual std::string ToString();

  void AddChild(const std::shared_ptr<Object3D>& child);
  void RemoveChild(const std::shared_ptr<Object3D>& child);
  std::shared_ptr<Object3D> FindChild(const std::string& name);
  std::vector<std::shared_ptr<Object3D>>& Children() { return children_; }
  Object3D* Parent() const { return parent_; }
  const std::string& Name() const { return name_; }

  void SetScale(float x, float y, float z);
  void SetPosition(const glm::vec3& p);
  const glm::vec3& Scale() const { return scale_; }
  const glm::quat& Quaternion() const { return quaternion_; }
  const glm::vec3& Position() const { return position_; }

  glm::mat4 GetLocalMatrix();
  // Brings the world matrix up to date, pulling the parents' first; true
  // when it was recomputed.
  bool UpdateWorldMatrix();
  glm::mat4 GetWorldMatrix();

  // Applies m after the node's own transform and stores the result as the
  // components (scale, rotation, translation added to the position).
  void ApplyMatrix(const glm::mat4& m);
  // Makes m the node's transform.
  void SetTransformMatrix(const glm::mat4& m);

 protected:
  virtual void PerformCalculateLocalMatrix(glm::mat4* out);
  virtual void PerformCalculateWorldMatrix(glm::mat4* out);

 private:
  std::vector<std::shared_ptr<Object3D>> children_;
  std::string name_;
  glm::vec3 upAxis_;
  Object3D* parent_ = nullptr;
  glm::vec3 scale_{1.0f, 1.0f, 1.0f};
  glm::quat quaternion_{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 position_{0.0f, 0.0f, 0.0f};
  glm::mat4 localMatrix_{1.0f};
  glm::mat4 worldMatrix_{1.0f};
  glm::mat4 parentWorldMatrix_{1.0f};
  bool parentChanged_ = true;
  bool localDirty_ = true;
  bool worldDirty_ = true;
};

}  // namespace Lumen
