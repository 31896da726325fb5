/*
 * Renders each picture into a pixel buffer from a pool and delivers either that buffer or a CPU
 * conversion of it. ReadFrame takes a buffer, borrows a rectangle texture for it from the cache,
 * blits the pass into the texture and releases the texture, which brings the pixels into the
 * buffer. FillSample then decides by the format of the sample's frame whether to hand the buffer
 * over or convert it. The order of blit, flush, release and conversion matters, since the buffer
 * has no picture before the release.
 */
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Media/TextureReader/ReaderUtil.h"
#include "QELRender/Media/TextureReader/TextureCache.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer_pool.h"
#include "llog/llog.h"

#define PB_FILE "QELRender/Media/TextureReader/PixelBufferTextureReader"
#define PB_LOGE LLOG_AT(PB_FILE, __func__, tav::kLogE)

namespace qelrender {

namespace {
// Textures made from the cache between two flushes.
constexpr int kTexturesPerFlush = 10;
}  // namespace

PixelBufferTextureReader::~PixelBufferTextureReader() {
  if (!res_) return;
  tav::CVPixelBufferPoolRelease(res_->pool);
  CVOpenGLTextureCacheRelease(res_->cache);
  // Releasing the cache deletes GL textures behind the framework's back, so its cached bindings
  // are dropped.
  if (appContext_ != nullptr) gfx().ResetStateCache();
}

int PixelBufferTextureReader::Init(Lumen::AppContext* ctx, int width, int height) {
  appContext_ = ctx;
  width_ = width;
  height_ = height;
  // Kept in a local until both the cache and the pool exist, so a failed first Init leaves no
  // half-made resources for ReadFrame to find.
  auto res = std::make_unique<Resources>();
  tav::CVReturn err = CVOpenGLTextureCacheCreate(&res->cache);
  if (err != tav::kCVReturnSuccess) {
    PB_LOGE << "CVOpenGLTextureCacheCreate failed with err " << err;
    return -1;
  }
  res->textureCount = 0;
  tav::CVPixelBufferPoolAttributes attributes;
  attributes.pixelFormat = tav::kCVPixelFormatType_32BGRA;
  // A negative size becomes 0 here, because a plain cast of -1 to size_t would give the largest
  // possible value.
  attributes.width = width > 0 ? static_cast<size_t>(width) : 0;
  attributes.height = height > 0 ? static_cast<size_t>(height) : 0;
  attributes.openGLCompatible = true;
  err = tav::CVPixelBufferPoolCreate(attributes, &res->pool);
  if (err != tav::kCVReturnSuccess) {
    PB_LOGE << "CVPixelBufferPoolCreate failed with err " << err;
    // The struct holds plain pointers and has no destructor, so the cache must be released by hand
    // on this path.
    CVOpenGLTextureCacheRelease(res->cache);
    return -1;
  }
  res_ = std::move(res);
  return 0;
}

int PixelBufferTextureReader::DefaultPixelFormat() const { return AV_PIX_FMT_VIDEOTOOLBOX; }

std::vector<int> PixelBufferTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P,
          AV_PIX_FMT_YUVJ420P,     AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA};
}

bool PixelBufferTextureReader::ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                         const Lumen::RenderPassItem* pass) {
  if (!res_ || res_->cache == nullptr || res_->pool == nullptr) return false;
  tav::CVPixelBufferRef buffer = nullptr;
  tav::CVReturn err = tav::CVPixelBufferPoolCreatePixelBuffer(res_->pool, &buffer);
  if (err != tav::kCVReturnSuccess) {
    PB_LOGE << "CreatePixelBuffer failed with err " << err;
    return false;
  }
  CVOpenGLTextureRef texture = nullptr;
  err = CVOpenGLTextureCacheCreateTextureFromImage(res_->cache, buffer, &texture);
  if (err != tav::kCVReturnSuccess) {
    PB_LOGE << "CreateTextureFromImage failed with err " << err;
    tav::CVPixelBufferRelease(buffer);
    return false;
  }
  res_->textureCount++;

  Lumen::Gfx& g = gfx();
  // The label covers just this read: the framework texture and pass made below are destroyed once
  // the blit is done.
  g.PushResourceLabel();
  // The texture type must be the rectangle one, as the cache makes its textures for that target.
  Lumen::TextureSetup setup = Lumen::TextureSetup::FromNativeTexture(
      width_, height_, 1, Lumen::TextureType::TextureRectangle, Lumen::PixelFormat::RGBA8,
      Lumen::Usage::Immutable, static_cast<intptr_t>(CVOpenGLTextureGetName(texture)));
  setup.IsRenderTarget = true;
  setup.DepthFormat = Lumen::PixelFormat::None;
  setup.SampleCount = 1;
  const Lumen::Id target = g.CreateResource(Lumen::PassSetup::From(g.CreateResource(setup)));
  // The destination runs from height_ to 0, turning GL's bottom-first rows into top-first rows in
  // the buffer.
  g.Blit(0, 0, width_, height_, 0, height_, width_, 0,
         pass != nullptr ? pass->pass : Lumen::Id::InvalidId(), target);
  glFlush();
  // The wrappers go before the texture is released, because the cache may give the same GL name to
  // the next read.
  g.DestroyResources(g.PopResourceLabel());
  // This copies the pixels into the buffer's memory; a conversion done earlier would read whatever
  // the buffer held before.
  CVOpenGLTextureRelease(texture);
  g.ResetStateCache();

  // Only the failure path releases the buffer here. After a successful wrap the reader no longer
  // touches its own reference, and the frame carries the buffer.
  std::shared_ptr<AVFrame> bufferFrame = tav::RefCVPixelBufferToFrame(buffer);
  if (!bufferFrame) {
    PB_LOGE << "cannot wrap the pixel buffer in a frame";
    tav::CVPixelBufferRelease(buffer);
    return false;
  }
  // Counts 1 to 10 leave the cache alone and the eleventh read flushes it. This read's texture is
  // already idle by then, so it is deleted as well.
  if (res_->textureCount > kTexturesPerFlush) {
    CVOpenGLTextureCacheFlush(res_->cache);
    res_->textureCount = 0;
  }
  return FillSample(sample, bufferFrame);
}

