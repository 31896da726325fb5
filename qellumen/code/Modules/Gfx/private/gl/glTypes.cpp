/*
 * Translates framework enum codes into GL constants and answers what the GL back end supports. The
 * translation half keeps no state: it looks codes up in a table or a switch and aborts on nearly
 * every bad input. The capability half reads one process-wide record that Setup() fills once;
 * until then its flags are false, so the instancing wrappers issue no GL call. Setup() therefore
 * has to run first, with a current GL context, because it also queries GL for the log.
 */
#include "Gfx/private/gl/glTypes.h"

#include <cstdlib>
#include <mutex>

#include "Core/Log.h"
#include "Gfx/private/gl/flextGL.h"

#ifndef GL_TEXTURE_EXTERNAL_OES
// Fallback values for tokens that a desktop GL header may not define; they let the tables below
// compile and do not mean that the driver accepts them.
#define GL_TEXTURE_EXTERNAL_OES 0x8D65
#endif
#ifndef GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
// One test stands for all four names, so a GL header is expected to define either all of them or
// none.
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG 0x8C01
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#endif

namespace Lumen {
namespace _priv {

namespace {

// The noreturn mark lets the switch defaults below end in this call without a return value. The
// message goes through "%s" so that a percent sign in it is not read as a format.
[[noreturn]] void invalid(const char* msg) {
  Log::Error("%s", msg);
  std::abort();
}

// Compressed formats have no component type, so their type is 0 and format repeats internalFormat.
struct pixelFormatGL {
  uint32_t format;
  uint32_t internalFormat;
  uint32_t type;  // 0: none
};

// Indexed directly by PixelFormat::Code, so the rows must follow the enum order. Too many rows
// fail to compile, but a missing one is filled with zeros without an error.
const pixelFormatGL pixelFormatTable[PixelFormat::NumPixelFormats] = {
    {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGB8, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB, GL_RGB5, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGBA, GL_RGB5_A1, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGBA, GL_RGB10_A2, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA, GL_RGBA32F, GL_FLOAT},
    {GL_RGBA, GL_RGBA16F, GL_HALF_FLOAT},
    {GL_RED, GL_R32F, GL_FLOAT},
    {GL_RED, GL_R16F, GL_HALF_FLOAT},
    {GL_RG, GL_RG8, GL_UNSIGNED_BYTE},
    {GL_RED, GL_R8, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0},
    {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT},
    {GL_DEPTH_STENCIL, GL_DEPTH24_STENCIL8, GL_UNSIGNED_INT_24_8},
    {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGB8_ETC2, 0},
    {GL_COMPRESSED_SRGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2, 0},
};

// Capability record: written once behind the once-flag, read-only afterwards.
struct capsState {
  glCaps::Flavour flavour = glCaps::InvalidFlavour;
  bool flags[glCaps::NumFlags] = {};
};
// Read without a lock, so Setup() must have returned before other threads query it.
capsState state;
std::once_flag setupOnce;

}  // namespace

// The range check comes before the lookup because the code is used as a raw index; code 0, for
// example, reads the first row and gives GL_RGBA.
uint32_t glTypes::asGLTexImageFormat(PixelFormat::Code c) {
  if (c < 0 || c >= PixelFormat::NumPixelFormats) {
    invalid("glTypes::asGLTexImageFormat(): invalid param!\n");
  }
  return pixelFormatTable[c].format;
}

uint32_t glTypes::asGLTexImageInternalFormat(PixelFormat::Code c) {
  if (c < 0 || c >= PixelFormat::NumPixelFormats) {
    invalid("glTypes::asGLTexImageFormat(): invalid param!\n");
  }
  return pixelFormatTable[c].internalFormat;
}

uint32_t glTypes::asGLTexImageType(PixelFormat::Code c) {
  // The range tests must stay on the left: short-circuiting keeps the table read in bounds. A type
  // of 0 also aborts, so callers have to handle compressed formats before asking for a type.
  if (c < 0 || c >= PixelFormat::NumPixelFormats || pixelFormatTable[c].type == 0) {
    invalid("glTypes::asGLTexImageType(): invalid param!\n");
  }
  return pixelFormatTable[c].type;
}

// Returns the same sized formats as the two depth rows of pixelFormatTable; change both together
// so that depth textures and depth attachments keep matching.
uint32_t glTypes::asGLDepthAttachmentFormat(PixelFormat::Code c) {
  switch (c) {
    case PixelFormat::DEPTH: return GL_DEPTH_COMPONENT16;
    case PixelFormat::DEPTHSTENCIL: return GL_DEPTH24_STENCIL8;
    default: invalid("glTypes::asGLRenderbufferFormat(): invalid param!\n");
  }
}

// Accepts just the two index widths, so a caller must know that a mesh has indices before it calls
// this.
uint32_t glTypes::asGLIndexType(IndexType::Code c) {
  switch (c) {
    case IndexType::UInt16: return GL_UNSIGNED_SHORT;
    case IndexType::UInt32: return GL_UNSIGNED_INT;
    default: invalid("glTypes::asGLIndexType(): invalid param!\n");
  }
}

uint32_t glTypes::asGLPrimitiveType(PrimitiveType::Code c) {
  switch (c) {
    case PrimitiveType::Points: return GL_POINTS;
    case PrimitiveType::Lines: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::Triangles: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    default: invalid("glTypes::asGLPrimitiveType(): invalid param!\n");
  }
}

uint32_t glTypes::asGLShaderStage(ShaderStage::Code c) {
  switch (c) {
    case ShaderStage::VS: return GL_VERTEX_SHADER;
    case ShaderStage::FS: return GL_FRAGMENT_SHADER;
    default: invalid("glTypes::asGLShaderType(): invalid param!\n");
  }
}

// Does not know which filter the result is for. GL takes the four mipmap modes only as a
// minification filter and rejects them for magnification.
uint32_t glTypes::asGLTexFilterMode(TextureFilterMode::Code c) {
  switch (c) {
    case TextureFilterMode::Nearest: return GL_NEAREST;
    case TextureFilterMode::Linear: return GL_LINEAR;
    case TextureFilterMode::NearestMipmapNearest: return GL_NEAREST_MIPMAP_NEAREST;
    case TextureFilterMode::NearestMipmapLinear: return GL_NEAREST_MIPMAP_LINEAR;
    case TextureFilterMode::LinearMipmapNearest: return GL_LINEAR_MIPMAP_NEAREST;
    case TextureFilterMode::LinearMipmapLinear: return GL_LINEAR_MIPMAP_LINEAR;
    default: invalid("glTypes::asGLTexFilterMode(): invalid param!\n");
  }
}

uint32_t glTypes::asGLTexWrapMode(TextureWrapMode::Code c) {
  switch (c) {
    case TextureWrapMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TextureWrapMode::Repeat: return GL_REPEAT;
    case TextureWrapMode::MirroredRepeat: return GL_MIRRORED_REPEAT;
    default: invalid("glTypes::asGLTexWrapMode(): invalid param!\n");
  }
}

// Gives the target for binding. For a cube map, image uploads need a face target from
// asGLCubeFaceTarget() instead.
uint32_t glTypes::asGLTextureTarget(TextureType::Code c) {
  switch (c) {
    case TextureType::Texture2D: return GL_TEXTURE_2D;
    case TextureType::TextureCube: return GL_TEXTURE_CUBE_MAP;
    case TextureType::Texture3D: return GL_TEXTURE_3D;
    case TextureType::TextureArray: return GL_TEXTURE_2D_ARRAY;
    case TextureType::TextureExternal: return GL_TEXTURE_EXTERNAL_OES;
    case TextureType::TextureRectangle: return GL_TEXTURE_RECTANGLE;
    default: invalid("glTypes::asGLTextureTarget(): invalid param!\n");
  }
}

// GL treats these values as hints about expected use; they do not stop a buffer from being written
// again.
uint32_t glTypes::asGLBufferUsage(Usage::Code c) {
  switch (c) {
    case Usage::Immutable: return GL_STATIC_DRAW;
    case Usage::Dynamic: return GL_DYNAMIC_DRAW;
    case Usage::Stream: return GL_STREAM_DRAW;
    default: invalid("glTypes::asGLBufferUsage(): invalid param!\n");
  }
}

uint32_t glTypes::asGLCubeFaceTarget(int face) {
  // GL numbers the six face targets consecutively from positive X, so face 2 gives positive Y.
  // Face 5 takes the final return, and so does any value outside 0 to 5: this converter does not
  // abort.
  if (face >= 0 && face <= 4) {
    return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(face);
  }
  return GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

void glCaps::Setup(Flavour flavour) {
  // Concurrent callers wait here until the first has finished. The flavour of a later call is
  // ignored, even if it differs.
  std::call_once(setupOnce, [flavour] {
    state = capsState();
    state.flavour = flavour;
    // Desktop OpenGL 3.3 core: fixed answers, the extension string is not read.
    bool* f = state.flags;
    f[TextureCompressionDXT] = true;
    f[TextureCompressionPVRTC] = false;
    f[TextureCompressionETC2] = false;
    f[TextureCompressionATC] = false;
    f[TextureFloat] = true;
    f[TextureHalfFloat] = false;
    f[InstancedArrays] = true;
    f[MSAARenderTargets] = true;
    f[Reserved10] = true;
    f[MultipleRenderTargets] = true;
    f[Texture3D] = true;
    f[TextureArray] = true;
    // Has to come after the flags are set, because printInfo() uses them to decide which limits to
    // query.
    printInfo(flavour);
  });
}

// False until Setup() has stored a flavour; Discard() is empty, so it does not turn this back.
bool glCaps::IsValid() { return state.flavour != InvalidFlavour; }

// The flag is used as an unchecked index and must be below NumFlags.
bool glCaps::HasFlag(Flag f) { return state.flags[f]; }

// Compressed formats are answered by family: after Setup(), DXT1 gives true and PVRTC2_RGB gives
// false. In the default case, a compressed format without its own label is refused and an
// uncompressed one is accepted.
bool glCaps::HasTextureFormat(PixelFormat::Code fmt) {
  switch (fmt) {
    case PixelFormat::DXT1:
    case PixelFormat::DXT3:
    case PixelFormat::DXT5:
      return state.flags[TextureCompressionDXT];
    case PixelFormat::PVRTC2_RGB:
    case PixelFormat::PVRTC4_RGB:
    case PixelFormat::PVRTC2_RGBA:
    case PixelFormat::PVRTC4_RGBA:
      return state.flags[TextureCompressionPVRTC];
    case PixelFormat::ETC2_RGB8:
    case PixelFormat::ETC2_SRGB8:
      return state.flags[TextureCompressionETC2];
    default:
      return !PixelFormat::IsCompressedFormat(fmt);
  }
}

// Most answers come from the record and are false before Setup(). Reserved7, Reserved8 and
// Reserved14 are constants that do not depend on it, and an unknown code gives false.
bool glCaps::QueryFeature(GfxFeature::Code feature) {
  switch (feature) {
    case GfxFeature::TextureCompressionDXT: return state.flags[TextureCompressionDXT];
    case GfxFeature::TextureCompressionPVRTC: return state.flags[TextureCompressionPVRTC];
    case GfxFeature::TextureCompressionATC: return state.flags[TextureCompressionATC];
    case GfxFeature::TextureCompressionETC2: return state.flags[TextureCompressionETC2];
    case GfxFeature::TextureFloat: return state.flags[TextureFloat];
    case GfxFeature::TextureHalfFloat: return state.flags[TextureHalfFloat];
    case GfxFeature::Instancing: return state.flags[InstancedArrays];
    case GfxFeature::Reserved7: return true;
    case GfxFeature::Reserved8: return false;
    case GfxFeature::MSAARenderTargets: return state.flags[MSAARenderTargets];
    case GfxFeature::Reserved10: return state.flags[Reserved10];
    case GfxFeature::MultipleRenderTargets: return state.flags[MultipleRenderTargets];
    case GfxFeature::Texture3D: return state.flags[Texture3D];
    case GfxFeature::TextureArray: return state.flags[TextureArray];
    case GfxFeature::Reserved14: return true;
    default: return false;
  }
}

// A divisor of 0 advances the attribute per vertex, 1 advances it once per instance. Without the
// instancing flag the call is dropped and GL keeps its current divisor.
void glCaps::VertexAttribDivisor(uint32_t index, uint32_t divisor) {
  if (state.flags[InstancedArrays]) {
    glVertexAttribDivisor(index, divisor);
  }
}

// There is no fallback to a plain draw: without the instancing flag nothing is drawn and nothing
// is logged.
void glCaps::DrawArraysInstanced(uint32_t mode, int first, int count, int instanceCount) {
  if (state.flags[InstancedArrays]) {
    glDrawArraysInstanced(mode, first, count, instanceCount);
  }
}

// With an index buffer bound, GL reads offset as a byte position in that buffer, not as an
// address: starting at index 100 with 16-bit indices means 200.
void glCaps::DrawElementsInstanced(uint32_t mode, int count, uint32_t type, const void* offset,
                                   int instanceCount) {
  if (state.flags[InstancedArrays]) {
    glDrawElementsInstanced(mode, count, type, offset, instanceCount);
  }
}

void glCaps::printString(uint32_t name, const char* label) {
  const GLubyte* s = glGetString(name);
  // glGetString() returns null on an error, and passing null to "%s" would be undefined behaviour.
  if (s == nullptr) {
    Log::Warn("::glGetString() returned nullptr!\n");
    return;
  }
  Log::Info("%s: %s\n", label, reinterpret_cast<const char*>(s));
}

void glCaps::printInt(uint32_t name, const char* label, int dim) {
  // Two elements because GL_MAX_VIEWPORT_DIMS writes two values. GL picks the count from the name,
  // while dim only selects what is printed, so a name that yields more than two values must not be
  // passed. The zeros are what gets logged if the query fails.
  GLint v[2] = {0, 0};
  glGetIntegerv(name, v);
  if (dim == 2) {
    Log::Info("%s: %d %d\n", label, v[0], v[1]);
  } else {
    Log::Info("%s: %d\n", label, v[0]);
  }
}

void glCaps::printInfo(Flavour) {
  printString(GL_VERSION, "GL_VERSION");
  printString(GL_VENDOR, "GL_VENDOR");
  printString(GL_RENDERER, "GL_RENDERER");
  printString(GL_SHADING_LANGUAGE_VERSION, "GL_SHADING_LANGUAGE_VERSION");
  printInt(GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE", 1);
  printInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE, "GL_MAX_CUBE_MAP_TEXTURE_SIZE", 1);
  printInt(GL_MAX_VIEWPORT_DIMS, "GL_MAX_VIEWPORT_DIMS", 2);
  printInt(GL_MAX_VERTEX_ATTRIBS, "GL_MAX_VERTEX_ATTRIBS", 1);
  printInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", 1);
  printInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, "GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS", 1);
  printInt(GL_MAX_VERTEX_UNIFORM_COMPONENTS, "GL_MAX_VERTEX_UNIFORM_COMPONENTS", 1);
  printInt(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, "GL_MAX_FRAGMENT_UNIFORM_COMPONENTS", 1);
  // Optional limits are queried only when their flag is set, which keeps GL from being asked for
  // names it may not support.
  if (state.flags[MultipleRenderTargets]) {
    printInt(GL_MAX_COLOR_ATTACHMENTS, "GL_MAX_COLOR_ATTACHMENTS", 1);
  }
  if (state.flags[Texture3D]) {
    printInt(GL_MAX_3D_TEXTURE_SIZE, "GL_MAX_3D_TEXTURE_SIZE", 1);
  }
}

}  // namespace _priv
}  // namespace Lumen
