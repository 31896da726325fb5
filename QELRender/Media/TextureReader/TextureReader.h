#pragma once
// Readers that copy a rendered pass back into a media sample in the pixel
// format an encoder or image writer wants. A pass arrives with row 0 at the
// bottom of the picture (GL order); every reader delivers row 0 as the top.
// Pixel formats are the codec library's AVPixelFormat values.
#include <cstdint>
#include <memory>
#include <vector>

#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

struct AVBufferRef;
struct AVFrame;

namespace Lumen {
class AppContext;
class Gfx;
class RenderPassItem;
}  // namespace Lumen

namespace tav {
class MediaSample;
struct PixelBufferPool;
}  // namespace tav

namespace qelrender {

struct TextureCache;

class TextureReader {
 public:
  TextureReader() = default;
  virtual ~TextureReader() = default;
  TextureReader(const TextureReader&) = delete;
  TextureReader& operator=(const TextureReader&) = delete;

  virtual int DefaultPixelFormat() const = 0;
  virtual std::vector<int> SupportedPixelFormats() const = 0;
  // True when the sample now holds the picture. `pass` null reads nothing
  // (the default framebuffer's contents).
  virtual bool ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                         const Lumen::RenderPassItem* pass) = 0;

  // The first preference the reader supports; -1 when none (or no preference).
  int ResolvePixelFormat(const std::vector<int>& preferences) const;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 protected:
  Lumen::Gfx& gfx();

  Lumen::AppContext* appContext_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// The generic path: blits into an RGBA texture of its own, reads it through
// the framework and converts on the CPU.
class LumenTextureReader : public TextureReader {
 public:
  LumenTextureReader() = default;
  ~LumenTextureReader() override;

  // 0 on success; -1 when the texture or its pass cannot be made (a size
  // above the GL limit), after which every read fails.
  int Init(Lumen::AppContext* ctx, int width, int height);
  int DefaultPixelFormat() const override;
  std::vector<int> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                 const Lumen::RenderPassItem* pass) override;

 private:
  struct Resources {
    uint32_t texture = 0;
    Lumen::Id pass;
    Lumen::ResourceLabel label;
    bool valid = false;
  };
  std::unique_ptr<Resources> res_;
};

// Renders into pooled BGRA pixel buffers through a GL texture cache, so a
// hardware encoder can take the buffer itself; converts on the CPU for every
// other format.
class PixelBufferTextureReader : public TextureReader {
 public:
  PixelBufferTextureReader() = default;
  ~PixelBufferTextureReader() override;

  int Init(Lumen::AppContext* ctx, int width, int height);
  int DefaultPixelFormat() const override;
  std::vector<int> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                 const Lumen::RenderPassItem* pass) override;

  // Textures made from the cache since it was last flushed.
  int TexturesSinceFlush() const { return res_ ? res_->textureCount : 0; }

 private:
  bool FillSample(const std::shared_ptr<tav::MediaSample>& sample,
                  const std::shared_ptr<AVFrame>& bufferFrame);

  struct Resources {
    TextureCache* cache = nullptr;
    tav::PixelBufferPool* pool = nullptr;
    int textureCount = 0;
  };
  std::unique_ptr<Resources> res_;
};

// CUDA hardware frames; needs the caller's CUDA context and the CUDA driver
// and runtime, loaded by name once per process.
class CudaTextureReader : public TextureReader {
 public:
  CudaTextureReader() = default;
  ~CudaTextureReader() override;

  int Init(Lumen::AppContext* ctx, void* cudaContext, int width, int height);
  int DefaultPixelFormat() const override;
  std::vector<int> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                 const Lumen::RenderPassItem* pass) override;

 private:
  int Setup();
  int MakeFramesContext(int swFormat);
  bool CopyToRgba(AVFrame* frame);
  bool WriteToCudaFrame(AVFrame* target);

  struct Resources {
    uint32_t texture = 0;
    Lumen::Id pass;
    Lumen::ResourceLabel label;
    void* resource = nullptr;
    AVBufferRef* framesContext = nullptr;
    int swFormat = -1;
  };
  std::unique_ptr<Resources> res_;
  void* cudaContext_ = nullptr;
};

// Never chosen: its set-up always fails.
class AndroidTextureReader : public TextureReader {
 public:
  AndroidTextureReader();
  ~AndroidTextureReader() override;

  int Init(Lumen::AppContext* ctx, int width, int height);
  int DefaultPixelFormat() const override;
  std::vector<int> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<tav::MediaSample>&, const Lumen::RenderPassItem*) override {
    return false;
  }

 private:
  char* placeholder_;
};

}  // namespace qelrender
