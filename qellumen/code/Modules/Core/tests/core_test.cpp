// Run loops, posted closures and the repeating job of the core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Core/Core.h"
#include "Core/RunLoop.h"

namespace {

using Lumen::Core;
using Lumen::RunLoop;
using SteadyClock = std::chrono::steady_clock;

#define EXPECT_LUMEN_DEATH(statement, regex) \
  EXPECT_DEATH(                              \
      {                                      \
        dup2(2, 1);                          \
        statement;                           \
      },                                     \
      regex)

TEST(LumenRunLoop, IdsAreNeverReused) {
  RunLoop loop;
  EXPECT_EQ(loop.Add([] {}), 1);
  EXPECT_EQ(loop.Add([] {}), 2);
  EXPECT_EQ(loop.Add([] {}), 3);
  loop.Remove(2);
  loop.Run();
  EXPECT_EQ(loop.NumActive(), 2);
  EXPECT_EQ(loop.Add([] {}), 4);
}

TEST(LumenRunLoop, ChangesDuringARunTakeEffectAsDocumented) {
  RunLoop loop;
  std::vector<int> calls;
  int lateId = 0;
  int addedId = 0;
  loop.Add([&] { calls.push_back(1); });
  // Removes a later callback and adds a new one while the run is going on.
  const int remover = loop.Add([&] {
    calls.push_back(2);
    if (lateId != 0) {
      loop.Remove(lateId);
      lateId = 0;
      addedId = loop.Add([&] { calls.push_back(9); });
    }
  });
  lateId = loop.Add([&] { calls.push_back(3); });
  // Added and removed before any run: never called.
  const int never = loop.Add([&] { calls.push_back(-1); });
  loop.Remove(never);
  loop.Remove(12345);  // unknown ids are ignored
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  calls.clear();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 9}));
  loop.Remove(remover);
  loop.Remove(addedId);
  calls.clear();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(LumenRunLoopDeathTest, RemovingAnIdTwiceBeforeARunIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(
      {
        RunLoop loop;
        const int id = loop.Add([] {});
        loop.Remove(id);
        loop.Remove(id);
      },
      "Trying to insert duplicate element!\n");
}

// A core running its event loop on a thread of its own.
class CoreThread {
 public:
  CoreThread() {
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    thread_ = std::thread([this, ready] {
      core.Setup();
      ready->set_value();
      core.RunEventLoop();
      core.Discard();
    });
    started.wait();
  }
  ~CoreThread() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      core.Post([this] { core.QuitEventLoop(); }, 0);
      thread_.join();
    }
  }
  Core core;

 private:
  std::thread thread_;
};

// Runs fn on the loop thread and waits for it.
void OnLoop(Core& core, Lumen::Closure fn) {
  auto done = std::make_shared<std::promise<void>>();
  core.Post([done, fn] {
    fn();
    done->set_value();
  });
  done->get_future().wait();
}

TEST(LumenCore, PostedClosuresRunInOrderAndNothingRunsAfterQuit) {
  std::vector<int> order;
  std::atomic<bool> afterQuit{false};
  {
    CoreThread ct;
    auto done = std::make_shared<std::promise<void>>();
    ct.core.Post([&] { order.push_back(30); }, 30);
    ct.core.Post([&] { order.push_back(1); }, 0);
    ct.core.Post([&] {
      order.push_back(2);
      // From inside a closure: runs after this one returns.
      ct.core.Post([&] { order.push_back(4); }, 0);
      order.push_back(3);
    });
    ct.core.Post([done] { done->set_value(); }, 50);
    done->get_future().wait();
    ct.core.Post([&] {
      order.push_back(5);
      ct.core.QuitEventLoop();
    });
    ct.core.Post([&] { afterQuit = true; });
    ct.Stop();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 30, 5}));
  EXPECT_FALSE(afterQuit);
}

TEST(LumenCore, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  std::vector<int> seen;
  {
    CoreThread ct;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; t++) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < 250; i++) ct.core.Post([&seen, t, i] { seen.push_back(t * 1000 + i); });
      });
    }
    for (auto& p : posters) p.join();
    OnLoop(ct.core, [] {});
  }
  ASSERT_EQ(seen.size(), 1000u);
  std::vector<int> last(4, -1);
  for (int v : seen) {
    ASSERT_EQ(v % 1000, last[v / 1000] + 1);
    last[v / 1000] = v % 1000;
  }
}

// Counts the ticks of a repeating job that fall into a window after a warm-up.
int TicksIn(const std::vector<SteadyClock::time_point>& ticks, SteadyClock::time_point from,
            std::chrono::milliseconds window) {
  int n = 0;
  for (auto t : ticks) n += (t >= from && t < from + window);
  return n;
}

TEST(LumenCore, PostIntervalKeepsItsAverageRateAndFollowsIntervalChanges) {
  std::vector<SteadyClock::time_point> ticks;  // loop thread only until joined
  std::shared_ptr<Lumen::Message> repeating;
  SteadyClock::time_point start;
  SteadyClock::time_point slowFrom;
  {
    CoreThread ct;
    start = SteadyClock::now();
    repeating = ct.core.PostInterval(
        [&ticks] {
          ticks.push_back(SteadyClock::now());
          // One slow tick; the plan re-anchors and the average holds.
          if (ticks.size() == 10) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        },
        1000.0 / 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    OnLoop(ct.core, [&] {
      repeating->Set("interval", 1000.0 / 30.0);
      slowFrom = SteadyClock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // About a second at 60 per second. Ticks are only lost to stalls (the slow
  // tick, a machine busy with other test processes), so the lower bounds are
  // loose; a schedule that drifted would gain some.
  const int fast = TicksIn(ticks, start + std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
  EXPECT_GE(fast, 40);
  EXPECT_LE(fast, 62);
  // ...then at 30 per second once the interval changed.
  const int slow = TicksIn(ticks, slowFrom + std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
  EXPECT_GE(slow, 20);
  EXPECT_LE(slow, 32);
}

// A repeating job that always overruns its period reposts itself with no delay
// at every tick; delayed work must still get its turn.
TEST(LumenCore, DelayedPostsRunWhileARepeatingJobIsAlwaysLate) {
  CoreThread ct;
  std::atomic<int> ticks{0};
  ct.core.PostInterval(
      [&ticks] {
        ticks++;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      },
      5.0);
  auto ran = std::make_shared<std::promise<void>>();
  ct.core.Post([ran] { ran->set_value(); }, 20);
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_GT(ticks.load(), 0);
}

TEST(LumenCore, AssignMarkOnceAndSetupChecks) {
  CoreThread ct;
  ct.core.AssignMark("Init");
  ct.core.AssignMark("Init");
  bool valid = false;
  OnLoop(ct.core, [&] { valid = ct.core.IsValid() && ct.core.PreRunLoop() && ct.core.PostRunLoop(); });
  EXPECT_TRUE(valid);
}

TEST(LumenCoreDeathTest, MissingSetupIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(
      {
        Core core;
        core.PreRunLoop();
      },
      "LUMEN ASSERT: preRunLoop\n");
  EXPECT_LUMEN_DEATH(
      {
        Core core;
        core.PostRunLoop();
      },
      "LUMEN ASSERT: postRunLoop\n");
  EXPECT_LUMEN_DEATH(
      {
        Core core;
        core.Discard();
      },
      "LUMEN ASSERT: IsValid\\(\\)\n");
}

}  // namespace
