/*
 * Turns resource setups into GL objects and releases them again. Each init function fills the
 * record it is given and answers Valid or Failed; textures and shaders come first, because passes
 * and pipelines look them up in the pools and keep plain pointers to them. GL calls go straight to
 * the context, past the renderer, so the functions invalidate the renderer's state wherever they
 * change bindings. Failures are logged here, and the paths that fail release the GL objects they
 * made.
 */
#include "Gfx/private/gl/glFactory.h"

#include <algorithm>
#include <string>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/private/gl/flextGL.h"
#include "Gfx/private/gl/glRenderer.h"
#include "Gfx/private/gl/glTypes.h"

namespace Lumen {
namespace _priv {

namespace {

// Four corners, clockwise from the top left, with x, y, z, u, v each: 20 floats. v is 1 at the top
// here and 0 at the top in the second array. The mesh layout has to describe exactly this, a
// Float3 followed by a Float2.
const float quadVerticesTopV1[20] = {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0, -1, -1, 0, 0, 0};
const float quadVerticesTopV0[20] = {-1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1, -1, -1, 0, 0, 1};
// Two triangles, top left, bottom right, top right and top left, bottom left, bottom right. Both
// run counter-clockwise, which is GL's default front face, so back-face culling keeps the quad.
const uint16_t quadIndices[6] = {0, 2, 1, 0, 3, 2};

struct vertexFormatGL {
  GLint count;
  GLenum type;
  GLboolean normalized;
};

// Indexed by VertexFormat::Code, so rows follow the enum order. With GL_TRUE integers are scaled:
// a byte of 255 reaches the shader as 1.0 with UByte4N and as 255.0 with UByte4. The last row
// packs four components into one 32-bit value.
const vertexFormatGL vertexFormatTable[VertexFormat::NumVertexFormats] = {
    {1, GL_FLOAT, GL_FALSE},         {2, GL_FLOAT, GL_FALSE},
    {3, GL_FLOAT, GL_FALSE},         {4, GL_FLOAT, GL_FALSE},
    {4, GL_BYTE, GL_FALSE},          {4, GL_BYTE, GL_TRUE},
    {4, GL_UNSIGNED_BYTE, GL_FALSE}, {4, GL_UNSIGNED_BYTE, GL_TRUE},
    {2, GL_SHORT, GL_FALSE},         {2, GL_SHORT, GL_TRUE},
    {4, GL_SHORT, GL_FALSE},         {4, GL_SHORT, GL_TRUE},
    {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_TRUE},
};

const char* framebufferStatusName(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED: return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default: return "unknown";
  }
}

// False (with the warning) when the bound framebuffer is not complete.
bool checkFramebufferComplete() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Warn("glRenderPassFactory: framebuffer completeness check failed with '%s'\n",
              framebufferStatusName(status));
    return false;
  }
  return true;
}

std::string shaderInfoLog(GLuint obj, bool isProgram) {
  GLint len = 0;
  if (isProgram) {
    glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
  } else {
    glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
  }
  // GL counts the terminating zero in the length, so 1 means an empty log as much as 0 does.
  if (len <= 1) {
    return std::string();
  }
  std::string log(static_cast<size_t>(len), '\0');
  GLsizei written = 0;
  if (isProgram) {
    glGetProgramInfoLog(obj, len, &written, &log[0]);
  } else {
    glGetShaderInfoLog(obj, len, &written, &log[0]);
  }
  // The written count leaves out the terminator: a three-letter log reports length 4 and is cut
  // back to 3 here.
  log.resize(static_cast<size_t>(written));
  return log;
}

}  // namespace

// Resolves the shader id to a pointer and reports Valid even if the lookup gives null;
// glFactory::initPipeline makes that judgement.
ResourceState::Code gfxFactoryBase::initPipeline(pipeline& pip) {
  pip.shader = pointers.shaderPool->Lookup(pip.Setup.Shader);
  return ResourceState::Valid;
}

// Resolves ids to texture pointers without judging them. A null entry may mean an unused
// attachment or a texture that is not usable, and glFactory::initRenderPass tells the two apart.
ResourceState::Code gfxFactoryBase::initRenderPass(renderPass& pass) {
  for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
    pass.colorTextures[i] = pointers.texturePool->Lookup(pass.Setup.ColorAttachments[i].Texture);
  }
  pass.depthStencilTexture = pointers.texturePool->Lookup(pass.Setup.DepthStencilTexture);
  return ResourceState::Valid;
}

