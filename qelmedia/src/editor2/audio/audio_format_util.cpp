/*
 * Translates between AVChannelLayout and plain 64-bit masks, and turns masks and sample formats
 * into text.
 */
#include "editor2/audio/audio_format_util.h"

namespace tav {
namespace audio_util {

uint64_t FrameLayoutMask(const AVFrame* frame) {
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) return frame->ch_layout.u.mask;
  // Only the channel count is used here: 2 channels become mask 3 (front left and right), and a
  // count without a default layout gives 0.
  AVChannelLayout layout;
  av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

int ChannelCount(uint64_t mask) { return av_popcount64(mask); }

std::string LayoutName(uint64_t mask) {
  AVChannelLayout layout;
  // A mask of 0 is refused here, giving an empty name.
  if (av_channel_layout_from_mask(&layout, mask) < 0) return "";
  char name[128] = {0};
  av_channel_layout_describe(&layout, name, sizeof(name));
  av_channel_layout_uninit(&layout);
  return name;
}

const char* SampleFormatName(int format) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "?";
}

}  // namespace audio_util
}  // namespace tav
