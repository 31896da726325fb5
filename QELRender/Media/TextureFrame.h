#pragma once
// Decoded pictures held as GPU textures, the keys by which frames, loaders
// and colour converters are matched, the loader interface and the pool of
// frames that uploads rotate through.
#include <cstddef>
#include <memory>
#include <vector>

#include "Resource/Id.h"

namespace Lumen {
class AppContext;
class Gfx;
}  // namespace Lumen

namespace tav {
class MediaSample;
}

namespace qelrender {

enum class ColorFormat : int {
  NV12_VIDEO_RANGE = 0,
  NV12_FULL_RANGE = 1,
  YUV420P_VIDEO_RANGE = 2,
  YUV420P_FULL_RANGE = 3,
  RGB = 4,
  RGBA = 5,
  // Any other memory layout (tav::PictureLayout): its planes as they lie,
  // 8 or 16 bits a sample.
  PLANES_VIDEO_RANGE = 6,
  PLANES_FULL_RANGE = 7,
};

enum class ColorSpace : int {
  RGB = 0,
  BT709 = 1,
  BT601 = 2,
  BT2020 = 3,
};

// What the converter does after the matrix (DisplayCurve.h): nothing (SDR),
// or BT.2020 primaries and an HDR transfer brought to BT.709 SDR.
enum class ColorTransfer : int {
  SDR = 0,
  WIDE_GAMUT_SDR = 1,
  HLG = 2,
  PQ = 3,
};

enum class TextureSampleType : int {
  TEXTURE_2D = 0,
  TEXTURE_RECTANGLE = 1,
};

class RgbTextureFrame;
class ColorConverter;
class ColorConverterFactory;

class TextureFrame {
 public:
  TextureFrame(int width, int height) : width_(width), height_(height) {}
  virtual ~TextureFrame() = default;
  TextureFrame(const TextureFrame&) = delete;
  TextureFrame& operator=(const TextureFrame&) = delete;

  virtual ColorFormat GetColorFormat() const = 0;
  virtual ColorSpace GetColorSpace() const = 0;
  virtual TextureSampleType GetSampleType() const { return TextureSampleType::TEXTURE_2D; }
  // Null while the frame still needs a conversion.
  virtual RgbTextureFrame* ToRgbTextureFrame() { return nullptr; }
  virtual std::shared_ptr<ColorConverterFactory> GetConverterFactory() { return nullptr; }
  // What else the frame's converter is made for (ColorConverter::GetSrcVariant).
  virtual int GetConverterVariant() const { return -1; }
  // Hands the frame's textures to `converter`; -1 when it does not fit.
  virtual int ConfigConverter(ColorConverter* converter) = 0;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  double GetRotation() const { return rotation_; }
  void SetRotation(double degrees) { rotation_ = degrees; }
  // True when texture row 0 holds the picture's top row.
  bool GetUpsideDown() const { return upsideDown_; }
  void SetUpsideDown(bool upsideDown) { upsideDown_ = upsideDown; }
  // Set by the loader that made the frame, from the decoded frame's tags.
  ColorTransfer GetColorTransfer() const { return transfer_; }
  void SetColorTransfer(ColorTransfer transfer) { transfer_ = transfer; }

 private:
  int width_;
  int height_;
  double rotation_ = 0.0;
  bool upsideDown_ = false;
  ColorTransfer transfer_ = ColorTransfer::SDR;
};

class RgbTextureFrame : public TextureFrame {
 public:
  RgbTextureFrame(int width, int height, bool hasAlpha)
      : TextureFrame(width, height), hasAlpha_(hasAlpha) {}

  ColorFormat GetColorFormat() const override {
    return hasAlpha_ ? ColorFormat::RGBA : ColorFormat::RGB;
  }
  ColorSpace GetColorSpace() const override { return ColorSpace::RGB; }
  RgbTextureFrame* ToRgbTextureFrame() override { return this; }
  int ConfigConverter(ColorConverter*) override { return -1; }
  // The framework handle when the frame already is one.
  virtual Lumen::Id GetLumenTexture() const { return Lumen::Id::InvalidId(); }
  // A framework handle for the frame, made in the caller's current label if needed.
  virtual Lumen::Id ToLumenTexture(Lumen::Gfx& gfx) = 0;

  bool HasAlpha() const { return hasAlpha_; }

  // A new 0 x 0 placeholder with the invalid texture on every call.
  static std::shared_ptr<RgbTextureFrame> InvalidRgbFrame();

 private:
  bool hasAlpha_;
};

// Wraps a framework texture it does not own.
class LumenRgbTextureFrame : public RgbTextureFrame {
 public:
  LumenRgbTextureFrame(Lumen::Id texture, int width, int height, bool hasAlpha)
      : RgbTextureFrame(width, height, hasAlpha), texture_(texture) {}

  Lumen::Id GetLumenTexture() const override { return texture_; }
  Lumen::Id ToLumenTexture(Lumen::Gfx&) override { return texture_; }

 private:
  Lumen::Id texture_;
};

class TextureLoader {
 public:
  explicit TextureLoader(Lumen::AppContext* ctx) : appContext_(ctx) {}
  virtual ~TextureLoader() = default;
  TextureLoader(const TextureLoader&) = delete;
  TextureLoader& operator=(const TextureLoader&) = delete;

  virtual bool CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const = 0;
  // Textures sized and typed for the sample, without its pixels; empty on failure.
  virtual std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<tav::MediaSample>& sample) = 0;
  virtual void DestroyTextureFrame(const std::shared_ptr<TextureFrame>& frame) = 0;
  virtual bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                     const std::shared_ptr<tav::MediaSample>& sample) const = 0;
  virtual bool LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                         const std::shared_ptr<TextureFrame>& frame) = 0;

  Lumen::AppContext* GetAppContext() const { return appContext_; }

 private:
  Lumen::AppContext* appContext_;
};

using TextureLoaderList = std::vector<std::shared_ptr<TextureLoader>>;

// Rows of texture frames used in turn, so the textures of a group that is
// queued or on screen are not overwritten by the next upload.
class TextureFramePool {
 public:
  struct Item {
    std::shared_ptr<TextureFrame> frame;
    std::shared_ptr<TextureLoader> loader;
  };
  using Samples = std::vector<std::shared_ptr<tav::MediaSample>>;

  // `loaders` is the owner's list in order of preference, kept by reference.
  TextureFramePool(size_t rowCount, const TextureLoaderList& loaders)
      : rowCount_(rowCount > 0 ? rowCount : 1), loaders_(loaders) {}
  ~TextureFramePool();
  TextureFramePool(const TextureFramePool&) = delete;
  TextureFramePool& operator=(const TextureFramePool&) = delete;

  bool CanReuse(const Samples& samples) const;
  void ResetPool(const Samples& samples);
  std::vector<Item>& PeekNextItems() { return rows_[nextRow_]; }
  void NextIems() { nextRow_ = (nextRow_ + 1) % rowCount_; }

  size_t NextRowIndex() const { return nextRow_; }

 private:
  void DestroyRows();

  size_t rowCount_;
  const TextureLoaderList& loaders_;
  size_t nextRow_ = 0;
  std::vector<std::vector<Item>> rows_;
};

}  // namespace qelrender
