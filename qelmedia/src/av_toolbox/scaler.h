// Converts frames to one fixed size and pixel format.
#pragma once

#include <memory>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

class Scaler {
 public:
  Scaler(int width, int height, AVPixelFormat format, int flags);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Creates the conversion from the first frame's size and format; later
  // calls change nothing. Returns whether a conversion exists.
  bool Init(std::shared_ptr<AVFrame> frame);
  // Returns the output height, or a negative code with `output` emptied.
  int ScaleFrame(std::shared_ptr<AVFrame> input, std::shared_ptr<AVFrame>& output);

 private:
  int width_;
  int height_;
  int flags_;
  AVPixelFormat format_;
  SwsContext* sws_ctx_ = nullptr;
};

}  // namespace tav
