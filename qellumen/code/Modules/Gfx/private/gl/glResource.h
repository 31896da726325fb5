/*
 * Each record type adds GL object ids to a shared base record, and its Clear() resets the base
 * first and then its own fields to their initial values. Clear() only forgets ids and makes no GL
 * call, so GL objects must be deleted before it runs or they leak. The aliases at the end give the
 * rest of the back end neutral names for these types.
 */
#pragma once
// GL parts of the resource records: filled by the factory, read by the renderer.
#include <cstdint>

#include "Gfx/private/resourceBase.h"

namespace Lumen {
namespace _priv {

class glTexture : public textureBase {
 public:
  void Clear() {
    textureBase::Clear();
    nativeTexture = false;
    glTarget = 0;
    glDepthRenderbuffer = 0;
    glMSAARenderbuffer = 0;
    numSlots = 1;
    activeSlot = 0;
    glTextures[0] = glTextures[1] = 0;
  }
  bool nativeTexture = false;
  uint32_t glTarget = 0;
  uint32_t glDepthRenderbuffer = 0;
  uint32_t glMSAARenderbuffer = 0;
  uint8_t numSlots = 1;
  uint8_t activeSlot = 0;
  uint32_t glTextures[2] = {0, 0};
};

class glMesh : public meshBase {
 public:
  struct buffer {
    // -1 differs from 0, where glRenderer::frameIndex starts, so a fresh buffer does not look as
    // if it was updated in the first frame.
    int32_t updateFrameIndex = -1;
    uint8_t numSlots = 1;
    uint8_t activeSlot = 0;
    uint32_t glBuffers[2] = {0, 0};
  };
  enum { vb = 0, ib = 1 };
  void Clear() {
    meshBase::Clear();
    buffers[0] = buffer();
    buffers[1] = buffer();
  }
  buffer buffers[2];
};

class glShader : public shaderBase {
 public:
  void Clear() {
    shaderBase::Clear();
    glProgram = 0;
    // -1 marks an unbound slot. Zero would not do, because 0 is a valid uniform location and
    // texture unit, while GL ignores uniform uploads to location -1.
    for (auto& s : uniformMappings) {
      for (auto& m : s) {
        m = -1;
      }
    }
    for (auto& m : samplerMappings) {
      m = -1;
    }
  }
  void bindUniformBlock(ShaderStage::Code stage, int slot, int32_t location) {
    uniformMappings[stage][slot] = location;
  }
  // One flat array serves both stages: vertex slots come first, and fragment slots follow after
  // MaxNumVertexTextures, so fragment slot 2 lands at MaxNumVertexTextures + 2. samplerUnit() must
  // use the same formula. The slot is not range-checked.
  void bindSampler(ShaderStage::Code stage, int slot, int32_t unit) {
    samplerMappings[stage == ShaderStage::VS ? slot : GfxConfig::MaxNumVertexTextures + slot] =
        unit;
  }
  int32_t samplerUnit(ShaderStage::Code stage, int slot) const {
    return samplerMappings[stage == ShaderStage::VS ? slot : GfxConfig::MaxNumVertexTextures + slot];
  }
  uint32_t glProgram = 0;
  // The -1 lists must grow with the GfxConfig sizes, since C++ fills entries left out with 0.
  int32_t uniformMappings[ShaderStage::NumShaderStages][GfxConfig::MaxNumUniformBlocksPerStage] = {
      {-1, -1, -1, -1}, {-1, -1, -1, -1}};
  int32_t samplerMappings[GfxConfig::MaxNumVertexTextures + GfxConfig::MaxNumFragmentTextures] = {
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct glAttrib {
  uint8_t index = 0;
  uint8_t enabled = 0;
  uint8_t vbIndex = 0;
  uint8_t divisor = 0;
  uint8_t stride = 0;
  uint8_t size = 0;
  uint8_t normalized = 0;
  int32_t offset = 0;
  uint32_t type = 0;
  // Compares all nine fields; a new field must be added here, or a change in it would go
  // unnoticed.
  bool operator==(const glAttrib& r) const {
    return index == r.index && enabled == r.enabled && vbIndex == r.vbIndex &&
           divisor == r.divisor && stride == r.stride && size == r.size &&
           normalized == r.normalized && offset == r.offset && type == r.type;
  }
  bool operator!=(const glAttrib& r) const { return !(*this == r); }
};

class glPipeline : public pipelineBase {
 public:
  void Clear() {
    pipelineBase::Clear();
    for (auto& a : glAttribs) {
      a = glAttrib();
    }
    // 0 is also the value of GL_POINTS, so it cannot serve as a sign that no primitive type was
    // set.
    glPrimType = 0;
  }
  glAttrib glAttribs[VertexAttr::NumVertexAttrs];
  uint32_t glPrimType = 0;
};

class glRenderPass : public renderPassBase {
 public:
  void Clear() {
    renderPassBase::Clear();
    glFramebuffer = 0;
    for (auto& f : glMSAAResolveFramebuffers) {
      f = 0;
    }
  }
  // Judged by the first colour attachment alone; a pass without one counts as not multisampled.
  bool isMSAA() const {
    return colorTextures[0] != nullptr && colorTextures[0]->glMSAARenderbuffer != 0;
  }
  uint32_t glFramebuffer = 0;
  uint32_t glMSAAResolveFramebuffers[GfxConfig::MaxNumColorAttachments] = {0, 0, 0, 0};
};

using texture = glTexture;
using mesh = glMesh;
using shader = glShader;
using pipeline = glPipeline;
using renderPass = glRenderPass;

}  // namespace _priv
}  // namespace Lumen
