// Plays the preview's mixed sound in step with the playback clock: the PCM is
// cut into 20 ms buffers stamped with their media time, and the audio feeding
// thread drops, plays or holds each buffer by the clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor2/preview2/time_source.h"

namespace tav {

class AudioRender;
class PlayClock;
struct Error;
struct MediaSampleMeta;
struct MixedAudioSample;

class PreviewAudioPlayer {
 public:
  struct AudioData {
    std::vector<uint8_t> data;  // always one buffer long
    std::vector<std::shared_ptr<MediaSampleMeta>> metas;  // of the mixed sample the buffer began in
    int size = 0;
    int64_t timeMs = 0;
  };
  struct TrackPosition {
    std::string trackName;
    int clipIndex = 0;
    int64_t srcTimeMs = 0;
  };
  struct AudioPosition {
    int64_t positionMs = 0;
    std::map<std::string, TrackPosition> tracks;
  };

  // `clock` is not owned and may be null. Without `render` the sound goes to
  // OpenAL.
  explicit PreviewAudioPlayer(PlayClock* clock, std::shared_ptr<AudioRender> render = nullptr,
                              std::shared_ptr<TimeSource> time = nullptr);
  virtual ~PreviewAudioPlayer();
  PreviewAudioPlayer(const PreviewAudioPlayer&) = delete;
  PreviewAudioPlayer& operator=(const PreviewAudioPlayer&) = delete;

  // Once only.
  void StartPlay();
  // The sample must be 48000 Hz stereo S16; always succeeds.
  std::shared_ptr<Error> EnqueueSample(const std::shared_ptr<MixedAudioSample>& mixed);
  void Flush();
  void SetClock(PlayClock* clock);
  void SetVolume(double volume);
  double GetVolume();
  AudioPosition GetAudioPosition();
  void Release();

 private:
  void FeedingThread();
  // Makes the feeding thread stand still (no buffer held, outside Play),
  // runs `step`, lets it go on.
  template <typename Step>
  void Suspended(Step step);

  std::thread thread_;
  bool released_ = false;
  std::atomic<bool> started_{false};
  bool suspended_ = false;
  std::atomic<bool> suspendAck_{false};
  int bytesPerChunk_;
  int bytesPerSampleFrame_;
  int samplesPerChunk_;
  int channels_;
  int sampleRate_;
  PlayClock* clock_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::shared_ptr<AudioData>> queue_;
  std::shared_ptr<AudioData> fillingChunk_;
  std::shared_ptr<AudioRender> render_;
  int64_t lastPlayedMs_;
  std::map<std::string, TrackPosition> trackPositions_;
  std::shared_ptr<TimeSource> time_;
};

}  // namespace tav
