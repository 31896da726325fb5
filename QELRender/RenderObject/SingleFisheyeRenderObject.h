#pragma once
// One fisheye lens on the inside of a sphere (the dewarp view); texture
// coordinates per vertex from the geometry builder (texel centres), black
// beyond half the lens's field of view off -Z of the unturned mesh. The
// stabiliser's sphere rotation M turns the picture as H M H^-1, H the half
// turn about +Y.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class SingleFisheyeRenderObject : public TextureRenderObject, public BaseStabilizerObjectFeature {
 public:
  SingleFisheyeRenderObject(float radius, uint32_t columns, uint32_t rows,
                            const FisheyeImageModel& lens, const glm::mat4& rotation,
                            const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override { return 1; }
  using TextureRenderObject::UpdateFrame;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  static const Lumen::VertexLayout kVertexLayout;

 private:
  // Model-view-projection and the texture-coordinate matrix.
  glm::mat4 vsParams_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  glm::vec4 fsParams_{0.0f};  // half the field of view in radians
  double frameTime_ = 0;
  glm::mat4 rotation_;
  Lumen::DrawState drawState_;
  float radius_;
  uint32_t columns_, rows_;
  FisheyeImageModel lens_;
  bool drawable_ = false;
};

}  // namespace qelrender