// Creates one GL buffer, or two for Stream usage, both filled from the same source. A null src
// reserves storage with undefined contents. The binds bypass the renderer, hence the invalidation
// on both sides of them.
void glFactory::createBuffers(glMesh::buffer& buf, uint32_t target, Usage::Code usage, int size,
                              const void* src) {
  glRenderer* renderer = pointers.renderer;
  buf.numSlots = (usage == Usage::Stream) ? 2 : 1;
  for (int slot = 0; slot < buf.numSlots; slot++) {
    renderer->invalidateMeshState();
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    glBufferData(target, size, src, glTypes::asGLBufferUsage(usage));
    renderer->invalidateMeshState();
    buf.glBuffers[slot] = name;
  }
}

ResourceState::Code glFactory::initMesh(mesh& msh, const void* data, int) {
  const MeshSetup& setup = msh.Setup;
  // The built-in quad ignores the caller's data as well as the counts and usages in the setup; the
  // layout is still taken from the setup.
  if (setup.ShouldSetupFullScreenQuad()) {
    msh.vertexBufferAttrs.NumVertices = 4;
    msh.vertexBufferAttrs.Layout = setup.Layout;
    msh.vertexBufferAttrs.BufferUsage = Usage::Immutable;
    msh.indexBufferAttrs.NumIndices = 6;
    msh.indexBufferAttrs.Type = IndexType::UInt16;
    msh.indexBufferAttrs.BufferUsage = Usage::Immutable;
    msh.numPrimGroups = 1;
    msh.primGroups[0] = PrimitiveGroup(0, 6);
    const float* verts = setup.FullScreenQuadFlipV ? quadVerticesTopV0 : quadVerticesTopV1;
    // The size of the first array, 20 * 4 = 80 bytes, serves for both, since they have the same
    // length.
    createBuffers(msh.buffers[glMesh::vb], GL_ARRAY_BUFFER, Usage::Immutable, sizeof(quadVerticesTopV1),
                  verts);
    createBuffers(msh.buffers[glMesh::ib], GL_ELEMENT_ARRAY_BUFFER, Usage::Immutable,
                  sizeof(quadIndices), quadIndices);
    return ResourceState::Valid;
  }

  msh.vertexBufferAttrs.NumVertices = setup.NumVertices;
  msh.vertexBufferAttrs.Layout = setup.Layout;
  msh.vertexBufferAttrs.BufferUsage = setup.VertexUsage;
  msh.indexBufferAttrs.NumIndices = setup.NumIndices;
  msh.indexBufferAttrs.Type = setup.IndicesType;
  msh.indexBufferAttrs.BufferUsage = setup.IndexUsage;
  msh.numPrimGroups = setup.NumPrimitiveGroups();
  for (int i = 0; i < msh.numPrimGroups; i++) {
    msh.primGroups[i] = setup.PrimitiveGroup(i);
  }
  // Vertices and indices come from one data block at separate offsets. Without data the offsets
  // are ignored and the buffers are just allocated, to be filled later.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (setup.NumVertices > 0) {
    // Bytes are the vertex count times the layout's stride: 100 vertices of 20 bytes make 2000.
    const int size = setup.NumVertices * setup.Layout.ByteSize();
    createBuffers(msh.buffers[glMesh::vb], GL_ARRAY_BUFFER, setup.VertexUsage, size,
                  bytes ? bytes + setup.VertexDataOffset : nullptr);
  }
  if (setup.IndicesType != IndexType::None) {
    const int size = setup.NumIndices * IndexType::ByteSize(setup.IndicesType);
    createBuffers(msh.buffers[glMesh::ib], GL_ELEMENT_ARRAY_BUFFER, setup.IndexUsage, size,
                  bytes ? bytes + setup.IndexDataOffset : nullptr);
  }
  return ResourceState::Valid;
}

// Deletes the slots in use and then clears the record. Clear must come last, because the loop
// needs numSlots and the buffer names.
void glFactory::destroyMesh(mesh& msh) {
  pointers.renderer->invalidateMeshState();
  for (auto& buf : msh.buffers) {
    for (int slot = 0; slot < buf.numSlots; slot++) {
      if (buf.glBuffers[slot] != 0) {
        glDeleteBuffers(1, &buf.glBuffers[slot]);
      }
    }
  }
  msh.Clear();
}

