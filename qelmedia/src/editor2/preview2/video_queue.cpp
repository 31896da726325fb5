/*
 * Paces decoded groups against the playback clock this class inherits. A queued group becomes a
 * task on queue_, where PaceAndRender waits for its due time, adjusts the clock as the sync mode
 * asks and passes the group to RenderSample. queueLock_ guards the cancel, flush and pacing state,
 * positionLock_ the last presented position. Cancel and Flush raise a flag first and then notify
 * queueCond_, so a waiting task sees the change when it wakes.
 */
#include "editor2/preview2/video_queue.h"

#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();
// A group may be shown this much before it is due.
constexpr int64_t kEarlyMs = 5;
// How often a task waiting for a stopped clock looks again.
constexpr int64_t kStoppedPollMs = 10;

const MediaSampleMeta* FirstMeta(const VideoSampleGroup& group) {
  if (group.samples.empty() || !group.samples.front()) return nullptr;
  return group.samples.front()->GetMeta().get();
}

// Media time of the group; a group without one is due at 0.
int64_t GroupTimeMs(const MediaSampleMeta* meta) {
  return meta && meta->mediaTimeMs != kUnset ? meta->mediaTimeMs : 0;
}

}  // namespace

VideoQueue::VideoQueue(const RenderCallback& render, int64_t startMs, double rate, PlayClock::SyncMode mode,
                       std::shared_ptr<TimeSource> time)
    : PlayClock(std::move(time)), render_(render) {
  SetRate(rate);
  SetSyncMode(mode);
  Start(startMs);
}

// Tasks hold a raw `this`, and the lock and condition they use are destroyed before queue_, so the
// queue has to be drained here. Canceling first cuts a pacing wait short.
VideoQueue::~VideoQueue() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    canceled_ = true;
  }
  queueCond_.notify_all();
  queue_.WaitForAllFinished();
}

void VideoQueue::QueueSampleGroup(const std::shared_ptr<VideoSampleGroup>& group, bool force) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (canceled_) return;
  }
  // Posted with queueLock_ released: this call may block until the previous task is done, and that
  // task needs the lock to finish.
  queue_.AddAsyncTask([this, group, force] { PaceAndRender(group, force); });
}

void VideoQueue::WaitFinish() { queue_.WaitForAllFinished(); }

void VideoQueue::Cancel() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    canceled_ = true;
  }
  queueCond_.notify_all();
}

void VideoQueue::Flush() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    flushing_ = true;
  }
  queueCond_.notify_all();
}

void VideoQueue::StopFlush() {
  std::unique_lock<std::mutex> lock(queueLock_);
  if (flushing_) {
    lock.unlock();
    // The lock is dropped because the running task takes it. flushing_ stays set until the queue
    // is empty, so the groups drained here are presented only if forced.
    queue_.WaitForAllFinished();
    lock.lock();
  }
  flushing_ = false;
  lock.unlock();
  queueCond_.notify_all();
}

void VideoQueue::Reset() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    canceled_ = true;
  }
  queueCond_.notify_all();
  queue_.WaitForAllFinished();
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Lowered only after the drain; a waiting group that woke to find canceled_ false again would
    // go on waiting.
    canceled_ = false;
    flushing_ = false;
    firstRendered_ = false;
    nextDueMs_ = kUnset;
  }
  {
    std::lock_guard<std::mutex> lock(positionLock_);
    positionMs_ = kUnset;
    position_ = PlayTrackPosition();
  }
  ResetClock();
}

std::pair<int64_t, PlayTrackPosition> VideoQueue::GetVideoPosition() const {
  std::lock_guard<std::mutex> lock(positionLock_);
  return {positionMs_, position_};
}

