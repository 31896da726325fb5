#pragma once
#include "Core/Containers/Array.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gl/glFactory.h"
#include "Resource/ResourceContainerBase.h"
#include "Resource/ResourcePool.h"

namespace Lumen {
class AppContext;
namespace _priv {

// Owns every graphics resource of one graphics module: five pools, the factory
// that fills them, labels, and the queue of destructions deferred to the end
// of the frame.
class gfxResourceContainer : public ResourceContainerBase {
 public:
  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();

  Id Create(const TextureSetup& setup, const void* data, int size);
  Id Create(const MeshSetup& setup, const void* data, int size);
  Id Create(const ShaderSetup& setup, const void* data, int size);
  Id Create(const PipelineSetup& setup, const void* data, int size);
  Id Create(const PassSetup& setup, const void* data, int size);

  void DestroyDeferred(ResourceLabel label);
  void GarbageCollect();
  void Destroy(ResourceLabel label);
  void destroyResource(const Id& id);

  // State of the id's slot (InvalidState when the slot holds another id).
  ResourceState::Code QueryResourceState(const Id& id);

  ResourcePool<mesh> meshPool;
  ResourcePool<shader> shaderPool;
  ResourcePool<texture> texturePool;
  ResourcePool<pipeline> pipelinePool;
  ResourcePool<renderPass> renderPassPool;

 private:
  template <class SETUP, class POOL, class INIT>
  Id create(const SETUP& setup, POOL& pool, INIT init);

  AppContext* appContext = nullptr;
  gfxPointers pointers;
  glFactory factory;
  Array<Id> destroyQueue;
};

}  // namespace _priv
}  // namespace Lumen
