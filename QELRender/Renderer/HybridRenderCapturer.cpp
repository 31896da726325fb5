/*
 * Draws a scene a second time at a chosen size, reads the result back into a frame for a callback,
 * and shows that same picture in the window. Init builds one pooled pass that a private renderer
 * draws into, a reader sized to it and a plane model for display, so it must run before OnRender.
 * OnRender draws, reads back, delivers, then hands the pass's texture to the plane model, which
 * the host's renderer draws. IsValid turns false once a positive frameCount has been reached.
 */
#include "QELRender/Renderer/HybridRenderCapturer.h"

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Platform.h"
#include "QELRender/Media/PictureFit.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/Renderer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace qelrender {

RendererCaptureOptions RendererCaptureOptions::SnapShotOptions(int width, int height,
                                                               FrameCallback callback) {
  RendererCaptureOptions options;
  options.preferredPixelFormats = {AV_PIX_FMT_RGBA};
  options.width = width;
  options.height = height;
  options.frameCount = 1;
  options.frameCallback = std::move(callback);
  // The last argument is the row alignment: with 1, a row of 101 RGBA pixels takes exactly 404
  // bytes, with no padding.
  options.frameAllocator = [](int w, int h, int format) {
    return tav::NewAVFrame(w, h, static_cast<AVPixelFormat>(format), 1);
  };
  return options;
}

HybridRenderCapturer::HybridRenderCapturer(const RendererCaptureOptions& options)
    : options_(options) {}

HybridRenderCapturer::~HybridRenderCapturer() {
  // The pass goes back before its pool is destroyed; both pointers are null when Init never ran.
  if (passPool_ && capturePass_) passPool_->ReturnRenderPass(*capturePass_);
  displayModel_.reset();
  reader_.reset();
  capturePass_.reset();
  passPool_.reset();
  renderer_.reset();
}

void HybridRenderCapturer::Init(Lumen::AppContext* ctx) {
  const PictureSize size = FittedPictureSize(options_.width, options_.height, Lumen::LargestFramebufferSide());
  if (size.width != options_.width || size.height != options_.height) {
    LLOGI << "a capture of " << options_.width << "x" << options_.height << " is made at " << size.width
          << "x" << size.height << ", the largest the GL takes";
    // The fitted size replaces the requested one, so the pass, the reader, the viewport and the
    // allocator all work with the same numbers.
    options_.width = size.width;
    options_.height = size.height;
  }
  passPool_ = std::make_unique<Lumen::RenderPassPool>(ctx, 1);
  capturePass_ = std::make_unique<Lumen::RenderPassItem>(
      passPool_->FetchRenderPass(options_.width, options_.height, true, true));
  renderer_ = std::make_unique<Renderer>();
  renderer_->Init(ctx, capturePass_.get());
  TextureReaderOptions readerOptions;
  readerOptions.appContext = ctx;
  readerOptions.width = options_.width;
  readerOptions.height = options_.height;
  readerOptions.hwDeviceContext = options_.hwDeviceContext;
  reader_.reset(renderer_->ResolveReader(readerOptions));
  displayModel_ = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  displayModel_->Init(ctx);
  inited_ = true;
}

void HybridRenderCapturer::OnRender(const glm::vec4& viewport, Renderer* hostRenderer,
                                    const std::shared_ptr<RenderModel>& rootModel) {
  const glm::vec4 captureViewport(0.0f, 0.0f, options_.width, options_.height);
  if (rootModel) {
    renderer_->Render(captureViewport, rootModel.get());
  } else {
    // Without a model the pass is still cleared to dark grey, so the read-back delivers a defined
    // picture and not what the pass held before.
    renderer_->RenderClearColor(glm::vec4(0.1f, 0.1f, 0.1f, 1.0f));
  }

  const int format = reader_->ResolvePixelFormat(options_.preferredPixelFormats);
  std::shared_ptr<AVFrame> frame;
  if (options_.frameAllocator) {
    frame = options_.frameAllocator(options_.width, options_.height, format);
  } else if (format != AV_PIX_FMT_CUDA && format != AV_PIX_FMT_VIDEOTOOLBOX) {
    // An empty frame that carries only the wanted format; for the two hardware formats the sample
    // starts with no frame at all.
    frame = tav::NewAVFrame();
    frame->format = format;
  }
  auto sample = std::make_shared<tav::MediaSample>(frame);
  const bool read = reader_->ReadFrame(sample, capturePass_.get());
  if (!read) {
    LLOGE << "ReadFrame failed";
  }
  // A frame that was not filled would be saved as if it were the picture.
  options_.frameCallback(read ? sample->GetFrame() : nullptr);
  // Failed reads count too, so a snapshot with a frameCount of 1 ends after one attempt.
  captured_++;

  RgbFrames shown{std::make_shared<LumenRgbTextureFrame>(
      capturePass_->passSetup.ColorAttachments[0].Texture, options_.width, options_.height, true)};
  displayModel_->UpdateFrame(shown, 0.0);
  hostRenderer->Render(viewport, displayModel_.get());
}

}  // namespace qelrender