ResourceState::Code glFactory::initTexture(texture& tex, const void* data, int) {
  const TextureSetup& setup = tex.Setup;
  glRenderer* renderer = pointers.renderer;
  // The support checks come before the first GL call that creates something, so a failure here
  // leaves nothing to release.
  if (!glCaps::HasTextureFormat(setup.ColorFormat)) {
    Log::Warn("glTextureFactory: unsupported texture format for resource '%s'\n",
              setup.Locator.Name());
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::Texture3D && !glCaps::HasFlag(glCaps::Texture3D)) {
    Log::Warn("glTextureFactory: 3D textures not supported\n");
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::TextureArray && !glCaps::HasFlag(glCaps::TextureArray)) {
    Log::Warn("glTextureFactory: array textures not supported\n");
    return ResourceState::Failed;
  }

  tex.numSlots = (setup.TextureUsage == Usage::Stream) ? 2 : 1;
  const GLenum internalFormat = glTypes::asGLTexImageInternalFormat(setup.ColorFormat);
  const GLenum target = glTypes::asGLTextureTarget(setup.Type);

  // Adopts names created elsewhere. Filters, wrapping and storage are left as their owner set
  // them, and the flag keeps destroyTexture from deleting them.
  if (setup.ShouldSetupFromNativeTexture()) {
    tex.nativeTexture = true;
    tex.glTextures[0] = static_cast<uint32_t>(setup.NativeHandle[0]);
    tex.glTextures[1] = static_cast<uint32_t>(setup.NativeHandle[1]);
  } else {
    tex.nativeTexture = false;
    const GLenum pixelFormat = glTypes::asGLTexImageFormat(setup.ColorFormat);
    const bool compressed = PixelFormat::IsCompressedFormat(setup.ColorFormat);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int slot = 0; slot < tex.numSlots; slot++) {
      renderer->invalidateTextureState();
      GLuint name = 0;
      glGenTextures(1, &name);
      tex.glTextures[slot] = name;
      // Binding acts on the active unit, so unit 0 is selected first; whatever was bound there is
      // replaced.
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(target, name);

      GLenum minFilter = glTypes::asGLTexFilterMode(
          static_cast<TextureFilterMode::Code>(setup.MinFilter));
      const GLenum magFilter = glTypes::asGLTexFilterMode(
          static_cast<TextureFilterMode::Code>(setup.MagFilter));
      // GL's default maximum level is 1000, so a mipmap filter on a texture with one level would
      // leave it incomplete. The level range is limited to 0 and the filter reduced to its base:
      // LinearMipmapNearest becomes Linear.
      if (setup.NumMipMaps == 1) {
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        if (minFilter == GL_NEAREST_MIPMAP_NEAREST || minFilter == GL_NEAREST_MIPMAP_LINEAR) {
          minFilter = GL_NEAREST;
        } else if (minFilter == GL_LINEAR_MIPMAP_NEAREST || minFilter == GL_LINEAR_MIPMAP_LINEAR) {
          minFilter = GL_LINEAR;
        }
      }
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));

      // Cube maps clamp at face edges, whatever WrapU and WrapV say; other types take their modes
      // from the setup, and WrapW counts for 3D textures alone.
      if (setup.Type == TextureType::TextureCube) {
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      } else {
        glTexParameteri(target, GL_TEXTURE_WRAP_S,
                        static_cast<GLint>(glTypes::asGLTexWrapMode(
                            static_cast<TextureWrapMode::Code>(setup.WrapU))));
        glTexParameteri(target, GL_TEXTURE_WRAP_T,
                        static_cast<GLint>(glTypes::asGLTexWrapMode(
                            static_cast<TextureWrapMode::Code>(setup.WrapV))));
        if (setup.Type == TextureType::Texture3D) {
          glTexParameteri(target, GL_TEXTURE_WRAP_R,
                          static_cast<GLint>(glTypes::asGLTexWrapMode(
                              static_cast<TextureWrapMode::Code>(setup.WrapW))));
        }
      }

      // These types get a name and sampling parameters but no image storage here; the loop moves
      // on to the next slot.
      if (setup.Type == TextureType::TextureExternal ||
          setup.Type == TextureType::TextureRectangle) {
        continue;
      }
      const int numFaces = (setup.Type == TextureType::TextureCube) ? 6 : 1;
      for (int face = 0; face < numFaces; face++) {
        const GLenum imgTarget =
            (setup.Type == TextureType::TextureCube) ? glTypes::asGLCubeFaceTarget(face) : target;
        for (int m = 0; m < setup.NumMipMaps; m++) {
          // Each level halves the size, never going below 1: a 100x30 texture has 3x1 at level 5,
          // since 30 >> 5 would be 0.
          const int w = std::max(setup.Width >> m, 1);
          const int h = std::max(setup.Height >> m, 1);
          const void* src = nullptr;
          int size = 0;
          // NumMipMaps of the texture may exceed that of the supplied data. For uncompressed
          // formats the remaining levels are allocated with undefined contents.
          if (bytes != nullptr && m < setup.ImageData.NumMipMaps) {
            src = bytes + setup.ImageData.Offsets[face][m];
            size = setup.ImageData.Sizes[face][m];
          }
          if (setup.Type == TextureType::Texture2D || setup.Type == TextureType::TextureCube) {
            if (compressed) {
              glCompressedTexImage2D(imgTarget, m, internalFormat, w, h, 0, size, src);
            } else {
              glTexImage2D(imgTarget, m, static_cast<GLint>(internalFormat), w, h, 0, pixelFormat,
                           glTypes::asGLTexImageType(setup.ColorFormat), src);
            }
          } else {
            // A 3D texture shrinks in depth with each level, while an array keeps its layers: a
            // Depth of 8 at level 2 gives 2 slices or still 8 layers.
            const int d = (setup.Type == TextureType::Texture3D) ? std::max(setup.Depth >> m, 1)
                                                                 : setup.Depth;
            if (compressed) {
              glCompressedTexImage3D(imgTarget, m, internalFormat, w, h, d, 0, size, src);
            } else {
              glTexImage3D(imgTarget, m, static_cast<GLint>(internalFormat), w, h, d, 0,
                           pixelFormat, glTypes::asGLTexImageType(setup.ColorFormat), src);
            }
          }
        }
      }
    }
  }

  if (setup.IsRenderTarget) {
    // The multisample renderbuffer is what passes draw into; the texture receives the resolved
    // image. With one sample, or without the capability, the texture is drawn into directly.
    if (setup.SampleCount >= 2 && glCaps::HasFlag(glCaps::MSAARenderTargets)) {
      glGenRenderbuffers(1, &tex.glMSAARenderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, tex.glMSAARenderbuffer);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, internalFormat,
                                       setup.Width, setup.Height);
    }
    if (setup.HasDepth()) {
      const GLenum depthFormat = glTypes::asGLDepthAttachmentFormat(setup.DepthFormat);
      glGenRenderbuffers(1, &tex.glDepthRenderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, tex.glDepthRenderbuffer);
      // Depth must have the same sample count as colour, or the framebuffer is incomplete, so it
      // follows whether the multisample colour buffer was made.
      if (tex.glMSAARenderbuffer != 0) {
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, depthFormat,
                                         setup.Width, setup.Height);
      } else {
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, setup.Width, setup.Height);
      }
    }
  }

  // Records what was created, for readers that should not depend on the setup. Locator, sizes and
  // formats are taken over unchanged.
  TextureAttrs& attrs = tex.textureAttrs;
  attrs.Locator = setup.Locator;
  attrs.Type = setup.Type;
  attrs.ColorFormat = setup.ColorFormat;
  attrs.DepthFormat = setup.DepthFormat;
  attrs.SampleCount = setup.SampleCount;
  attrs.TextureUsage = setup.TextureUsage;
  attrs.Width = setup.Width;
  attrs.Height = setup.Height;
  attrs.Depth = setup.Depth;
  attrs.NumMipMaps = setup.NumMipMaps;
  attrs.IsRenderTarget = setup.IsRenderTarget;
  attrs.HasDepthBuffer = setup.HasDepth();
  tex.glTarget = target;
  renderer->invalidateTextureState();
  return ResourceState::Valid;
}

