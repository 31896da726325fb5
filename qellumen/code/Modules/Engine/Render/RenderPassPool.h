#pragma once
// Idle offscreen passes kept for reuse, keyed by size, depth and sample count.
#include <cstddef>
#include <list>

#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Lumen {

class AppContext;
class Gfx;

class RenderPassItem {
 public:
  RenderPassItem(Lumen::Id pass, Lumen::TextureSetup& textureSetup, Lumen::PassSetup& passSetup,
                 Lumen::ResourceLabel label)
      : pass(pass), textureSetup(textureSetup), passSetup(passSetup), label(label) {}

  Lumen::Id pass;
  Lumen::TextureSetup textureSetup;
  Lumen::PassSetup passSetup;
  Lumen::ResourceLabel label;
};

class RenderPassPool {
 public:
  // maxCount >= 1: the size at which a miss first evicts an idle pass.
  RenderPassPool(AppContext* ctx, unsigned long maxCount);
  ~RenderPassPool();
  RenderPassPool(const RenderPassPool&) = delete;
  RenderPassPool& operator=(const RenderPassPool&) = delete;

  // The caller holds the pass until it returns it.
  RenderPassItem FetchRenderPass(int width, int height, bool depth, bool msaa);
  void ReturnRenderPass(const RenderPassItem& item);
  void PurgeUnusedRenderPasses();
  size_t NumIdle() const { return items_.size(); }

 private:
  Lumen::Gfx& gfx();

  AppContext* appContext_ = nullptr;
  unsigned long maxCount_ = 1;
  std::list<RenderPassItem> items_;
};

}  // namespace Lumen
