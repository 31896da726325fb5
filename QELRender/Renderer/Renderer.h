#pragma once
// The frame renderer: converts a presented frame group once into RGB
// textures, hands them to a render model and draws the model, its composite
// sub-models and its post filters into a target pass through pooled passes;
// and picks the texture reader that reads a rendered pass back.
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

#include "Resource/Id.h"

namespace Lumen {
class AppContext;
class Gfx;
class RenderPassItem;
class RenderPassPool;
}  // namespace Lumen

namespace qelrender {

class ColorConvertCache;
class RenderFrameGroup;
class RenderModel;
class TextureReader;

struct TextureReaderOptions {
  Lumen::AppContext* appContext = nullptr;
  // Size of every pass the reader will read.
  int width = 0;
  int height = 0;
  // The caller's CUDA context; null when it has none.
  void* hwDeviceContext = nullptr;
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // `target` null draws into the default framebuffer. A second Init replaces
  // the converters and both pools.
  void Init(Lumen::AppContext* ctx, Lumen::RenderPassItem* target);
  // A new, initialised reader; the caller deletes it.
  TextureReader* ResolveReader(const TextureReaderOptions& options);
  void UpdateFrameGroup(RenderModel* model, const std::shared_ptr<RenderFrameGroup>& group);
  void ConvertSampleGroupToLumenTextures(const std::shared_ptr<RenderFrameGroup>& group);
  void Render(const glm::vec4& viewport, RenderModel* rootRenderModel);
  void Render(RenderModel* model, bool root, std::vector<Lumen::RenderPassItem>& passes,
              std::vector<Lumen::Id>& textures, const glm::vec4& viewport);
  void RenderClearColor(const glm::vec4& color);

  // Idle passes of the two pools; for diagnostics and tests.
  size_t IdleConversionPasses() const;
  size_t IdleRenderPasses() const;

 private:
  Lumen::Gfx& gfx();
  void BeginTarget();
  Lumen::RenderPassItem FetchPass(const glm::vec4& viewport);
  void ReturnPasses(const std::vector<Lumen::RenderPassItem>& passes);

  std::unique_ptr<Lumen::RenderPassPool> convertPasses_;
  std::unique_ptr<ColorConvertCache> converters_;
  std::unique_ptr<Lumen::RenderPassPool> renderPasses_;
  Lumen::RenderPassItem* targetPass_ = nullptr;
  Lumen::AppContext* appContext_ = nullptr;
};

}  // namespace qelrender