void glFactory::destroyTexture(texture& tex) {
  pointers.renderer->invalidateTextureState();
  // Native names belong to whoever supplied them and are left alone. The renderbuffers below were
  // created by initTexture even for a native render target, so they are deleted in both cases.
  if (!tex.nativeTexture) {
    for (auto& name : tex.glTextures) {
      if (name != 0) {
        glDeleteTextures(1, &name);
      }
    }
  }
  if (tex.glMSAARenderbuffer != 0) {
    glDeleteRenderbuffers(1, &tex.glMSAARenderbuffer);
  }
  if (tex.glDepthRenderbuffer != 0) {
    glDeleteRenderbuffers(1, &tex.glDepthRenderbuffer);
  }
  tex.Clear();
}

// Attaches colour texture `index` of the pass to the framebuffer bound at the moment. With msaa it
// uses the multisample renderbuffer, otherwise the image chosen by MipLevel and Slice. The texture
// pointer must not be null; callers check it.
void glFactory::attachColor(const renderPass& pass, int index, uint32_t attachment, bool msaa) {
  const texture* tex = pass.colorTextures[index];
  if (msaa) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, tex->glMSAARenderbuffer);
    return;
  }
  const auto& att = pass.Setup.ColorAttachments[index];
  // Slot 0 is the one rendered into; a second slot of a Stream texture is not attached.
  const GLuint name = tex->glTextures[0];
  switch (tex->textureAttrs.Type) {
    case TextureType::TextureRectangle:
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_RECTANGLE, name, att.MipLevel);
      break;
    // Slice means the cube face here, while the default case uses it as array layer or depth
    // slice.
    case TextureType::TextureCube:
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, glTypes::asGLCubeFaceTarget(att.Slice),
                             name, att.MipLevel);
      break;
    case TextureType::Texture2D:
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, att.MipLevel);
      break;
    default:
      glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, name, att.MipLevel, att.Slice);
      break;
  }
}

