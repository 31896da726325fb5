#pragma once
// The flat equirectangular stitch with per-row stabilisation: output
// positions stay fixed, each vertex's lens coordinates are recomputed once
// per new frame with the inverse correction found in two passes (the row a
// point lands on at the frame's middle time picks the row time). Lens
// coordinates at texel centres, as the static stitch's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class FisheyeModel;
class SequenceStabilizer;

class DynamicVertexDoubleFisheyeStitchObject : public TextureRenderObject,
                                               public BaseStabilizerObjectFeature {
 public:
  struct DynamicVertex {
    glm::vec4 position;
    float u0, v0;
    float u1, v1;
    glm::vec4 direction;
    float alpha;
  };
  static_assert(sizeof(DynamicVertex) == 52, "the vertex layout's 13 floats");

  DynamicVertexDoubleFisheyeStitchObject(unsigned widthSegments, unsigned heightSegments,
                                         const std::shared_ptr<FisheyeModel>& model,
                                         const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 (with an E line) for a model with fewer than two lenses or a program
  // the driver refuses; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;
  bool UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                   double time) override;

  void SetImageLayout(ImageLayout layout) { imageLayout_ = layout; }

  // Builds the vertex list and, with an app context, the mesh.
  void SetupDynamicDoubleFisheyePlane();
  // Recomputes every vertex's direction, weight and lens coordinates;
  // uploads when the mesh exists.
  void UpdateDynamicDoubleFisheyePlane(SequenceStabilizer* stabilizer, double frameTime);
  const std::vector<DynamicVertex>& Vertices() const { return vertices_; }
  // How many vertex uploads the object made.
  int Uploads() const { return uploads_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  // Lens coordinates of a direction (merged frame, texel centres).
  glm::vec2 Lens0(const glm::vec4& d) const;
  glm::vec2 Lens1(const glm::vec4& d) const;
  void Upload();

  uint32_t columns_, rows_;
  std::shared_ptr<FisheyeModel> model_;
  ImageLayout imageLayout_ = ImageLayout::HORIZONTAL_MERGED;
  glm::vec4 fsParams_{0.0f};
  Lumen::DrawState drawState_;
  std::vector<DynamicVertex> vertices_;
  glm::mat4 lens0_{1.0f}, lens1_{1.0f};
  glm::mat4 facing_{1.0f};
  std::vector<glm::vec4> directions_;
  double frameTime_ = 0;
  bool frameUpdated_ = false;
  bool drawable_ = false;
  int uploads_ = 0;
};

}  // namespace qelrender
