// Converts decoded PCM frames to one output format, rate and layout, keeping
// their presentation times, and optionally cuts the result into frames of a
// fixed sample count (what an AAC encoder wants).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace tav {

class AudioResampler {
 public:
  enum TimeBase : int { MILLISECONDS = 0, MICROSECONDS = 1 };

  explicit AudioResampler(TimeBase timeBase);
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  // Output values; call before the first conversion. Unset values are taken
  // from the first input frame.
  void SetOutFormat(int format);
  void SetOutSampleRate(int sampleRate);
  void SetOutChannel(int channels, uint64_t channelLayout);
  // 0 (the default) emits one frame per input frame.
  void SetSampleCountEveryOutFrame(int count);

  // Converts `in` (not null) and appends zero or more frames. Returns 0, or a
  // negative codec-library code when the converter cannot be built or fails;
  // nothing is appended then.
  int Convert(AVFrame* in, std::vector<std::shared_ptr<AVFrame>>& out);

 private:
  struct PendingFrame {
    std::shared_ptr<AVFrame> frame;
    int consumed = 0;
  };

  int RebuildConverter(AVFrame* in, uint64_t inLayout);
  std::shared_ptr<AVFrame> NewOutFrame(const AVFrame* propsFrom, int sampleCount) const;
  int64_t PendingSamples() const;

  AVSampleFormat outFormat = AV_SAMPLE_FMT_NONE;
  int32_t outChannels = 0;
  uint64_t outChannelLayout = 0;
  int32_t outSampleRate = 0;
  int32_t samplesPerOutFrame = 0;
  SwrContext* swr = nullptr;
  std::list<PendingFrame> out_frames_;
  int64_t ticksPerSecond;
  int lastInFormat = 0;
  int lastInSampleRate = 0;
  uint64_t lastInChannelLayout = 0;
};

}  // namespace tav
