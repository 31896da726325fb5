/*
 * Carries one picture with its metadata and graphics resources, and groups the pictures of one
 * moment. A RenderFrame destroys the resources under its label when it dies. A group starts with
 * the source's frames; UpdateToLumenFrames swaps in converted ones, and GetRgbFrames then lists
 * their RGB views.
 */
#include "QELRender/Renderer/RenderFrame.h"

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "editor2/utils/media_sample.h"

namespace qelrender {

RenderFrame::RenderFrame(std::shared_ptr<tav::MediaSampleMeta> meta,
                         std::shared_ptr<TextureFrame> texture, Lumen::AppContext* ctx,
                         Lumen::ResourceLabel label)
    : meta_(std::move(meta)), texture_(std::move(texture)), appContext_(ctx), label_(label) {}

RenderFrame::~RenderFrame() {
  if (label_.IsValid() && appContext_ != nullptr) {
    appContext_->gfx()->DestroyResources(label_);
  }
}

double RenderFrame::GetTimestampMs() const {
  return meta_ ? static_cast<double>(meta_->srcTimeMs) : 0.0;
}

double RenderFrameGroup::GetTimestampMs() const {
  // The first frame speaks for the whole group; an empty group or a null first frame gives 0.
  if (frames_.empty() || !frames_.front()) return 0.0;
  return frames_.front()->GetTimestampMs();
}

void RenderFrameGroup::UpdateToLumenFrames(std::vector<std::shared_ptr<RenderFrame>> frames) {
  frames_ = std::move(frames);
  converted_ = true;
}

std::vector<std::shared_ptr<RgbTextureFrame>> RenderFrameGroup::GetRgbFrames() const {
  std::vector<std::shared_ptr<RgbTextureFrame>> rgb;
  rgb.reserve(frames_.size());
  for (const auto& frame : frames_) {
    const std::shared_ptr<TextureFrame>& texture = frame ? frame->GetTexture() : nullptr;
    RgbTextureFrame* asRgb = texture ? texture->ToRgbTextureFrame() : nullptr;
    if (asRgb != nullptr) {
      // An aliasing shared_ptr: it points to the RGB view but shares ownership of the texture
      // frame, so the view stays valid as long as the entry is held.
      rgb.emplace_back(texture, asRgb);
    } else {
      rgb.push_back(RgbTextureFrame::InvalidRgbFrame());
    }
  }
  return rgb;
}

}  // namespace qelrender
