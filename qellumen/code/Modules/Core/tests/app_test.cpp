// App life cycle on its render thread: states, blockers, log lines, frame rate
// and quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/App.h"
#include "Core/private/qt/qtBridge.h"
#include "Gfx/Gfx.h"
#include "Input/Input.h"
#include "testsupport/testsupport.h"

namespace {

using Lumen::App;
using Lumen::AppState;
using SteadyClock = std::chrono::steady_clock;
using zelvo::test::FdCapture;

// Records its state functions; `calls` and `frameTimes` belong to the render
// thread and are read by the test only after Quit has joined it.
class TestApp : public App {
 public:
  TestApp() : App(Lumen::PlatformData::Create()) {}

  AppState::Code OnInit() override {
    calls.push_back("Init");
    initDone = true;
    return AppState::Running;
  }
  AppState::Code OnRunning() override {
    calls.push_back("Running");
    frameTimes.push_back(SteadyClock::now());
    if (!IsInsideRenderThread()) wrongThread = true;
    frames++;
    return AppState::Running;
  }
  AppState::Code OnCleanup() override {
    calls.push_back("Cleanup");
    return App::OnCleanup();
  }
  AppState::Code OnDestroy() override {
    calls.push_back("Destroy");
    destroyed = true;
    return App::OnDestroy();
  }

  // Runs fn on the render thread and waits for it.
  void OnRender(Lumen::Closure fn) {
    auto done = std::make_shared<std::promise<void>>();
    core().Post([done, fn] {
      fn();
      done->set_value();
    });
    done->get_future().wait();
  }

  std::vector<std::string> calls;
  std::vector<SteadyClock::time_point> frameTimes;
  std::atomic<int> frames{0};
  std::atomic<bool> initDone{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> wrongThread{false};
};

// An app that keeps the default OnRunning.
class OneFrameApp : public App {
 public:
  OneFrameApp() : App(Lumen::PlatformData::Create()) {}
  AppState::Code OnCleanup() override {
    calls.push_back("Cleanup");
    return App::OnCleanup();
  }
  AppState::Code OnDestroy() override {
    calls.push_back("Destroy");
    destroyed = true;
    return App::OnDestroy();
  }
  std::vector<std::string> calls;
  std::atomic<bool> destroyed{false};
};

template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs = 5000) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int TicksIn(const std::vector<SteadyClock::time_point>& ticks, SteadyClock::time_point from,
            std::chrono::milliseconds window) {
  int n = 0;
  for (auto t : ticks) n += (t >= from && t < from + window);
  return n;
}

const char kStart[] = "create App=> App::StartMainLoopForWindowApp()\n";
const char kBlockedOnInit[] = "App::onFrame(): state 'Init' is blocked, switching to Blocked state!\n";
const char kBlockedOnRunning[] = "App::onFrame(): state 'Running' is blocked, switching to Blocked state!\n";
const char kToInit[] = "App::onFrame(): Switching to app state 'Init'\n";
const char kToRunning[] = "App::onFrame(): Switching to app state 'Running'\n";
const char kToCleanup[] = "App::onFrame(): Switching to app state 'Cleanup'\n";
const char kToDestroy[] = "App::onFrame(): Switching to app state 'Destroy'\n";
const char kEnd[] = "<= App::StartMainLoopForWindowApp()\ndestruct App\nqtBridge discard\n";

TEST(LumenApp, BlockedInitRunningQuitWithTheLogLines) {
  FdCapture out(1);
  auto app = std::make_unique<TestApp>();
  EXPECT_FALSE(app->IsInsideRenderThread());
  app->StartMainLoop();
  // Several blocked frame steps: one blocked line only.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(app->initDone);
  app->OnRender([&] { app->readyForInit(); });
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= 3; }));
  EXPECT_FALSE(app->IsInsideRenderThread());
  app->Quit();
  EXPECT_FALSE(app->wrongThread);
  std::vector<std::string> calls = app->calls;
  app.reset();
  const std::string text = out.Stop();

  // Init, some Running frames, then Cleanup and Destroy.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls.front(), "Init");
  EXPECT_EQ(calls[calls.size() - 2], "Cleanup");
  EXPECT_EQ(calls.back(), "Destroy");
  for (size_t i = 1; i + 2 < calls.size(); i++) EXPECT_EQ(calls[i], "Running");
  EXPECT_EQ(text, std::string(kStart) + kBlockedOnInit + kToInit + kToRunning + kToCleanup + kToDestroy + kEnd);
}

