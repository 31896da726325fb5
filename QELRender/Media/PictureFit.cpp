/*
 * Shrinks pictures that are longer than a given side, keeping their ratio. Fit returns a fitting
 * frame untouched; otherwise it gets a software frame, asks FittedPictureSize for the target and
 * scales through scaler_, which is kept from call to call.
 */
#include "QELRender/Media/PictureFit.h"

#include <algorithm>
#include <cstdint>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"

namespace qelrender {

bool PictureFits(int width, int height, int side) {
  return side <= 0 || (width <= side && height <= side);
}

// Adding half the divisor before dividing rounds to the nearest even length: 4000x3000 at side
// 2048 gives 6148000 / 8000 = 768, doubled to 1536. The products are 64-bit so that large sizes do
// not overflow.
PictureSize FittedPictureSize(int width, int height, int side) {
  if (width <= 0 || height <= 0 || PictureFits(width, height, side)) return {width, height};
  // An odd side loses one, 1081 giving 1080, and side 1 is raised to 2.
  const int64_t longest = std::max(2, side - side % 2);
  const bool wide = width >= height;
  const int64_t along = wide ? width : height;
  const int64_t across = wide ? height : width;
  // The nearest even length at the ratio.
  const int64_t other = std::max<int64_t>(2, (across * longest + along) / (2 * along) * 2);
  return wide ? PictureSize{static_cast<int>(longest), static_cast<int>(other)}
              : PictureSize{static_cast<int>(other), static_cast<int>(longest)};
}

PictureFitter::~PictureFitter() { sws_freeContext(scaler_); }

std::shared_ptr<AVFrame> PictureFitter::Fit(const std::shared_ptr<AVFrame>& frame, int side,
                                            int align) {
  if (!frame || PictureFits(frame->width, frame->height, side)) return frame;
  const std::shared_ptr<AVFrame> source = tav::SoftwareFrame(frame);
  if (!source) return nullptr;
  const PictureSize size = FittedPictureSize(source->width, source->height, side);
  const auto format = static_cast<AVPixelFormat>(source->format);
  // A frame on a device (CUDA) has no software format to scale in.
  if (!sws_isSupportedInput(format) || !sws_isSupportedOutput(format)) return nullptr;
  SwsContext* before = scaler_;
  // Returns the same scaler while sizes and format stay the same, else frees it and makes another;
  // comparing with before logs once per change instead of per frame.
  scaler_ = sws_getCachedContext(scaler_, source->width, source->height, format, size.width,
                                 size.height, format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return nullptr;
  if (scaler_ != before) {
    LLOGI << "pictures of " << source->width << "x" << source->height << " are larger than the GL's "
          << side << " a side: shown at " << size.width << "x" << size.height;
  }
  const std::shared_ptr<AVFrame> fitted = tav::NewAVFrame(size.width, size.height, format, align);
  if (!fitted || sws_scale(scaler_, source->data, source->linesize, 0, source->height,
                           fitted->data, fitted->linesize) < 0) {
    return nullptr;
  }
  // sws_scale moves pixels only, so timing and colour properties are copied separately.
  av_frame_copy_props(fitted.get(), source.get());
  return fitted;
}

}  // namespace qelrender
