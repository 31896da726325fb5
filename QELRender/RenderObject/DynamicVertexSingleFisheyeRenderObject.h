#pragma once
// One fisheye lens on the sphere with per-row stabilisation: each vertex
// carries the correction C(M) = H^-1 M H (H the half turn about +Y) at the
// time its image row was read. With the feature disabled (or no sequence
// stabiliser) the vertices hold the identity: the uncorrected lens.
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

// The stabiliser's matrix in the single-lens objects' frame.
glm::mat4 LensCorrection(const glm::mat4& m);

class DynamicVertexSingleFisheyeRenderObject : public TextureRenderObject,
                                               public BaseStabilizerObjectFeature {
 public:
  struct DynamicVertex {
    float x, y, z;
    float u, v;
    glm::mat4 rotation;
  };
  static_assert(sizeof(DynamicVertex) == 84, "the vertex layout's 21 floats");

  DynamicVertexSingleFisheyeRenderObject(float radius, unsigned widthSegments,
                                         unsigned heightSegments, const FisheyeImageModel& image,
                                         const glm::mat4& rotation, std::string name);

  int OnRender(Lumen::Camera* camera) override;
  // -1 when the driver refuses the program; such an object draws nothing.
  int InitRenderResource() override;
  int ReqiuredTextureCount() const override { return 1; }
  using TextureRenderObject::UpdateFrame;
  bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) override;

  // Builds the vertex list and, with an app context, the mesh.
  void SetupDynamicSingleFisheyeSphere();
  // Recomputes every vertex's rotation; uploads when the mesh exists.
  void UpdateDynamicSingleFisheyeSphere(SequenceStabilizer* stabilizer, double frameTime);
  const std::vector<DynamicVertex>& Vertices() const { return vertices_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  void Upload();

  float radius_;
  uint32_t columns_, rows_;
  FisheyeImageModel image_;
  glm::mat4 rotation_;
  glm::mat4 vsParams_{1.0f};
  glm::vec4 fsParams_{0.0f};
  Lumen::DrawState drawState_;
  std::vector<DynamicVertex> vertices_;
  double frameTime_ = 0;
  bool frameUpdated_ = false;
  bool identityWritten_ = false;
  bool drawable_ = false;
};

}  // namespace qelrender
