/*
 * Turns passes, pipelines, meshes and uniform data into GL calls, keeping a copy of the GL state
 * it sets so that unchanged state is not sent again. A frame runs from beginPass, which binds and
 * clears a target, through applyDrawState, then textures and uniforms, to draw, endPass and
 * commitFrame. applyDrawState chooses the current pipeline and mesh on which the later calls rely;
 * when either cannot be used the pipeline stays null and those calls do nothing. Code that changes
 * GL state elsewhere must call the matching invalidate method or resetStateCache, or the
 * comparisons here run against stale values.
 */
#include "Gfx/private/gl/glRenderer.h"

#include "Core/Assertion.h"
#include "Gfx/private/gl/flextGL.h"
#include "Gfx/private/gl/glTypes.h"
#include "Gfx/private/qt/qtDisplayMgr.h"

namespace Lumen {
namespace _priv {

// Entries are picked by position, so their order must follow the CompareFunc codes. Depth and
// stencil tests share this table.
const uint32_t glRenderer::mapCompareFunc[CompareFunc::NumCompareFuncs] = {
    GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};

const uint32_t glRenderer::mapStencilOp[StencilOp::NumStencilOperations] = {
    GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};

// The order must follow the BlendFactor codes. A code added at the end of the enum without an
// entry here would be zero filled, which GL reads as GL_ZERO.
const uint32_t glRenderer::mapBlendFactor[BlendFactor::NumBlendFactors] = {
    GL_ZERO,
    GL_ONE,
    GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE,
    GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR,
    GL_CONSTANT_ALPHA,
    GL_ONE_MINUS_CONSTANT_ALPHA,
};

const uint32_t glRenderer::mapBlendOp[BlendOperation::NumBlendOperations] = {
    GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};

const uint32_t glRenderer::mapCullFace[Face::NumFaceCodes] = {GL_FRONT, GL_BACK,
                                                              GL_FRONT_AND_BACK};

// Needs a current GL context and may not run twice without a discard in between.
void glRenderer::setup(const GfxSetup&, const gfxPointers& ptrs) {
  LUMEN_ASSERT(!this->valid);
  valid = true;
  pointers = ptrs;
  frameIndex = 0;
  // One vertex array object stays bound for the renderer's lifetime, because a core profile
  // refuses to draw without one. It must be bound before applyDefaultState, whose index buffer and
  // attribute calls act on the bound object.
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  // Lets the vertex shader set the size of points through gl_PointSize.
  glEnable(GL_PROGRAM_POINT_SIZE);
  applyDefaultState();
}

// Unbinds what the renderer has bound before it drops its records. resetAttribs has to run while
// the vertex array still exists, since it disables attributes in that object.
void glRenderer::discard() {
  LUMEN_ASSERT(this->valid);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  vertexBuffer = 0;
  indexBuffer = 0;
  resetAttribs();
  glUseProgram(0);
  curPipeline = nullptr;
  curPass = nullptr;
  curMesh = nullptr;
  program = 0;
  for (auto& t : textureUnits) {
    t = 0;
  }
  glDeleteVertexArrays(1, &vertexArray);
  vertexArray = 0;
  pointers = gfxPointers();
  valid = false;
}

// Disables the arrays recorded as enabled, then forgets them. A recorded buffer of 0 differs from
// the name of any real buffer, so the next draw that uses the attribute specifies its pointer
// again.
void glRenderer::resetAttribs() {
  for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
    if (glAttribs[i].enabled) {
      glDisableVertexAttribArray(glAttribs[i].index);
    }
    glAttribs[i] = glAttrib();
    glAttribVBs[i] = 0;
  }
}

// Sets GL and the cached state together. applyDrawState sends only what differs from the cache, so
// the values given to GL here must agree with the defaults of the three state structs; change one
// side and the other has to follow.
void glRenderer::applyDefaultState() {
  depthStencilState = DepthStencilState();
  // The depth test stays on for good, because GL writes no depth while it is disabled. GL_ALWAYS
  // gives the effect of no test, and applyDrawState changes only the function and the write mask.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_FALSE);
  glDisable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilMask(0xFFFFFFFF);

  blendState = BlendState();
  glDisable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (auto& c : blendColor) {
    c = 1.0f;
  }
  glBlendColor(1.0f, 1.0f, 1.0f, 1.0f);

  rasterizerState = RasterizerState();
  glDisable(GL_CULL_FACE);
  // Pipelines carry no winding order: clockwise triangles are front faces for all of them, and
  // applyDrawState never changes this.
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DITHER);
  glEnable(GL_MULTISAMPLE);

  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  vertexBuffer = 0;
  indexBuffer = 0;
  resetAttribs();
}

