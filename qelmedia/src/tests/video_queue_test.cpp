// The play clock and the video queue's pacing, on a time source that moves by
// itself so every wait is exact and recorded; one check on real time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_test_util.h"
#include "editor2/preview2/video_queue.h"
#include "preview_test_util.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using previewtest::ManualTimeSource;
using previewtest::WaitUntil;

constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

TEST(PlayClock, RunsPausesRebasesAndResets) {
  auto time = std::make_shared<ManualTimeSource>();
  PlayClock clock(time);
  EXPECT_EQ(clock.GetMediaTimeMs(), 0);
  clock.SetMediaTimeMs(700);  // ignored before the start
  clock.Start(5000);
  EXPECT_EQ(clock.GetMediaTimeMs(), 5000);
  EXPECT_TRUE(clock.IsRunning());
  time->Advance(250);
  EXPECT_EQ(clock.GetMediaTimeMs(), 5250);
  clock.Start(9);  // already running: nothing
  EXPECT_EQ(clock.GetMediaTimeMs(), 5250);

  clock.Pause();
  time->Advance(100);
  EXPECT_EQ(clock.GetMediaTimeMs(), 5250);
  EXPECT_FALSE(clock.IsRunning());
  clock.SetMediaTimeMs(3000);  // a paused clock moves but stays paused
  time->Advance(40);
  EXPECT_EQ(clock.GetMediaTimeMs(), 3000);
  clock.Start(0);  // resumes; the argument is ignored
  time->Advance(10);
  EXPECT_EQ(clock.GetMediaTimeMs(), 3010);

  // 1000.7 ms: SetRate keeps the whole millisecond and doubles the pace.
  clock.SetMediaTimeMs(1000);
  time->AdvanceNs(700000);
  EXPECT_EQ(clock.GetMediaTimeMs(), 1000);
  clock.SetRate(2.0);
  EXPECT_EQ(clock.GetMediaTimeMs(), 1000);
  time->Advance(100);
  EXPECT_EQ(clock.GetMediaTimeMs(), 1200);
  time->AdvanceNs(300);  // 0.6 media microseconds: still truncated
  EXPECT_EQ(clock.GetMediaTimeMs(), 1200);

  clock.SetSyncMode(PlayClock::VIDEO_MASTER);
  EXPECT_EQ(clock.GetSyncMode(), PlayClock::VIDEO_MASTER);
  clock.ResetClock();
  EXPECT_EQ(clock.GetMediaTimeMs(), 0);
  EXPECT_FALSE(clock.IsRunning());
  time->Advance(10);
  EXPECT_EQ(clock.GetMediaTimeMs(), 0);
  EXPECT_DOUBLE_EQ(clock.GetRate(), 2.0);  // the rate survives a reset
  clock.Start(-40);
  time->Advance(10);
  EXPECT_EQ(clock.GetMediaTimeMs(), -20);
}

// A rate of 0 would divide the waits by zero and a negative one would run the
// clock backwards: such rates are refused and the clock goes on unchanged.
TEST(PlayClock, RefusesRatesThatAreNotPositive) {
  auto time = std::make_shared<ManualTimeSource>();
  PlayClock clock(time);
  clock.Start(1000);
  clock.SetRate(1.5);
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    LogCapture logs;
    clock.SetRate(bad);
    const std::string text = logs.Stop();
    EXPECT_NE(text.find(" E "), std::string::npos) << bad;
    EXPECT_NE(text.find("invalid play rate"), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(clock.GetRate(), 1.5);
    EXPECT_EQ(clock.GetMediaTimeMs(), 1000);
  }
  time->Advance(100);
  EXPECT_EQ(clock.GetMediaTimeMs(), 1150);

  LogCapture logs;
  VideoQueue queue(nullptr, 0, 0.0, PlayClock::SYNC_TO_VIDEO, time);
  logs.Stop();
  EXPECT_DOUBLE_EQ(queue.GetRate(), 1.0);
  time->Advance(20);
  EXPECT_EQ(queue.GetMediaTimeMs(), 20);
}

std::shared_ptr<VideoSampleGroup> Group(int64_t mediaMs, int64_t limitedMs = kUnset, const std::string& track = "vtrack_0",
                                        int clip = 0) {
  auto sample = std::make_shared<MediaSample>(NewAVFrame());
  sample->meta->mediaTimeMs = mediaMs;
  sample->meta->limitedDurationMs = limitedMs;
  sample->meta->trackName = track;
  sample->meta->clipIndex = clip;
  sample->meta->srcTimeMs = mediaMs + 100;
  sample->meta->repeatOffsetMs = 0;
  return std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>{sample});
}

// Records each presentation: the group's media time and the clock then.
struct Presenter {
  struct Shown {
    int64_t mediaMs, clockMs;
  };
  std::mutex lock;
  std::vector<Shown> shown;
  VideoQueue* queue = nullptr;

