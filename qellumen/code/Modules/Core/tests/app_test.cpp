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
#include "core_test_util.h"
#include "testsupport/testsupport.h"

namespace {

using Lumen::App;
using Lumen::AppState;
using SteadyClock = std::chrono::steady_clock;
using lumentest::WaitUntil;
using zelvo::test::FdCapture;

// Records its state functions; `calls` and `frameTicks` belong to the render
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
    lumentest::PlannedTick tick = lumentest::BeginTick(*frameJobMessage());
    if (!IsInsideRenderThread()) wrongThread = true;
    tick.ended = SteadyClock::now();
    frameTicks.push_back(tick);
    frames++;
    return AppState::Running;
  }
  void onFrame() override {
    steps++;
    App::onFrame();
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
  std::vector<lumentest::PlannedTick> frameTicks;
  std::atomic<int> frames{0};
  std::atomic<int> steps{0};  // frame steps, blocked ones too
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
  ASSERT_TRUE(WaitUntil([&] { return app->steps >= 5; }));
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
  ASSERT_TRUE(WaitUntil([&] { return app->steps >= 1; }));  // blocked on Init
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
  const int initStep = app->steps;
  ASSERT_TRUE(WaitUntil([&] { return app->steps >= initStep + 3; }));  // blocked steps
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
  const int initStep = app->steps;
  ASSERT_TRUE(WaitUntil([&] { return app->steps >= initStep + 3; }));  // blocked steps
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
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= 40; }));

  FdCapture out(1);
  app->SetFps(30.0);
  app->SetFps(0.0);
  app->SetFps(-5.0);
  const std::string warnings = out.Stop();
  int changedAt = 0;
  app->OnRender([&] { changedAt = app->frames; });  // SetFps posted before this
  ASSERT_TRUE(WaitUntil([&] { return app->frames >= changedAt + 30; }));
  app->Quit();

  // Judged on the frame job's plan: a starved render thread loses frames, but
  // the plan steps by the set period, or re-anchors after a late frame;
  // nothing is ever added.
  const auto& ticks = app->frameTicks;
  const auto changed = static_cast<size_t>(changedAt);
  EXPECT_GT(lumentest::ExpectTicksKeepThePlan(ticks, 1, changed, 1000.0 / 60.0), 0);
  EXPECT_GT(lumentest::ExpectTicksKeepThePlan(ticks, changed, ticks.size(), 1000.0 / 30.0), 0);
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
  const int added = app->steps;
  ASSERT_TRUE(WaitUntil([&] { return app->steps >= added + 3; }));  // blocked steps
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
