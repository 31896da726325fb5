#pragma once
// The dual-fisheye preview sphere with per-row stabilisation: every vertex
// carries its own rotation, the stabiliser's correction at the time the
// sensor read the image row the vertex samples (rolling shutter). Texture
// coordinates stay fixed (texel centres, as the static sphere's); the
// vertices are recomputed and uploaded at every render once a frame arrived.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"
#include "QELRender/RenderObject/TextureRenderObject.h"

namespace Lumen {
class Gfx;
}

namespace qelrender {

class FisheyeModel;
class SequenceStabilizer;

// Row time of a point on image row v (0 top, 1 bottom) for a frame whose
// gyro time g is the middle of a readout of `sweep` ms: base = g - sweep / 2.
inline double RowTime(double base, float v, float sweep) {
  return base + static_cast<double>(v * sweep);
}

// The shorter-arc interpolation of the seam band: qb negated when the dot
// product is negative; plain componentwise mixing (not renormalised) above
// 0.9999999.
glm::quat SeamSlerp(const glm::quat& qa, glm::quat qb, float t);

class DynamicVertexDoubleFisheyeRenderObject : public TextureRenderObject,
                                               public BaseStabilizerObjectFeature {
 public:
  struct DynamicVertex {
    float x, y, z;
    float u0, v0;
    float u1, v1;
    glm::mat4 rotation;
  };
  static_assert(sizeof(DynamicVertex) == 92, "the vertex layout's 23 floats");

  struct ShaderParams {
    glm::mat4 mergedVs{1.0f};
    glm::vec4 mergedFs{0.0f};
    glm::mat4 twoImageVs{1.0f};
    glm::vec4 twoImageFs{0.0f};
    ImageLayout layout;
    void Apply(Lumen::Gfx& gfx) const;
  };

  DynamicVertexDoubleFisheyeRenderObject(float radius, unsigned widthSegments,
                                         unsigned heightSegments,
                                         const std::shared_ptr<FisheyeModel>& model,
                                         std::string name);
  ~DynamicVertexDoubleFisheyeRenderObject() override;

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

  // Builds the vertex list and, with an app context, the mesh.
  void SetupDynamicDoubleFisheyeSphere();
  // Recomputes every vertex's rotation; uploads when the mesh exists.
  void UpdateDynamicDoubleFisheyeSphere(SequenceStabilizer* stabilizer, double frameTime);
  const std::vector<DynamicVertex>& Vertices() const { return vertices_; }

  static const Lumen::VertexLayout kVertexLayout;

 private:
  float radius_;
  uint32_t columns_, rows_;
  std::shared_ptr<FisheyeModel> model_;
  ImageLayout imageLayout_ = ImageLayout::HORIZONTAL_MERGED;
  glm::mat4 facing_{1.0f};
  std::unique_ptr<ShaderParams> params_;
  Lumen::DrawState drawState_;
  std::vector<DynamicVertex> vertices_;
  double frameTime_ = 0;
  bool frameUpdated_ = false;
  // Set while the vertices hold the identity written for a disabled feature.
  bool identityWritten_ = false;
  bool drawable_ = false;
};

}  // namespace qelrender
