#pragma once
// The 360-degree preview sphere of a dual-fisheye frame: the sphere mesh
// carries both lenses' texture coordinates (texel centres as the geometry
// builder puts them); the fragment stage blends the lenses across the seam
// band. The picture is turned by the facing matrix F and the stabiliser's
// rotation S, the seam stays fixed to the camera body.
#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class FisheyeModel;

// Identity, or the half turn about +Y when the lens model's camera faces
// backwards by default; identity without a catalogue entry or a model.
glm::mat4 FacingMatrix(const FisheyeModel* model);

class DoubleFisheyeRenderObject : public TextureRenderObject, public BaseStabilizerObjectFeature {
 public:
  DoubleFisheyeRenderObject(float radius, uint32_t columns, uint32_t rows,
                            const std::shared_ptr<FisheyeModel>& model, const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 (with an E line) for a model with fewer than two lenses or a program
  // the driver refuses; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;
  bool UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                   double time) override;

  // Before the object is initialised.
  void SetImageLayout(ImageLayout layout) { imageLayout_ = layout; }
  const glm::mat4& Facing() const { return facing_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  float radius_;
  uint32_t columns_, rows_;
  std::shared_ptr<FisheyeModel> model_;
  ImageLayout imageLayout_ = ImageLayout::HORIZONTAL_MERGED;
  glm::mat4 facing_{1.0f};
  glm::mat4 vsParams_{1.0f};
  glm::vec4 mergedParams_{0.0f};
  glm::vec4 twoImageParams_{0.0f};
  double frameTime_ = 0;
  bool drawable_ = false;
  Lumen::DrawState drawState_;
};

}  // namespace qelrender
