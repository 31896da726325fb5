#pragma once
// The GL makes no texture, render target or viewport longer than its largest
// side, and a picture past it would leave a frame without its pass: decoded
// pictures and capture sizes are fitted here to that side
// (Lumen::LargestFramebufferSide), the one bound the renderer sizes its GL
// objects by.
#include <memory>

struct AVFrame;
struct SwsContext;

namespace qelrender {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Whether neither side is longer than `side` (any picture fits side 0).
bool PictureFits(int width, int height, int side);

// The picture itself when it fits `side`; otherwise the size at its ratio
// whose longer side is `side` (less one when odd), both sides even so that
// 4:2:0 planes halve exactly, and none below 2.
PictureSize FittedPictureSize(int width, int height, int side);

// Scales decoded frames that do not fit down to FittedPictureSize. One
// thread at a time; keeps its scaler between frames of one shape.
class PictureFitter {
 public:
  PictureFitter() = default;
  ~PictureFitter();
  PictureFitter(const PictureFitter&) = delete;
  PictureFitter& operator=(const PictureFitter&) = delete;

  // `frame` itself when it fits `side`; otherwise a new frame of the fitted
  // size in the same pixel format (NV12 for a pixel buffer's bi-planar
  // surface) with the frame's colour range, colour space and timing, its
  // rows `align` bytes aligned. Null when the frame has no pixels in memory
  // to scale.
  std::shared_ptr<AVFrame> Fit(const std::shared_ptr<AVFrame>& frame, int side, int align = 32);

 private:
  SwsContext* scaler_ = nullptr;
};

}  // namespace qelrender
