// Fuzzes the image clip decode of fetched or read bytes: stb_image to RGBA,
// the EXIF orientation through Exiv2, and the I420 conversion.
#include <cstdint>
#include <cstdlib>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/image_clip_reader.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
    return true;
  }();
  (void)quiet;
  tav::DecodeJobResult result = tav::DecodeImageToSample("fuzz", data, size);
  if (result.error == nullptr) {
    if (!result.sample) __builtin_trap();
    const AVFrame* frame = result.sample->GetFrame().get();
    const double rotate = result.sample->GetMeta()->rotate;
    if (frame->format != AV_PIX_FMT_YUV420P || frame->width <= 0 || frame->height <= 0) __builtin_trap();
    if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) __builtin_trap();
    // Every plane is readable to its last row.
    volatile uint8_t sink = frame->data[0][(frame->height - 1) * frame->linesize[0] + frame->width - 1];
    sink = frame->data[2][((frame->height + 1) / 2 - 1) * frame->linesize[2] + (frame->width + 1) / 2 - 1];
    (void)sink;
  }
  return 0;
}
