#pragma once
// The flat models, drawn with an orthographic camera onto a plane that fills
// the viewport: one frame shown as it is, and the flat equirectangular
// output of fisheye frames (stitched, one lens dewarped, or shown flat).
#include <memory>
#include <optional>

#include "Engine/Base/Camera.h"
#include "QELRender/RenderModel/FeaturedRenderModel.h"

namespace qelrender {

class PlaneRenderObject;

class PlaneRenderModel : public RenderModel {
 public:
  explicit PlaneRenderModel(RenderModelType type);
  ~PlaneRenderModel() override;

  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  unsigned ReqiuredTextureCount() const override { return 1; }
  // The first frame goes to the plane.
  bool UpdateFrame(const RgbFrames& frames, double timestampMs) override;
  Lumen::Camera* GetCamera() override { return &camera_; }
  // The first stored frame's, turned for portrait rotations; 0 before any.
  float PreferredContentAspectRatio() const override;

 protected:
  void OnInit() override;

 private:
  std::shared_ptr<TextureRenderObject> renderObject_;
  Lumen::OrthographicCamera camera_;
  std::optional<RgbFrames> storedFrames_;
};

class PlaneStitchingRenderModel : public FeaturedRenderModel {
 public:
  explicit PlaneStitchingRenderModel(const RenderModelType& type);
  ~PlaneStitchingRenderModel() override;

  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  bool UpdateFrame(const RgbFrames& frames, double timestampMs) override;
  Lumen::Camera* GetCamera() override { return &camera_; }
  // 1 for the half-width output, else 2.
  float PreferredContentAspectRatio() const override;
  // The flat picture has no sticker picking.
  bool HitTest(const glm::vec2&, StickerSetup&) override { return false; }

 protected:
  void OnInit() override;
  std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type) override;
  void ApplyLogoTransform(StickerRenderObject& logo) override;
  RenderModelType::Type DynamicStitchingType() const override {
    return RenderModelType::PLANE_STITCHING;
  }
  void RebuildObject(const RenderModelType& type) override;

 private:
  Lumen::OrthographicCamera camera_;
};

}  // namespace qelrender
