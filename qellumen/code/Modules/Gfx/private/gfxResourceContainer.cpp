/*
 * Creates, finds and destroys graphics resources by moving them between a registry of locators and
 * labels, typed pools and the GL factory. The Create overloads share one template that reserves a
 * slot, registers the id, runs the factory and records the outcome as the slot's state.
 * Destruction starts from a label and ends in destroyResource, either directly or through the
 * queue that GarbageCollect empties. Between setup and discard the factory reaches the pools
 * through the shared pointers.
 */
#include "Gfx/private/gfxResourceContainer.h"

#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Lumen {
namespace _priv {

void gfxResourceContainer::setup(const GfxSetup& setup, const gfxPointers& ptrs) {
  LUMEN_ASSERT(!this->IsValid());
  pointers = ptrs;
  destroyQueue.Reserve(128);
  meshPool.Setup(GfxResourceType::Mesh, setup.ResourcePoolSize[GfxResourceType::Mesh]);
  shaderPool.Setup(GfxResourceType::Shader, setup.ResourcePoolSize[GfxResourceType::Shader]);
  texturePool.Setup(GfxResourceType::Texture, setup.ResourcePoolSize[GfxResourceType::Texture]);
  pipelinePool.Setup(GfxResourceType::Pipeline,
                     setup.ResourcePoolSize[GfxResourceType::Pipeline]);
  renderPassPool.Setup(GfxResourceType::RenderPass,
                       setup.ResourcePoolSize[GfxResourceType::RenderPass]);
  factory.setup(pointers);
  ResourceContainerBase::Setup(setup.ResourceLabelStackCapacity, setup.ResourceRegistryCapacity);
}

// Pools go in the reverse of their setup order: passes point to textures and pipelines to shaders,
// so the records that hold pointers go before those they point to.
void gfxResourceContainer::discard() {
  LUMEN_ASSERT(this->IsValid());
  ResourceContainerBase::Discard();
  renderPassPool.Discard();
  pipelinePool.Discard();
  texturePool.Discard();
  shaderPool.Discard();
  meshPool.Discard();
  factory.discard();
  pointers = gfxPointers();
  destroyQueue.Clear();
}

template <class SETUP, class POOL, class INIT>
Id gfxResourceContainer::create(const SETUP& setup, POOL& pool, INIT init) {
  LUMEN_ASSERT(this->IsValid());
  // A locator that is already registered yields the existing id, and the new setup and data are
  // ignored, whatever state that resource is in.
  const Id found = registry.Lookup(setup.Locator);
  if (found.IsValid()) {
    return found;
  }
  const Id id = pool.AllocId();
  if (!id.IsValid()) {
    return id;  // pool exhausted; logged by the pool
  }
  // Registered before initialisation, so a resource that fails keeps its id and label and is
  // removed like the others.
  registry.Add(setup.Locator, id, PeekLabel());
  auto& res = pool.Assign(id, ResourceState::Setup);
  // The factory reads its parameters from the record, so the setup must be copied before init
  // runs.
  res.Setup = setup;
  const ResourceState::Code newState = init(res);
  LUMEN_ASSERT((newState == ResourceState::Valid) || (newState == ResourceState::Failed));
  pool.UpdateState(id, newState);
  return id;
}

Id gfxResourceContainer::Create(const TextureSetup& setup, const void* data, int size) {
  return create(setup, texturePool,
                [&](texture& r) { return factory.initTexture(r, data, size); });
}

Id gfxResourceContainer::Create(const MeshSetup& setup, const void* data, int size) {
  return create(setup, meshPool, [&](mesh& r) { return factory.initMesh(r, data, size); });
}

Id gfxResourceContainer::Create(const ShaderSetup& setup, const void*, int) {
  return create(setup, shaderPool, [&](shader& r) { return factory.initShader(r); });
}

Id gfxResourceContainer::Create(const PipelineSetup& setup, const void*, int) {
  return create(setup, pipelinePool, [&](pipeline& r) { return factory.initPipeline(r); });
}

Id gfxResourceContainer::Create(const PassSetup& setup, const void*, int) {
  return create(setup, renderPassPool, [&](renderPass& r) { return factory.initRenderPass(r); });
}

// The ids leave the registry at once, but slots and GL objects live on until GarbageCollect, so
// work of the current frame can still use them.
void gfxResourceContainer::DestroyDeferred(ResourceLabel label) {
  const Array<Id> ids = registry.Remove(label);
  for (const Id& id : ids) {
    destroyQueue.Add(id);
  }
}

void gfxResourceContainer::GarbageCollect() {
  for (const Id& id : destroyQueue) {
    destroyResource(id);
  }
  destroyQueue.Clear();
  factory.garbageCollect();
}

void gfxResourceContainer::Destroy(ResourceLabel label) {
  const Array<Id> ids = registry.Remove(label);
  for (const Id& id : ids) {
    destroyResource(id);
  }
}

namespace {

template <class POOL, class DESTROY>
void destroyIn(POOL& pool, const Id& id, DESTROY destroy) {
  auto* res = pool.Get(id);
  // A Failed resource skips the factory, whose init functions leave the record without GL objects
  // to release in that case. Its slot is still given back below.
  if (res != nullptr && res->State == ResourceState::Valid && id.IsValid()) {
    destroy(*res);
  }
  if (!pool.Unassign(id)) {
    Log::Warn("ResourcePool::Unassign(): id not in pool (type: '%d', slot: '%d')\n", id.Type,
              id.SlotIndex);
  }
}

}  // namespace

// The id's Type selects both pool and factory function; the lambda defers the GL deletion until
// destroyIn has checked the slot's state.
void gfxResourceContainer::destroyResource(const Id& id) {
  switch (id.Type) {
    case GfxResourceType::Texture:
      destroyIn(texturePool, id, [this](texture& r) { factory.destroyTexture(r); });
      break;
    case GfxResourceType::Mesh:
      destroyIn(meshPool, id, [this](mesh& r) { factory.destroyMesh(r); });
      break;
    case GfxResourceType::Shader:
      destroyIn(shaderPool, id, [this](shader& r) { factory.destroyShader(r); });
      break;
    case GfxResourceType::Pipeline:
      destroyIn(pipelinePool, id, [this](pipeline& r) { factory.destroyPipeline(r); });
      break;
    case GfxResourceType::RenderPass:
      destroyIn(renderPassPool, id, [this](renderPass& r) { factory.destroyRenderPass(r); });
      break;
    default:
      LUMEN_ASSERT(false);
  }
}

// Unlike destroyResource, an unknown type is an ordinary answer here: InvalidState, with no
// assertion.
ResourceState::Code gfxResourceContainer::QueryResourceState(const Id& id) {
  switch (id.Type) {
    case GfxResourceType::Texture: return texturePool.QueryState(id);
    case GfxResourceType::Mesh: return meshPool.QueryState(id);
    case GfxResourceType::Shader: return shaderPool.QueryState(id);
    case GfxResourceType::Pipeline: return pipelinePool.QueryState(id);
    case GfxResourceType::RenderPass: return renderPassPool.QueryState(id);
    default: return ResourceState::InvalidState;
  }
}

}  // namespace _priv
}  // namespace Lumen
