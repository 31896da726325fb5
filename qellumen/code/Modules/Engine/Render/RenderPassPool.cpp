/*
 * Lends out offscreen render passes and keeps the returned ones for reuse. The list holds idle
 * passes only, the longest idle in front: fetching takes a match out or creates a pass, and
 * returning appends. Passes still with a caller are not tracked, so purging and the destructor do
 * not release them.
 */
#include "Engine/Render/RenderPassPool.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"

namespace Lumen {

RenderPassPool::RenderPassPool(AppContext* ctx, unsigned long maxCount)
    : appContext_(ctx), maxCount_(maxCount) {
  LUMEN_ASSERT(maxCount >= 1);
}

RenderPassPool::~RenderPassPool() { PurgeUnusedRenderPasses(); }

Gfx& RenderPassPool::gfx() {
  LUMEN_ASSERT(this->appContext_);
  Gfx* g = appContext_->gfx();
  LUMEN_ASSERT_MSG(g != nullptr, "the app context has no graphics module");
  return *g;
}

RenderPassItem RenderPassPool::FetchRenderPass(int width, int height, bool depth, bool msaa) {
  Gfx& g = gfx();
  int sampleCount = 1;
  // Without multisampled targets the count stays 1, so requests with and without msaa share the
  // same passes.
  if (g.QueryFeature(GfxFeature::MSAARenderTargets)) {
    sampleCount = msaa ? 4 : 1;
  }
  const PixelFormat::Code depthFormat = depth ? PixelFormat::DEPTH : PixelFormat::None;

  for (auto it = items_.begin(); it != items_.end(); ++it) {
    const TextureSetup& ts = it->textureSetup;
    if (ts.Width == width && ts.Height == height && ts.DepthFormat == depthFormat &&
        ts.SampleCount == sampleCount) {
      // Copied first, because erasing invalidates the iterator.
      RenderPassItem item = *it;
      items_.erase(it);
      return item;
    }
  }

  // The limit is applied only on a miss, not on return. With maxCount 2, three returned passes
  // stay idle until a miss drops the front one.
  if (items_.size() >= maxCount_) {
    const RenderPassItem& oldest = items_.front();
    if (oldest.label.IsValid()) {
      g.DestroyResources(oldest.label);
    }
    items_.pop_front();
  }

  // Texture and pass share one label, so a single DestroyResources call frees both.
  g.PushResourceLabel();
  TextureSetup textureSetup =
      TextureSetup::RenderTarget2D(width, height, PixelFormat::RGBA8, depthFormat);
  textureSetup.MagFilter = TextureFilterMode::Linear;
  textureSetup.MinFilter = TextureFilterMode::Linear;
  textureSetup.SampleCount = sampleCount;
  const Id texture = g.CreateResource(textureSetup);
  PassSetup passSetup = PassSetup::From(texture, Id::InvalidId());
  const Id pass = g.CreateResource(passSetup);
  const ResourceLabel label = g.PopResourceLabel();
  return RenderPassItem(pass, textureSetup, passSetup, label);
}

// Return a fetched pass once only; the same item listed twice would go to two callers.
void RenderPassPool::ReturnRenderPass(const RenderPassItem& item) { items_.push_back(item); }

void RenderPassPool::PurgeUnusedRenderPasses() {
  // Comes before gfx(), which asserts, so an empty pool can be destroyed without a graphics
  // module.
  if (items_.empty()) return;
  Gfx& g = gfx();
  if (!g.IsValid()) {
    // The module took every resource with it.
    items_.clear();
    return;
  }
  for (const RenderPassItem& item : items_) {
    if (item.label.IsValid()) {
      g.DestroyResources(item.label);
    }
  }
  items_.clear();
}

}  // namespace Lumen
