#include "QELRender/RenderObject/TextureRenderObject.h"

namespace qelrender {

bool TextureRenderObject::UpdateFrame(const std::vector<std::shared_ptr<RgbTextureFrame>>& frames,
                                      double time) {
  if (frames.size() != 1) return false;
  return UpdateFrame(frames.front(), time);
}

}  // namespace qelrender