// For use after other code has changed GL state on the same context. Program and texture records
// go to 0, so the next draw binds its own again.
void glRenderer::resetStateCache() {
  LUMEN_ASSERT(this->valid);
  applyDefaultState();
  glUseProgram(0);
  program = 0;
  for (auto& t : textureUnits) {
    t = 0;
  }
}

bool glRenderer::queryFeature(GfxFeature::Code feat) const { return glCaps::QueryFeature(feat); }

// The display manager does the bind because under Qt the framebuffer behind a widget may be an
// object other than 0.
void glRenderer::bindDefaultFramebuffer() { pointers.displayManager->glBindDefaultFramebuffer(); }

// Works on the size of the current pass, so it must follow beginPass, which also resets the
// viewport to the full target.
void glRenderer::applyViewPort(int x, int y, int width, int height, bool originTopLeft) {
  if (originTopLeft) {
    // GL counts y from the bottom edge. With a framebuffer height of 600, a rectangle at y 50 and
    // height 100 from the top becomes y = 600 - 150 = 450.
    y = passAttrs.FramebufferHeight - (y + height);
  }
  if (x == viewPort[0] && y == viewPort[1] && width == viewPort[2] && height == viewPort[3]) {
    return;
  }
  viewPort[0] = x;
  viewPort[1] = y;
  viewPort[2] = width;
  viewPort[3] = height;
  glViewport(x, y, width, height);
}

// A null pass means the default framebuffer. An offscreen pass needs a colour texture in slot 0,
// which supplies the target's size, and its colour slots are filled from 0 without gaps, as the
// loop stops at the first empty one.
void glRenderer::beginPass(renderPass* pass, const PassAction* action) {
  LUMEN_ASSERT(nullptr != action);
  if (pass != nullptr) {
    passAttrs = DisplayAttrs::FromTextureAttrs(pass->colorTextures[0]->textureAttrs);
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    GLenum drawBuffers[GfxConfig::MaxNumColorAttachments];
    int numDrawBuffers = 0;
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments && pass->colorTextures[i] != nullptr;
         i++) {
      drawBuffers[numDrawBuffers++] = GL_COLOR_ATTACHMENT0 + i;
    }
    glDrawBuffers(numDrawBuffers, drawBuffers);
  } else {
    // Asked anew for each pass, so a changed window size reaches the viewport below.
    passAttrs = pointers.displayManager->GetDisplayAttrs();
    bindDefaultFramebuffer();
  }
  curPass = pass;
  passValid = true;

  const int w = passAttrs.FramebufferWidth;
  const int h = passAttrs.FramebufferHeight;
  if (viewPort[0] != 0 || viewPort[1] != 0 || viewPort[2] != w || viewPort[3] != h) {
    viewPort[0] = 0;
    viewPort[1] = 0;
    viewPort[2] = w;
    viewPort[3] = h;
    glViewport(0, 0, w, h);
  }

  // Clears must reach every channel whatever the last pipeline left enabled.
  if (rasterizerState.ScissorTestEnabled) {
    // GL applies the scissor and write masks to clears as well. Each override is also written to
    // the cache, so the next applyDrawState sees the difference and restores what its pipeline
    // wants: after a clear, a pipeline that writes only red gets its glColorMask call again.
    rasterizerState.ScissorTestEnabled = false;
    glDisable(GL_SCISSOR_TEST);
  }
  if (blendState.ColorWriteMask != PixelChannel::RGBA) {
    blendState.ColorWriteMask = PixelChannel::RGBA;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  if (!depthStencilState.DepthWriteEnabled) {
    depthStencilState.DepthWriteEnabled = true;
    glDepthMask(GL_TRUE);
  }
  if (depthStencilState.StencilWriteMask != 0xFF) {
    depthStencilState.StencilWriteMask = 0xFF;
    glStencilMask(0xFF);
  }

  if (pass != nullptr) {
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
      // The clear flags for colour are consecutive bits, so slot 2 is tested with ClearC0 << 2.
      // Draw buffer i was mapped to attachment i above, which lets the same index serve for both.
      if (pass->colorTextures[i] != nullptr && (action->Flags & (PassAction::ClearC0 << i))) {
        glClearBufferfv(GL_COLOR, i, &action->Color[i].r);
      }
    }
    if (pass->depthStencilTexture != nullptr && (action->Flags & PassAction::ClearDS)) {
      // Clears depth and stencil in a single call, so one cannot be kept while the other is
      // cleared.
      glClearBufferfi(GL_DEPTH_STENCIL, 0, action->Depth, action->Stencil);
    }
  } else {
    GLbitfield mask = 0;
    if (action->Flags & PassAction::ClearC0) {
      const ColorF& c = action->Color[0];
      glClearColor(c.r, c.g, c.b, c.a);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (action->Flags & PassAction::ClearDS) {
      mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
      glClearDepth(action->Depth);
      glClearStencil(action->Stencil);
    }
    if (mask != 0) {
      glClear(mask);
    }
  }
}