bool PixelBufferTextureReader::FillSample(const std::shared_ptr<tav::MediaSample>& sample,
                                          const std::shared_ptr<AVFrame>& bufferFrame) {
  const std::shared_ptr<AVFrame>& frame = sample->GetFrame();
  // With no frame, or with a hardware frame, the sample takes the buffer's frame as it is and no
  // pixels are converted. Any other frame is kept, and its format selects the conversion below.
  if (!frame || frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    sample->SetFrame(bufferFrame);
    return true;
  }
  // FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3].
  auto buffer = reinterpret_cast<tav::CVPixelBufferRef>(bufferFrame->data[3]);
  const int w = static_cast<int>(tav::CVPixelBufferGetWidth(buffer));
  const int h = static_cast<int>(tav::CVPixelBufferGetHeight(buffer));
  const int format = frame->format;
  // Checked before the allocation, so that an unsupported frame is left untouched, and so that the
  // default case of the switch can only mean BGRA.
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P && format != AV_PIX_FMT_NV12 &&
      format != AV_PIX_FMT_RGBA && format != AV_PIX_FMT_BGRA) {
    PB_LOGE << "pixel format " << format << " is not delivered by this reader";
    return false;
  }
  AVFrame* f = frame.get();
  if (!readerutil::AllocateAt(f, w, h, PB_FILE)) return false;
  std::shared_ptr<AVFrame> yuv;
  // Full-range NV12 is made in two steps and needs a planar frame in between. It is allocated
  // before the buffer is locked, so the early return cannot leave the lock held.
  if (format == AV_PIX_FMT_NV12 && f->color_range == AVCOL_RANGE_JPEG) {
    yuv = tav::NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32);
    if (!yuv) {
      PB_LOGE << "cannot allocate a " << w << "x" << h << " temporary frame";
      return false;
    }
  }
  // The base address may be used only between lock and unlock, so no path returns from inside the
  // switch.
  tav::CVPixelBufferLockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
  const auto* src = static_cast<const uint8_t*>(tav::CVPixelBufferGetBaseAddress(buffer));
  const int stride = static_cast<int>(tav::CVPixelBufferGetBytesPerRow(buffer));
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      // libyuv names formats by the order in a little-endian word: its ARGB is B, G, R, A in
      // memory, which matches the 32BGRA buffer.
      libyuv::ARGBToI420(src, stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                         f->data[2], f->linesize[2], w, h);
      break;
    case AV_PIX_FMT_YUVJ420P:
      // J420 is the full-range form: white becomes luma 255, where the I420 call above gives 235.
      libyuv::ARGBToJ420(src, stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                         f->data[2], f->linesize[2], w, h);
      break;
    case AV_PIX_FMT_NV12:
      if (yuv) {
        libyuv::ARGBToJ420(src, stride, yuv->data[0], yuv->linesize[0], yuv->data[1],
                           yuv->linesize[1], yuv->data[2], yuv->linesize[2], w, h);
        // Only rearranges the chroma planes into pairs, so the full range from the step before is
        // kept.
        libyuv::I420ToNV12(yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                           yuv->data[2], yuv->linesize[2], f->data[0], f->linesize[0],
                           f->data[1], f->linesize[1], w, h);
      } else {
        libyuv::ARGBToNV12(src, stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1], w,
                           h);
      }
      break;
    case AV_PIX_FMT_RGBA:
      // libyuv's ABGR is R, G, B, A in memory, so this swaps red and blue.
      libyuv::ARGBToABGR(src, stride, f->data[0], f->linesize[0], w, h);
      break;
    default:  // BGRA
      libyuv::ARGBCopy(src, stride, f->data[0], f->linesize[0], w, h);
      break;
  }
  tav::CVPixelBufferUnlockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
  return true;
}

}  // namespace qelrender
