#pragma once
// A sticker (or the logo): an image placed at a direction of the 360-degree
// picture with an angular size and a turn about its own axis. On the sphere
// it is a patch of the sphere turned to its direction; on the flat panorama
// a grid over the whole picture whose program finds, per pixel, whether the
// pixel's direction falls on the sticker.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Engine/Render/RenderObject.h"
#include "Gfx/GfxSetup.h"
#include "QELRender/RenderModel/RenderModel.h"
#include "Resource/ResourceLabel.h"

namespace Lumen {
class Gfx;
}

namespace qelrender {

class ImageAsset;

class StickerMesh {
 public:
  virtual ~StickerMesh() = default;
  virtual Lumen::Id CreateShader(Lumen::Gfx& gfx) = 0;
  virtual Lumen::Id CreateMesh(Lumen::Gfx& gfx, float radius, float horizontalAngle,
                               float verticalAngle) = 0;
  virtual void SetupPipeline(Lumen::PipelineSetup& setup) = 0;
  virtual void ApplyUniforms(Lumen::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& sticker) = 0;
  virtual void SetStabilizerMatrix(const glm::mat4& matrix) = 0;

  static const Lumen::VertexLayout kVertexLayout;
};

class SphereStickerMesh : public StickerMesh {
 public:
  Lumen::Id CreateShader(Lumen::Gfx& gfx) override;
  Lumen::Id CreateMesh(Lumen::Gfx& gfx, float radius, float horizontalAngle,
                       float verticalAngle) override;
  void SetupPipeline(Lumen::PipelineSetup& setup) override;
  void ApplyUniforms(Lumen::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& sticker) override;
  // The sphere patch takes the stabiliser through its object transform.
  void SetStabilizerMatrix(const glm::mat4&) override {}

 private:
  struct {
    glm::mat4 mvp{1.0f};
    glm::mat4 uv{1.0f};
  } vsParams_;
};

class PlaneStickerMesh : public StickerMesh {
 public:
  Lumen::Id CreateShader(Lumen::Gfx& gfx) override;
  Lumen::Id CreateMesh(Lumen::Gfx& gfx, float radius, float horizontalAngle,
                       float verticalAngle) override;
  void SetupPipeline(Lumen::PipelineSetup&) override {}
  void ApplyUniforms(Lumen::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& sticker) override;
  void SetStabilizerMatrix(const glm::mat4& matrix) override { stabilizer_ = matrix; }

 private:
  struct {
    glm::mat4 mvp{1.0f};
    glm::mat4 direction{1.0f};
  } vsParams_;
  glm::vec4 fsParams_{0.0f};
  glm::mat4 stabilizer_{1.0f};
};

class StickerRenderObject : public Lumen::RenderObject {
 public:
  StickerRenderObject(float radius, const StickerFeature::StickerSetup& setup, bool sphere,
                      const std::string& name);
  ~StickerRenderObject() override;

  // -1 when the program cannot be made; the object then draws nothing.
  int InitRenderResource() override;
  int OnRender(Lumen::Camera* camera) override;

  // An image that does not decode leaves the sticker without a texture.
  void SetAsset(const std::shared_ptr<ImageAsset>& image);
  void SetStickerPosition(const glm::vec3& position) { position_ = position; }
  void SetStickerRotation(float rotation) { rotation_ = rotation; }
  // The sphere patch turns with the object; the flat sticker undoes it per pixel.
  void ApplyStabilizerMatrix(const glm::mat4& matrix);

  // R x RotY(rotation): turns the patch built straight down to its place.
  glm::mat4 StickerMatrix() const;
  bool HasTexture() const { return drawState_.FSTexture[0].IsValid(); }

 private:
  Lumen::DrawState drawState_;
  float radius_;
  float size_;
  glm::vec3 position_;
  std::shared_ptr<ImageAsset> image_;
  float rotation_;
  bool shortestArc_;
  int id_;
  bool sphere_;
  std::unique_ptr<StickerMesh> mesh_;
  Lumen::ResourceLabel textureLabel_;
  bool drawable_ = false;
};

}  // namespace qelrender
