#pragma once
#include <cstdint>

#include "Gfx/GfxTypes.h"

namespace Lumen {
namespace _priv {

// Framework codes to GL constants; a code outside a table is a programming
// error and stops the program.
class glTypes {
 public:
  static uint32_t asGLTexImageFormat(PixelFormat::Code c);
  static uint32_t asGLTexImageInternalFormat(PixelFormat::Code c);
  static uint32_t asGLTexImageType(PixelFormat::Code c);
  static uint32_t asGLDepthAttachmentFormat(PixelFormat::Code c);
  static uint32_t asGLIndexType(IndexType::Code c);
  static uint32_t asGLPrimitiveType(PrimitiveType::Code c);
  static uint32_t asGLShaderStage(ShaderStage::Code c);
  static uint32_t asGLTexFilterMode(TextureFilterMode::Code c);
  static uint32_t asGLTexWrapMode(TextureWrapMode::Code c);
  static uint32_t asGLTextureTarget(TextureType::Code c);
  static uint32_t asGLBufferUsage(Usage::Code c);
  static uint32_t asGLCubeFaceTarget(int face);
};

class glCaps {
 public:
  enum Flavour : int { GL_3_3_CORE = 0, InvalidFlavour = -1 };
  enum Flag : int {
    TextureCompressionDXT = 0,
    TextureCompressionPVRTC,
    TextureCompressionETC2,
    TextureCompressionATC,
    TextureFloat,
    TextureHalfFloat,
    InstancedArrays,
    MSAARenderTargets,
    Reserved10,
    MultipleRenderTargets,
    Texture3D,
    TextureArray,
    NumFlags,
  };

  // The first call of the process fills the record and logs the GL
  // information; later calls do nothing.
  static void Setup(Flavour flavour = GL_3_3_CORE);
  static void Discard() {}
  static bool IsValid();
  static bool HasFlag(Flag f);
  static bool HasTextureFormat(PixelFormat::Code fmt);
  static bool QueryFeature(GfxFeature::Code feature);

  static void VertexAttribDivisor(uint32_t index, uint32_t divisor);
  static void DrawArraysInstanced(uint32_t mode, int first, int count, int instanceCount);
  static void DrawElementsInstanced(uint32_t mode, int count, uint32_t type, const void* offset,
                                    int instanceCount);

  static void printInfo(Flavour flavour);
  static void printString(uint32_t name, const char* label);
  static void printInt(uint32_t name, const char* label, int dim);
};

}  // namespace _priv
}  // namespace Lumen
