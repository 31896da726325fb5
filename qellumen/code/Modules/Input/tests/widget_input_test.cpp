// Under xvfb-run with a scale factor of 2: Qt mouse, wheel and key events sent
// to a LumenWidget arrive on the app's render thread as framework events in
// framebuffer pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/App.h"
#include "Core/PlatformData.h"
#include "Gfx/Gfx.h"
#include "Gfx/LumenWidget.h"
#include "Gfx/Platform.h"
#include "Input/Input.h"

namespace {

using namespace Lumen;
using E = InputEvent;

// Builds the process's one QApplication at the first call and keeps it for later calls. Without
// DISPLAY it returns false before anything is set up, so a test can skip itself.
bool EnsureQtApp() {
  static QApplication* app = nullptr;
  if (app == nullptr) {
    if (std::getenv("DISPLAY") == nullptr) return false;
    // Qt reads the factor while the application object is built, so it has to be set before that.
    qputenv("QT_SCALE_FACTOR", "2");
    PlatformSetupStage0();
    // QApplication keeps references to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "lumen_input_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    PlatformSetupStage1(nullptr);
  }
  return true;
}

// Its callbacks run on the render thread while the test thread pumps Qt. What they share is
// `events` under `lock`, the atomic `frames`, and `initResult`, which hands over the outcome of
// OnInit.
class InputApp : public App {
 public:
  InputApp() : App(PlatformData::Create()) {}

  AppState::Code OnInit() override {
    AppContext* ctx = GetAppContext();
    const bool ok = gfx().Setup(GfxSetup::WindowMSAA4(64, 48, "input"));
    if (ok) {
      ctx->input()->Setup(ctx, InputSetup());
      ctx->input()->SubscribeEvents([this](const InputEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
      });
    }
    // Set on failure too, so the test learns of it at once instead of waiting out its 60 seconds.
    // A promise takes one value, so OnInit may run once per object.
    initResult.set_value(ok);
    return ok ? AppState::Running : AppState::Destroy;
  }
  AppState::Code OnRunning() override {
    gfx().BeginPass(PassAction::Clear());
    gfx().EndPass();
    gfx().CommitFrame();
    frames++;
    return AppState::Running;
  }
  AppState::Code OnCleanup() override {
    AppContext* ctx = GetAppContext();
    // OnInit sets input up only after graphics succeeded, hence the test; input goes first, the
    // reverse of setup.
    if (ctx->input()->IsValid()) ctx->input()->Discard();
    gfx().Discard();
    return AppState::Destroy;
  }

  // Processes GUI events until n events arrived (a minute only ends a hang).
  std::vector<InputEvent> WaitEvents(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // Held for the check and the copy alone: the subscriber needs the lock to add events while
        // this thread sleeps.
        std::lock_guard<std::mutex> guard(lock);
        // The copy holds everything received so far, maybe more than n; n = 0 returns on the first
        // pass.
        if (events.size() >= n) return events;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // After the deadline the result may be shorter than n, so callers check what they got.
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }

  // Processes GUI events until `n` more frames have been committed.
  bool WaitFrames(int n) {
    // A frame already under way counts as the first, so it takes n = 2 to be sure of one begun
    // after the call.
    const int until = frames.load() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // only a hang
    while (frames.load() < until) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::promise<bool> initResult;
  std::mutex lock;
  std::vector<InputEvent> events;
  std::atomic<int> frames{0};
};

TEST(WidgetInputTest, QtEventsArriveAsFrameworkEventsInFramebufferPixels) {
  if (!EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  LumenWidget view;
  view.resize(64, 48);
  auto app = std::make_unique<InputApp>();
  std::future<bool> init = app->initResult.get_future();
  app->StartMainLoop();
  view.setRenderer(app.get());
  view.show();
  ASSERT_EQ(init.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(init.get());
  // The pixel values expected below all rest on this ratio.
  ASSERT_DOUBLE_EQ(view.devicePixelRatioF(), 2.0);
  app->WaitEvents(0);
  // Let a frame pass so the display manager has taken the widget's ratio.
  ASSERT_TRUE(app->WaitFrames(2));

  const QPointF press(10.5, 20.4);
  QMouseEvent down(QEvent::MouseButtonPress, press, press, press, Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  // sendEvent delivers before it returns and does not take ownership, so the events can live on
  // the stack and arrive in this order.
  QApplication::sendEvent(&view, &down);
  const QPointF to(15, 25);
  // A move changes no button, hence NoButton, but the left one is still listed as held.
  QMouseEvent move(QEvent::MouseMove, to, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
  QMouseEvent up(QEvent::MouseButtonRelease, to, to, to, Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(&view, &up);
  // Qt counts eighths of a degree, 120 to a usual wheel notch: 240 is two notches, the (0, 2)
  // expected below.
  QWheelEvent wheel(to, to, QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &wheel);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&view, &key);

  // The move and the release each give two events, the other three inputs one each: seven in all.
  const std::vector<int> expected = {E::MouseButtonDown, E::MouseMove,    E::PanningStarted,
                                     E::MouseButtonUp,   E::PanningEnded, E::MouseScroll,
                                     E::KeyDown};
  const auto events = app->WaitEvents(expected.size());
  std::vector<int> types;
  for (const auto& e : events) {
    if (e.Type != E::Fling) types.push_back(e.Type);  // a fling needs two samples 2 ms apart
  }
  EXPECT_EQ(types, expected);
  if (events.size() >= 3) {
    // (10.5, 20.4) rounds to (11, 20), times 2; (15, 25) times 2.
    EXPECT_EQ(events[2].TouchStartPosition[0], glm::vec2(22, 40));
    EXPECT_EQ(events[1].Position, glm::vec2(30, 50));
    // From (22, 40) to (30, 50).
    EXPECT_EQ(events[1].Movement, glm::vec2(8, 10));
  }
  EXPECT_EQ(events.back().KeyCode, Key::Enter);
  for (const auto& e : events) {
    if (e.Type == E::MouseScroll) {
      EXPECT_EQ(e.Scrolling, glm::vec2(0, 2));
    }
  }

  // The view outlives the app here, so it lets go of its renderer before the app is destroyed.
  view.removeRenderer();
  app->Quit();
  app.reset();
}

}  // namespace
