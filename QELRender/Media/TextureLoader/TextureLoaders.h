#pragma once
// The loaders that turn a sample's decoded frame into a texture frame, in
// their order of preference: hardware surfaces bound without a copy, CUDA
// frames, NV12 (memory or a hardware surface's planes), planar 4:2:0, RGB,
// and any other memory layout the renderer reads (tav::DescribePicture).
#include "QELRender/Media/TextureFrame.h"

namespace qelrender {

// The overrides each loader below gives; its frames need no teardown of
// their own.
#define QELRENDER_SAMPLE_LOADER_OVERRIDES                                                     \
  bool CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const override;         \
  std::shared_ptr<TextureFrame> CreateTextureFrame(                                           \
      const std::shared_ptr<tav::MediaSample>& sample) override;                              \
  void DestroyTextureFrame(const std::shared_ptr<TextureFrame>&) override {}                  \
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,                      \
                             const std::shared_ptr<tav::MediaSample>& sample) const override; \
  bool LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,                             \
                 const std::shared_ptr<TextureFrame>& frame) override;

// Binds a hardware surface's planes as rectangle textures. The pixel-buffer
// layer of this platform has no such surfaces, so it takes no frame here.
class IOSurfaceTextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

// Takes frames only when both CUDA libraries loaded (once per process).
class CudaNV12TextureLoader : public TextureLoader {
 public:
  explicit CudaNV12TextureLoader(Lumen::AppContext* ctx);
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

class Nv12TextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

class Yuv420pTextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

class RgbTextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

// 4:2:2, 4:4:4, 4:4:0, 4:1:1, monochrome, semi-planar of any depth (P010),
// planar and packed RGB, 8 to 16 bits: the planes upload as they lie and
// the planes converter reads them.
class PlanesTextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  QELRENDER_SAMPLE_LOADER_OVERRIDES
};

#undef QELRENDER_SAMPLE_LOADER_OVERRIDES

// One of each loader, in the order of preference.
TextureLoaderList MakeTextureLoaders(Lumen::AppContext* ctx);

}  // namespace qelrender
