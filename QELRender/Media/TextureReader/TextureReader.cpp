/*
 * Holds what the readers have in common: the choice of a pixel format, access to the graphics
 * object, the allocation of the target frame and the conversion from RGBA. A reader first has
 * AllocateAt make sure that the frame has planes of its own size, and ConvertFromRgba can then
 * write into them without checking sizes. The colour range is settled by the pixel format or, for
 * NV12, by the frame's color_range field. The reader whose Init always fails is also here.
 */
#include "QELRender/Media/TextureReader/TextureReader.h"

#include <algorithm>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureReader/ReaderUtil.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"

namespace qelrender {

// The caller's order decides, not the reader's. With preferences BGRA, RGBA, NV12, a reader that
// supports NV12, YUV420P, YUVJ420P and RGBA gives RGBA, although its own list starts with NV12.
int TextureReader::ResolvePixelFormat(const std::vector<int>& preferences) const {
  const std::vector<int> supported = SupportedPixelFormats();
  for (int format : preferences) {
    if (std::find(supported.begin(), supported.end(), format) != supported.end()) return format;
  }
  return -1;
}

// Dereferences the context stored by Init, so it must not be called before Init has been given
// one.
Lumen::Gfx& TextureReader::gfx() { return *appContext_->gfx(); }

// The array is owned through a raw pointer. The base class forbids copying, so the delete[] in the
// destructor runs once for it.
AndroidTextureReader::AndroidTextureReader() : placeholder_(new char[1]) {}
AndroidTextureReader::~AndroidTextureReader() { delete[] placeholder_; }

int AndroidTextureReader::Init(Lumen::AppContext* ctx, int width, int height) {
  appContext_ = ctx;
  width_ = width;
  height_ = height;
  return -2;
}

int AndroidTextureReader::DefaultPixelFormat() const { return AV_PIX_FMT_NV12; }

std::vector<int> AndroidTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA};
}

namespace readerutil {

bool AllocateAt(AVFrame* frame, int width, int height, const char* file) {
  // Planes without a buffer reference count as memory the caller has supplied: they are not
  // replaced, only checked for size below.
  if (frame->buf[0] == nullptr && frame->data[0] == nullptr) {
    frame->width = width;
    frame->height = height;
    // An alignment of 0 lets FFmpeg choose one, so rows may be longer than the picture is wide.
    // Code that writes the planes has to step by linesize.
    const int err = av_frame_get_buffer(frame, 0);
    if (err < 0) {
      LLOG_AT(file, __func__, tav::kLogE) << "av_frame_get_buffer failed: " << err;
      return false;
    }
    return true;
  }
  // Writing a picture of the reader's size into other planes would overrun them.
  if (frame->width != width || frame->height != height) {
    LLOG_AT(file, __func__, tav::kLogE) << "frame of " << frame->width << "x" << frame->height
                                       << " cannot take a picture of " << width << "x" << height;
    return false;
  }
  return true;
}

bool ConvertFromRgba(const uint8_t* src, int stride, AVFrame* frame, const char* file) {
  const int w = frame->width, h = frame->height;
  // Logs its own failure, so the cases below only need to return false on null.
  auto temporary = [&](AVPixelFormat format) {
    auto t = tav::NewAVFrame(w, h, format, 32);
    if (!t) {
      LLOG_AT(file, __func__, tav::kLogE) << "cannot allocate a " << w << "x" << h
                                          << " temporary frame";
    }
    return t;
  };
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
      // libyuv's ABGR means R, G, B, A in memory, which is the order of the source.
      libyuv::ABGRToI420(src, stride, frame->data[0], frame->linesize[0], frame->data[1],
                         frame->linesize[1], frame->data[2], frame->linesize[2], w, h);
      return true;
    case AV_PIX_FMT_YUVJ420P: {
      // ARGBToJ420 expects B, G, R, A in memory, so red and blue are swapped into a temporary
      // frame first.
      auto bgra = temporary(AV_PIX_FMT_BGRA);
      if (!bgra) return false;
      libyuv::ABGRToARGB(src, stride, bgra->data[0], bgra->linesize[0], w, h);
      libyuv::ARGBToJ420(bgra->data[0], bgra->linesize[0], frame->data[0], frame->linesize[0],
                         frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2], w,
                         h);
      return true;
    }
    case AV_PIX_FMT_NV12: {
      // NV12 is built as three planes and interleaved at the end. The first step fixes the range:
      // white becomes luma 255 when color_range is JPEG and 235 otherwise.
      auto yuv = temporary(AV_PIX_FMT_YUV420P);
      if (!yuv) return false;
      if (frame->color_range == AVCOL_RANGE_JPEG) {
        auto bgra = temporary(AV_PIX_FMT_BGRA);
        if (!bgra) return false;
        libyuv::ABGRToARGB(src, stride, bgra->data[0], bgra->linesize[0], w, h);
        libyuv::ARGBToJ420(bgra->data[0], bgra->linesize[0], yuv->data[0], yuv->linesize[0],
                           yuv->data[1], yuv->linesize[1], yuv->data[2], yuv->linesize[2], w, h);
      } else {
        libyuv::ABGRToI420(src, stride, yuv->data[0], yuv->linesize[0], yuv->data[1],
                           yuv->linesize[1], yuv->data[2], yuv->linesize[2], w, h);
      }
      // Luma is copied and the chroma planes are merged into pairs. A 4x2 picture has two U and
      // two V bytes, which become the single row U0 V0 U1 V1.
      libyuv::I420ToNV12(yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                         yuv->data[2], yuv->linesize[2], frame->data[0], frame->linesize[0],
                         frame->data[1], frame->linesize[1], w, h);
      return true;
    }
    case AV_PIX_FMT_RGBA:
      // A reader may have downloaded straight into this frame, in which case the pixels are
      // already in place. ARGBCopy moves whole 4-byte pixels, so their channel order does not
      // matter.
      if (src != frame->data[0]) {
        libyuv::ARGBCopy(src, stride, frame->data[0], frame->linesize[0], w, h);
      }
      return true;
    default:
      LLOG_AT(file, __func__, tav::kLogE)
          << "pixel format " << frame->format << " is not delivered by this reader";
      return false;
  }
}

}  // namespace readerutil

}  // namespace qelrender
