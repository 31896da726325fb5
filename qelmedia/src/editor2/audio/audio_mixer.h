// Mixes the decoded audio of several tracks into one PCM stream with an amix
// graph, and keeps for every mixed frame the metas of the track samples that
// went into it, so the player can tell which clip and time it belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "editor2/audio/audio_resampler.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFilterInOut;

namespace tav {

struct MixedAudioSample {
  MixedAudioSample(std::shared_ptr<MediaSample> s, std::vector<std::shared_ptr<MediaSampleMeta>> m)
      : sample(std::move(s)), metas(std::move(m)) {}
  std::shared_ptr<MediaSample> sample;  // pts in milliseconds
  std::vector<std::shared_ptr<MediaSampleMeta>> metas;
};

class AudioMixer {
 public:
  static const char* const DURATION_SHORTEST;

  struct RateConverter;

  struct Input {
    int32_t trackIndex = 0;
    AVRational timeBase = {1, 1000};
    int32_t sampleRate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    uint64_t channelLayout = 0;
    float weight = 1.0f;
    std::string name;
    AVFilterContext* bufferSrc = nullptr;
    std::shared_ptr<AudioResampler> resampler;
    // For a track of another rate than the mix: the rate conversion the mix
    // graph would make, run ahead of it so the track's end can drain it.
    std::shared_ptr<RateConverter> converter;
    std::shared_ptr<MediaSampleMeta> lastMeta;
    bool eof = false;  // ended by the caller
    // Whether the end has reached the graph, which the mixer holds back
    // until the other tracks are fed past this one's end (see ReleaseEnds).
    bool eofSent = false;
    bool hasData = false;
    int64_t fedEndMs = 0;  // end of the last sample fed, in milliseconds
  };

  AudioMixer(int outSampleRate, AVSampleFormat outSampleFormat, int64_t outChannelLayout);
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // All tracks are added before the first sample is sent.
  void AddTrack(int trackIndex, AVRational timeBase, int sampleRate, AVSampleFormat format,
                int64_t channelLayout, double weight);
  // An empty sample ends the track.
  void SendSample(int trackIndex, const std::shared_ptr<MediaSample>& sample);
  void SendEOF(int trackIndex);
  // The sticky error if any; otherwise moves the pending mixed samples to `out`.
  std::shared_ptr<Error> RecvSamples(std::vector<std::shared_ptr<MixedAudioSample>>& out);

  void Init();
  std::string GenFilterDesc() const;
  std::shared_ptr<Error> DoRecvSamples(std::vector<std::shared_ptr<MediaSample>>& out);
  std::shared_ptr<Input> GetInputOfTrack(int trackIndex) const;

 private:
  std::shared_ptr<Error> BuildGraph();
  // Into the input's source, through its rate converter if it has one; an
  // empty frame drains the converter. False with the sticky error on failure.
  bool AddToGraph(Input& input, AVFrame* frame);
  bool OthersFedPast(const Input& input, int64_t endMs) const;
  // Sends the ends that may reach the graph now, the mix of each to `mixed`.
  void ReleaseEnds(std::vector<std::shared_ptr<MediaSample>>& mixed);

  std::vector<std::shared_ptr<Input>> inputs_;
  int32_t outSampleRate;
  AVSampleFormat outSampleFormat;
  uint64_t outChannelLayout;
  const std::string outputName = "out";
  std::string duration = DURATION_SHORTEST;
  const AVRational outTimeBase = {1, 1000};
  AVFilterGraph* graph = nullptr;
  AVFilterContext* bufferSink = nullptr;
  AVFilterInOut* sinkInOut = nullptr;
  AVFilterInOut* inputsInOut = nullptr;
  bool initialized = false;
  std::shared_ptr<Error> lastError;
  std::vector<std::shared_ptr<MixedAudioSample>> mixedSamples;
};

}  // namespace tav
