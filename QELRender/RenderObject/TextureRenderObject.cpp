/*
 * Gives the objects that draw decoded frames their common pieces: programs, pipeline states and
 * frame intake. A program made here goes into a flat or sphere pipeline, and each new frame then
 * only replaces textures in the draw state and the stored time. Frame pointers are dereferenced
 * without a null test, so callers must pass real frames.
 */
#include "QELRender/RenderObject/TextureRenderObject.h"

#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Stabilization/Stabilizer.h"

namespace qelrender {

const glm::mat4& HalfTurnAboutY() {
  // Given by columns: X and Z change sign while Y stays. It is built on the first call and lives
  // until the program ends, so the reference may be kept.
  static const glm::mat4 m(glm::vec4(-1, 0, 8.742278e-8f, 0), glm::vec4(0, 1, 0, 0),
                           glm::vec4(-8.742278e-8f, 0, -1, 0), glm::vec4(0, 0, 0, 1));
  return m;
}

Lumen::Id CreateOwnProgram(Lumen::Gfx& gfx, Lumen::ShaderSetup setup) {
  setup.Locator = Lumen::Locator::NonShared();
  const Lumen::Id id = gfx.CreateResource(setup);
  // A refused program comes back as the invalid id, so callers need only test IsValid.
  return ProgramUsable(gfx, id) ? id : Lumen::Id::InvalidId();
}

Lumen::PipelineSetup FlatPipeline(const Lumen::VertexLayout& layout, const Lumen::Id& shader) {
  Lumen::PipelineSetup ps = Lumen::PipelineSetup::FromLayoutAndShader(layout, shader);
  ps.RasterizerState.SampleCount = 4;
  ps.BlendState.DepthFormat = Lumen::PixelFormat::DEPTH;
  return ps;
}

Lumen::PipelineSetup SpherePipeline(const Lumen::VertexLayout& layout, const Lumen::Id& shader,
                                    Lumen::Face::Code cull) {
  Lumen::PipelineSetup ps = FlatPipeline(layout, shader);
  // Starts from the flat state and overrides it; with less-or-equal, a later surface at the same
  // depth replaces the earlier one.
  ps.DepthStencilState.DepthCmpFunc = Lumen::CompareFunc::LessEqual;
  ps.DepthStencilState.DepthWriteEnabled = true;
  // The framework's front faces are clockwise.
  ps.RasterizerState.CullFaceEnabled = true;
  ps.RasterizerState.CullFace = cull;
  ps.BlendState.BlendEnabled = false;
  return ps;
}

bool TextureRenderObject::UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                                      double time) {
  if (frames.size() != 1) return false;
  return UpdateFrame(frames.front(), time);
}

SequenceStabilizer* SequenceStabilizerOf(const StabilizerObjectFeature& feature) {
  const std::shared_ptr<Stabilizer> stabilizer = feature.GetStabilizer();
  // The local shared pointer ends on return, so the raw pointer is good only while the feature or
  // another owner keeps the stabiliser.
  return stabilizer == nullptr ? nullptr : stabilizer->ToSequenceStabilizer();
}

bool TakeFrame(Lumen::DrawState& state, const std::shared_ptr<RgbTextureFrame>& frame, double time,
               double* frameTime) {
  *frameTime = time;
  state.FSTexture[0] = frame->GetLumenTexture();
  return true;
}

bool TakeLensFrames(Lumen::DrawState& state, ImageLayout layout,
                    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time,
                    double* frameTime) {
  if (layout != ImageLayout::RESPECTIVE_2_IMAGES) {
    // The count is checked before indexing; slot 1 is left untouched on this path.
    LUMEN_ASSERT(frame.size() == 1);
    return TakeFrame(state, frame[0], time, frameTime);
  }
  LUMEN_ASSERT(frame.size() == 2);
  state.FSTexture[0] = frame[0]->GetLumenTexture();
  state.FSTexture[1] = frame[1]->GetLumenTexture();
  *frameTime = time;
  return true;
}

}  // namespace qelrender
