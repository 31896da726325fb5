#pragma once
// Drawable scene nodes: each owns the graphics resources it creates under a
// resource label of its own, and destroys them with the label.
#include <string>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Object3D.h"
#include "Resource/ResourceLabel.h"

namespace Lumen {

class AppContext;

class RenderObject : public Object3D {
 public:
  RenderObject(const std::string& name, const glm::vec3& upAxis);
  ~RenderObject() override;

  // Initialises the object when it joins a tree that is already initialised.
  void OnObjectAdded() override;
  bool IsCamera() override;
  bool IsRenderObject() override;

  // Once per context: creates the resources under a fresh label.
  virtual int Init(AppContext* ctx);
  virtual void OnBeforeRender(Camera* camera);
  virtual void OnAfterRender(Camera* camera);
  // 0 on success.
  virtual int OnRender(Camera* camera) = 0;
  virtual int InitRenderResource() = 0;

  AppContext* GetAppContext() const { return appContext_; }
  bool IsInited() const { return inited_; }
  ResourceLabel GetResourceLabel() const { return resourceLabel_; }

 protected:
  AppContext* appContext_ = nullptr;
  bool inited_ = false;
  int initResult_ = 0;
  ResourceLabel resourceLabel_;
  bool destructed_ = false;

 private:
  void checkAlive(const char* message) const;
};

// Forwards initialisation and the render calls to its render-object children
// in order; other children are skipped.
class RenderObjectGroup : public RenderObject {
 public:
  RenderObjectGroup(const std::string& name, const glm::vec3& upAxis);

  int Init(AppContext* ctx) override;
  void OnBeforeRender(Camera* camera) override;
  void OnAfterRender(Camera* camera) override;
  int OnRender(Camera* camera) override;
  int InitRenderResource() override { return 0; }
};

// Root of a model's tree.
class Scene : public RenderObjectGroup {
 public:
  Scene(const std::string& name, const glm::vec3& upAxis);
  ~Scene() override;
};

}  // namespace Lumen