TEST(LumenApp, QuitWhileWaitingForInitOnlyDestroys) {
  FdCapture out(1);
  auto app = std::make_unique<TestApp>();
  app->StartMainLoop();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  app->Quit();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"Destroy"}));
  app.reset();
  EXPECT_EQ(out.Stop(), std::string(kStart) + kBlockedOnInit + kToDestroy + kEnd);
}

// Init has set things up, then a Running blocker holds the app: Quit must still
// take it through Cleanup so that what Init made is discarded.
TEST(LumenApp, QuitWhenBlockedAfterInitStillRunsCleanup) {
  FdCapture out(1);
  auto app = std::make_unique<TestApp>();
  app->StartMainLoop();
  app->OnRender([&] {
    app->addBlocker(AppState::Running);
    app->readyForInit();
  });
  ASSERT_TRUE(WaitUntil([&] { return app->initDone.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(app->frames, 0);
  app->Quit();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"Init", "Cleanup", "Destroy"}));
  app.reset();
  EXPECT_EQ(out.Stop(), std::string(kStart) + kBlockedOnInit + kToInit + kBlockedOnRunning + kToCleanup +
                            kToDestroy + kEnd);
}

TEST(LumenApp, RunningBlockerHoldsOnlyTheEntryIntoRunning) {
  FdCapture out(1);
  auto app = std::make_unique<TestApp>();
  app->StartMainLoop();
  app->OnRender([&] {
    app->addBlocker(AppState::Running);
    app->addBlocker(AppState::Running);  // twice: no change
    app->remBlocker(AppState::Cleanup);  // absent: no change
    app->readyForInit();
  });
  ASSERT_TRUE(WaitUntil([&] { return app->initDone.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(app->frames, 0);
  // Released: Running is entered in the next frame step.
  app->OnRender([&] { app->remBlocker(AppState::Running); });
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= 2; }));
  // Blocking Running again does not stop an app already in it.
  app->OnRender([&] { app->addBlocker(AppState::Running); });
  const int before = app->frames;
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= before + 3; }));
  app->Quit();
  app.reset();
  EXPECT_EQ(out.Stop(), std::string(kStart) + kBlockedOnInit + kToInit + kBlockedOnRunning + kToRunning +
                            kToCleanup + kToDestroy + kEnd);
}

TEST(LumenApp, DefaultRunningEndsAfterOneFrame) {
  auto app = std::make_unique<OneFrameApp>();
  app->StartMainLoop();
  app->core().Post([a = app.get()] { a->readyForInit(); });
  ASSERT_TRUE(WaitUntil([&] { return app->destroyed.load(); }));
  app->Quit();  // the loop has already ended; Quit only joins
  EXPECT_EQ(app->calls, (std::vector<std::string>{"Cleanup", "Destroy"}));
}

TEST(LumenApp, FrameJobRunsAtTheSetRateAndRefusesNonPositiveRates) {
  auto app = std::make_unique<TestApp>();
  app->StartMainLoop();
  app->OnRender([&] { app->readyForInit(); });
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= 1; }));
  const auto fastFrom = SteadyClock::now() + std::chrono::milliseconds(50);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  FdCapture out(1);
  app->SetFps(30.0);
  app->SetFps(0.0);
  app->SetFps(-5.0);
  const std::string warnings = out.Stop();
  const auto slowFrom = SteadyClock::now() + std::chrono::milliseconds(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(1150));
  app->Quit();

  // A starved render thread loses ticks (a late tick is re-anchored, not
  // caught up), but nothing can add any: the upper bounds are tight and show
  // the new rate took effect; the lower ones only that ticking went on, and
  // leave room for a machine busy with other test processes.
  const int fast = TicksIn(app->frameTimes, fastFrom, std::chrono::milliseconds(1000));
  EXPECT_GE(fast, 40);
  EXPECT_LE(fast, 62);
  const int slow = TicksIn(app->frameTimes, slowFrom, std::chrono::milliseconds(1000));
  EXPECT_GE(slow, 20);
  EXPECT_LE(slow, 32);
  EXPECT_EQ(warnings,
            "App::SetFps(): invalid frame rate 0.000000, ignored\n"
            "App::SetFps(): invalid frame rate -5.000000, ignored\n");
}

