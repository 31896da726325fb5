/*
 * Sets up a model's scene for a context and draws it, fitting the content's aspect ratio into the
 * viewport on the way. Init must come before RenderScene, which needs the context to change the
 * viewport and the objects that OnInit adds.
 */
#include "QELRender/RenderModel/RenderModel.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "QELRender/Filters/FilterObject.h"

namespace qelrender {

RenderModel::RenderModel(const RenderModelType& type)
    : scene_("Scene", glm::vec3(0, 1, 0)), type_(type) {}

RenderModel::~RenderModel() = default;

Lumen::Gfx& RenderModel::gfx() {
  LUMEN_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

void RenderModel::Init(Lumen::AppContext* ctx) {
  if (inited_ && ctx == appContext_) return;
  inited_ = true;
  appContext_ = ctx;
  scene_.Init(ctx);
  OnInit();
}

void RenderModel::RenderScene(const glm::vec4& viewport) {
  int mode = type_.GetContentMode();
  if (mode == 0) mode = GetDefaultContentMode();
  const float ratio = PreferredContentAspectRatio();
  glm::vec4 fitted = viewport;
  if (mode == 1 && ratio != 0.0f) {
    const float x = viewport.x, y = viewport.y, w = viewport.z, h = viewport.w;
    // At 1920 x 1080 a ratio of 1 gives a width of 1080, starting at x + 420; a ratio of 2 would
    // need 2160, so the height drops to 960, starting at y + 60.
    const float fittedWidth = ratio * h;
    if (w > fittedWidth) {
      fitted.x = static_cast<float>(x + (static_cast<double>(w) - fittedWidth) * 0.5);
      fitted.z = fittedWidth;
    } else {
      const float fittedHeight = w / ratio;
      fitted.y = static_cast<float>(y + (static_cast<double>(h) - fittedHeight) * 0.5);
      fitted.w = fittedHeight;
    }
  }
  if (fitted != viewport) {
    gfx().ApplyViewPort(static_cast<int>(fitted.x), static_cast<int>(fitted.y),
                        static_cast<int>(fitted.z), static_cast<int>(fitted.w), false);
  }
  // The hook gets the full viewport, not the fitted one.
  OnBeforeRender(viewport);
  Lumen::Camera* camera = GetCamera();
  scene_.OnBeforeRender(camera);
  scene_.OnRender(camera);
  scene_.OnAfterRender(camera);
  OnAfterRender();
}

}  // namespace qelrender
