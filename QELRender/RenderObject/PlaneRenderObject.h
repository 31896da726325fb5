#pragma once
// A flat picture on a quad over -1..1, turned by the frame's rotation and
// mirrored when the frame is upside down; blends by the picture's alpha.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class PlaneRenderObject : public TextureRenderObject {
 public:
  PlaneRenderObject(float width, float height, ImageLayout layout, const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  using TextureRenderObject::UpdateFrame;
  // Keeps the frame's rotation and upside-down flag.
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  // The quad's turn: clockwise by `rotationDeg` (any sign, taken modulo
  // 360), after a vertical mirror when upside down.
  static glm::mat4 PictureTransform(float rotationDeg, bool upsideDown);

  static const Lumen::VertexLayout kVertexLayout;

 private:
  // Model-view-projection and the texture-coordinate matrix.
  glm::mat4 vsParams_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  Lumen::DrawState drawState_;
  bool upsideDown_ = false;
  float rotation_ = 0;
  float width_, height_;
  ImageLayout imageLayout_;
  bool drawable_ = false;
};

}  // namespace qelrender
