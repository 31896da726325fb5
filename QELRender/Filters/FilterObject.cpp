/*
 * Creates, shares and draws with a filter's GPU resources, and keeps the registry that finds
 * factories by class name. Init opens a resource label, lets InitResources create mesh, program
 * and pipeline under it, and keeps the label so that the set can be destroyed as one. Programs
 * with a shared locator go into a counted table instead, under a label of their own. Drawing then
 * only applies the stored draw state, so Init must come first. Held images sit in separate
 * FilterLabels and can be replaced without rebuilding the pipeline.
 */
#include "QELRender/Filters/FilterObject.h"

#include <map>
#include <mutex>
#include <utility>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Util/TextureUtil.h"

namespace qelrender {

// Reads the anchor of every built-in filter so a static link keeps them.
void LinkBuiltinFilters();

namespace {

// Factories register from static constructors in other object files, whose order is not fixed, so
// the map is built on first use.
std::map<std::string, FilterObjectFactory*>& filterFactories() {
  static std::map<std::string, FilterObjectFactory*> factories;
  return factories;
}

// Registering a name twice adds it here twice, while the map keeps one entry with the later
// factory.
std::vector<std::string>& filterNames() {
  static std::vector<std::string> names;
  return names;
}

// Programs are shared by name within a context. A program lives in a label of
// its own and is destroyed when the last filter of that context using it
// lets go, so no filter is left drawing with a program another filter took
// down with it.
struct SharedProgram {
  Lumen::Id shader;
  Lumen::ResourceLabel label;
  // Counts the filters holding the program; at 0 the entry is destroyed and erased.
  int users = 0;
};
using ProgramKey = std::pair<Lumen::AppContext*, std::string>;

std::mutex& programMutex() {
  static std::mutex m;
  return m;
}

std::map<ProgramKey, SharedProgram>& sharedPrograms() {
  static std::map<ProgramKey, SharedProgram> programs;
  return programs;
}

}  // namespace

const std::string FilterObject::assetDir_ = "./FilterAssets/";

// 20 floats take 80 bytes and 6 indices take 12. Padding would change the size uploaded as mesh
// data.
static_assert(sizeof(FilterObject::QuadData) == 92, "the quad is 92 bytes");
// v is 1 at the top of clip space (y = 1) and 0 at the bottom. The triangles 0-1-2 and 0-2-3 share
// the diagonal from top left to bottom right.
const FilterObject::QuadData FilterObject::kMeshData = {
    {-1, 1, 0, 0, 1,  //
     1, 1, 0, 1, 1,   //
     1, -1, 0, 1, 0,  //
     -1, -1, 0, 0, 0},
    {0, 1, 2, 0, 2, 3}};

void RegisterFilterFactory(const std::string& className, FilterObjectFactory* factory) {
  filterFactories()[className] = factory;
  filterNames().push_back(className);
}

FilterObjectFactory* FindFilterFactory(const std::string& className) {
  LinkBuiltinFilters();
  auto it = filterFactories().find(className);
  return it == filterFactories().end() ? nullptr : it->second;
}

const std::vector<std::string>& RegisteredFilterNames() {
  LinkBuiltinFilters();
  return filterNames();
}

std::vector<std::string> RegisteredFilterKeys() {
  LinkBuiltinFilters();
  std::vector<std::string> keys;
  for (const auto& entry : filterFactories()) keys.push_back(entry.first);
  return keys;
}

FilterObject::~FilterObject() { ReleaseResources(); }

Lumen::Gfx& FilterObject::gfx() {
  LUMEN_ASSERT(appContext_);
  return *appContext_->gfx();
}

// Looks the program up under the context it was taken in. Clearing the name makes a second call do
// nothing, so one filter cannot give back its use twice.
void FilterObject::ReleaseProgram() {
  if (programName_.empty()) return;
  std::lock_guard<std::mutex> lock(programMutex());
  auto it = sharedPrograms().find({programContext_, programName_});
  if (it != sharedPrograms().end() && --it->second.users == 0) {
    if (it->second.label.IsValid()) programContext_->gfx()->DestroyResources(it->second.label);
    sharedPrograms().erase(it);
  }
  programName_.clear();
  programContext_ = nullptr;
}

// Destroys through appContext_, so it has to run before that pointer moves to another context, and
// the context must still be alive when the filter is destroyed.
void FilterObject::ReleaseResources() {
  if (label_.IsValid()) {
    gfx().DestroyResources(label_);
    label_ = Lumen::ResourceLabel();
  }
  ReleaseProgram();
}

void FilterObject::Init(Lumen::AppContext* ctx) {
  if (inited_ && ctx == appContext_) return;
  ReleaseResources();
  appContext_ = ctx;
  Lumen::Gfx& g = gfx();
  // What InitResources creates before the matching pop belongs to label_, except sets that open a
  // nested label.
  g.PushResourceLabel();
  InitResources();
  label_ = g.PopResourceLabel();
  inited_ = true;
}

void FilterObject::InitResources() {
  using namespace Lumen;
  Gfx& g = gfx();
  MeshSetup ms = MeshSetup::FromData(Usage::Immutable, Usage::Immutable);
  ms.Layout = VertexLayout{{VertexAttr::Position, VertexFormat::Float3},
                           {VertexAttr::TexCoord0, VertexFormat::Float2}};
  ms.NumVertices = 4;
  ms.NumIndices = 6;
  ms.IndicesType = IndexType::UInt16;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  ms.VertexDataOffset = 0;
  // Vertices and indices travel in one block, with the indices starting at byte 80.
  ms.IndexDataOffset = static_cast<int>(offsetof(QuadData, indices));
  drawState_.Mesh[0] = g.CreateResource(ms, &kMeshData, static_cast<int>(sizeof(kMeshData)));

  const ShaderSetup program = GetShaderSetup();
  Id shader;
  if (program.Locator.IsShared()) {
    // ReleaseProgram takes the same non-recursive mutex, so it must finish before the lock below
    // or the thread would block itself.
    ReleaseProgram();
    std::lock_guard<std::mutex> lock(programMutex());
    const ProgramKey key{appContext_, program.Locator.Name()};
    SharedProgram& entry = sharedPrograms()[key];
    // A new entry has no users and gets its program here; one whose program is no longer Valid is
    // made again. The nested label keeps the program out of this filter's own label, whose
    // destruction would otherwise take it from other users.
    if (entry.users == 0 || g.QueryResourceState(entry.shader) != ResourceState::Valid) {
      g.PushResourceLabel();
      entry.shader = g.CreateResource(program);
      entry.label = g.PopResourceLabel();
      entry.users = 0;
    }
    entry.users++;
    shader = entry.shader;
    programName_ = key.second;
    programContext_ = appContext_;
  } else {
    shader = g.CreateResource(program);
  }

  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(ms.Layout, shader);
  ps.BlendState.DepthFormat = PixelFormat::DEPTH;
  if (g.QueryFeature(GfxFeature::MSAARenderTargets)) ps.RasterizerState.SampleCount = 4;
  drawState_.Pipeline = g.CreateResource(ps);
}

// An empty list leaves the previous input bound.
void FilterObject::UpdateTextures(const std::vector<Lumen::Id>& textures) {
  if (!textures.empty()) SetInputTexture(textures.front());
}

void FilterObject::Draw(const glm::vec4&) {
  Lumen::Gfx& g = gfx();
  g.ApplyDrawState(drawState_);
  // Runs between applying the state and drawing, so a subclass sets its parameters with its own
  // pipeline in place.
  ApplyParams();
  g.Draw(0, 1);
}

void FilterObject::Draw(const glm::vec4& viewport,
                        const std::vector<Lumen::RenderPassItem*>& passes) {
  Lumen::Gfx& g = gfx();
  // Only the first entry is used; an empty list or a null entry draws to the default framebuffer.
  Lumen::RenderPassItem* target = passes.empty() ? nullptr : passes.front();
  if (target != nullptr) {
    g.BeginPass(target->pass);
  } else {
    g.BeginPass();
  }
  Draw(viewport);
  g.EndPass();
}

Lumen::Id FilterObject::LoadAsset(Lumen::AppContext* ctx, const std::string& name) {
  ImageAsset asset(assetDir_ + name);
  return ImageTexture(ctx, &asset);
}

Lumen::Id FilterObject::ImageTexture(Lumen::AppContext* ctx, ImageAsset* image) {
  if (image == nullptr) return Lumen::Id::InvalidId();
  Lumen::TextureSetup hint;
  hint.Type = Lumen::TextureType::Texture2D;
  hint.Width = 1;
  hint.Height = 1;
  hint.NumMipMaps = 1;
  hint.ColorFormat = Lumen::PixelFormat::RGBA8;
  hint.WrapU = Lumen::TextureWrapMode::ClampToEdge;
  hint.WrapV = Lumen::TextureWrapMode::ClampToEdge;
  hint.MinFilter = Lumen::TextureFilterMode::Linear;
  hint.MagFilter = Lumen::TextureFilterMode::Linear;
  Lumen::TextureSetup scratch;
  return CreateTexture(ctx, hint, image, scratch, 1);
}

void FilterObject::UpdateHeldImage(std::shared_ptr<ImageAsset>& held, FilterLabel& label, int slot,
                                   const std::shared_ptr<ImageAsset>& image) {
  gfx();  // an image needs the filter's context: fatal before Init
  held = image;
  // Push destroys the previous texture before the new one is made. With a null image the slot ends
  // up holding the invalid id.
  label.Push(appContext_);
  drawState_.FSTexture[slot] = ImageTexture(appContext_, image.get());
  label.Pop();
}

void FilterObject::SetHeldImage(std::shared_ptr<ImageAsset>& held, FilterLabel& label, int slot,
                                const std::shared_ptr<ImageAsset>& image) {
  if (inited_) {
    UpdateHeldImage(held, label, slot, image);
  } else {
    // No texture exists yet; the subclass's InitResources has to upload the held image later.
    held = image;
  }
}

void FilterObject::DropForeign(FilterLabel& label, int slot) {
  if (label.Context() == nullptr || label.Context() == appContext_) return;
  label.Release();
  drawState_.FSTexture[slot] = Lumen::Id::InvalidId();
}

// Releasing first matters because ctx_ is still the context that owns the old label.
void FilterLabel::Push(Lumen::AppContext* ctx) {
  Release();
  ctx_ = ctx;
  ctx_->gfx()->PushResourceLabel();
}

void FilterLabel::Pop() { label_ = ctx_->gfx()->PopResourceLabel(); }

// Resets both members, so calling it again, or destroying the object afterwards, has no further
// effect.
void FilterLabel::Release() {
  if (ctx_ != nullptr && label_.IsValid()) ctx_->gfx()->DestroyResources(label_);
  label_ = Lumen::ResourceLabel();
  ctx_ = nullptr;
}

}  // namespace qelrender
