/*
 * Defines the records that hold a resource's id, state, setup and the data that goes with it. The
 * record types build on one template, and each has a Clear that puts the setup and its own fields
 * back to defaults but leaves id and State as they are.
 */
#pragma once
// Common shape of the graphics resource records held by the resource pools.
#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceState.h"

namespace Lumen {
namespace _priv {

template <class SETUP>
class resourceBase {
 public:
  Id id;
  ResourceState::Code State = ResourceState::Initial;
  SETUP Setup;
};

class textureBase : public resourceBase<TextureSetup> {
 public:
  void Clear() {
    Setup = TextureSetup();
    textureAttrs = TextureAttrs();
  }
  TextureAttrs textureAttrs;
};

class meshBase : public resourceBase<MeshSetup> {
 public:
  struct vertexBufferAttrs_t {
    int NumVertices = 0;
    VertexLayout Layout;
    Usage::Code BufferUsage = Usage::InvalidUsage;
  };
  struct indexBufferAttrs_t {
    int NumIndices = 0;
    IndexType::Code Type = IndexType::None;
    Usage::Code BufferUsage = Usage::InvalidUsage;
  };
  void Clear() {
    Setup = MeshSetup();
    vertexBufferAttrs = vertexBufferAttrs_t();
    indexBufferAttrs = indexBufferAttrs_t();
    numPrimGroups = 0;
    // Resets the whole array, not just the first numPrimGroups entries, so no old group shows up
    // when the count grows later.
    for (auto& g : primGroups) {
      g = PrimitiveGroup();
    }
  }
  vertexBufferAttrs_t vertexBufferAttrs;
  indexBufferAttrs_t indexBufferAttrs;
  int numPrimGroups = 0;
  PrimitiveGroup primGroups[GfxConfig::MaxNumPrimGroups];
};

class shaderBase : public resourceBase<ShaderSetup> {
 public:
  void Clear() { Setup = ShaderSetup(); }
};

class glShader;
class glTexture;

class pipelineBase : public resourceBase<PipelineSetup> {
 public:
  void Clear() {
    Setup = PipelineSetup();
    // Forgets the pointer; the shader itself isn't deleted here.
    shader = nullptr;
  }
  glShader* shader = nullptr;
};

class renderPassBase : public resourceBase<PassSetup> {
 public:
  void Clear() {
    Setup = PassSetup();
    // The pointers are dropped without deleting the textures, so their lifetime has to be managed
    // elsewhere.
    for (auto& t : colorTextures) {
      t = nullptr;
    }
    depthStencilTexture = nullptr;
  }
  glTexture* colorTextures[GfxConfig::MaxNumColorAttachments] = {};
  glTexture* depthStencilTexture = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
