/*
 * Ties the graphics resources of a scene node to its lifetime. Init runs the subclass's
 * InitRenderResource inside a pushed resource label, and the destructor destroys whatever that
 * label collected. Nodes are initialised either by Init passing down through the groups or, when
 * added later, by OnObjectAdded borrowing the context of an initialised ancestor. Groups forward
 * the render calls to their render-object children.
 */
#include "Engine/Render/RenderObject.h"

#include <cstdlib>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/Gfx.h"

namespace Lumen {

RenderObject::RenderObject(const std::string& name, const glm::vec3& upAxis)
    : Object3D(name, upAxis) {}

RenderObject::~RenderObject() {
  if (inited_ && resourceLabel_.IsValid()) {
    LUMEN_ASSERT(this->appContext_);
    Gfx* gfx = appContext_->gfx();
    // Resources can only be released through a live graphics module; if it went first, the
    // destructor just logs.
    if (gfx != nullptr && gfx->IsValid()) {
      gfx->DestroyResources(resourceLabel_);
      resourceLabel_ = ResourceLabel();
      inited_ = false;
      destructed_ = true;
    } else {
      Log::Warn("RenderObject destruct after gfx discarded! (RenderObject: %p, name: %s)\n",
                static_cast<void*>(this), Name().c_str());
    }
  }
}

// Ends the process rather than reporting an error, so callers have no result to check.
void RenderObject::checkAlive(const char* message) const {
  if (destructed_) {
    Log::Error("%s", message);
    std::abort();
  }
}

bool RenderObject::IsCamera() {
  checkAlive(
      "FATAL ERROR: RenderObject IsCamera: after destructing. Maybe object destruct without "
      "removing from object group?\n");
  return false;
}

bool RenderObject::IsRenderObject() {
  checkAlive(
      "FATAL ERROR: RenderObject IsRenderObject: after destructing. Maybe object destruct without "
      "removing from object group?\n");
  return true;
}

void RenderObject::OnObjectAdded() {
  checkAlive(
      "FATAL ERROR: RenderObject OnObjectAdded: after destructing. Maybe object destruct without "
      "removing from object group?\n");
  LUMEN_ASSERT(Parent() != nullptr);
  RenderObject* initedAncestor = nullptr;
  // Plain nodes on the way up are passed over, not treated as the end. In an initialised scene
  // holding a plain node that holds this object, the scene is found. IsRenderObject must come
  // before the cast, because a parent may be a bare Object3D.
  for (Object3D* node = this; node->Parent() != nullptr; node = node->Parent()) {
    Object3D* parent = node->Parent();
    if (parent->IsRenderObject() && static_cast<RenderObject*>(parent)->inited_) {
      initedAncestor = static_cast<RenderObject*>(parent);
      break;
    }
  }
  if (initedAncestor != nullptr) {
    Log::Info("RenderObject(%s) OnObjectAdded: Init\n", Name().c_str());
    // Init is virtual, so a group added here initialises its children too.
    Init(initedAncestor->appContext_);
  }
}

int RenderObject::Init(AppContext* ctx) {
  checkAlive(
      "FATAL ERROR: RenderObject Init: after destructing. Maybe object destruct without removing "
      "from object group?\n");
  // The stored result is returned even if it was a failure: a first result of -1 comes back on
  // each later call with this context, without another attempt.
  if (inited_ && ctx == appContext_) {
    return initResult_;
  }
  // Flag and context are set before InitRenderResource, so a child added in there already finds
  // this node initialised.
  inited_ = true;
  appContext_ = ctx;
  LUMEN_ASSERT(this->appContext_);
  Gfx* gfx = appContext_->gfx();
  LUMEN_ASSERT_MSG(gfx != nullptr, "the app context has no graphics module");
  gfx->PushResourceLabel();
  initResult_ = InitRenderResource();
  // Popped on failure too, which keeps push and pop paired and leaves partly created resources
  // under the label for the destructor.
  resourceLabel_ = gfx->PopResourceLabel();
  return initResult_;
}

void RenderObject::OnBeforeRender(Camera*) {
  checkAlive(
      "FATAL ERROR: RenderObject OnBeforeRenderPass: after destructing. Maybe object destruct "
      "without removing from object group?\n");
  // Only warns; the render call that follows is not prevented.
  if (!inited_) {
    Log::Warn(
        "RenderObject not init, can't render RenderObject: %p, name: %s). You must call Init() "
        "after Render Object constructed\n",
        static_cast<void*>(this), Name().c_str());
  }
}

void RenderObject::OnAfterRender(Camera*) {
  checkAlive(
      "FATAL ERROR: RenderObject OnAfterRenderPass: after destructing. Maybe object destruct "
      "without removing from object group?\n");
}

RenderObjectGroup::RenderObjectGroup(const std::string& name, const glm::vec3& upAxis)
    : RenderObject(name, upAxis) {}

int RenderObjectGroup::Init(AppContext* ctx) {
  int result = RenderObject::Init(ctx);
  // The group's own failure stops here, before any child is touched.
  if (result != 0) {
    return result;
  }
  // A failing child does not stop its siblings, and the last non-zero result wins: 0, 3, 0, 5
  // returns 5. Repeated calls walk the children again, where those already initialised return
  // their stored result.
  for (auto& child : Children()) {
    if (!child->IsRenderObject()) continue;
    const int childResult = static_cast<RenderObject*>(child.get())->Init(ctx);
    if (childResult != 0) result = childResult;
  }
  return result;
}

void RenderObjectGroup::OnBeforeRender(Camera* camera) {
  for (auto& child : Children()) {
    if (child->IsRenderObject()) static_cast<RenderObject*>(child.get())->OnBeforeRender(camera);
  }
}

void RenderObjectGroup::OnAfterRender(Camera* camera) {
  for (auto& child : Children()) {
    if (child->IsRenderObject()) static_cast<RenderObject*>(child.get())->OnAfterRender(camera);
  }
}

// Draws in child order and goes on after a failure, reporting the last non-zero result as Init
// does.
int RenderObjectGroup::OnRender(Camera* camera) {
  int result = 0;
  for (auto& child : Children()) {
    if (!child->IsRenderObject()) continue;
    const int childResult = static_cast<RenderObject*>(child.get())->OnRender(camera);
    if (childResult != 0) result = childResult;
  }
  return result;
}

Scene::Scene(const std::string& name, const glm::vec3& upAxis) : RenderObjectGroup(name, upAxis) {}

Scene::~Scene() = default;

}  // namespace Lumen