ResourceState::Code glFactory::initRenderPass(renderPass& pass) {
  gfxFactoryBase::initRenderPass(pass);
  // Without a usable colour texture at attachment 0 there is nothing to render
  // into; an export would read back black without any error.
  if (pass.colorTextures[0] == nullptr) {
    Log::Warn("glRenderPassFactory: colour attachment 0 of pass '%s' is not a valid texture\n",
              pass.Setup.Locator.Name());
    return ResourceState::Failed;
  }
  // An attachment without an id is simply unused. An id that is set but does not resolve fails the
  // pass, since its output would otherwise be dropped silently.
  for (int i = 1; i < GfxConfig::MaxNumColorAttachments; i++) {
    if (pass.Setup.ColorAttachments[i].Texture.IsValid() && pass.colorTextures[i] == nullptr) {
      Log::Warn("glRenderPassFactory: colour attachment %d of pass '%s' is not a valid texture\n",
                i, pass.Setup.Locator.Name());
      return ResourceState::Failed;
    }
  }
  const bool msaa = pass.isMSAA();
  // Creation may happen while another framebuffer is bound, and that one need not be 0, so the
  // binding is read here and restored after the last check.
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);

  bool complete = true;
  glGenFramebuffers(1, &pass.glFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, pass.glFramebuffer);
  for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
    if (pass.colorTextures[i] != nullptr) {
      attachColor(pass, i, GL_COLOR_ATTACHMENT0 + i, msaa);
    }
  }
  if (pass.depthStencilTexture != nullptr) {
    const texture* ds = pass.depthStencilTexture;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              ds->glDepthRenderbuffer);
    // A combined format keeps depth and stencil in the same renderbuffer, so it is attached a
    // second time; a pure depth format has no stencil to attach.
    if (PixelFormat::IsDepthStencilFormat(ds->Setup.DepthFormat)) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                ds->glDepthRenderbuffer);
    }
  }
  // The check stands left of && so that it runs, and logs its reason, even after an earlier
  // failure.
  complete = checkFramebufferComplete() && complete;

  // Drawing goes to one framebuffer with the multisample buffers; each used texture gets its own
  // framebuffer for the resolve, always at attachment 0. With textures at 0 and 2, entries 0 and 2
  // are created and the others stay 0.
  if (msaa) {
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
      if (pass.colorTextures[i] == nullptr) {
        continue;
      }
      glGenFramebuffers(1, &pass.glMSAAResolveFramebuffers[i]);
      glBindFramebuffer(GL_FRAMEBUFFER, pass.glMSAAResolveFramebuffers[i]);
      attachColor(pass, i, GL_COLOR_ATTACHMENT0, false);
      complete = checkFramebufferComplete() && complete;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
  pointers.renderer->invalidateTextureState();
  if (!complete) {
    // Release what was made here: a Failed record is never destroyed through
    // the factory.
    glDeleteFramebuffers(1, &pass.glFramebuffer);
    // Zero marks the name as gone, so nothing that looks at the failed record takes it for a live
    // framebuffer.
    pass.glFramebuffer = 0;
    for (auto& fb : pass.glMSAAResolveFramebuffers) {
      if (fb != 0) {
        glDeleteFramebuffers(1, &fb);
        fb = 0;
      }
    }
    return ResourceState::Failed;
  }
  return ResourceState::Valid;
}