// For an MSAA pass, resolves each colour attachment into its own single-sample framebuffer; until
// then those hold no result of this pass.
void glRenderer::endPass() {
  if (curPass != nullptr && curPass->isMSAA()) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, curPass->glFramebuffer);
    // The size of attachment 0 serves for all, so the colour attachments must match in size. GL
    // also requires equal source and destination rectangles when resolving samples.
    const int w = curPass->colorTextures[0]->textureAttrs.Width;
    const int h = curPass->colorTextures[0]->textureAttrs.Height;
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments && curPass->colorTextures[i] != nullptr;
         i++) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, curPass->glMSAAResolveFramebuffers[i]);
      glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
      const GLenum att0 = GL_COLOR_ATTACHMENT0;
      // Each resolve framebuffer takes its texture at attachment 0, whatever attachment is being
      // read. The setting belongs to the framebuffer bound just above, so it has to come after
      // that bind.
      glDrawBuffers(1, &att0);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  bindDefaultFramebuffer();
  curPass = nullptr;
  passValid = false;
}

// Copies pixels into dst as unsigned bytes and then puts the previous framebuffer back. `index`
// picks the colour attachment and is ignored for the default framebuffer.
void glRenderer::readFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                           renderPass* pass, int index) {
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  if (pass == nullptr) {
    bindDefaultFramebuffer();
  } else if (pass->isMSAA()) {
    // glReadPixels cannot read multisampled framebuffers, so this takes the copy that endPass
    // resolved. Read an MSAA pass after its endPass.
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glMSAAResolveFramebuffers[index]);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0 + index);
  }
  // Rows are written without padding: five pixels of three bytes take 15 bytes, where GL's default
  // alignment of 4 would take 16. dst must be sized to match.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, glTypes::asGLTexImageFormat(fmt), GL_UNSIGNED_BYTE, dst);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
}

// Copies colour between two passes, or between a pass and the default framebuffer, which a null
// pass stands for; both may not be null. An MSAA source is read from its first resolve
// framebuffer, so its endPass must have run.
void glRenderer::blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1,
                      int dstY1, renderPass* srcPass, renderPass* dstPass) {
  LUMEN_ASSERT(srcPass != nullptr || dstPass != nullptr);
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  // The default framebuffer is bound before the pass on the other side, so that a bind covering
  // both the read and draw targets cannot undo the pass's own.
  if (dstPass == nullptr) {
    bindDefaultFramebuffer();
  }
  if (srcPass != nullptr) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, srcPass->isMSAA() ? srcPass->glMSAAResolveFramebuffers[0]
                                                             : srcPass->glFramebuffer);
  } else {
    bindDefaultFramebuffer();
  }
  if (dstPass != nullptr) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dstPass->glFramebuffer);
  }
  glBlitFramebuffer(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
}

// Updates one face. The reference value and both masks are shared by the two faces, while the
// compare function and operations are separate.
void glRenderer::applyStencilState(const DepthStencilState& state,
                                   const DepthStencilState& curState, uint32_t glFace) {
  const StencilState& s = (glFace == GL_FRONT) ? state.StencilFront : state.StencilBack;
  const StencilState& c = (glFace == GL_FRONT) ? curState.StencilFront : curState.StencilBack;
  // One GL call takes the function, reference and mask together, so a change in any of them sends
  // all three.
  if (s.CmpFunc != c.CmpFunc || state.StencilReadMask != curState.StencilReadMask ||
      state.StencilRef != curState.StencilRef) {
    glStencilFuncSeparate(glFace, mapCompareFunc[s.CmpFunc], state.StencilRef,
                          state.StencilReadMask);
  }
  if (s.FailOp != c.FailOp || s.DepthFailOp != c.DepthFailOp || s.PassOp != c.PassOp) {
    glStencilOpSeparate(glFace, mapStencilOp[s.FailOp], mapStencilOp[s.DepthFailOp],
                        mapStencilOp[s.PassOp]);
  }
  if (state.StencilWriteMask != curState.StencilWriteMask) {
    glStencilMaskSeparate(glFace, state.StencilWriteMask);
  }
}

