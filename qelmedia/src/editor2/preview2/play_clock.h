// The preview's media clock: media time that runs at a rate from a base,
// can be paused, rebased and reset. The video queue is one; the audio
// player follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "editor2/preview2/time_source.h"

namespace tav {

class PlayClock {
 public:
  enum SyncMode : int {
    CLOCK_MASTER = 0,   // each group is due at its own media time
    SYNC_TO_VIDEO = 1,  // due when the previous group's limited duration ran out; late video pulls the clock back
    VIDEO_MASTER = 2,   // no waiting; each group sets the clock
  };

  explicit PlayClock(std::shared_ptr<TimeSource> time = nullptr);
  virtual ~PlayClock();
  PlayClock(const PlayClock&) = delete;
  PlayClock& operator=(const PlayClock&) = delete;

  // 0 until started; truncated toward zero.
  virtual int64_t GetMediaTimeMs() const;
  // Rebases a started clock on `ms`; a paused clock stays paused there.
  virtual void SetMediaTimeMs(int64_t ms);
  virtual void ResetClock();
  // Continues from the current whole millisecond at the new rate. A rate
  // that is not finite and above 0 is refused.
  virtual void SetRate(double rate);
  virtual double GetRate() const;
  virtual void Pause();
  // Starts at `ms`, or resumes a paused clock (then `ms` is ignored).
  virtual void Start(int64_t ms);
  virtual SyncMode GetSyncMode() const;
  virtual void SetSyncMode(const SyncMode& mode);

  bool IsRunning() const;

 protected:
  const std::shared_ptr<TimeSource>& time() const { return time_; }

 private:
  double MediaTimeNsLocked() const;
  void RebaseLocked(int64_t ms);

  std::shared_ptr<TimeSource> time_;
  double rate_ = 1.0;
  SyncMode syncMode_ = CLOCK_MASTER;
  bool clockStarted_ = false;
  bool clockPaused_ = false;
  TimeSource::TimePoint baseTime_;
  TimeSource::TimePoint pauseTime_;
  int64_t baseMediaNs_ = 0;
  int64_t pausedNs_ = 0;
  mutable std::mutex clockLock_;
};

}  // namespace tav