// Deletes the framebuffers alone; the attached textures and their renderbuffers belong to the
// texture records and stay.
void glFactory::destroyRenderPass(renderPass& pass) {
  if (pass.glFramebuffer != 0) {
    glDeleteFramebuffers(1, &pass.glFramebuffer);
  }
  for (auto& fb : pass.glMSAAResolveFramebuffers) {
    if (fb != 0) {
      glDeleteFramebuffers(1, &fb);
    }
  }
  gfxFactoryBase::destroyRenderPass(pass);
}

// Compiles one stage and returns its shader name, which the caller must delete, or 0 after logging
// the compiler's message. resName serves the log alone.
uint32_t glFactory::compileShader(ShaderStage::Code stage, const char* source,
                                  const char* resName) {
  const GLuint shd = glCreateShader(glTypes::asGLShaderStage(stage));
  const GLint len = static_cast<GLint>(std::char_traits<char>::length(source));
  glShaderSource(shd, 1, &source, &len);
  glCompileShader(shd);
  GLint status = 0;
  glGetShaderiv(shd, GL_COMPILE_STATUS, &status);
  if (status == GL_FALSE) {
    Log::Warn("Failed to compile %s shader of program '%s':\n%s\n",
              stage == ShaderStage::VS ? "vertex" : "fragment", resName,
              shaderInfoLog(shd, false).c_str());
    glDeleteShader(shd);
    return 0;
  }
  return shd;
}

ResourceState::Code glFactory::initShader(shader& shd) {
  glRenderer* renderer = pointers.renderer;
  const ShaderSetup& setup = shd.Setup;
  const char* name = setup.Locator.Name();
  renderer->invalidateShaderState();

  // Both stages are compiled before either result is tested, so one attempt logs the errors of
  // both.
  const GLuint vs = compileShader(ShaderStage::VS,
                                  setup.VertexShaderSource(ShaderLang::GLSL330).AsCStr(), name);
  const GLuint fs = compileShader(ShaderStage::FS,
                                  setup.FragmentShaderSource(ShaderLang::GLSL330).AsCStr(), name);
  if (vs == 0 || fs == 0) {
    // Linking would fail anyway; a program without both stages is never kept.
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    Log::Warn("Failed to link program '%s'\n", name);
    return ResourceState::Failed;
  }
  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  const VertexLayout& input = setup.InputLayout();
  // Locations take effect at link time, so they must be bound before glLinkProgram. Using the
  // attribute code as location lets initPipeline describe attributes without asking the program.
  for (int a = 0; a < VertexAttr::NumVertexAttrs; a++) {
    if (input.Contains(static_cast<VertexAttr::Code>(a))) {
      glBindAttribLocation(prog, static_cast<GLuint>(a),
                           VertexAttr::ToString(static_cast<VertexAttr::Code>(a)));
    }
  }
  glLinkProgram(prog);
  // Deleting an attached shader just marks it; GL frees it together with the program, so nothing
  // has to be kept for later.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &linked);
  if (linked == GL_FALSE) {
    Log::Warn("Failed to link program '%s'\n%s\n", name, shaderInfoLog(prog, true).c_str());
    glDeleteProgram(prog);
    return ResourceState::Failed;
  }
  shd.glProgram = prog;
  // glUniform1i writes to the program in use, so the new one must be current before sampler units
  // are assigned.
  renderer->useProgram(prog);

  // A block is looked up as a plain uniform by its type name. -1 also results when the GLSL
  // compiler removed an unused uniform, so this is a warning and not a failure.
  for (int i = 0; i < setup.NumUniformBlocks(); i++) {
    const GLint loc = glGetUniformLocation(prog, setup.UniformBlockType(i).AsCStr());
    if (loc != -1) {
      shd.bindUniformBlock(setup.UniformBlockBindStage(i), setup.UniformBlockBindSlot(i), loc);
    } else {
      Log::Warn("Uniform '%s' not found on shader, will be ignored!\n",
                setup.UniformBlockType(i).AsCStr());
    }
  }
  // The unit advances just for samplers that are found, which keeps the numbering dense: if the
  // second of three textures is missing, the others get units 0 and 1.
  int unit = 0;
  for (int i = 0; i < setup.NumTextures(); i++) {
    const GLint loc = glGetUniformLocation(prog, setup.TexName(i).AsCStr());
    if (loc != -1) {
      shd.bindSampler(setup.TexBindStage(i), setup.TexBindSlot(i), unit);
      glUniform1i(loc, unit);
      unit++;
    } else {
      Log::Warn("Sampler uniform '%s' not found on shader, will be ignored!\n",
                setup.TexName(i).AsCStr());
    }
  }
  renderer->invalidateShaderState();
  return ResourceState::Valid;
}