// Makes the pipeline and meshes current, sending only the state that differs from the cache. Mesh
// 0 is required: it supplies the indices and primitive groups, while the others can only add
// vertex buffers. An early return leaves GL and the cache as they were, and the null pipeline
// turns the following draws into no-ops.
void glRenderer::applyDrawState(pipeline* pip, mesh** meshes, int numMeshes) {
  // A missing pipeline (its shader failed, or it never resolved) draws nothing,
  // exactly like a missing mesh.
  if (pip == nullptr || pip->shader == nullptr) {
    curPipeline = nullptr;
    return;
  }
  for (int i = 0; i < numMeshes; i++) {
    if (meshes[i] == nullptr) {
      curPipeline = nullptr;
      return;
    }
  }
  curPipeline = pip;

  const PipelineSetup& ps = pip->Setup;
  const DepthStencilState& dss = ps.DepthStencilState;
  if (dss != depthStencilState) {
    if (dss.DepthCmpFunc != depthStencilState.DepthCmpFunc) {
      glDepthFunc(mapCompareFunc[dss.DepthCmpFunc]);
    }
    if (dss.DepthWriteEnabled != depthStencilState.DepthWriteEnabled) {
      glDepthMask(dss.DepthWriteEnabled ? GL_TRUE : GL_FALSE);
    }
    if (dss.StencilEnabled != depthStencilState.StencilEnabled) {
      if (dss.StencilEnabled) {
        glEnable(GL_STENCIL_TEST);
      } else {
        glDisable(GL_STENCIL_TEST);
      }
    }
    // Both faces are compared with the old state, so the cache may be overwritten only after the
    // second call.
    applyStencilState(dss, depthStencilState, GL_FRONT);
    applyStencilState(dss, depthStencilState, GL_BACK);
    depthStencilState = dss;
  }

  const BlendState& bs = ps.BlendState;
  if (bs != blendState) {
    if (bs.BlendEnabled != blendState.BlendEnabled) {
      if (bs.BlendEnabled) {
        glEnable(GL_BLEND);
      } else {
        glDisable(GL_BLEND);
      }
    }
    if (bs.SrcFactorRGB != blendState.SrcFactorRGB || bs.DstFactorRGB != blendState.DstFactorRGB ||
        bs.SrcFactorAlpha != blendState.SrcFactorAlpha ||
        bs.DstFactorAlpha != blendState.DstFactorAlpha) {
      glBlendFuncSeparate(mapBlendFactor[bs.SrcFactorRGB], mapBlendFactor[bs.DstFactorRGB],
                          mapBlendFactor[bs.SrcFactorAlpha], mapBlendFactor[bs.DstFactorAlpha]);
    }
    if (bs.OpRGB != blendState.OpRGB || bs.OpAlpha != blendState.OpAlpha) {
      glBlendEquationSeparate(mapBlendOp[bs.OpRGB], mapBlendOp[bs.OpAlpha]);
    }
    if (bs.ColorWriteMask != blendState.ColorWriteMask) {
      const unsigned m = bs.ColorWriteMask;
      glColorMask((m & PixelChannel::Red) != 0, (m & PixelChannel::Green) != 0,
                  (m & PixelChannel::Blue) != 0, (m & PixelChannel::Alpha) != 0);
    }
    blendState = bs;
  }

  // The blend colour is not part of BlendState, so it has a cache and a comparison of its own.
  const float* bc = ps.BlendColor;
  if (bc[0] != blendColor[0] || bc[1] != blendColor[1] || bc[2] != blendColor[2] ||
      bc[3] != blendColor[3]) {
    for (int i = 0; i < 4; i++) {
      blendColor[i] = bc[i];
    }
    glBlendColor(bc[0], bc[1], bc[2], bc[3]);
  }

  const RasterizerState& rs = ps.RasterizerState;
  if (rs != rasterizerState) {
    if (rs.CullFaceEnabled != rasterizerState.CullFaceEnabled) {
      if (rs.CullFaceEnabled) {
        glEnable(GL_CULL_FACE);
      } else {
        glDisable(GL_CULL_FACE);
      }
    }
    if (rs.CullFace != rasterizerState.CullFace) {
      glCullFace(mapCullFace[rs.CullFace]);
    }
    if (rs.ScissorTestEnabled != rasterizerState.ScissorTestEnabled) {
      if (rs.ScissorTestEnabled) {
        glEnable(GL_SCISSOR_TEST);
      } else {
        glDisable(GL_SCISSOR_TEST);
      }
    }
    if (rs.DitherEnabled != rasterizerState.DitherEnabled) {
      if (rs.DitherEnabled) {
        glEnable(GL_DITHER);
      } else {
        glDisable(GL_DITHER);
      }
    }
    if (rs.SampleCount != rasterizerState.SampleCount) {
      if (rs.SampleCount >= 2) {
        glEnable(GL_MULTISAMPLE);
      } else {
        glDisable(GL_MULTISAMPLE);
      }
    }
    rasterizerState = rs;
  }

  if (pip->shader->glProgram != program) {
    program = pip->shader->glProgram;
    glUseProgram(program);
  }

  curMesh = meshes[0];
  const auto& ib = curMesh->buffers[glMesh::ib];
  // A buffer may rotate through several GL objects; the active slot names the one holding the
  // latest data.
  const uint32_t ibName = ib.glBuffers[ib.activeSlot];
  if (ibName != indexBuffer) {
    indexBuffer = ibName;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibName);
  }

  for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
    const glAttrib& a = pip->glAttribs[i];
    glAttrib& cur = glAttribs[i];
    uint32_t vb = 0;
    if (a.enabled && a.vbIndex < numMeshes) {
      const auto& vbuf = meshes[a.vbIndex]->buffers[glMesh::vb];
      vb = vbuf.glBuffers[vbuf.activeSlot];
    }
    // The layout alone is not enough: after updateVertices moves a buffer from slot 0 to slot 1
    // the attribute is unchanged, yet its pointer still refers to the old GL object.
    if (a == cur && vb == glAttribVBs[i]) {
      continue;
    }
    if (a.enabled) {
      glAttribVBs[i] = vb;
      // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment,
      // so the bind has to come first. The pointer argument is then a byte offset into that
      // buffer.
      if (vb != vertexBuffer) {
        vertexBuffer = vb;
        glBindBuffer(GL_ARRAY_BUFFER, vb);
      }
      glVertexAttribPointer(a.index, a.size, a.type, a.normalized, a.stride,
                            reinterpret_cast<const void*>(static_cast<intptr_t>(a.offset)));
      if (!cur.enabled) {
        glEnableVertexAttribArray(a.index);
      }
    } else if (cur.enabled) {
      glDisableVertexAttribArray(cur.index);
    }
    if (a.divisor != cur.divisor) {
      glCaps::VertexAttribDivisor(a.index, a.divisor);
    }
    cur = a;
  }
}

