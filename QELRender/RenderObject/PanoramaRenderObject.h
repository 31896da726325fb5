#pragma once
// An equirectangular picture (already stitched, or another pass's output) on
// the inside of a sphere.
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class PanoramaRenderObject : public TextureRenderObject {
 public:
  PanoramaRenderObject(float radius, int columns, int rows, EquirectangularType type,
                       ImageLayout layout, const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  using TextureRenderObject::UpdateFrame;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  static const Lumen::VertexLayout kVertexLayout;

 private:
  float radius_;
  int columns_, rows_;
  EquirectangularType type_;
  ImageLayout imageLayout_;
  // Model-view-projection and the texture-coordinate matrix.
  glm::mat4 vsParams_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  bool drawable_ = false;
  Lumen::DrawState drawState_;
};

}  // namespace qelrender
