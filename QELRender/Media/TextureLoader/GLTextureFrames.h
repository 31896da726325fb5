#pragma once
// Texture frames over GL texture names made by the texture loaders. Each
// frame owns its textures and deletes them when it goes (on a thread whose GL
// context shares objects with the one that made them).
#include <cstdint>
#include <vector>

#include "QELRender/Media/TextureFrame.h"
#include "av_toolbox/picture_format.h"

namespace qelrender {

class OpenGLRgbTextureFrame : public RgbTextureFrame {
 public:
  OpenGLRgbTextureFrame(uint32_t texture, int width, int height, bool hasAlpha, bool owns = true);
  ~OpenGLRgbTextureFrame() override;

  // Wraps the GL texture as a framework texture in the caller's current label.
  Lumen::Id ToLumenTexture(Lumen::Gfx& gfx) override;
  uint32_t GLTexture() const { return texture_; }

 private:
  uint32_t texture_;
  bool owns_;
};

class OpenGLNv12TextureFrame : public TextureFrame {
 public:
  // `target` is GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE; textures are luma, chroma.
  OpenGLNv12TextureFrame(int width, int height, std::vector<uint32_t> textures, bool owns,
                         uint32_t target, ColorFormat format, ColorSpace space);
  ~OpenGLNv12TextureFrame() override;

  ColorFormat GetColorFormat() const override { return format_; }
  ColorSpace GetColorSpace() const override { return space_; }
  TextureSampleType GetSampleType() const override;
  std::shared_ptr<ColorConverterFactory> GetConverterFactory() override;
  int ConfigConverter(ColorConverter* converter) override;

  const std::vector<uint32_t>& GLTextures() const { return textures_; }
  uint32_t GLTarget() const { return target_; }

 private:
  std::vector<uint32_t> textures_;
  bool owns_;
  uint32_t target_;
  ColorFormat format_;
  ColorSpace space_;
};

// NV12 textures registered with CUDA; unregistered before the textures go.
class CudaGLNv12TextureFrame : public OpenGLNv12TextureFrame {
 public:
  CudaGLNv12TextureFrame(int width, int height, std::vector<uint32_t> textures, ColorFormat format,
                         ColorSpace space, std::vector<void*> resources);
  ~CudaGLNv12TextureFrame() override;

  const std::vector<void*>& Resources() const { return resources_; }

 private:
  std::vector<void*> resources_;
};

class OpenGLYuv420pTextureFrame : public TextureFrame {
 public:
  OpenGLYuv420pTextureFrame(int width, int height, std::vector<uint32_t> textures, bool owns,
                            bool fullRange, ColorSpace space);
  ~OpenGLYuv420pTextureFrame() override;

  ColorFormat GetColorFormat() const override {
    return fullRange_ ? ColorFormat::YUV420P_FULL_RANGE : ColorFormat::YUV420P_VIDEO_RANGE;
  }
  ColorSpace GetColorSpace() const override { return space_; }
  std::shared_ptr<ColorConverterFactory> GetConverterFactory() override;
  int ConfigConverter(ColorConverter* converter) override;

  const std::vector<uint32_t>& GLTextures() const { return textures_; }

 private:
  std::vector<uint32_t> textures_;
  bool owns_;
  uint32_t target_;
  bool fullRange_;
  ColorSpace space_;
};

// Any other memory layout: one texture per plane the colours use (R8 to
// RGBA8, or R16 to RGBA16 for deeper samples), converted by the planes
// converter of its pixel format.
class OpenGLPlanesTextureFrame : public TextureFrame {
 public:
  OpenGLPlanesTextureFrame(int width, int height, int pixelFormat, const tav::PictureLayout& layout,
                           std::vector<uint32_t> textures, bool fullRange, ColorSpace space);
  ~OpenGLPlanesTextureFrame() override;

  ColorFormat GetColorFormat() const override {
    return fullRange_ ? ColorFormat::PLANES_FULL_RANGE : ColorFormat::PLANES_VIDEO_RANGE;
  }
  ColorSpace GetColorSpace() const override { return space_; }
  std::shared_ptr<ColorConverterFactory> GetConverterFactory() override;
  int GetConverterVariant() const override { return pixelFormat_; }
  int ConfigConverter(ColorConverter* converter) override;

  int PixelFormat() const { return pixelFormat_; }
  const tav::PictureLayout& Layout() const { return layout_; }
  const std::vector<uint32_t>& GLTextures() const { return textures_; }
  // Plane p's size in texels.
  int PlaneWidth(int p) const;
  int PlaneHeight(int p) const;

 private:
  int pixelFormat_;
  tav::PictureLayout layout_;
  std::vector<uint32_t> textures_;
  bool fullRange_;
  ColorSpace space_;
};

}  // namespace qelrender
