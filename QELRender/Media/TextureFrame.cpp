/*
 * Keeps rows of texture frames so that textures can be reused. A row holds one item per sample, in
 * the samples' order; CanReuse tests the row due next against new samples, and ResetPool destroys
 * all the rows and builds new ones, using for each sample the first loader that accepts it.
 */
#include "QELRender/Media/TextureFrame.h"

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace qelrender {

std::shared_ptr<RgbTextureFrame> RgbTextureFrame::InvalidRgbFrame() {
  return std::make_shared<LumenRgbTextureFrame>(Lumen::Id::InvalidId(), 0, 0, true);
}

TextureFramePool::~TextureFramePool() { DestroyRows(); }

void TextureFramePool::DestroyRows() {
  for (auto& row : rows_) {
    for (auto& item : row) {
      // A frame goes back to the loader that created it; an item without a loader has no frame to
      // destroy.
      if (item.loader) item.loader->DestroyTextureFrame(item.frame);
    }
  }
  rows_.clear();
}

bool TextureFramePool::CanReuse(const Samples& samples) const {
  if (rows_.empty()) return false;
  const std::vector<Item>& row = rows_[nextRow_];
  if (row.size() != samples.size()) return false;
  for (size_t i = 0; i < samples.size(); i++) {
    const Item& item = row[i];
    if (item.loader) {
      if (!item.loader->CanLoadFrame(samples[i]) ||
          !item.loader->CanResuseTextureFrame(item.frame, samples[i])) {
        return false;
      }
    } else {
      // Unsupported when the row was made: still fine while nobody takes it.
      for (const auto& loader : loaders_) {
        if (loader->CanLoadFrame(samples[i])) return false;
      }
    }
  }
  return true;
}

void TextureFramePool::ResetPool(const Samples& samples) {
  DestroyRows();
  rows_.resize(rowCount_);
  for (auto& row : rows_) {
    row.reserve(samples.size());
    for (const auto& sample : samples) {
      Item item;
      for (const auto& loader : loaders_) {
        if (loader->CanLoadFrame(sample)) {
          item.frame = loader->CreateTextureFrame(sample);
          item.loader = loader;
          break;
        }
      }
      if (!item.loader) {
        const AVFrame* frame = sample ? sample->GetFrame().get() : nullptr;
        LLOGE << "Unsupported format " << (frame != nullptr ? frame->format : AV_PIX_FMT_NONE);
      }
      // An unsupported sample still gets an item, without a loader, so that positions in the row
      // keep matching the samples in CanReuse.
      row.push_back(std::move(item));
    }
  }
}

}  // namespace qelrender
