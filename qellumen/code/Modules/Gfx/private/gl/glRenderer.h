/*
 * Declares the renderer that keeps GL object ids and copies of draw state as plain members, next
 * to pointers to the current pass, pipeline and mesh. The resource types it works on come from
 * glResource.h through the aliases renderPass, pipeline, mesh and texture. Before setup(), the
 * initializers leave valid false, the pointers null and the ids zero.
 */
#pragma once
#include <cstdint>

#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gl/glResource.h"

namespace Lumen {
namespace _priv {

// OpenGL 3.3 core back end: passes, draw state, draws, read-back and blits,
// with a cache of the GL state it set so that redundant calls are skipped.
class glRenderer {
 public:
  glRenderer() = default;
  // Defaulted, so destruction makes no GL call and deletes none of the records behind the raw
  // pointers.
  ~glRenderer() = default;

  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();
  bool isValid() const { return valid; }
  void resetStateCache();
  bool queryFeature(GfxFeature::Code feat) const;

  const DisplayAttrs& renderPassAttrs() const { return passAttrs; }

  void applyViewPort(int x, int y, int width, int height, bool originTopLeft);
  void beginPass(renderPass* pass, const PassAction* action);
  void endPass();
  void readFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                 renderPass* pass, int index);
  void blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1, int dstY1,
            renderPass* src, renderPass* dst);
  void applyDrawState(pipeline* pip, mesh** meshes, int numMeshes);
  void applyTextures(ShaderStage::Code stage, texture** textures, int numTextures);
  void applyUniformBlock(ShaderStage::Code stage, int slot, uint32_t layoutHash,
                         const uint8_t* data, int byteSize);
  void updateVertices(mesh* msh, const void* data, int numBytes);
  void draw(int baseElement, int numElements, int numInstances);
  void draw(int primGroupIndex, int numInstances);
  void commitFrame();

  void invalidateMeshState();
  void invalidateShaderState();
  void invalidateTextureState();
  void useProgram(uint32_t prog);

  // Read by tests: whether a draw state is in force.
  bool hasDrawState() const { return curPipeline != nullptr; }
  int64_t currentFrameIndex() const { return frameIndex; }

  // These five tables are indexed by the framework's enum codes, so their definitions must keep
  // the enum order.
  static const uint32_t mapCompareFunc[CompareFunc::NumCompareFuncs];
  static const uint32_t mapStencilOp[StencilOp::NumStencilOperations];
  static const uint32_t mapBlendFactor[BlendFactor::NumBlendFactors];
  static const uint32_t mapBlendOp[BlendOperation::NumBlendOperations];
  static const uint32_t mapCullFace[Face::NumFaceCodes];

 private:
  void applyDefaultState();
  void resetAttribs();
  void applyStencilState(const DepthStencilState& state, const DepthStencilState& curState,
                         uint32_t glFace);
  void bindDefaultFramebuffer();

  bool valid = false;
  gfxPointers pointers;
  uint32_t vertexArray = 0;
  int64_t frameIndex = 0;
  bool passValid = false;
  DisplayAttrs passAttrs;
  renderPass* curPass = nullptr;
  // Not owned; hasDrawState() reports exactly whether this is non-null, so it must be reset when
  // the draw state ends.
  pipeline* curPipeline = nullptr;
  mesh* curMesh = nullptr;
  BlendState blendState;
  DepthStencilState depthStencilState;
  RasterizerState rasterizerState;
  int32_t viewPort[4] = {0, 0, 0, 0};
  float blendColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  uint32_t vertexBuffer = 0;
  uint32_t indexBuffer = 0;
  uint32_t program = 0;
  // Sized by a literal and not by GfxConfig, so a unit number used as an index must stay below 16.
  uint32_t textureUnits[16] = {};
  glAttrib glAttribs[VertexAttr::NumVertexAttrs];
  // Kept apart from glAttribs because a glAttrib holds only a buffer slot (vbIndex), not a GL
  // buffer id: two equal attributes can still read from different buffers.
  uint32_t glAttribVBs[VertexAttr::NumVertexAttrs] = {};
};

}  // namespace _priv
}  // namespace Lumen