// Binds textures for one shader stage of the current pipeline, so applyDrawState must come first.
void glRenderer::applyTextures(ShaderStage::Code stage, texture** textures, int numTextures) {
  if (curPipeline == nullptr || numTextures <= 0) {
    return;
  }
  // All slots are checked before any is bound. One missing texture drops the pipeline, so the draw
  // is skipped rather than run with whatever the unit held before.
  for (int i = 0; i < numTextures; i++) {
    if (textures[i] == nullptr) {
      curPipeline = nullptr;
      return;
    }
  }
  const shader* shd = curPipeline->shader;
  for (int i = 0; i < numTextures; i++) {
    const int32_t unit = shd->samplerUnit(stage, i);
    // A negative unit means the shader has no sampler to feed for this slot.
    if (unit < 0) {
      continue;
    }
    const texture* tex = textures[i];
    const uint32_t name = tex->glTextures[tex->activeSlot];
    // Comparing names is enough, since a GL texture keeps the target it was first bound to. A
    // record of 0 matches no real texture and forces a bind.
    if (textureUnits[unit] != name) {
      textureUnits[unit] = name;
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(tex->glTarget, name);
    }
  }
}

// glUniform4fv writes to the program in use, so the pipeline's program must already be set by
// applyDrawState.
void glRenderer::applyUniformBlock(ShaderStage::Code stage, int slot, uint32_t, const uint8_t* data,
                                   int byteSize) {
  if (curPipeline == nullptr) {
    return;
  }
  const int32_t location = curPipeline->shader->uniformMappings[stage][slot];
  if (location == -1) {
    return;
  }
  // The block is uploaded as an array of four-float vectors of 16 bytes: 64 bytes make 4 vectors.
  // A remainder would be cut off, so blocks must be padded to a multiple of 16.
  glUniform4fv(location, byteSize / 16, reinterpret_cast<const GLfloat*>(data));
}

