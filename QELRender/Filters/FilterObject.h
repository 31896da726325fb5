#pragma once
// Post-processing filters: one GPU image operation drawn as a full-screen
// quad with its own program, the factory base and the registry of factories
// by class name.
#include <glm/vec4.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Gfx/GfxSetup.h"
#include "Resource/ResourceLabel.h"

namespace Lumen {
class AppContext;
class Gfx;
class RenderPassItem;
}  // namespace Lumen

namespace qelrender {

class ImageAsset;

// A resource label kept beside a filter's main one (maps, held images), with
// the context it was made in, so it is always released through that context.
class FilterLabel {
 public:
  FilterLabel() = default;
  ~FilterLabel() { Release(); }
  FilterLabel(const FilterLabel&) = delete;
  FilterLabel& operator=(const FilterLabel&) = delete;

  // Releases the last set, then opens a new label in `ctx` until Pop.
  void Push(Lumen::AppContext* ctx);
  void Pop();
  void Release();
  // The context of the set it holds; null when it holds none.
  Lumen::AppContext* Context() const { return ctx_; }

 private:
  Lumen::ResourceLabel label_;
  Lumen::AppContext* ctx_ = nullptr;
};

class FilterObject {
 public:
  FilterObject() = default;
  virtual ~FilterObject();
  FilterObject(const FilterObject&) = delete;
  FilterObject& operator=(const FilterObject&) = delete;

  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetNickname() const = 0;
  // Draws once into the pass the caller has opened; viewport (x, y, w, h).
  virtual void Draw(const glm::vec4& viewport);
  virtual int RequiredPassCount() { return 1; }
  // Entry k is the target of pass k; null stands for the default framebuffer.
  virtual void Draw(const glm::vec4& viewport, const std::vector<Lumen::RenderPassItem*>& passes);
  virtual void SetInputTexture(Lumen::Id texture) = 0;
  virtual void UpdateTextures(const std::vector<Lumen::Id>& textures);
  virtual void InitResources();
  virtual void ApplyParams() {}
  virtual Lumen::ShaderSetup GetShaderSetup() = 0;

  // Binds the filter to `ctx` and makes its resources; again with the same
  // context it does nothing, with another it remakes them there.
  void Init(Lumen::AppContext* ctx);
  bool HasInited() const { return inited_; }
  Lumen::AppContext* GetAppContext() const { return appContext_; }

  // A texture of "./FilterAssets/" + name in the current label, or the invalid id.
  static Lumen::Id LoadAsset(Lumen::AppContext* ctx, const std::string& name);
  // A map texture (RGBA8, clamped, linear, first file row at v = 0) of the
  // image in the current label; the invalid id for no image or one that
  // does not decode.
  static Lumen::Id ImageTexture(Lumen::AppContext* ctx, ImageAsset* image);

  const Lumen::DrawState& GetDrawState() const { return drawState_; }
  static const std::string& AssetDir() { return assetDir_; }

 protected:
  Lumen::DrawState drawState_;
  Lumen::Gfx& gfx();
  // Holds `image` and puts its texture in `slot` under `label` (its last set
  // released); fatal before Init.
  void UpdateHeldImage(std::shared_ptr<ImageAsset>& held, FilterLabel& label, int slot,
                       const std::shared_ptr<ImageAsset>& image);
  // Holds `image`; its texture is made now when initialised, else at Init.
  void SetHeldImage(std::shared_ptr<ImageAsset>& held, FilterLabel& label, int slot,
                    const std::shared_ptr<ImageAsset>& image);
  // A label left from another context is released and its slot emptied.
  void DropForeign(FilterLabel& label, int slot);

 private:
  void ReleaseResources();
  void ReleaseProgram();

  Lumen::ResourceLabel label_;
  bool inited_ = false;
  Lumen::AppContext* appContext_ = nullptr;
  // The shared program this filter holds a use of; empty when none.
  std::string programName_;
  Lumen::AppContext* programContext_ = nullptr;

  static const std::string assetDir_;

 public:
  // The full-screen quad: four vertices (x, y, z, u, v), then six 16-bit indices.
  struct QuadData {
    float vertices[20];
    uint16_t indices[6];
  };
  static const QuadData kMeshData;
};

class FilterObjectFactory {
 public:
  virtual std::shared_ptr<FilterObject> Create() = 0;
  virtual ~FilterObjectFactory() = default;
};

// Stores `factory` under `className` (a later registration wins) and appends
// the name to the registration list. For factory constructors.
void RegisterFilterFactory(const std::string& className, FilterObjectFactory* factory);
// Null for a name that is not registered.
FilterObjectFactory* FindFilterFactory(const std::string& className);
// Class names in registration order.
const std::vector<std::string>& RegisteredFilterNames();
// Every key of the registry, in its byte-wise order.
std::vector<std::string> RegisteredFilterKeys();

}  // namespace qelrender

// Defines Class##Factory with its only instance Class##Factory::global##Class##Factory,
// which registers the class at static initialisation, and an anchor that
// QELRENDER_LINK_FILTER reaches so a static link keeps the object file.
#define QELRENDER_FILTER_FACTORY(Class)                                                 \
  class Class##Factory : public ::qelrender::FilterObjectFactory {                      \
   public:                                                                              \
    Class##Factory() { ::qelrender::RegisterFilterFactory(#Class, this); }              \
    std::shared_ptr<::qelrender::FilterObject> Create() override {                      \
      return std::make_shared<Class>();                                                 \
    }                                                                                   \
    static Class##Factory global##Class##Factory;                                       \
  };                                                                                    \
  Class##Factory Class##Factory::global##Class##Factory;                                \
  int qelrenderFilterAnchor_##Class = 0

// Declares the anchor of a filter class defined in another object file; its
// value read at run time pulls that object file into the link.
#define QELRENDER_LINK_FILTER(Class) extern int qelrenderFilterAnchor_##Class
#define QELRENDER_FILTER_ANCHOR(Class) qelrenderFilterAnchor_##Class
