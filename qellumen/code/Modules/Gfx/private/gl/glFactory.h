#pragma once
#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gl/glResource.h"

namespace Lumen {
namespace _priv {

// Holds the module's pointers and resolves the ids by which pipelines name
// their shader and passes their textures.
class gfxFactoryBase {
 public:
  void setup(const gfxPointers& ptrs) {
    pointers = ptrs;
    isValid = true;
  }
  void discard() {
    pointers = gfxPointers();
    isValid = false;
  }
  bool IsValid() const { return isValid; }
  void garbageCollect() {}
  ResourceState::Code initPipeline(pipeline& pip);
  ResourceState::Code initRenderPass(renderPass& pass);
  void destroyRenderPass(renderPass& pass) { pass.Clear(); }

 protected:
  gfxPointers pointers;
  bool isValid = false;
};

// Creates and destroys the GL objects behind the five resource kinds.
class glFactory : public gfxFactoryBase {
 public:
  ResourceState::Code initMesh(mesh& msh, const void* data, int size);
  void destroyMesh(mesh& msh);
  ResourceState::Code initTexture(texture& tex, const void* data, int size);
  void destroyTexture(texture& tex);
  ResourceState::Code initShader(shader& shd);
  void destroyShader(shader& shd);
  ResourceState::Code initPipeline(pipeline& pip);
  void destroyPipeline(pipeline& pip);
  ResourceState::Code initRenderPass(renderPass& pass);
  void destroyRenderPass(renderPass& pass);

 private:
  void createBuffers(glMesh::buffer& buf, uint32_t target, Usage::Code usage, int size,
                     const void* src);
  void attachColor(const renderPass& pass, int index, uint32_t attachment, bool msaa);
  uint32_t compileShader(ShaderStage::Code stage, const char* source, const char* resName);
};

}  // namespace _priv
}  // namespace Lumen
