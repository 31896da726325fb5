/*
 * Forwards each call to one of three parts that live together in one heap-allocated state object:
 * the display manager, the renderer and the resource container. Resource ids are resolved to
 * pointers through the container's pools here, so the renderer receives objects rather than ids.
 * Apart from the destructor and Setup(), the methods use state without testing it for null, so
 * they may run only between a successful Setup() and Discard(). A typical frame begins a pass,
 * applies a draw state, draws, ends the pass and finishes with CommitFrame().
 */
#include "Gfx/Gfx.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Gfx/private/gfxState.h"

namespace Lumen {

// After a failed Setup() or an explicit Discard() state is null, so nothing is torn down twice.
// Otherwise Discard() still uses appContext, which therefore has to outlive this object.
Gfx::~Gfx() {
  if (state != nullptr) {
    Discard();
  }
}

// SetAppContext() must come first, and a second Setup() needs a Discard() in between. A failed
// call leaves state null, so it may be tried again.
bool Gfx::Setup(const Lumen::GfxSetup& setup) {
  LUMEN_ASSERT(this->appContext != nullptr);
  LUMEN_ASSERT(this->state == nullptr);
  state = Memory::New<_priv::gfxState>();
  // The copy is kept for the module's lifetime: GfxSetup() returns a reference to it and
  // BeginPass() without arguments passes the address of its DefaultPassAction.
  state->gfxSetup = setup;
  state->displayManager.SetAppContext(appContext);
  state->resourceContainer.SetAppContext(appContext);

  // These are addresses of members inside *state. They hold until state is deleted, because the
  // object is never moved.
  _priv::gfxPointers ptrs;
  ptrs.renderer = &state->renderer;
  ptrs.displayManager = &state->displayManager;
  ptrs.resContainer = &state->resourceContainer;
  ptrs.meshPool = &state->resourceContainer.meshPool;
  ptrs.shaderPool = &state->resourceContainer.shaderPool;
  ptrs.texturePool = &state->resourceContainer.texturePool;
  ptrs.pipelinePool = &state->resourceContainer.pipelinePool;
  ptrs.renderPassPool = &state->resourceContainer.renderPassPool;

  // The display comes first, so on failure neither the renderer nor the container has been set up
  // and only state itself has to be freed.
  if (!state->displayManager.SetupDisplay(setup, ptrs)) {
    Log::Error("Gfx::Setup(): no display, graphics module not set up\n");
    Memory::Delete(state);
    state = nullptr;
    return false;
  }
  state->renderer.setup(setup, ptrs);
  state->resourceContainer.setup(setup, ptrs);
  // The callback captures the display manager's address, not this. It must be removed through
  // runLoopId before state is deleted, or the run loop would call into freed memory.
  _priv::qtDisplayMgr* dm = &state->displayManager;
  state->runLoopId = appContext->core()->PreRunLoop()->Add([dm] { dm->ProcessSystemEvents(); });
  return true;
}

// Tears down in dependency order. Resources go while the renderer and display still exist, since
// deleting GL objects needs a live context; the run loop callback goes before the display it
// serves; the memory behind all the shared pointers goes last.
void Gfx::Discard() {
  LUMEN_ASSERT(this->state != nullptr);
  state->resourceContainer.GarbageCollect();
  state->resourceContainer.Destroy(ResourceLabel::All);
  appContext->core()->PreRunLoop()->Remove(state->runLoopId);
  state->renderer.discard();
  state->resourceContainer.discard();
  state->displayManager.DiscardDisplay();
  Memory::Delete(state);
  state = nullptr;
}

// The handler goes to the display manager inside state, so subscribing has to wait until Setup()
// has succeeded. A later Discard() and Setup() start with a new display manager.
uint32_t Gfx::Subscribe(std::function<void(const GfxEvent&)> handler) {
  return state->displayManager.Subscribe(std::move(handler));
}

const GfxSetup& Gfx::GfxSetup() const { return state->gfxSetup; }

const DisplayAttrs& Gfx::DisplayAttrs() const { return state->displayManager.GetDisplayAttrs(); }

const DisplayAttrs& Gfx::PassAttrs() const { return state->renderer.renderPassAttrs(); }

void Gfx::BeginPass() { state->renderer.beginPass(nullptr, &state->gfxSetup.DefaultPassAction); }

void Gfx::BeginPass(const PassAction& action) { state->renderer.beginPass(nullptr, &action); }

void Gfx::BeginPass(const Id& passId) {
  _priv::renderPass* pass = state->resourceContainer.renderPassPool.Lookup(passId);
  // Without a pass there is no action to take: a caller error, not a fallback.
  LUMEN_ASSERT_MSG(pass != nullptr, "BeginPass(): pass id does not resolve\n");
  state->renderer.beginPass(pass, &pass->Setup.DefaultAction);
}

void Gfx::BeginPass(const Id& passId, const PassAction& action) {
  state->renderer.beginPass(state->resourceContainer.renderPassPool.Lookup(passId), &action);
}

void Gfx::EndPass() { state->renderer.endPass(); }

void Gfx::ApplyViewPort(int x, int y, int width, int height, bool originTopLeft) {
  state->renderer.applyViewPort(x, y, width, height, originTopLeft);
}

// Each id array is read from index 0 up to its first invalid id, so a gap hides what follows: with
// Mesh[0] and Mesh[2] set but Mesh[1] invalid, numMeshes is 1. The count follows the ids, not the
// lookup results, and those results are passed on without a null check.
void Gfx::ApplyDrawState(const DrawState& ds) {
  auto& rc = state->resourceContainer;
  _priv::pipeline* pip = rc.pipelinePool.Lookup(ds.Pipeline);
  _priv::mesh* meshes[GfxConfig::MaxNumInputMeshes] = {};
  int numMeshes = 0;
  for (; numMeshes < GfxConfig::MaxNumInputMeshes && ds.Mesh[numMeshes].IsValid(); numMeshes++) {
    meshes[numMeshes] = rc.meshPool.Lookup(ds.Mesh[numMeshes]);
  }
  if (numMeshes == 0) {
    // No mesh at all: nothing can be drawn from this state.
    meshes[0] = nullptr;
    numMeshes = 1;
  }
  state->renderer.applyDrawState(pip, meshes, numMeshes);

  // A stage whose first texture id is invalid gets no applyTextures() call at all, rather than a
  // call with a count of zero. The fragment stage below reaches the same result by testing n after
  // its loop.
  if (ds.VSTexture[0].IsValid()) {
    _priv::texture* tex[GfxConfig::MaxNumVertexTextures] = {};
    int n = 0;
    for (; n < GfxConfig::MaxNumVertexTextures && ds.VSTexture[n].IsValid(); n++) {
      tex[n] = rc.texturePool.Lookup(ds.VSTexture[n]);
    }
    state->renderer.applyTextures(ShaderStage::VS, tex, n);
  }
  _priv::texture* tex[GfxConfig::MaxNumFragmentTextures] = {};
  int n = 0;
  for (; n < GfxConfig::MaxNumFragmentTextures && ds.FSTexture[n].IsValid(); n++) {
    tex[n] = rc.texturePool.Lookup(ds.FSTexture[n]);
  }
  if (n > 0) {
    state->renderer.applyTextures(ShaderStage::FS, tex, n);
  }
}

// The ApplyUniformBlock() template lands here with layoutHash 0 and sizeof(T), so a block reaches
// the renderer as its raw memory, padding included.
void Gfx::applyUniformBlock(ShaderStage::Code stage, int slot, uint32_t layoutHash,
                            const uint8_t* data, int byteSize) {
  state->renderer.applyUniformBlock(stage, slot, layoutHash, data, byteSize);
}

void Gfx::UpdateVertices(const Id& meshId, const void* data, int numBytes) {
  _priv::mesh* msh = state->resourceContainer.meshPool.Lookup(meshId);
  LUMEN_ASSERT(msh != nullptr);
  state->renderer.updateVertices(msh, data, numBytes);
}

void Gfx::Draw(int primGroupIndex, int numInstances) {
  state->renderer.draw(primGroupIndex, numInstances);
}

void Gfx::ReadFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                    const Id& passId, int attachmentIndex) {
  state->renderer.readFrame(x, y, width, height, fmt, dst,
                            state->resourceContainer.renderPassPool.Lookup(passId),
                            attachmentIndex);
}