void glFactory::destroyShader(shader& shd) {
  pointers.renderer->invalidateShaderState();
  if (shd.glProgram != 0) {
    glDeleteProgram(shd.glProgram);
  }
  shd.Clear();
}

ResourceState::Code glFactory::initPipeline(pipeline& pip) {
  gfxFactoryBase::initPipeline(pip);
  // A pipeline whose shader failed (or never existed) must not look usable:
  // drawing through it would dereference nothing.
  if (pip.shader == nullptr) {
    Log::Warn("glPipelineFactory: shader of pipeline '%s' is not valid, pipeline failed\n",
              pip.Setup.Locator.Name());
    return ResourceState::Failed;
  }
  // Attributes start disabled with their own index, so one that no mesh layout provides stays off
  // when the pipeline is applied.
  for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
    pip.glAttribs[i] = glAttrib();
    pip.glAttribs[i].index = static_cast<uint8_t>(i);
  }
  const VertexLayout& input = pip.shader->Setup.InputLayout();
  for (int m = 0; m < GfxConfig::MaxNumInputMeshes; m++) {
    const VertexLayout& layout = pip.Setup.Layouts[m];
    for (int c = 0; c < layout.NumComponents(); c++) {
      const auto& comp = layout.ComponentAt(c);
      const auto attr = static_cast<VertexAttr::Code>(comp.Attr);
      // Mesh components the shader does not read are skipped, so a mesh may carry more attributes
      // than this pipeline uses.
      if (!input.Contains(attr)) {
        continue;
      }
      // Entries are indexed by attribute, so if two mesh layouts offer the same one, the later
      // mesh replaces the earlier.
      glAttrib& a = pip.glAttribs[attr];
      const vertexFormatGL& f = vertexFormatTable[comp.Format];
      a.enabled = 1;
      a.vbIndex = static_cast<uint8_t>(m);
      // 0 advances the attribute per vertex; a StepRate of 1 advances it once per instance.
      a.divisor = (layout.StepFunction == VertexLayout::InstanceStep) ? layout.StepRate : 0;
      a.stride = static_cast<uint8_t>(layout.ByteSize());
      a.offset = layout.ComponentByteOffset(c);
      // Size, type and normalisation come from the table row of the format: a Float2 component
      // gives 2, GL_FLOAT and GL_FALSE.
      a.size = static_cast<uint8_t>(f.count);
      a.type = f.type;
      a.normalized = f.normalized;
    }
  }
  pip.glPrimType = glTypes::asGLPrimitiveType(pip.Setup.PrimType);
  return ResourceState::Valid;
}

// A pipeline owns no GL object, so clearing the record is enough; the shader it pointed to stays
// in its pool.
void glFactory::destroyPipeline(pipeline& pip) {
  pointers.renderer->invalidateMeshState();
  pip.Clear();
}

}  // namespace _priv
}  // namespace Lumen
