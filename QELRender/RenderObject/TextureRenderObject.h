#pragma once
// The base of the objects that draw decoded frames, and the stabiliser
// feature the fisheye objects share.
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Engine/Render/RenderObject.h"
#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"

namespace Lumen {
class Gfx;
}

namespace qelrender {

class RgbTextureFrame;
class SequenceStabilizer;
class Stabilizer;

// The half turn about +Y (with the float sine of pi where 0 would be).
const glm::mat4& HalfTurnAboutY();

// The object's own instance of a program (non-shared); invalid when the
// driver refuses it.
Lumen::Id CreateOwnProgram(Lumen::Gfx& gfx, Lumen::ShaderSetup setup);
// The pooled passes' depth format and 4 samples; the sphere objects test
// depth less-or-equal with writes and cull `cull` (Front shows the inside of
// an inward-wound fisheye sphere, Back that of an outward-wound one).
Lumen::PipelineSetup FlatPipeline(const Lumen::VertexLayout& layout, const Lumen::Id& shader);
Lumen::PipelineSetup SpherePipeline(const Lumen::VertexLayout& layout, const Lumen::Id& shader,
                                    Lumen::Face::Code cull);

class TextureRenderObject : public Lumen::RenderObjectGroup {
 public:
  TextureRenderObject(const std::string& name, const glm::vec3& upAxis)
      : Lumen::RenderObjectGroup(name, upAxis) {}

  // How many frames UpdateFrame wants at a time.
  virtual int ReqiuredTextureCount() const { return 1; }
  virtual bool UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double time) = 0;
  // Passes a one-frame set to the single-frame form; false for other sizes.
  virtual bool UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                           double time);
};

// The fisheye objects' frame intake: the frame's texture in fragment slot 0,
// its time kept in *frameTime; true.
bool TakeFrame(Lumen::DrawState& state, const std::shared_ptr<RgbTextureFrame>& frame, double time,
               double* frameTime);
// The double-fisheye objects' frame sets: the two-image layout binds exactly
// two frames to fragment slots 0 and 1 and keeps the time; other layouts
// take exactly one frame as TakeFrame does. A wrong count is a fatal
// programming error. True.
bool TakeLensFrames(Lumen::DrawState& state, ImageLayout layout,
                    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time,
                    double* frameTime);
inline int LensFrameCount(ImageLayout layout) {
  return layout == ImageLayout::RESPECTIVE_2_IMAGES ? 2 : 1;
}

class StabilizerObjectFeature {
 public:
  virtual ~StabilizerObjectFeature() = default;
  virtual void EnableStabilizer(bool enabled) = 0;
  virtual void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) = 0;
  virtual bool IsStabilizerEnabled() const = 0;
  virtual std::shared_ptr<Stabilizer> GetStabilizer() const = 0;
};

// The feature's stabiliser as a sequence stabiliser; null without one.
SequenceStabilizer* SequenceStabilizerOf(const StabilizerObjectFeature& feature);

class BaseStabilizerObjectFeature : public StabilizerObjectFeature {
 public:
  void EnableStabilizer(bool enabled) override { enabled_ = enabled; }
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) override {
    stabilizer_ = stabilizer;
  }
  bool IsStabilizerEnabled() const override { return enabled_; }
  std::shared_ptr<Stabilizer> GetStabilizer() const override { return stabilizer_; }

 private:
  bool enabled_ = false;
  std::shared_ptr<Stabilizer> stabilizer_;
};

}  // namespace qelrender
