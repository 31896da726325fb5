/*
 * Derives media time on demand from a base pair of real and media time, the rate and the time
 * spent paused; nothing ticks in between. Each public method takes the one lock, and the Locked
 * helpers expect it to be held. Setting a time or changing the rate of a started clock moves the
 * base to the present.
 */
#include "editor2/preview2/play_clock.h"

#include <cmath>

#include "llog/llog.h"

namespace tav {

namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t Ns(TimeSource::TimePoint::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

PlayClock::PlayClock(std::shared_ptr<TimeSource> time) : time_(time ? std::move(time) : TimeSource::Steady()) {
  baseTime_ = pauseTime_ = time_->Now();
}

PlayClock::~PlayClock() = default;

// For example, a base of 1000 ms, 600 ms of real time since then, 100 ms of it paused, and rate 2
// give 1000 + 500 * 2 = 2000 ms. While paused, the pause's start stands in for the present, so the
// result stays put.
double PlayClock::MediaTimeNsLocked() const {
  const TimeSource::TimePoint now = clockPaused_ ? pauseTime_ : time_->Now();
  const int64_t elapsed = Ns(now - baseTime_) - pausedNs_;
  return static_cast<double>(baseMediaNs_) + static_cast<double>(elapsed) * rate_;
}

int64_t PlayClock::GetMediaTimeMs() const {
  std::lock_guard<std::mutex> lock(clockLock_);
  if (!clockStarted_) return 0;
  return static_cast<int64_t>(MediaTimeNsLocked() / kNsPerMs);
}

void PlayClock::RebaseLocked(int64_t ms) {
  const TimeSource::TimePoint now = time_->Now();
  baseTime_ = now;
  baseMediaNs_ = ms * kNsPerMs;
  // Earlier pauses lie before the new base and must not be subtracted again. A paused clock also
  // moves its pause start, so it reads exactly `ms`.
  pausedNs_ = 0;
  if (clockPaused_) pauseTime_ = now;
}

void PlayClock::SetMediaTimeMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(clockLock_);
  if (clockStarted_) RebaseLocked(ms);
}

// The rate and the sync mode survive a reset.
void PlayClock::ResetClock() {
  std::lock_guard<std::mutex> lock(clockLock_);
  clockStarted_ = false;
  clockPaused_ = false;
  pausedNs_ = 0;
  baseTime_ = pauseTime_ = time_->Now();
  baseMediaNs_ = 0;
}

void PlayClock::SetRate(double rate) {
  std::lock_guard<std::mutex> lock(clockLock_);
  // A rate of 0 would divide every wait by zero; a negative one runs time backwards.
  if (!std::isfinite(rate) || rate <= 0) {
    LLOGE << "invalid play rate: " << rate << ", keep rate: " << rate_;
    return;
  }
  if (!clockStarted_) {
    rate_ = rate;
    return;
  }
  // Must be read before the new rate is stored, or the time already played would be rescaled too.
  const double currentNs = MediaTimeNsLocked();
  rate_ = rate;
  RebaseLocked(static_cast<int64_t>(currentNs / kNsPerMs));
}

double PlayClock::GetRate() const {
  std::lock_guard<std::mutex> lock(clockLock_);
  return rate_;
}

void PlayClock::Pause() {
  std::lock_guard<std::mutex> lock(clockLock_);
  if (!clockStarted_ || clockPaused_) return;
  pauseTime_ = time_->Now();
  clockPaused_ = true;
}

// On a clock that is already running this does nothing.
void PlayClock::Start(int64_t ms) {
  std::lock_guard<std::mutex> lock(clockLock_);
  if (!clockStarted_) {
    baseTime_ = time_->Now();
    baseMediaNs_ = ms * kNsPerMs;
    pausedNs_ = 0;
    clockStarted_ = true;
    clockPaused_ = false;
  } else if (clockPaused_) {
    pausedNs_ += Ns(time_->Now() - pauseTime_);
    clockPaused_ = false;
  }
}

PlayClock::SyncMode PlayClock::GetSyncMode() const {
  std::lock_guard<std::mutex> lock(clockLock_);
  return syncMode_;
}

void PlayClock::SetSyncMode(const SyncMode& mode) {
  std::lock_guard<std::mutex> lock(clockLock_);
  syncMode_ = mode;
}

bool PlayClock::IsRunning() const {
  std::lock_guard<std::mutex> lock(clockLock_);
  return clockStarted_ && !clockPaused_;
}

}  // namespace tav