// Moves to the next slot before writing, so the data of the previous update, which the GPU may
// still be reading, stays untouched. With two slots the active one goes 0, 1, 0; with one it stays
// 0. Call this before applyDrawState, which looks up the active slot, or the draw uses the older
// buffer.
void glRenderer::updateVertices(mesh* msh, const void* data, int numBytes) {
  auto& buf = msh->buffers[glMesh::vb];
  // A second update in the same frame would advance the slots again and could reach a buffer that
  // is still in use.
  LUMEN_ASSERT_MSG(buf.updateFrameIndex != static_cast<int32_t>(frameIndex),
                   "Only one data update allowed per buffer and frame!\n");
  buf.updateFrameIndex = static_cast<int32_t>(frameIndex);
  if (++buf.activeSlot >= buf.numSlots) {
    buf.activeSlot = 0;
  }
  const uint32_t name = buf.glBuffers[buf.activeSlot];
  if (name != vertexBuffer) {
    vertexBuffer = name;
    glBindBuffer(GL_ARRAY_BUFFER, name);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, numBytes, data);
}

// Draws from the current mesh, which is set whenever the pipeline is. baseElement counts indices
// for an indexed mesh and vertices otherwise.
void glRenderer::draw(int baseElement, int numElements, int numInstances) {
  if (curPipeline == nullptr) {
    return;
  }
  const uint32_t mode = curPipeline->glPrimType;
  const IndexType::Code indexType = curMesh->indexBufferAttrs.Type;
  if (indexType != IndexType::None) {
    const GLenum glIndexType = glTypes::asGLIndexType(indexType);
    // GL wants a byte offset into the index buffer: with two-byte indices, baseElement 6 gives 12.
    const void* offset = reinterpret_cast<const void*>(
        static_cast<intptr_t>(IndexType::ByteSize(indexType) * baseElement));
    if (numInstances == 1) {
      glDrawElements(mode, numElements, glIndexType, offset);
    } else {
      glCaps::DrawElementsInstanced(mode, numElements, glIndexType, offset, numInstances);
    }
  } else if (numInstances == 1) {
    glDrawArrays(mode, baseElement, numElements);
  } else {
    glCaps::DrawArraysInstanced(mode, baseElement, numElements, numInstances);
  }
}

// Looks up the range in mesh 0's primitive groups and passes it to the other overload. An index
// past the last group draws nothing.
void glRenderer::draw(int primGroupIndex, int numInstances) {
  if (curPipeline == nullptr || primGroupIndex >= curMesh->numPrimGroups) {
    return;
  }
  const PrimitiveGroup& g = curMesh->primGroups[primGroupIndex];
  draw(g.BaseElement, g.NumElements, numInstances);
}

// Clearing the pipeline makes stray draws no-ops until the next applyDrawState. The new frame
// index allows each vertex buffer to be updated once more.
void glRenderer::commitFrame() {
  passValid = false;
  curPass = nullptr;
  curPipeline = nullptr;
  curMesh = nullptr;
  frameIndex++;
}

// Needed once buffers have been deleted or bound elsewhere. GL may hand a freed name out again,
// and a new buffer with the old name would look as if it were already bound.
void glRenderer::invalidateMeshState() {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  vertexBuffer = 0;
  indexBuffer = 0;
  resetAttribs();
}

void glRenderer::invalidateShaderState() {
  glUseProgram(0);
  program = 0;
}

// Clears only the record and leaves GL's bindings alone; applyTextures then binds afresh each
// texture it is given.
void glRenderer::invalidateTextureState() {
  for (auto& t : textureUnits) {
    t = 0;
  }
}

// Lets other code switch programs through the same cache as applyDrawState, so neither skips a
// change it needs.
void glRenderer::useProgram(uint32_t prog) {
  if (prog != program) {
    program = prog;
    glUseProgram(prog);
  }
}

}  // namespace _priv
}  // namespace Lumen
