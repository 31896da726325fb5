#pragma once
// YUV to RGBA conversion on the GPU: one full-viewport quad that samples a
// frame's planes into the pass the caller has begun, and the cache of idle
// converters keyed by source format, colour space, transfer and sampler
// kind. Frames of a wide gamut or an HDR transfer end in the display curve
// (DisplayCurve.h).
#include <glm/mat4x4.hpp>
#include <list>
#include <memory>
#include <vector>

#include "Gfx/GfxSetup.h"
#include "QELRender/Media/TextureFrame.h"
#include "Resource/ResourceLabel.h"
#include "av_toolbox/picture_format.h"

namespace qelrender {

// Column order, applied to (Y, U - 128/255, V - 128/255, 1).
extern const glm::mat4 kYUVToRGBMatrix_BT601;
extern const glm::mat4 kYUVToRGBMatrix_BT709;

extern const glm::mat4 kYUVToRGBMatrix_BT2020;

// The fragment matrix a converter of `format` and `space` applies: BT.709
// and BT.2020 frames take their matrix, every other tag BT.601, RGB frames
// none; video range is expanded to full range.
glm::mat4 ColorMatrixFor(ColorFormat format, ColorSpace space);


class ColorConverter {
 public:
  ColorConverter(ColorFormat srcFormat, ColorSpace srcSpace, ColorFormat dstFormat,
                 ColorSpace dstSpace, bool upsideDown, TextureSampleType srcSampleType,
                 ColorTransfer srcTransfer = ColorTransfer::SDR);
  virtual ~ColorConverter() = default;
  ColorConverter(const ColorConverter&) = delete;
  ColorConverter& operator=(const ColorConverter&) = delete;

  virtual void Init(Lumen::AppContext* ctx) { appContext_ = ctx; }
  virtual void Draw() = 0;

  ColorFormat GetSrcColor() const { return srcFormat_; }
  ColorSpace GetSrcColorSpace() const { return srcSpace_; }
  bool ShouldUpSideDown() const { return upsideDown_; }
  TextureSampleType GetSrcSampleType() const { return srcSampleType_; }
  ColorTransfer GetSrcColorTransfer() const { return srcTransfer_; }
  // What else a converter is made for (the planes converter: the pixel
  // format whose layout its program reads); -1 for none.
  int GetSrcVariant() const { return srcVariant_; }
  // Null until Init.
  Lumen::AppContext* GetAppContext() const { return appContext_; }

 protected:
  Lumen::Gfx& gfx();
  // Draws the quad of `state` with the two stages' parameter blocks.
  void DrawQuad(const Lumen::DrawState& state, const glm::mat4& vertexBlock, const glm::mat4& fragmentBlock);

 private:
  ColorFormat srcFormat_;
  ColorSpace srcSpace_;
  ColorFormat dstFormat_;
  ColorSpace dstSpace_;
  bool upsideDown_;
  TextureSampleType srcSampleType_;
  ColorTransfer srcTransfer_;
  Lumen::AppContext* appContext_ = nullptr;

 protected:
  int srcVariant_ = -1;
};

class ColorConverterFactory {
 public:
  ColorConverterFactory(bool upsideDown, ColorFormat format, ColorSpace space,
                        ColorTransfer transfer = ColorTransfer::SDR)
      : upsideDown_(upsideDown), format_(format), space_(space), transfer_(transfer) {}
  virtual ~ColorConverterFactory() = default;

  // A new converter, not yet initialised.
  virtual std::shared_ptr<ColorConverter> Create() = 0;
  void SetUpsideDown(bool upsideDown) { upsideDown_ = upsideDown; }

