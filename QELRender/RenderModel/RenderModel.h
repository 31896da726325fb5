#pragma once
// What the renderer draws for one output: a scene of render objects, the
// camera that looks at it and the type it was built for; and the optional
// logo, stabiliser and sticker capabilities that callers find by a dynamic
// cast.
#include <memory>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Engine/Render/RenderObject.h"
#include "QELRender/Base/RenderModelType.h"

namespace Lumen {
class AppContext;
class Camera;
class Gfx;
class InteractionDispatcher;
class Object3D;
}  // namespace Lumen

namespace qelrender {

class CompositeRenderModel;
class FilterObject;
class ImageAsset;
class RgbTextureFrame;
class Stabilizer;

using RgbFrames = std::vector<std::shared_ptr<RgbTextureFrame>>;

class RenderModel : public std::enable_shared_from_this<RenderModel> {
 public:
  virtual ~RenderModel();
  RenderModel(const RenderModel&) = delete;
  RenderModel& operator=(const RenderModel&) = delete;

  virtual void UpdateModel(const RenderModelType& type) = 0;
  virtual bool SupportModel(const RenderModelType& type) = 0;
  virtual unsigned ReqiuredTextureCount() const = 0;
  // Frames of one presentation time (milliseconds).
  virtual bool UpdateFrame(const RgbFrames& frames, double timestampMs) = 0;
  // Draws into the current pass; viewport (x, y, width, height) in pixels.
  virtual void RenderScene(const glm::vec4& viewport);
  virtual Lumen::Camera* GetCamera() = 0;
  virtual CompositeRenderModel* ToCompositeRenderModel() { return nullptr; }
  virtual void EnableInteraction(Lumen::InteractionDispatcher&) {}
  virtual void DisableInteraction(Lumen::InteractionDispatcher&) {}
  virtual void UpdateInteractionArea(Lumen::InteractionDispatcher&, const glm::vec4&, int) {}
  // 0 of the type's content mode resolves to this; 1 keeps the preferred
  // aspect ratio inside the viewport, anything else fills it.
  virtual int GetDefaultContentMode() const { return 1; }
  // 0: no preference.
  virtual float PreferredContentAspectRatio() const { return 0.0f; }

  const RenderModelType& GetRenderModelType() const { return type_; }
  // Again with the same context does nothing; with another, OnInit runs again.
  void Init(Lumen::AppContext* ctx);
  bool IsInited() const { return inited_; }
  Lumen::Object3D* GetScene() { return &scene_; }
  const std::vector<std::shared_ptr<FilterObject>>& GetPostFilters() const { return postFilters_; }

 protected:
  explicit RenderModel(const RenderModelType& type);

  // Creates the render objects and applies the stored state; runs with
  // inited already set.
  virtual void OnInit() = 0;
  virtual void OnBeforeRender(const glm::vec4&) {}
  virtual void OnAfterRender() {}

  Lumen::AppContext* GetAppContext() const { return appContext_; }
  Lumen::Scene& Scene() { return scene_; }
  void SetRenderModelType(const RenderModelType& type) { type_ = type; }
  Lumen::Gfx& gfx();
  // The post-filter list, for models that run filters after their scene.
  std::vector<std::shared_ptr<FilterObject>>& MutablePostFilters() { return postFilters_; }

 private:
  Lumen::AppContext* appContext_ = nullptr;
  Lumen::Scene scene_;
  RenderModelType type_;
  bool inited_ = false;
  std::vector<std::shared_ptr<FilterObject>> postFilters_;
};

struct LogoFeatureState {
  bool enabled = false;
  float size = 0;
  glm::vec3 position{0, -1, 0};
  std::shared_ptr<ImageAsset> image;
};

struct StabilizerFeatureState {
  bool enabled = false;
  std::shared_ptr<Stabilizer> stabilizer;
};

class LogoFeature {
 public:
  virtual void EnableLogoFeature(bool enabled) = 0;
  virtual void SetLogoSize(float size) = 0;
  virtual void SetLogoPosition(const glm::vec3& position) = 0;
  virtual void UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) = 0;
  virtual const LogoFeatureState& GetLogoFeatureState() const = 0;
  virtual ~LogoFeature() = default;
};

class StabilizerFeature {
 public:
  virtual void EnableStabilizerFeature(bool enabled) = 0;
  virtual void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) = 0;
  virtual const StabilizerFeatureState& GetStabilizerFeatureState() const = 0;
  virtual ~StabilizerFeature() = default;
};

struct StickerFeatureState;

class StickerFeature {
 public:
  struct StickerSetup {
    // Angular width and height in radians on the sphere.
    float size = 0;
    // Direction from the sphere centre; (0, -1, 0) is straight down.
    glm::vec3 position{0, -1, 0};
    std::shared_ptr<ImageAsset> image;
    // Turn about the sticker's own axis, radians.
    float rotation = 0;
    // Turned towards its position by the shortest arc from straight down,
    // else by the position's polar and azimuth angles.
    bool shortestArc = true;
    // Given by AddSticker; -1 marks the logo.
    int id = 0;
  };

  // Returns the new sticker's id; the setup's id is ignored.
  virtual int AddSticker(const StickerSetup& setup) = 0;
  // Unknown ids change nothing.
  virtual void UpdateSticker(const StickerSetup& setup) = 0;
  virtual void RemoveSticker(int id) = 0;
  // viewPoint in normalised view coordinates, v growing downwards.
  virtual bool HitTest(const glm::vec2& viewPoint, StickerSetup& hit) = 0;
  virtual const StickerFeatureState& GetStickerFeatureState() const = 0;
  virtual ~StickerFeature() = default;
};

struct StickerFeatureState {
  int nextId = 1;
  std::vector<StickerFeature::StickerSetup> stickers;
};

}  // namespace qelrender