  VideoQueue::RenderCallback Callback() {
    return [this](const std::shared_ptr<VideoSampleGroup>& group) {
      std::lock_guard<std::mutex> guard(lock);
      shown.push_back({group->samples[0]->meta->mediaTimeMs, queue ? queue->GetMediaTimeMs() : 0});
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return shown.size();
  }
  Shown Last() {
    std::lock_guard<std::mutex> guard(lock);
    return shown.back();
  }
};

struct PacedQueue {
  explicit PacedQueue(double rate = 1.0, PlayClock::SyncMode mode = PlayClock::SYNC_TO_VIDEO, int64_t startMs = 0)
      : time(std::make_shared<ManualTimeSource>()),
        queue(presenter.Callback(), startMs, rate, mode, time) {
    presenter.queue = &queue;
  }
  // Presents the first group (always at once) and forgets its waits.
  void PresentFirst() {
    queue.QueueSampleGroup(Group(0), false);
    queue.WaitFinish();
    time->ClearWaits();
  }
  std::shared_ptr<ManualTimeSource> time;
  Presenter presenter;
  VideoQueue queue;
};

TEST(VideoQueue, PacesEachGroupByTheClock) {
  {  // The first group shows at once, even on a paused clock.
    PacedQueue p;
    p.queue.Pause();
    p.queue.QueueSampleGroup(Group(5000), false);
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 1u);
    EXPECT_TRUE(p.time->Waits().empty());
    auto position = p.queue.GetVideoPosition();
    EXPECT_EQ(position.first, 5000);
    EXPECT_EQ(position.second.trackName, "vtrack_0");
    EXPECT_EQ(position.second.srcTimeMs, 5100);
  }
  {  // Far ahead: warned about, then one wait of diff / rate.
    PacedQueue p(2.0);
    p.PresentFirst();
    LogCapture logs;
    p.queue.QueueSampleGroup(Group(6000), false);
    p.queue.WaitFinish();
    const std::string text = logs.Stop();
    EXPECT_NE(text.find("VideoQueue queue sample, sample too early: 5995ms, sample time: 6000ms, media time: 0ms"),
              std::string::npos)
        << text;
    EXPECT_EQ(p.time->Waits(), (std::vector<int64_t>{2997}));
    EXPECT_EQ(p.presenter.Last().clockMs, 5994);
  }
  {  // Late in sync mode 1: at once, logged, and the clock goes back.
    PacedQueue p;
    p.PresentFirst();
    p.time->Advance(1300);
    LogCapture logs;
    p.queue.QueueSampleGroup(Group(1000), false);
    p.queue.WaitFinish();
    const std::string text = logs.Stop();
    EXPECT_NE(text.find("VideoQueue queue sample, sample too late: 300ms, sample time: 1000ms, media time: 1300ms"),
              std::string::npos)
        << text;
    EXPECT_TRUE(p.time->Waits().empty());
    EXPECT_EQ(p.queue.GetMediaTimeMs(), 1000);
  }
  {  // Slightly late (within 10 ms): the clock is left alone.
    PacedQueue p;
    p.PresentFirst();
    p.time->Advance(1008);
    p.queue.QueueSampleGroup(Group(1000), false);
    p.queue.WaitFinish();
    EXPECT_EQ(p.queue.GetMediaTimeMs(), 1008);
  }
  {  // Video master: no wait, the clock jumps to the group.
    PacedQueue p(1.0, PlayClock::VIDEO_MASTER);
    p.PresentFirst();
    p.queue.QueueSampleGroup(Group(800), false);
    p.queue.WaitFinish();
    EXPECT_TRUE(p.time->Waits().empty());
    EXPECT_EQ(p.queue.GetMediaTimeMs(), 800);
  }
  {  // Clock master: waits for the group and never corrects the clock.
    PacedQueue p(1.0, PlayClock::CLOCK_MASTER);
    p.PresentFirst();
    p.queue.QueueSampleGroup(Group(100, 40), false);
    p.queue.WaitFinish();
    p.time->Advance(500);
    p.queue.QueueSampleGroup(Group(300), false);
    p.queue.WaitFinish();
    EXPECT_EQ(p.time->Waits(), (std::vector<int64_t>{95}));
    EXPECT_EQ(p.queue.GetMediaTimeMs(), 595);
  }
  {  // A limited duration makes the next group due that much later, whatever its own time.
    PacedQueue p;
    p.PresentFirst();
    p.queue.QueueSampleGroup(Group(0, 40), false);
    p.queue.QueueSampleGroup(Group(1000), false);
    p.queue.WaitFinish();
    EXPECT_EQ(p.time->Waits(), (std::vector<int64_t>{35}));
    EXPECT_EQ(p.presenter.Last().mediaMs, 1000);
    EXPECT_EQ(p.presenter.Last().clockMs, 35);
  }
  {  // A forced group does not wait.
    PacedQueue p;
    p.PresentFirst();
    p.queue.QueueSampleGroup(Group(3000), true);
    p.queue.WaitFinish();
    EXPECT_TRUE(p.time->Waits().empty());
    EXPECT_EQ(p.presenter.Count(), 2u);
  }
}

