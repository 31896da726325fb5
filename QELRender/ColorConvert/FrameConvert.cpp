/*
 * Turns one decoded picture into packed BGR24 on the CPU, in three stages that FrameToBgr24 runs
 * in turn. Video-range 8-bit grey is first widened to 16 bits; libswscale then applies the matrix
 * and range; a picture with a wide-gamut or HDR transfer finally goes through DisplayCurve row by
 * row on several threads. Plain SDR leaves after the second stage. The result is a new frame, and
 * a failure at any stage gives an empty pointer.
 */
#include "QELRender/ColorConvert/FrameConvert.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "QELRender/ColorConvert/DisplayCurve.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"

namespace qelrender {

namespace {

int SwsMatrix(ColorSpace space) {
  switch (space) {
    case ColorSpace::BT709:
      return SWS_CS_ITU709;
    case ColorSpace::BT2020:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU601;
  }
}

// Rows [first, last) of 16-bit R'G'B' through the display curve into BGR.
void CurveRows(ColorTransfer transfer, const AVFrame* rgb48, AVFrame* bgr, int first, int last) {
  for (int y = first; y < last; ++y) {
    // linesize counts bytes, so the row offset is added before the cast to 16-bit samples.
    const auto* in = reinterpret_cast<const uint16_t*>(rgb48->data[0] + static_cast<ptrdiff_t>(y) * rgb48->linesize[0]);
    uint8_t* out = bgr->data[0] + static_cast<ptrdiff_t>(y) * bgr->linesize[0];
    for (int x = 0; x < bgr->width; ++x) {
      const float source[3] = {in[3 * x] / 65535.0f, in[3 * x + 1] / 65535.0f, in[3 * x + 2] / 65535.0f};
      float shown[3];
      DisplayCurve(transfer, source, shown);
      for (int c = 0; c < 3; ++c) {
        // Channel c lands at 2 - c, which turns R, G, B into B, G, R; a value of 0.5 becomes 127.5
        // and is rounded to 128.
        out[3 * x + 2 - c] = static_cast<uint8_t>(std::lround(std::clamp(shown[c], 0.0f, 1.0f) * 255.0f));
      }
    }
  }
}

// libswscale passes 8-bit grey through as full range whatever it is told:
// a video-range picture goes as 16 bits, each sample moved to the top byte,
// which the library expands as it should.
std::shared_ptr<AVFrame> WidenedGrey(const AVFrame* frame) {
  std::shared_ptr<AVFrame> wide = tav::NewAVFrame(frame->width, frame->height, AV_PIX_FMT_GRAY16LE, 32);
  if (!wide) return nullptr;
  // The colour tags must come along: the transfer, matrix and range are read from the widened
  // frame afterwards.
  av_frame_copy_props(wide.get(), frame);
  for (int y = 0; y < frame->height; ++y) {
    const uint8_t* in = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    auto* out = reinterpret_cast<uint16_t*>(wide->data[0] + static_cast<ptrdiff_t>(y) * wide->linesize[0]);
    // Video black 16 becomes 4096 and video white 235 becomes 60160, the same levels at 16 bits.
    for (int x = 0; x < frame->width; ++x) out[x] = static_cast<uint16_t>(in[x] << 8);
  }
  return wide;
}

}  // namespace

std::shared_ptr<AVFrame> FrameToBgr24(const AVFrame* picture) {
  if (picture == nullptr || picture->width <= 0 || picture->height <= 0) return nullptr;
  std::shared_ptr<AVFrame> widened;
  if (picture->format == AV_PIX_FMT_GRAY8 && !FullRangeOf(picture)) {
    widened = WidenedGrey(picture);
    if (!widened) return nullptr;
  }
  const AVFrame* frame = widened ? widened.get() : picture;
  const auto source = static_cast<AVPixelFormat>(frame->format);
  if (!sws_isSupportedInput(source)) return nullptr;
  const ColorTransfer transfer = ColorTransferOf(frame);
  // A curve to apply wants the R'G'B' first, at more than 8 bits.
  const AVPixelFormat target = transfer == ColorTransfer::SDR ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB48LE;
  SwsContext* sws = sws_getContext(frame->width, frame->height, source, frame->width, frame->height, target,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return nullptr;
  const int* matrix = sws_getCoefficients(SwsMatrix(ColorSpaceOf(frame)));
  // The output is asked for in full range; brightness 0 and the two 1 << 16, which are 1.0 in
  // 16.16 fixed point, leave the picture unadjusted.
  sws_setColorspaceDetails(sws, matrix, FullRangeOf(frame) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  std::shared_ptr<AVFrame> converted = tav::NewAVFrame(frame->width, frame->height, target, 32);
  const bool scaled = converted && sws_scale(sws, frame->data, frame->linesize, 0, frame->height,
                                             converted->data, converted->linesize) == frame->height;
  sws_freeContext(sws);
  if (!scaled) return nullptr;
  if (transfer == ColorTransfer::SDR) return converted;

  std::shared_ptr<AVFrame> bgr = tav::NewAVFrame(frame->width, frame->height, AV_PIX_FMT_BGR24, 32);
  if (!bgr) return nullptr;
  // The curve costs a few powers a pixel: rows split over the cores.
  const int workers =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::max(1, frame->height / 64));
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) {
    // Each band starts where the one before ends, so rounding loses no row: 1080 rows over 7
    // workers split at 154, 308 and so on up to 1080. The calling thread takes the first band
    // itself.
    threads.emplace_back(CurveRows, transfer, converted.get(), bgr.get(), frame->height * i / workers,
                         frame->height * (i + 1) / workers);
  }
  CurveRows(transfer, converted.get(), bgr.get(), 0, frame->height / workers);
  // The threads hold bare pointers into both frames, so they must end before either is released.
  for (std::thread& t : threads) t.join();
  return bgr;
}

}  // namespace qelrender