void VideoQueue::RenderSample(const std::shared_ptr<VideoSampleGroup>& group) {
  // The callback runs outside positionLock_, so a slow render does not hold up GetVideoPosition,
  // which reports this group only once the callback has returned.
  if (render_) render_(group);
  const MediaSampleMeta* meta = FirstMeta(*group);
  std::lock_guard<std::mutex> lock(positionLock_);
  positionMs_ = meta ? meta->mediaTimeMs : 0;
  position_ = PlayTrackPosition();
  if (meta) {
    position_.trackName = meta->trackName;
    position_.clipIndex = meta->clipIndex;
    position_.srcTimeMs = meta->srcTimeMs;
    position_.repeatOffsetMs = meta->repeatOffsetMs;
  }
}

void VideoQueue::PaceAndRender(const std::shared_ptr<VideoSampleGroup>& group, bool force) {
  {
    std::unique_lock<std::mutex> lock(queueLock_);
    if (!firstRendered_) {
      // The first group after construction or a reset shows at once.
      firstRendered_ = true;
      lock.unlock();
      RenderSample(group);
      return;
    }
  }
  const MediaSampleMeta* meta = FirstMeta(*group);
  const int64_t sampleMs = GroupTimeMs(meta);
  const SyncMode mode = GetSyncMode();
  int64_t target = sampleMs;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // A limited duration on the previous group overrides this group's own time: paced at clock
    // 1000 with a limit of 40, it makes this one due at 1040.
    if (nextDueMs_ != kUnset && mode == SYNC_TO_VIDEO) target = nextDueMs_;
  }
  const int64_t deadline = target - kEarlyMs;
  const auto interrupted = [this] { return canceled_ || flushing_; };

  bool leftForFlush = false;
  while (true) {
    bool flushing;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      flushing = flushing_;
    }
    if (!flushing && !IsRunning()) {
      std::unique_lock<std::mutex> lock(queueLock_);
      // A flush also ends this wait; the next turn of the loop then sees it and leaves.
      time()->WaitFor(lock, queueCond_, kStoppedPollMs, interrupted);
      if (canceled_) return;
      continue;
    }
    if (flushing) {
      leftForFlush = true;
      break;
    }
    if (mode == VIDEO_MASTER || force) break;
    const int64_t now = GetMediaTimeMs();
    const int64_t diff = deadline - now;
    if (diff <= 0) break;
    if (diff > 5000) {
      LLOGW << "VideoQueue queue sample, sample too early: " << diff << "ms" << ", sample time: " << target
            << "ms, media time: " << now << "ms";
    }
    // The difference is media time but the wait is real time: 100 ms at rate 2.0 is a wait of 50
    // ms.
    const int64_t waitMs = static_cast<int64_t>(static_cast<double>(diff) / GetRate());
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      time()->WaitFor(lock, queueCond_, waitMs, interrupted);
      if (canceled_) return;
    }
    // If the clock was stopped during the wait, the group goes round again and waits for what is
    // left.
    if (IsRunning()) break;
  }

  if (!leftForFlush) {
    const int64_t now = GetMediaTimeMs();
    if (now > target + 200) {
      LLOGI << "VideoQueue queue sample, sample too late: " << (now - target) << "ms" << ", sample time: " << target
            << "ms, media time: " << now << "ms";
    }
    if (mode == SYNC_TO_VIDEO) {
      // Late video pulls the clock back: for a group at 1000, a clock at 1030 is set to 1000,
      // while one at 1008 is within tolerance and stays.
      if (now > sampleMs + 10) SetMediaTimeMs(sampleMs);
    } else if (mode == VIDEO_MASTER) {
      SetMediaTimeMs(target);
    }
  }
  const int64_t limited = meta ? meta->limitedDurationMs : kUnset;
  // Read after the correction above, so the next due time counts from the adjusted clock.
  const int64_t nextDue = limited != kUnset ? GetMediaTimeMs() + limited : kUnset;
  bool present;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    nextDueMs_ = nextDue;
    present = !flushing_ || force;
  }
  if (present) RenderSample(group);
}

}  // namespace tav