 protected:
  bool upsideDown_;
  ColorFormat format_;
  ColorSpace space_;
  ColorTransfer transfer_;
};

class YuvToRgbConverterFactory : public ColorConverterFactory {
 public:
  YuvToRgbConverterFactory(ColorFormat format, ColorSpace space,
                           ColorTransfer transfer = ColorTransfer::SDR)
      : ColorConverterFactory(false, format, space, transfer) {}
  std::shared_ptr<ColorConverter> Create() override;
};

class OpenGLTextureRectNV12ToRgbConverterFactory : public ColorConverterFactory {
 public:
  OpenGLTextureRectNV12ToRgbConverterFactory(ColorFormat format, ColorSpace space,
                                             ColorTransfer transfer = ColorTransfer::SDR)
      : ColorConverterFactory(false, format, space, transfer) {}
  std::shared_ptr<ColorConverter> Create() override;
};

class PlanesToRgbConverterFactory : public ColorConverterFactory {
 public:
  PlanesToRgbConverterFactory(ColorFormat format, ColorSpace space, ColorTransfer transfer, int pixelFormat)
      : ColorConverterFactory(false, format, space, transfer), pixelFormat_(pixelFormat) {}
  std::shared_ptr<ColorConverter> Create() override;

 private:
  int pixelFormat_;
};

// NV12 or planar 4:2:0 planes in 2D textures.
class YuvToRgbConverter : public ColorConverter {
 public:
  YuvToRgbConverter(ColorFormat format, ColorSpace space, bool upsideDown,
                    ColorTransfer transfer = ColorTransfer::SDR);
  ~YuvToRgbConverter() override;

  void Init(Lumen::AppContext* ctx) override;
  void Draw() override;
  // Luma, then chroma (NV12) or Cb and Cr (planar).
  void UpdateTextures(const std::vector<Lumen::Id>& textures);
  bool IsNv12() const;

 private:
  glm::mat4 nv12VS_{1.0f}, nv12FS_{1.0f}, planarVS_{1.0f}, planarFS_{1.0f};
  Lumen::DrawState drawState_;
  Lumen::ResourceLabel label_;
};

// NV12 planes bound as rectangle textures, sampled in pixels.
class OpenGLTextureRectNV12ToRgbConverter : public ColorConverter {
 public:
  OpenGLTextureRectNV12ToRgbConverter(ColorFormat format, ColorSpace space,
                                      ColorTransfer transfer = ColorTransfer::SDR);
  ~OpenGLTextureRectNV12ToRgbConverter() override;

  void Init(Lumen::AppContext* ctx) override;
  void Draw() override;
  // The quad's texture coordinates are rewritten only when the size changes.
  void UpdateTextures(const std::vector<Lumen::Id>& textures, int width, int height);
  int VertexUploads() const { return vertexUploads_; }

 private:
  int lastWidth_ = 1;
  int lastHeight_ = 1;
  int vertexUploads_ = 0;
  glm::mat4 vs_{1.0f}, fs_{1.0f};
  Lumen::DrawState drawState_;
  Lumen::ResourceLabel label_;
};

// Up to three planes of one pixel format's layout (PLANES_* formats), 8 or
// 16 bits a sample, in 2D textures sampled at the same normalised
// coordinate, so any subsampling reads the right chroma texel. Its program
// reads the layout's planes and channels directly: one converter per pixel
// format.
class PlanesToRgbConverter : public ColorConverter {
 public:
  PlanesToRgbConverter(ColorFormat format, ColorSpace space, ColorTransfer transfer, int pixelFormat);
  ~PlanesToRgbConverter() override;

  void Init(Lumen::AppContext* ctx) override;
  void Draw() override;
  // One texture per plane of the layout.
  void UpdateTextures(const std::vector<Lumen::Id>& textures);

 private:
  tav::PictureLayout layout_;
  glm::mat4 vs_{1.0f};
  glm::mat4 fs_{1.0f};
  Lumen::DrawState drawState_;
  Lumen::ResourceLabel label_;
};

class ColorConvertCache {
 public:
  explicit ColorConvertCache(Lumen::AppContext* ctx) : appContext_(ctx) {}

  // An idle converter of the frame's format, colour space, transfer and
  // sampler kind, or a new one; empty when the frame offers no factory (RGB
  // frames).
  std::shared_ptr<ColorConverter> FetchColorConverter(TextureFrame* frame);
  void ReturnColorConvert(const std::shared_ptr<ColorConverter>& converter);
  void PurgeUnusedColorConverts() { idle_.clear(); }
  size_t NumIdle() const { return idle_.size(); }

 private:
  Lumen::AppContext* appContext_;
  std::list<std::shared_ptr<ColorConverter>> idle_;
};

}  // namespace qelrender
