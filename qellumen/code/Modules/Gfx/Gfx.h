#pragma once
#include <cstdint>
#include <functional>

#include "Gfx/GfxSetup.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"
#include "Resource/ResourceState.h"

namespace Lumen {

class AppContext;
namespace _priv {
class gfxState;
}

// The one entry point through which everything above the framework draws.
// Used only on the thread whose GL context it set up.
class Gfx {
 public:
  Gfx() = default;
  ~Gfx();
  Gfx(const Gfx&) = delete;
  Gfx& operator=(const Gfx&) = delete;

  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  // False when no display could be made (no pooled surface, no context, a
  // share context that could not be honoured, OpenGL below 3.3): the module
  // then stays not set up and the reason is logged.
  bool Setup(const GfxSetup& setup);
  void Discard();
  bool IsValid() const { return state != nullptr; }

  uint32_t Subscribe(std::function<void(const GfxEvent&)> handler);
  const Lumen::GfxSetup& GfxSetup() const;
  const Lumen::DisplayAttrs& DisplayAttrs() const;
  const Lumen::DisplayAttrs& PassAttrs() const;

  void BeginPass();
  void BeginPass(const PassAction& action);
  void BeginPass(const Id& pass);
  void BeginPass(const Id& pass, const PassAction& action);
  void EndPass();
  void ApplyViewPort(int x, int y, int width, int height, bool originTopLeft = false);
  void ApplyDrawState(const DrawState& drawState);
  void applyUniformBlock(ShaderStage::Code stage, int slot, uint32_t layoutHash,
                         const uint8_t* data, int byteSize);
  template <class T>
  void ApplyUniformBlock(ShaderStage::Code stage, int slot, const T& block) {
    applyUniformBlock(stage, slot, 0, reinterpret_cast<const uint8_t*>(&block),
                      static_cast<int>(sizeof(T)));
  }
  void UpdateVertices(const Id& mesh, const void* data, int numBytes);
  void Draw(int primGroupIndex = 0, int numInstances = 1);
  void ReadFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                 const Id& pass = Id::InvalidId(), int attachmentIndex = 0);
  void Blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1, int dstY1,
            const Id& srcPass, const Id& dstPass);
  bool QueryFeature(GfxFeature::Code feature) const;

  Id CreateResource(const TextureSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const MeshSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const ShaderSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const PipelineSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const PassSetup& setup, const void* data = nullptr, int size = 0);
  // State of the resource the id names (InvalidState once its slot is gone),
  // so callers can tell a Failed resource from a Valid one.
  ResourceState::Code QueryResourceState(const Id& id) const;

  ResourceLabel PushResourceLabel();
  ResourceLabel PopResourceLabel();
  void DestroyResources(ResourceLabel label);
  void ResetStateCache();
  void CommitFrame();

 private:
  _priv::gfxState* state = nullptr;
  AppContext* appContext = nullptr;
};

}  // namespace Lumen
