#pragma once
// One fisheye lens dewarped into a flat equirectangular picture spanning
// `span` radians of longitude centred on -Z: a grid whose vertex stage maps
// each point into the lens with the lens polynomial, half a texel added as
// on the sphere meshes; black beyond half the field of view off -Z after the
// stabiliser's turn. The plane rotation M turns the picture as H M H^-1.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class SingleFisheyeStitchObject : public TextureRenderObject, public BaseStabilizerObjectFeature {
 public:
  // The vertex stage's parameter record, handed to the program as is.
  struct VertexParams {
    glm::mat4 lens{1.0f};       // RotateMatrix * lens axis * rotation
    glm::vec4 poly{0.0f};       // k0..k3
    glm::vec4 polyFov{0.0f};    // k4, field of view, 0, frame width
    glm::vec4 heightCircle{0.0f};
    glm::vec4 span{0.0f};       // -span, span / 2 + pi / 2, 0, 1
    glm::mat4 stabilizer{1.0f};
    glm::mat4 identity{1.0f};
    glm::mat4 mvp{1.0f};
  };
  static_assert(sizeof(VertexParams) == 20 * 16, "20 vec4");

  SingleFisheyeStitchObject(float span, uint32_t columns, uint32_t rows,
                            const FisheyeImageModel& lens, const glm::mat4& rotation,
                            const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override { return 1; }
  using TextureRenderObject::UpdateFrame;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  const VertexParams& Params() const { return params_->vs; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  struct Record {
    VertexParams vs;
    glm::vec4 fs{0.0f};  // half the field of view in radians
  };
  double frameTime_ = 0;
  glm::mat4 rotation_;
  std::unique_ptr<Record> params_;
  Lumen::DrawState drawState_;
  float span_;
  uint32_t columns_, rows_;
  FisheyeImageModel lens_;
  bool drawable_ = false;
};

}  // namespace qelrender
