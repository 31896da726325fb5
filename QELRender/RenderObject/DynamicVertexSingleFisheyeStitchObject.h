#pragma once
// One fisheye lens dewarped flat with per-row stabilisation: fixed output
// positions, lens coordinates recomputed once per new frame with the inverse
// correction found in two passes. With the feature disabled (or no sequence
// stabiliser) the build-time coordinates, the uncorrected lens, are drawn.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

class SequenceStabilizer;

class DynamicVertexSingleFisheyeStitchObject : public TextureRenderObject,
                                               public BaseStabilizerObjectFeature {
 public:
  struct DynamicVertex {
    glm::vec4 position;
    float u, v;
    glm::vec4 direction;
  };
  static_assert(sizeof(DynamicVertex) == 40, "the vertex layout's 10 floats");

  DynamicVertexSingleFisheyeStitchObject(float span, unsigned widthSegments,
                                         unsigned heightSegments, const FisheyeImageModel& image,
                                         const glm::mat4& rotation, const std::string& name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override { return 1; }
  using TextureRenderObject::UpdateFrame;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  // Builds the vertex list and, with an app context, the mesh.
  void SetupDynamicSingleFisheyePlane();
  // Recomputes every vertex's direction and lens coordinates; uploads when
  // the mesh exists.
  void UpdateDynamicSingleFisheyePlane(SequenceStabilizer* stabilizer, double frameTime);
  const std::vector<DynamicVertex>& Vertices() const { return vertices_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  void Upload();

  float span_;
  uint32_t columns_, rows_;
  FisheyeImageModel image_;
  std::unique_ptr<glm::vec4> fsParams_;
  Lumen::DrawState drawState_;
  std::vector<DynamicVertex> vertices_;
  // The build-time vertices: what a disabled feature draws.
  std::vector<DynamicVertex> built_;
  glm::mat4 lens_{1.0f};
  glm::mat4 rotation_;
  std::vector<glm::vec4> directions_;
  double frameTime_ = 0;
  bool frameUpdated_ = false;
  bool corrected_ = false;
  bool drawable_ = false;
};

}  // namespace qelrender
