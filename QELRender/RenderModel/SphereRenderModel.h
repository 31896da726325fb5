#pragma once
// The 360-degree picture seen from inside a sphere: one sphere object, a
// perspective camera at the centre turned by the interactive camera
// controller, and the logo and stickers as patches on the sphere.
#include <memory>

#include "Engine/Base/Camera.h"
#include "QELRender/RenderModel/FeaturedRenderModel.h"

namespace qelrender {

class ICameraController;
class ICameraControllerFactory;

class SphereRenderModel : public FeaturedRenderModel {
 public:
  // Without a factory, the process-wide camera controller factory.
  explicit SphereRenderModel(const RenderModelType& type,
                             ICameraControllerFactory* factory = nullptr);
  ~SphereRenderModel() override;

  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  bool UpdateFrame(const RgbFrames& frames, double timestampMs) override;
  Lumen::Camera* GetCamera() override { return &camera_; }
  void EnableInteraction(Lumen::InteractionDispatcher& dispatcher) override;
  void DisableInteraction(Lumen::InteractionDispatcher& dispatcher) override;
  void UpdateInteractionArea(Lumen::InteractionDispatcher& dispatcher, const glm::vec4& area,
                             int zOrder) override;
  int GetDefaultContentMode() const override { return 2; }
  // The aspect of the controller's projection.
  float PreferredContentAspectRatio() const override;

  // The nearest sticker within its own angular radius of the view point.
  bool HitTest(const glm::vec2& viewPoint, StickerSetup& hit) override;

  // Callers lock it around their own groups of changes.
  std::shared_ptr<ICameraController>& GetCameraController() { return controller_; }

 protected:
  void OnInit() override;
  void OnBeforeRender(const glm::vec4& viewport) override;
  std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type) override;
  void ApplyLogoTransform(StickerRenderObject& logo) override;
  RenderModelType::Type DynamicStitchingType() const override {
    return RenderModelType::SPHERE_STITCHING;
  }
  void RebuildObject(const RenderModelType& type) override;

 private:
  float radius_ = 1.0f;
  Lumen::PerspectiveCamera camera_;
  std::shared_ptr<ICameraController> controller_;
};

}  // namespace qelrender
