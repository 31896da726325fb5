// Reads every audio track of a preview (the clips' own sound and the
// background music) and mixes them into one stream of 16-bit stereo PCM at
// 48000 Hz in media-time order. Each file clip's sound runs through its own
// volume and fade chain; gaps become silence; one output channel can be
// silenced.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"

namespace tav {

class AudioMixer;
class Clip;
class EmptyClip;
class FileClipFrameReader;
class MediaSample;
class RenderTrack;
class SisoFilterChain;
class SourceManager;
struct MixedAudioSample;

// Silence for an empty clip: frames of at most 1024 samples up to the
// clip's main end.
class AudioEmptyClipReader {
 public:
  AudioEmptyClipReader(const std::shared_ptr<EmptyClip>& clip, int sampleRate, uint64_t channelLayout);

  // Always succeeds; an emptied *out at the end of the clip.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* out);
  void Seek(int64_t mediaMs) { positionMs_ = static_cast<double>(mediaMs); }
  void Reset();

 private:
  std::shared_ptr<EmptyClip> clip_;
  int sampleRate_;
  uint64_t channelLayout_;
  double positionMs_;  // media time of the next frame
};

class AudioTrackReader {
 public:
  struct ClipState {
    std::shared_ptr<Clip> clip;  // a private copy for file clips
    std::shared_ptr<FileClipFrameReader> fileReader;
    std::shared_ptr<AudioEmptyClipReader> emptyReader;
    std::shared_ptr<SisoFilterChain> filterChain;  // rebuilt at every seek
    std::list<std::shared_ptr<MediaSample>> pendingSamples;
    bool drained = false;  // the reader ran dry and the chain was flushed
  };
  struct TrackState {
    int index = 0;  // also the track's mixer input
    std::string uniqueName;
    std::shared_ptr<RenderTrack> renderTrack;
    std::vector<std::shared_ptr<ClipState>> clipStates;
    int currentClipIndex = -1;
    int nextClipIndex = -1;
    int64_t lastMediaTimeMs = 0;
    bool ended = false;
    std::shared_ptr<Error> switchError;  // reported until the next seek
  };
  // Told of every sample handed to the mixer: the track and its media time.
  using ReadObserver = std::function<void(int track, int64_t mediaTimeMs)>;

  // The source manager must outlive the reader. Options 4 and 5 must be
  // bools (another type throws std::bad_cast).
  AudioTrackReader(SourceManager* sourceManager, const std::vector<std::shared_ptr<RenderTrack>>& tracks,
                   const PreviewerOptions& options);
  ~AudioTrackReader();
  AudioTrackReader(const AudioTrackReader&) = delete;
  AudioTrackReader& operator=(const AudioTrackReader&) = delete;

  void Seek(int64_t mediaMs);
  // The next mixed sample; *out untouched with no error once every track
  // has ended and nothing is pending.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MixedAudioSample>* out);

  // For tests and diagnostics.
  const AudioMixer* GetMixer() const { return mixer_.get(); }
  void SetReadObserver(ReadObserver observer) { readObserver_ = std::move(observer); }

 private:
  void InitAudioMixer();
  void SeekTrack(int index, int64_t mediaMs);
  std::shared_ptr<Error> NextSampleOfTrack(int index, std::shared_ptr<MediaSample>* out);
  std::shared_ptr<Error> SwitchClip(TrackState& track);
  std::shared_ptr<MediaSample> PostFilter(const std::shared_ptr<MediaSample>& sample);
  static void CloseClip(ClipState& clip);

  SourceManager* sourceManager_;
  std::vector<std::shared_ptr<TrackState>> trackStates_;
  std::list<std::shared_ptr<MixedAudioSample>> pendingMixed_;
  std::shared_ptr<AudioMixer> mixer_;
  bool mixerUsed_ = false;
  PreviewerOptions options_;
  bool disableLeftChannel_ = false;
  bool disableRightChannel_ = false;
  ReadObserver readObserver_;
};

}  // namespace tav