TEST(LumenApp, RunLoopsFrameEveryUnblockedStateStep) {
  auto app = std::make_unique<TestApp>();
  std::vector<std::string> seen;  // render thread until joined
  app->StartMainLoop();
  app->OnRender([&] {
    app->core().PreRunLoop()->Add([&] { seen.push_back("pre"); });
    app->core().PostRunLoop()->Add([&] { seen.push_back("post"); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  bool emptyWhileBlocked = false;
  app->OnRender([&] {
    emptyWhileBlocked = seen.empty();
    app->readyForInit();
  });
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= 2; }));
  app->Quit();
  EXPECT_TRUE(emptyWhileBlocked);
  // Merge the state functions in: each step is pre, state function, post.
  ASSERT_GE(seen.size(), 8u);
  for (size_t i = 0; i + 1 < seen.size(); i += 2) {
    EXPECT_EQ(seen[i], "pre");
    EXPECT_EQ(seen[i + 1], "post");
  }
  EXPECT_EQ(seen.size(), 2 * app->calls.size());
}

TEST(LumenApp, ContextOwnsItsModulesAndTheBridgeItsGLSide) {
  Lumen::AppContext bare;
  ASSERT_NE(bare.gfx(), nullptr);
  ASSERT_NE(bare.input(), nullptr);
  EXPECT_FALSE(bare.gfx()->IsValid());
  EXPECT_FALSE(bare.input()->IsValid());

  FdCapture out(1);
  {
    TestApp app;
    EXPECT_EQ(&app.gfx(), app.GetAppContext()->gfx());
    EXPECT_EQ(&app.input(), app.GetAppContext()->input());
    Lumen::_priv::qtBridge* bridge = app.GetAppContext()->PlatformData()->bridge;
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->app(), &app);
    EXPECT_NE(bridge->glSide(), nullptr);
    EXPECT_FALSE(bridge->isGLInited());
  }
  EXPECT_NE(out.Stop().find("qtBridge discard\n"), std::string::npos);
}

// Records mouse events; the first one holds its handler until released.
class BlockingListener : public Lumen::_priv::qtBridge::InputEventListener {
 public:
  void onMouseEvent(Lumen::_priv::qtBridge::MouseEventType, QMouseEvent*) override {
    if (calls++ == 0) {
      entered.set_value();
      release.get_future().wait();
    }
  }
  void onKeyEvent(Lumen::_priv::qtBridge::KeyEventType, QKeyEvent*) override { calls++; }
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> release;
};

TEST(LumenBridge, DetachingTheInputListenerWaitsForItsRunningHandler) {
  Lumen::_priv::qtBridge bridge;
  BlockingListener listener;
  bridge.setInputEventListener(&listener);
  std::thread gui([&] { bridge.notifyMouseEvent(Lumen::_priv::qtBridge::MousePress, nullptr); });
  listener.entered.get_future().wait();
  std::atomic<bool> detached{false};
  std::thread render([&] {
    bridge.setInputEventListener(nullptr);
    detached = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(detached.load());  // the handler is still running
  listener.release.set_value();
  gui.join();
  render.join();
  EXPECT_TRUE(detached.load());
  bridge.notifyMouseEvent(Lumen::_priv::qtBridge::MouseMove, nullptr);
  bridge.notifyKeyEvent(Lumen::_priv::qtBridge::KeyPress, nullptr);
  EXPECT_EQ(listener.calls.load(), 1);
}

}  // namespace
