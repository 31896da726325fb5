/*
 * Sends decoded frames through one swresample context, then either hands each converted frame
 * straight on or queues it and cuts the queue into frames of a fixed size. Convert drives the
 * rest: it fixes unset output values from the first frame, gets a new context when the input's
 * format, layout or rate changes, and moves each pts back by the samples the context still holds.
 * The context takes the output values in force when it is built, and only a change of input
 * rebuilds it, so the setters belong before the first Convert.
 */
#include "editor2/audio/audio_resampler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/audio/audio_format_util.h"
#include "llog/llog.h"

namespace tav {

// Ticks per second of the incoming and outgoing pts, used to turn sample counts into time: 480
// samples at 48000 Hz are 10 ticks in milliseconds and 10000 in microseconds.
AudioResampler::AudioResampler(TimeBase timeBase)
    : ticksPerSecond(timeBase == MICROSECONDS ? 1000000 : 1000) {}

AudioResampler::~AudioResampler() { swr_free(&swr); }

void AudioResampler::SetOutFormat(int format) { outFormat = static_cast<AVSampleFormat>(format); }
void AudioResampler::SetOutSampleRate(int sampleRate) { outSampleRate = sampleRate; }
void AudioResampler::SetOutChannel(int channels, uint64_t channelLayout) {
  outChannels = channels;
  outChannelLayout = channelLayout;
}
void AudioResampler::SetSampleCountEveryOutFrame(int count) { samplesPerOutFrame = count; }

// Replaces the context with one from the input's parameters to the stored output values. On
// failure swr is left null, which makes the next Convert build again instead of using a half-made
// context.
int AudioResampler::RebuildConverter(AVFrame* in, uint64_t inLayout) {
  swr_free(&swr);
  AVChannelLayout outLayout;
  AVChannelLayout inChLayout;
  av_channel_layout_from_mask(&outLayout, outChannelLayout);
  av_channel_layout_from_mask(&inChLayout, inLayout);
  int ret = swr_alloc_set_opts2(&swr, &outLayout, outFormat, outSampleRate, &inChLayout,
                                static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_uninit(&inChLayout);
  // A converter that cannot be built would only make silence: report it.
  if (ret < 0 || !swr) {
    if (ret >= 0) ret = AVERROR(ENOMEM);
    LLOGE << "create resampler failed: " << FFmpegErrorToString(ret);
    swr_free(&swr);
    return ret;
  }
  // Allocation only sets the options; the context cannot convert until swr_init has accepted them.
  if (!swr_is_initialized(swr)) {
    ret = swr_init(swr);
    if (ret < 0) {
      LLOGE << "init resampler failed, in: " << in->sample_rate << "Hz "
            << audio_util::SampleFormatName(in->format) << " " << audio_util::LayoutName(inLayout)
            << ", out: " << outSampleRate << "Hz " << audio_util::SampleFormatName(outFormat) << " "
            << audio_util::LayoutName(outChannelLayout) << ": " << FFmpegErrorToString(ret);
      swr_free(&swr);
      return ret;
    }
  }
  // Recorded only after success, since Convert compares the next frame with these to decide
  // whether the context still fits.
  lastInFormat = in->format;
  lastInSampleRate = in->sample_rate;
  lastInChannelLayout = inLayout;
  return 0;
}

// Makes a writable frame in the output format, with timing and metadata copied from `propsFrom`.
// Format, layout and sample count must be set before av_frame_get_buffer, which sizes the planes
// from them. Returns null when allocation fails.
std::shared_ptr<AVFrame> AudioResampler::NewOutFrame(const AVFrame* propsFrom, int sampleCount) const {
  std::shared_ptr<AVFrame> frame = qelmedia::NewAVFrame();
  if (!frame) return frame;
  av_frame_copy_props(frame.get(), propsFrom);
  frame->format = outFormat;
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_from_mask(&frame->ch_layout, outChannelLayout);
  frame->sample_rate = outSampleRate;
  frame->nb_samples = sampleCount;
  if (av_frame_get_buffer(frame.get(), 32) < 0) return nullptr;
  return frame;
}

// Queued samples not yet cut into frames: a 1024-sample frame with 1000 consumed plus an untouched
// one of 500 gives 524.
int64_t AudioResampler::PendingSamples() const {
  int64_t pending = 0;
  for (const PendingFrame& p : out_frames_) pending += p.frame->nb_samples - p.consumed;
  return pending;
}

int AudioResampler::Convert(AVFrame* in, std::vector<std::shared_ptr<AVFrame>>& out) {
  const uint64_t inLayout = audio_util::FrameLayoutMask(in);
  if (outFormat == AV_SAMPLE_FMT_NONE) outFormat = static_cast<AVSampleFormat>(in->format);
  // Count and layout are replaced together if either is unset, so they cannot describe different
  // channel sets.
  if (outChannels == 0 || outChannelLayout == 0) {
    outChannels = in->ch_layout.nb_channels;
    outChannelLayout = inLayout;
  }
  if (outSampleRate == 0) outSampleRate = in->sample_rate;

  // Without a converter (first frame, or the last build failed) always build,
  // so an input that happens to equal the zero defaults is not left unconverted.
  if (!swr || in->format != lastInFormat || inLayout != lastInChannelLayout ||
      in->sample_rate != lastInSampleRate) {
    const int ret = RebuildConverter(in, inLayout);
    if (ret < 0) return ret;
  }

  int64_t pts = in->pts;
  // Read before swr_convert, because the samples already held come out ahead of this frame's own.
  // With 48 held at 48000 Hz and millisecond ticks, the pts moves back by 1.
  const int64_t delay = swr_get_delay(swr, outSampleRate);
  if (delay > 0 && pts != AV_NOPTS_VALUE) pts -= delay * ticksPerSecond / outSampleRate;

  // An upper bound that includes held samples; the frame is allocated for it and then trimmed to
  // what swr_convert really wrote.
  const int capacity = swr_get_out_samples(swr, in->nb_samples);
  if (capacity < 0) {
    LLOGE << "resampler output size failed: " << FFmpegErrorToString(capacity);
    return capacity;
  }
  if (capacity == 0) return 0;
  std::shared_ptr<AVFrame> dst = NewOutFrame(in, capacity);
  if (!dst) return AVERROR(ENOMEM);
  const int outSamples = swr_convert(swr, dst->extended_data, capacity,
                                     const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
  if (outSamples < 0) {
    LLOGE << "resample failed: " << FFmpegErrorToString(outSamples);
    return outSamples;
  }
  CHECK_OP(outSamples, dst->nb_samples, <=);
  dst->nb_samples = outSamples;
  dst->pts = pts;

  if (samplesPerOutFrame == 0) {
    if (outSamples > 0) out.push_back(dst);
    return 0;
  }

  if (outSamples > 0) out_frames_.push_back(PendingFrame{dst, 0});
  // Exactly one frame's worth waits for the next input.
  while (PendingSamples() > samplesPerOutFrame) {
    // With 1024 per frame, 2500 pending samples give two frames and leave 452, while exactly 2048
    // give one and leave 1024.
    PendingFrame& head = out_frames_.front();
    std::shared_ptr<AVFrame> f = NewOutFrame(head.frame.get(), samplesPerOutFrame);
    if (!f) return AVERROR(ENOMEM);
    // Taken from the first sample's position, before the copy loop advances `consumed` or pops the
    // head: a head at 100 ms with 480 samples used at 48000 Hz gives 110 ms.
    f->pts = head.frame->pts == AV_NOPTS_VALUE
                 ? AV_NOPTS_VALUE
                 : head.frame->pts + head.consumed * ticksPerSecond / outSampleRate;
    // Bytes of one sample across all channels. Planar float stereo gives 8, split into two planes
    // of 4; interleaved 16-bit stereo gives 4 in a single plane.
    const int sampleBytes = av_samples_get_buffer_size(nullptr, outChannels, 1, outFormat, 1);
    const bool planar = av_sample_fmt_is_planar(outFormat) && outChannels > 1;
    const int planes = planar ? outChannels : 1;
    const int planeSampleBytes = planar ? sampleBytes / outChannels : sampleBytes;
    int filled = 0;
    while (filled < samplesPerOutFrame) {
      CHECK_EQ(out_frames_.empty(), false);
      PendingFrame& src = out_frames_.front();
      // One output frame may span several queued ones: with 300 samples left in the head and 1024
      // wanted, it takes 300, then 724 from the next.
      const int take = std::min(src.frame->nb_samples - src.consumed, samplesPerOutFrame - filled);
      for (int p = 0; p < planes; ++p) {
        std::memcpy(f->extended_data[p] + static_cast<size_t>(filled) * planeSampleBytes,
                    src.frame->extended_data[p] + static_cast<size_t>(src.consumed) * planeSampleBytes,
                    static_cast<size_t>(take) * planeSampleBytes);
      }
      filled += take;
      src.consumed += take;
      // Popping destroys the entry behind `src`, and behind `head` if it is the same one, so
      // neither is read afterwards.
      if (src.consumed >= src.frame->nb_samples) out_frames_.pop_front();
    }
    out.push_back(f);
  }
  return 0;
}

}  // namespace tav
