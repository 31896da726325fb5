#include "QELRender/RenderObject/TextureRenderObject.h"

#include "Core/Assertion.h"
#include "QELRender/Media/TextureFrame.h"

namespace qelrender {

bool TextureRenderObject::UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                                      double time) {
  if (frames.size() != 1) return false;
  return UpdateFrame(frames.front(), time);
}

bool BindLensFrames(Lumen::DrawState& state, ImageLayout layout,
                    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame) {
  if (layout == ImageLayout::RESPECTIVE_2_IMAGES) {
    LUMEN_ASSERT(frame.size() == 2);
    state.FSTexture[0] = frame[0]->GetLumenTexture();
    state.FSTexture[1] = frame[1]->GetLumenTexture();
    return true;
  }
  LUMEN_ASSERT(frame.size() == 1);
  return false;
}

}  // namespace qelrender