TEST(VideoQueue, HeldGroupsFlushCancelAndReset) {
  {  // Held on a paused clock in 10 ms polls, shown when it runs again.
    PacedQueue p;
    p.PresentFirst();
    p.queue.Pause();
    p.queue.QueueSampleGroup(Group(100), false);
    ASSERT_TRUE(WaitUntil([&] { return p.time->WaitCount() >= 3; }));
    EXPECT_EQ(p.presenter.Count(), 1u);
    p.queue.Start(0);
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 2u);
    const auto waits = p.time->Waits();
    ASSERT_GE(waits.size(), 4u);
    for (size_t i = 0; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], 10) << i;
    // The clock stood still at 0 while paused; a poll already under way when
    // it resumed may have let it run for up to those 10 ms.
    EXPECT_GE(waits.back(), 85);
    EXPECT_LE(waits.back(), 95);
  }
  {  // Flush releases a held group unshown; a forced one still shows.
    PacedQueue p;
    p.PresentFirst();
    p.queue.Pause();
    p.queue.QueueSampleGroup(Group(100), false);
    ASSERT_TRUE(WaitUntil([&] { return p.time->WaitCount() >= 1; }));
    p.queue.Flush();
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 1u);
    p.queue.QueueSampleGroup(Group(200), true);
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 2u);
    EXPECT_EQ(p.presenter.Last().mediaMs, 200);
    p.queue.StopFlush();
    p.time->ClearWaits();
    p.queue.QueueSampleGroup(Group(300), false);  // paused again: held
    ASSERT_TRUE(WaitUntil([&] { return p.time->WaitCount() >= 3; }));
    EXPECT_EQ(p.presenter.Count(), 2u);

    // Cancel releases it unshown and drops every later group.
    p.queue.Cancel();
    p.queue.WaitFinish();
    p.queue.Start(0);
    p.queue.QueueSampleGroup(Group(0), true);
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 2u);

    // Reset forgets the position and the cancel; the next group shows at once.
    p.queue.Reset();
    EXPECT_EQ(p.queue.GetVideoPosition().first, kUnset);
    EXPECT_EQ(p.queue.GetVideoPosition().second.trackName, "");
    EXPECT_FALSE(p.queue.IsRunning());
    EXPECT_EQ(p.queue.GetMediaTimeMs(), 0);
    p.queue.QueueSampleGroup(Group(7000, kUnset, "vtrack_9", 3), false);
    p.queue.WaitFinish();
    EXPECT_EQ(p.presenter.Count(), 3u);
    EXPECT_EQ(p.queue.GetVideoPosition().first, 7000);
    EXPECT_EQ(p.queue.GetVideoPosition().second.clipIndex, 3);
  }
}

// The position moves only once the render callback has returned.
TEST(VideoQueue, PositionFollowsTheFinishedCallback) {
  std::mutex gateLock;
  std::condition_variable gateCond;
  bool open = false, inside = false;
  auto time = std::make_shared<ManualTimeSource>();
  VideoQueue queue(
      [&](const std::shared_ptr<VideoSampleGroup>&) {
        std::unique_lock<std::mutex> lock(gateLock);
        inside = true;
        gateCond.notify_all();
        gateCond.wait(lock, [&] { return open; });
      },
      0, 1.0, PlayClock::SYNC_TO_VIDEO, time);
  EXPECT_EQ(queue.GetVideoPosition().first, kUnset);
  queue.QueueSampleGroup(Group(1234), false);
  {
    std::unique_lock<std::mutex> lock(gateLock);
    gateCond.wait(lock, [&] { return inside; });
  }
  EXPECT_EQ(queue.GetVideoPosition().first, kUnset);
  {
    std::lock_guard<std::mutex> lock(gateLock);
    open = true;
  }
  gateCond.notify_all();
  queue.WaitFinish();
  EXPECT_EQ(queue.GetVideoPosition().first, 1234);
  EXPECT_EQ(queue.GetVideoPosition().second.srcTimeMs, 1334);
}

// On the real clock a group is never shown before its deadline; lateness on
// a loaded machine is allowed.
TEST(VideoQueue, NeverEarlyOnTheSteadyClock) {
  Presenter presenter;
  VideoQueue queue(presenter.Callback(), 0, 1.0, PlayClock::SYNC_TO_VIDEO);
  presenter.queue = &queue;
  for (int64_t t = 0; t <= 200; t += 20) queue.QueueSampleGroup(Group(t), false);
  queue.WaitFinish();
  ASSERT_EQ(presenter.Count(), 11u);
  for (size_t i = 1; i < presenter.shown.size(); ++i) {
    EXPECT_GE(presenter.shown[i].clockMs, presenter.shown[i].mediaMs - 5) << i;
  }
}

}  // namespace
}  // namespace tav
