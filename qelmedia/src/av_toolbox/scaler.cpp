/*
 * Builds one libswscale context and reuses it. Init makes it from the first frame SoftwareFrame
 * can turn into a memory picture, and ScaleFrame answers EINVAL until that has succeeded.
 */
#include "av_toolbox/scaler.h"

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"

namespace tav {

Scaler::Scaler(int width, int height, AVPixelFormat format, int flags)
    : width_(width), height_(height), flags_(flags), format_(format) {}

Scaler::~Scaler() { sws_freeContext(sws_ctx_); }

bool Scaler::Init(std::shared_ptr<AVFrame> frame) {
  // A failed attempt leaves the context null, so a later call tries again.
  if (!sws_ctx_) {
    auto source = SoftwareFrame(frame);
    if (source) {
      sws_ctx_ = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format), width_,
                                height_, format_, flags_, nullptr, nullptr, nullptr);
    }
  }
  return sws_ctx_ != nullptr;
}

int Scaler::ScaleFrame(std::shared_ptr<AVFrame> input, std::shared_ptr<AVFrame>& output) {
  auto source = SoftwareFrame(input);
  auto scaled = NewAVFrame(width_, height_, format_, 32);
  if (!source || !scaled || !sws_ctx_) {
    output.reset();
    return AVERROR(EINVAL);
  }
  // The context keeps the first frame's width, height and format, so every later input must match
  // them.
  int ret = sws_scale(sws_ctx_, source->data, source->linesize, 0, source->height, scaled->data, scaled->linesize);
  if (ret < 0) {
    LLOGE << "scale err:" << FFmpegErrorToString(ret);
    output.reset();
    return ret;
  }
  // sws_scale writes only pixels; the timestamp and other properties come from here.
  av_frame_copy_props(scaled.get(), source.get());
  output = scaled;
  return ret;
}

}  // namespace tav
