// Channel-layout and sample-format helpers shared by the audio classes. The
// audio code keeps layouts as native channel masks; the codec library's
// frames carry an AVChannelLayout.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace tav {
namespace audio_util {

// The frame's layout as a native mask; a frame whose layout has no mask gets
// the default layout of its channel count.
uint64_t FrameLayoutMask(const AVFrame* frame);
int ChannelCount(uint64_t mask);
// "stereo", "5.1", ... as the codec library names the layout.
std::string LayoutName(uint64_t mask);
// The format's name, or "?" for none.
const char* SampleFormatName(int format);

}  // namespace audio_util
}  // namespace tav
