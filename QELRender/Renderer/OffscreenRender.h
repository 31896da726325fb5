#pragma once
// Renders frames of a fixed size without a window and reads each result
// back into a media sample for an encoder or an image writer. Used on the
// one thread that owns the offscreen environment given to Init.
#include <memory>
#include <vector>

namespace Lumen {
class AppContext;
class RenderPassItem;
class RenderPassPool;
}  // namespace Lumen

namespace tav {
class MediaSample;
}

namespace qelrender {

class RenderFrameGroup;
class RenderModel;
class Renderer;
class TextureReader;

class OffscreenRender {
 public:
  // `commitEachFrame`: RenderToSample commits the framework frame after
  // each read-back.
  OffscreenRender(int width, int height, bool commitEachFrame);
  ~OffscreenRender();
  OffscreenRender(const OffscreenRender&) = delete;
  OffscreenRender& operator=(const OffscreenRender&) = delete;

  // Makes the target pass, the frame renderer and the reader; once, before
  // everything but Set/GetRootRenderModel. `hwDeviceContext`: a CUDA
  // context, or null.
  void Init(Lumen::AppContext* ctx, void* hwDeviceContext);
  // The first preference (AVPixelFormat values) the reader delivers, or -1.
  // Fatal before Init.
  int ResolvePixelFormat(const std::vector<int>& preferences);
  // Fatal without a root model.
  void UpdateFrameGroup(const std::shared_ptr<RenderFrameGroup>& group);
  // True when the read-back filled the sample. Fatal without a root model.
  bool RenderToSample(const std::shared_ptr<tav::MediaSample>& sample);
  std::shared_ptr<RenderModel> GetRootRenderModel() const { return rootRenderModel_; }
  // Initialises the model when set after Init.
  void SetRootRenderModel(const std::shared_ptr<RenderModel>& model);

  // The reader Init chose; null before Init.
  TextureReader* GetReader() const { return reader_.get(); }

 private:
  int width_;
  int height_;
  bool commitEachFrame_;
  bool inited_ = false;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Lumen::RenderPassPool> passPool_;
  std::unique_ptr<Lumen::RenderPassItem> targetPass_;
  std::unique_ptr<TextureReader> reader_;
  std::shared_ptr<RenderModel> rootRenderModel_;
  Lumen::AppContext* appContext_ = nullptr;
};

}  // namespace qelrender
