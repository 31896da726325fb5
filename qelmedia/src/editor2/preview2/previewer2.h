// The preview engine's facade: plays a project's render tracks (one video
// track, any number of audio tracks) with paced pictures and sound on the
// same clock. Preparing, seeking, releasing and the reading pump run on the
// engine's own event loop "Previewer2"; results come back through the
// notifier on that loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor2/preview2/previewer_options.h"
#include "eventloop/event_handler.h"
#include "llog/any.h"

namespace tav {

class AudioTrackReader;
class CSVideoTrackReader;
class Event;
class EventDispatcher;
class PlayClock;
class PreviewAudioPlayer;
class RenderTrack;
class SourceManager;
class TimeSource;
class VideoQueue;
struct Error;
struct MixedAudioSample;
struct VideoSampleGroup;

enum class PreviewerNotifyType : int {
  PREPARE = 1,   // value: 0 or an error code
  COMPLETE = 2,  // the end of the video track was presented
  SEEK = 3,      // value: 0 or an error code; extra: the seek's serial id
  FAIL = 4,      // a read failed; extra: 0, or the seek's serial id after a seek
};

std::ostream& operator<<(std::ostream& os, PreviewerNotifyType type);

// Owned by a std::shared_ptr (every posted event refers to it) and released
// with Release before the last owner lets go. The public calls are meant for
// one controlling thread.
class Previewer2 : public EventHandler, public std::enable_shared_from_this<Previewer2> {
 public:
  using VideoRender = std::function<void(const std::shared_ptr<VideoSampleGroup>&)>;
  using Notifier = std::function<void(Previewer2*, PreviewerNotifyType, int value, int extra,
                                      const std::string& domain, const std::string& desc, const any& data)>;

  Previewer2();
  ~Previewer2() override;
  Previewer2(const Previewer2&) = delete;
  Previewer2& operator=(const Previewer2&) = delete;

  // Refused once PrepareAsync was called.
  void SetSource(const std::vector<std::shared_ptr<RenderTrack>>& tracks);
  // Called on the video pacing worker once per presented group.
  void SetVideoRender(const VideoRender& render);
  // Called on the event loop's thread; must not call Release.
  void SetNotifier(const Notifier& notifier);
  void SetOptions(const PreviewerOptions& options);

  // Once only; a negative start counts as 0.
  void PrepareAsync(int64_t startMs);
  void Play();
  void Pause();
  // The seek's serial id, or -1 when refused; a negative target counts as 0.
  int Seek(int64_t mediaTimeMs);
  // A rate that is not finite and above 0 is refused.
  void SetPlayRate(double rate);
  void SetVolume(double volume);
  double GetVolume();
  PlayPosition GetPlayPosition();
  // Returns once the pipeline is torn down and the event loop joined; the
  // notifier is not called afterwards.
  void Release();

  void HandleEvent(const std::shared_ptr<Event>& event) override;

  // For tests and diagnostics: the time source of the clock and its pacing
  // (set before PrepareAsync), and the clock itself (empty before prepare and
  // after release).
  void SetTimeSourceForTesting(std::shared_ptr<TimeSource> time);
  std::shared_ptr<PlayClock> GetClockForTesting();

 private:
  void PerformPrepareAsync(const std::shared_ptr<Event>& event);
  void PerformPlay(const std::shared_ptr<Event>& event);
  void PerformSeek(const std::shared_ptr<Event>& event);
  void PerformRelease(const std::shared_ptr<Event>& event);
  void PerformNextSample(const std::shared_ptr<Event>& event);
  std::shared_ptr<Error> NextSampleGroup(bool feedAudio);
  void PostEvent(uint32_t id);
  void Notify(PreviewerNotifyType type, int value, int extra, const std::string& domain, const std::string& desc,
              const any& data);
  void NotifyError(PreviewerNotifyType type, const std::shared_ptr<Error>& error, int extra);

  std::atomic<bool> released_{false};
  std::vector<std::shared_ptr<RenderTrack>> tracks_;
  VideoRender videoRender_;
  Notifier notifier_;
  std::shared_ptr<EventDispatcher> dispatcher_;
  bool prepared_ = false;
  int prepareFinished_ = 0;
  std::atomic<int64_t> pendingSeekMs_{-1};
  double playRate_ = 1.0;
  double durationMs_ = 0.0;
  std::mutex audioLock_;
  std::shared_ptr<PreviewAudioPlayer> audioPlayer_;
  double volume_ = 1.0;
  std::mutex videoLock_;
  std::shared_ptr<VideoQueue> videoQueue_;
  std::shared_ptr<SourceManager> sourceManager_;
  std::shared_ptr<CSVideoTrackReader> videoReader_;
  std::shared_ptr<AudioTrackReader> audioReader_;
  std::shared_ptr<MixedAudioSample> pendingAudio_;
  std::atomic<bool> paused_{true};
  int64_t lastAudioMs_ = std::numeric_limits<int64_t>::min();
  bool audioEnded_ = false;
  bool videoEnded_ = false;
  bool completePending_ = false;
  int serialId_ = 0;
  int currentSerialId_ = 0;
  PreviewerOptions options_;
  // Left empty: the cache store then uses the user's cache folder.
  std::string cacheRoot_;
  std::shared_ptr<TimeSource> timeSource_;
};

}  // namespace tav
