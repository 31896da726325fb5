// Run loops, posted closures and the repeating job of the core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Core/Core.h"
#include "Core/GLSerial.h"
#include "Core/RunLoop.h"
#include "core_test_util.h"

namespace {

using Lumen::Core;
using Lumen::RunLoop;
using SteadyClock = std::chrono::steady_clock;
using lumentest::WaitUntil;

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
  SteadyClock::time_point delayedPosted, fourRan;
  {
    CoreThread ct;
    auto delayedRan = std::make_shared<std::promise<void>>();
    delayedPosted = SteadyClock::now();
    ct.core.Post(
        [&, delayedRan] {
          order.push_back(30);
          delayedRan->set_value();
        },
        30);
    ct.core.Post([&] { order.push_back(1); }, 0);
    ct.core.Post([&] {
      order.push_back(2);
      // From inside a closure: runs after this one returns.
      ct.core.Post([&] {
        fourRan = SteadyClock::now();
        order.push_back(4);
      }, 0);
      order.push_back(3);
    });
    delayedRan->get_future().wait();
    ct.core.Post([&] {
      order.push_back(5);
      ct.core.QuitEventLoop();
    });
    ct.core.Post([&] { afterQuit = true; });
    ct.Stop();
  }
  // The delayed closure waits its 30 ms; only a poster or loop stalled for
  // longer could see it run before the closure posted from inside another.
  if (fourRan < delayedPosted + std::chrono::milliseconds(30)) {
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 30, 5}));
  } else {
    EXPECT_TRUE(order == (std::vector<int>{1, 2, 3, 4, 30, 5}) || order == (std::vector<int>{1, 2, 3, 30, 4, 5}))
        << ::testing::PrintToString(order);
  }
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


TEST(LumenCore, PostIntervalKeepsItsAverageRateAndFollowsIntervalChanges) {
  using lumentest::PlannedTick;
  constexpr size_t kSlowTick = 9;
  std::vector<PlannedTick> ticks;  // loop thread only until joined
  std::atomic<size_t> count{0};
  size_t changedAt = 0;
  {
    CoreThread ct;
    std::shared_ptr<Lumen::Message> repeating;
    // Posted from the loop thread, so the job is known before its first tick.
    OnLoop(ct.core, [&] {
      repeating = ct.core.PostInterval(
          [&] {
            PlannedTick tick = lumentest::BeginTick(*repeating);
            // One slow tick; the plan re-anchors and the average holds.
            if (ticks.size() == kSlowTick) std::this_thread::sleep_for(std::chrono::milliseconds(40));
            tick.ended = SteadyClock::now();
            ticks.push_back(tick);
            count = ticks.size();
          },
          1000.0 / 60.0);
    });
    ASSERT_TRUE(WaitUntil([&] { return count.load() >= 40; }));
    OnLoop(ct.core, [&] {
      repeating->Set("interval", 1000.0 / 30.0);
      changedAt = ticks.size();
    });
    ASSERT_TRUE(WaitUntil([&] { return count.load() >= changedAt + 30; }));
  }
  // At 60 per second (from the second tick: the first has no plan), then at 30
  // once the interval changed; each rate shown by ticks on time, of which a
  // loop thread that sleeps between ticks keeps some on any machine.
  EXPECT_GT(lumentest::ExpectTicksKeepThePlan(ticks, 1, changedAt, 1000.0 / 60.0), 0);
  EXPECT_GT(lumentest::ExpectTicksKeepThePlan(ticks, changedAt, ticks.size(), 1000.0 / 30.0), 0);
  // The slow tick's successor is planned after it, not one period after its plan.
  EXPECT_GE(ticks[kSlowTick + 1].planned, ticks[kSlowTick].ended);
  EXPECT_GT(ticks[kSlowTick + 1].planned - ticks[kSlowTick].planned, lumentest::Period(1000.0 / 60.0));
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
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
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

// Turned on for good by the first software rasteriser named; the inactive
// checks therefore come first, in this test of its own.
TEST(LumenGLSerial, OnlyTheSoftwareRasteriserTurnsTheLockOn) {
  for (const char* renderer : {static_cast<const char*>(nullptr), "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)",
                               "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}) {
    Lumen::GLSerial::NoteRenderer(renderer);
    EXPECT_FALSE(Lumen::GLSerial::Active()) << (renderer ? renderer : "null");
  }
  {
    Lumen::GLSerial::Scope gl;
    EXPECT_EQ(Lumen::GLSerial::HeldDepth(), 0);
  }
  Lumen::GLSerial::NoteRenderer("llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_TRUE(Lumen::GLSerial::Active());
  Lumen::GLSerial::NoteRenderer("AMD Radeon RX 6600");
  EXPECT_TRUE(Lumen::GLSerial::Active());
}

TEST(LumenGLSerial, ScopesNestAndAWaitGivesUpEveryLevel) {
  Lumen::GLSerial::NoteRenderer("llvmpipe (LLVM 15.0.6, 256 bits)");
  Lumen::GLSerial::Scope outer;
  {
    Lumen::GLSerial::Scope inner;
    EXPECT_EQ(Lumen::GLSerial::HeldDepth(), 2);
    // The other thread needs the lock to finish: without the release this
    // join would never return.
    std::atomic<int> otherDepth{-1};
    std::thread other([&] {
      Lumen::GLSerial::Scope gl;
      otherDepth = Lumen::GLSerial::HeldDepth();
    });
    {
      Lumen::GLSerial::Released released;
      EXPECT_EQ(Lumen::GLSerial::HeldDepth(), 0);
      other.join();
    }
    EXPECT_EQ(otherDepth.load(), 1);
    EXPECT_EQ(Lumen::GLSerial::HeldDepth(), 2);
  }
  EXPECT_EQ(Lumen::GLSerial::HeldDepth(), 1);
}

// The render thread's every job (frames, set-up, release) runs under the lock.
TEST(LumenGLSerial, CoreJobsRunUnderTheLock) {
  Lumen::GLSerial::NoteRenderer("llvmpipe (LLVM 15.0.6, 256 bits)");
  CoreThread ct;
  int onceDepth = -1;
  OnLoop(ct.core, [&] { onceDepth = Lumen::GLSerial::HeldDepth(); });
  EXPECT_EQ(onceDepth, 1);
  auto ticked = std::make_shared<std::promise<int>>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Lumen::Message> interval = ct.core.PostInterval(
      [ticked, first] {
        if (first->exchange(false)) ticked->set_value(Lumen::GLSerial::HeldDepth());
      },
      1.0);
  EXPECT_EQ(ticked->get_future().get(), 1);
  ct.Stop();
}
