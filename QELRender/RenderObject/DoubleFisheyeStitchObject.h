#pragma once
// The flat equirectangular stitch of a dual-fisheye frame: a grid over the
// output whose vertex stage turns each point into a sphere direction and
// maps it into both lenses with the lens polynomial; the fragment stage
// blends across the seam band. Lens coordinates carry half a texel, as the
// sphere meshes do.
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

class DoubleFishEyeStitchObject : public TextureRenderObject, public BaseStabilizerObjectFeature {
 public:
  // The parameter record of the vertex stage, handed to the programs as is.
  struct VertexParams {
    glm::mat4 lens0{1.0f};
    glm::mat4 lens1{1.0f};
    glm::vec4 poly{0.0f};        // k0..k3 of lens 0
    glm::vec4 polyFovBand{0.0f};  // k4, field of view, band, frame width
    glm::vec4 heightCircle0{0.0f};
    glm::vec4 circle1{0.0f};      // x, y, radius, 1
    glm::mat4 stabilizer{1.0f};
    glm::mat4 facing{1.0f};
    glm::mat4 mvp{1.0f};
  };
  static_assert(sizeof(VertexParams) == 24 * 16, "24 vec4");

  DoubleFishEyeStitchObject(uint32_t columns, uint32_t rows,
                            const std::shared_ptr<FisheyeModel>& model, const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 (with an E line) for a model with fewer than two lenses or a program
  // the driver refuses; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;
  bool UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                   double time) override;

  void SetImageLayout(ImageLayout layout) { imageLayout_ = layout; }
  const VertexParams& Params() const { return vsParams_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  uint32_t columns_, rows_;
  std::shared_ptr<FisheyeModel> model_;
  ImageLayout imageLayout_ = ImageLayout::HORIZONTAL_MERGED;
  VertexParams vsParams_;
  glm::vec4 fsParams_{0.0f};
  double frameTime_ = 0;
  bool drawable_ = false;
  Lumen::DrawState drawState_;
};

}  // namespace qelrender