void Gfx::Blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1,
               int dstY1, const Id& srcPass, const Id& dstPass) {
  auto& pool = state->resourceContainer.renderPassPool;
  state->renderer.blit(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, pool.Lookup(srcPass),
                       pool.Lookup(dstPass));
}

bool Gfx::QueryFeature(GfxFeature::Code feature) const {
  return state->renderer.queryFeature(feature);
}

// The type of the setup selects the overload here and in the container. The returned id does not
// by itself tell whether creation worked; QueryResourceState() does.
Id Gfx::CreateResource(const TextureSetup& setup, const void* data, int size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateResource(const MeshSetup& setup, const void* data, int size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateResource(const ShaderSetup& setup, const void* data, int size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateResource(const PipelineSetup& setup, const void* data, int size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateResource(const PassSetup& setup, const void* data, int size) {
  return state->resourceContainer.Create(setup, data, size);
}

ResourceState::Code Gfx::QueryResourceState(const Id& id) const {
  return state->resourceContainer.QueryResourceState(id);
}

ResourceLabel Gfx::PushResourceLabel() { return state->resourceContainer.PushLabel(); }

ResourceLabel Gfx::PopResourceLabel() { return state->resourceContainer.PopLabel(); }

// Takes the container's deferred path, whereas Discard() calls Destroy() directly.
void Gfx::DestroyResources(ResourceLabel label) { state->resourceContainer.DestroyDeferred(label); }

void Gfx::ResetStateCache() { state->renderer.resetStateCache(); }

// Garbage collection comes last, after the frame has been committed and presented, so that it does
// not run in the middle of work that may still use the resources.
void Gfx::CommitFrame() {
  state->renderer.commitFrame();
  state->displayManager.Present();
  state->resourceContainer.GarbageCollect();
}

}  // namespace Lumen
