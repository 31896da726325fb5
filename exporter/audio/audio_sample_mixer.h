// The export's sound mix: an amix graph of weighted inputs, each re-cut into
// frames of 1024 samples of the declared format, optionally faded out at the
// end, plus the background music fed alongside the clip audio.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "exporter/exporter_info.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFilterInOut;

namespace tav {

class AudioResampler;
class BgmReader;

class AudioSampleMixer {
 public:
  struct Input {
    double weight = 1.0;
    std::string name;  // "input" + index
    int sampleRate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int64_t channelLayout = 0;
    AVRational timeBase{1, 48000};
    std::shared_ptr<AudioResampler> resampler;
    AVFilterContext* source = nullptr;  // owned by the graph
  };

  AudioSampleMixer(int sampleRate, AVSampleFormat sampleFormat, int64_t channelLayout, const AVRational& timeBase);
  // Safe after a failed Init and without inputs.
  ~AudioSampleMixer();
  AudioSampleMixer(const AudioSampleMixer&) = delete;
  AudioSampleMixer& operator=(const AudioSampleMixer&) = delete;

  // Inputs and the fade come before Init. Returns the input's index.
  int AddInput(int sampleRate, AVSampleFormat sampleFormat, int64_t channelLayout, const AVRational& timeBase,
               double weight);
  // Fade the mix out from `startSeconds` over `lengthSeconds`.
  void SetAfade(int64_t startSeconds, int64_t lengthSeconds);
  std::shared_ptr<Error> Init();
  // An empty sample ends that input. The caller keeps its frame.
  std::shared_ptr<Error> SendSample(int index, const std::shared_ptr<MediaSample>& sample);
  // Moves the mixed frames out, in order.
  void GetMixedSample(std::vector<std::shared_ptr<MediaSample>>& samples);
  std::string GenFilterDesc() const;

 private:
  std::vector<std::shared_ptr<Input>> inputs_;
  int outSampleRate_;
  AVSampleFormat outSampleFormat_;
  int64_t outChannelLayout_;
  AVRational outTimeBase_;
  const std::string outLabel_ = "out";
  AVFilterContext* sink_ = nullptr;
  AVFilterInOut* sinkInOut_ = nullptr;
  AVFilterInOut* inputsInOut_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  std::vector<std::shared_ptr<MediaSample>> mixed_;
  const std::string duration_ = "shortest";
  bool fadeOut_ = false;
  int64_t fadeStartSeconds_ = 0;
  int64_t fadeLengthSeconds_ = 0;
};

// Clip audio mixed with the background music. With music: music is input 0
// at weight w, clip audio input 1 at 1 - w; without: clip audio alone at 1.
class BgmMixer {
 public:
  BgmMixer(AVSampleFormat sampleFormat, int sampleRate, int64_t channelLayout, const AVRational& timeBase);
  ~BgmMixer();

  const std::shared_ptr<AudioSampleMixer>& GetMixer() const { return mixer_; }
  std::shared_ptr<Error> Init(const std::vector<std::shared_ptr<ExporterFileClip>>& musicClips, double musicWeight);
  // `sample` is stamped in the mixer's time base. The music runs up to one
  // unit ahead of `timeMs`.
  std::shared_ptr<Error> MixSample(int64_t timeMs, const std::shared_ptr<MediaSample>& sample);
  // 1024 samples of silence for a clip without sound.
  std::shared_ptr<Error> MixSilentSample(int64_t timeMs);
  // Ends both inputs, so the mix hands on the sound each held back.
  std::shared_ptr<Error> Finish();
  void GetMixedSample(std::vector<std::shared_ptr<MediaSample>>& samples);

 private:
  int outSampleRate_;
  AVSampleFormat outSampleFormat_;
  int64_t outChannelLayout_;
  AVRational outTimeBase_;
  // Every input is declared in the output format.
  int declaredSampleRate_;
  AVSampleFormat declaredSampleFormat_;
  int64_t declaredChannelLayout_;
  AVRational declaredTimeBase_;
  int musicSampleRate_ = 0;
  AVSampleFormat musicSampleFormat_ = AV_SAMPLE_FMT_NONE;
  int64_t musicChannelLayout_ = 0;
  AVRational musicTimeBase_{1, 48000};
  std::shared_ptr<AudioSampleMixer> mixer_;
  std::shared_ptr<BgmReader> bgmReader_;
  int64_t lastMusicMs_ = 0;
  int musicIndex_ = -1;
  int clipIndex_ = -1;
};

}  // namespace tav
