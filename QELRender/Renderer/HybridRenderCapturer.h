#pragma once
// Snapshots of the on-screen host: its root model rendered once more at a
// size of the caller's choosing, read back into a codec-library frame and
// handed to a callback, while the window shows the captured picture.
#include <functional>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

struct AVFrame;

namespace Lumen {
class AppContext;
class RenderPassPool;
class RenderPassItem;
}  // namespace Lumen

namespace qelrender {

class PlaneRenderModel;
class RenderModel;
class Renderer;
class TextureReader;

struct RendererCaptureOptions {
  using FrameCallback = std::function<void(const std::shared_ptr<AVFrame>&)>;
  using FrameAllocator = std::function<std::shared_ptr<AVFrame>(int width, int height, int format)>;

  // Codec-library pixel formats, most wanted first.
  std::vector<int> preferredPixelFormats;
  void* hwDeviceContext = nullptr;
  // A size larger than the GL takes is captured, and handed to the
  // allocator, at its fitted size (FittedPictureSize).
  int width = 0;
  int height = 0;
  // 0 or less: every drawn frame until the host cleans up.
  int frameCount = 1;
  // Receives an empty pointer when the read-back failed.
  FrameCallback frameCallback;
  // May be empty: the reader then makes the frame, or an empty one is given.
  FrameAllocator frameAllocator;

  // One RGBA frame of width x height with rows of exactly 4 x width bytes.
  static RendererCaptureOptions SnapShotOptions(int width, int height, FrameCallback callback);
};

// Lives on the host's render thread but for its construction.
class HybridRenderCapturer {
 public:
  explicit HybridRenderCapturer(const RendererCaptureOptions& options);
  virtual ~HybridRenderCapturer();
  HybridRenderCapturer(const HybridRenderCapturer&) = delete;
  HybridRenderCapturer& operator=(const HybridRenderCapturer&) = delete;

  void Init(Lumen::AppContext* ctx);
  bool Inited() const { return inited_; }
  // In place of the host's drawing: captures one frame, delivers it and
  // shows it in the host's viewport through the host's renderer.
  void OnRender(const glm::vec4& viewport, Renderer* hostRenderer,
                const std::shared_ptr<RenderModel>& rootModel);
  bool IsValid() const { return options_.frameCount <= 0 || captured_ < options_.frameCount; }

 private:
  RendererCaptureOptions options_;
  bool inited_ = false;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Lumen::RenderPassPool> passPool_;
  std::unique_ptr<Lumen::RenderPassItem> capturePass_;
  std::unique_ptr<TextureReader> reader_;
  std::shared_ptr<PlaneRenderModel> displayModel_;
  int captured_ = 0;
};

}  // namespace qelrender
