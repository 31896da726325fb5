// The preview's presentation stage and playback clock: holds one decoded
// video sample group at a time until it is due by the clock and hands it to
// the render callback on its own worker, the video pacing worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "editor2/preview2/play_clock.h"
#include "editor2/preview2/previewer_options.h"
#include "knife/jobweaver/dispatch_queue.h"

namespace tav {

struct VideoSampleGroup;

class VideoQueue : public PlayClock {
 public:
  using RenderCallback = std::function<void(const std::shared_ptr<VideoSampleGroup>&)>;

  // The clock runs from `startMs` at `rate` (1.0 when the rate is refused).
  VideoQueue(const RenderCallback& render, int64_t startMs, double rate, PlayClock::SyncMode mode,
             std::shared_ptr<TimeSource> time = nullptr);
  ~VideoQueue() override;

  // Blocks while the previous group is still inside; dropped once canceled.
  void QueueSampleGroup(const std::shared_ptr<VideoSampleGroup>& group, bool force);
  void WaitFinish();
  // A waiting group returns without being presented; later groups are dropped.
  void Cancel();
  // A waiting group stops waiting and is presented only when forced.
  void Flush();
  void StopFlush();
  // Drains the queue and forgets the position; the clock is left not started.
  void Reset();
  // Media time and track position of the last presented group; INT64_MIN
  // before the first.
  std::pair<int64_t, PlayTrackPosition> GetVideoPosition() const;

 private:
  void PaceAndRender(const std::shared_ptr<VideoSampleGroup>& group, bool force);
  void RenderSample(const std::shared_ptr<VideoSampleGroup>& group);

  RenderCallback render_;
  knife::DispatchQueue queue_{1};
  std::mutex queueLock_;
  std::condition_variable queueCond_;
  bool canceled_ = false;
  bool flushing_ = false;
  bool firstRendered_ = false;
  mutable std::mutex positionLock_;
  int64_t positionMs_ = std::numeric_limits<int64_t>::min();
  PlayTrackPosition position_;
  int64_t nextDueMs_ = std::numeric_limits<int64_t>::min();
};

}  // namespace tav
