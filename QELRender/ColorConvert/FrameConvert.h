#pragma once
// Decoded frames to 8-bit RGB on the CPU, in the colours the renderer
// shows them: for the frame grabs that never reach the GPU (the calibration
// frame of a video).
#include <memory>

struct AVFrame;

namespace qelrender {

// `frame` as packed 8-bit BGR of its own size: its matrix (BT.601, BT.709,
// BT.2020), range and depth honoured by libswscale, and a wide gamut or an
// HDR transfer brought to BT.709 SDR by the display curve. Empty when the
// library cannot read the frame's format.
std::shared_ptr<AVFrame> FrameToBgr24(const AVFrame* frame);

}  // namespace qelrender
