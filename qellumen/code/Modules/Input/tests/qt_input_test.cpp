// The Qt input manager on an app's render thread: Qt events handed to the
// bridge arrive as framework events; key table; discard.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/App.h"
#include "Core/Clock.h"
#include "Core/Core.h"
#include "Core/private/qt/qtBridge.h"
#include "Input/Input.h"
#include "Input/private/inputMgr.h"

namespace {

using Lumen::InputEvent;
using Lumen::Key;
using Lumen::MouseButton;
using Lumen::_priv::qtBridge;
using Lumen::_priv::qtInputMgr;
using E = InputEvent;

// An app without a widget: its render thread runs the core and the run loops,
// which is all the input module needs.
class InputApp : public Lumen::App {
 public:
  InputApp() : App(Lumen::PlatformData::Create()) {}
  Lumen::AppState::Code OnRunning() override {
    frames++;
    return Lumen::AppState::Running;
  }
  // Returns once `n` more frames have begun: the run-loop changes made
  // before are in force, and `n` - 1 whole frames have run.
  void WaitFrames(int n) {
    const int until = frames.load() + n;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // only a hang
    while (frames.load() < until && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(frames.load(), until);
  }

  void OnRender(Lumen::Closure fn) {
    auto done = std::make_shared<std::promise<void>>();
    core().Post([done, fn] {
      fn();
      done->set_value();
    });
    done->get_future().wait();
  }
  Lumen::Input& input() { return *GetAppContext()->input(); }
  qtBridge* bridge() { return GetAppContext()->PlatformData()->bridge; }

  void SetupInput() {
    OnRender([this] {
      input().Setup(GetAppContext(), Lumen::InputSetup());
      input().SubscribeEvents([this](const InputEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
      });
    });
  }
  // Events seen so far, once every closure posted before has run.
  std::vector<InputEvent> Events() {
    OnRender([] {});
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  std::vector<int> Types() {
    std::vector<int> t;
    for (const auto& e : Events()) t.push_back(e.Type);
    return t;
  }
  void Clear() {
    OnRender([] {});
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
  }

  std::mutex lock;
  std::vector<InputEvent> events;
  std::atomic<int> frames{0};
};

class QtInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<InputApp>();
    app->StartMainLoop();
    // No widget hands over a context here; let the app run its frames anyway.
    app->OnRender([this] { app->readyForInit(); });
    app->SetupInput();
  }
  void TearDown() override {
    app->OnRender([this] {
      if (app->input().IsValid()) app->input().Discard();
    });
    app->Quit();
    app.reset();
  }
  void Mouse(qtBridge::MouseEventType type, QPointF pos, Qt::MouseButton button,
             Qt::MouseButtons held) {
    const QEvent::Type qtType = type == qtBridge::MousePress     ? QEvent::MouseButtonPress
                                : type == qtBridge::MouseRelease ? QEvent::MouseButtonRelease
                                : type == qtBridge::MouseMove    ? QEvent::MouseMove
                                                                 : QEvent::MouseButtonDblClick;
    QMouseEvent ev(qtType, pos, pos, pos, button, held, Qt::NoModifier);
    app->bridge()->notifyMouseEvent(type, &ev);
  }
  void Wheel(int dx, int dy) {
    QWheelEvent ev(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(dx, dy), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    app->bridge()->notifyMouseEvent(qtBridge::MouseWheel, reinterpret_cast<QMouseEvent*>(&ev));
  }
  void KeyEv(qtBridge::KeyEventType type, int key) {
    QKeyEvent ev(type == qtBridge::KeyPress ? QEvent::KeyPress : QEvent::KeyRelease, key,
                 Qt::NoModifier);
    app->bridge()->notifyKeyEvent(type, &ev);
  }
  std::unique_ptr<InputApp> app;
};

TEST(QtKeyTableTest, MatchesQtKeyCodes) {
  static_assert(Key::Enter == 52 && Key::F1 == 70 && Key::Keypad0 == 95 && Key::KeypadEnter == 110,
                "");
  static_assert(Key::Menu == 120 && Key::NumKeys == 121, "");
  // The table's documented Qt codes are Qt's own.
  static_assert(Qt::Key_Return == 0x01000004 && Qt::Key_Enter == 0x01000005, "");
  static_assert(Qt::Key_Shift == 0x01000020 && Qt::Key_Control == 0x01000021, "");
  static_assert(Qt::Key_Alt == 0x01000023 && Qt::Key_Super_L == 0x01000053, "");
  static_assert(Qt::Key_Super_R == 0x01000054 && Qt::Key_Menu == 0x01000055, "");
  static_assert(Qt::Key_F1 == 0x01000030 && Qt::Key_F25 == 0x01000048, "");
  static_assert(Qt::Key_Multi_key == 0x01001120 && Qt::Key_division == 0xF7, "");
  static_assert(Qt::Key_Print == 0x01000009 && Qt::Key_Pause == 0x01000008, "");
  static_assert(Qt::Key_CapsLock == 0x01000024 && Qt::Key_ScrollLock == 0x01000026, "");
  static_assert(Qt::Key_NumLock == 0x01000025 && Qt::Key_QuoteLeft == 0x60, "");

  qtInputMgr mgr;
  EXPECT_EQ(mgr.mapKey(Qt::Key_Return), Key::InvalidKey);  // empty before set-up
  mgr.setupKeyTable();
  mgr.setupKeyTable();
  EXPECT_EQ(qtInputMgr::keyTable().size(), 103u);
  struct Entry {
    int qt;
    Key::Code key;
  };
  const Entry entries[] = {
      {Qt::Key_Space, Key::Space},         {Qt::Key_Apostrophe, Key::Apostrophe},
      {Qt::Key_Comma, Key::Comma},         {Qt::Key_Slash, Key::Slash},
      {Qt::Key_Semicolon, Key::Semicolon}, {Qt::Key_A, Key::A},
      {Qt::Key_Z, Key::Z},                 {Qt::Key_BracketLeft, Key::LeftBracket},
      {Qt::Key_Backslash, Key::Backslash}, {Qt::Key_BracketRight, Key::RightBracket},
      {Qt::Key_QuoteLeft, Key::GraveAccent}, {Qt::Key_Escape, Key::Escape},
      {Qt::Key_Return, Key::Enter},        {Qt::Key_Tab, Key::Tab},
      {Qt::Key_Backspace, Key::Backspace}, {Qt::Key_Insert, Key::Insert},
      {Qt::Key_Delete, Key::Delete},       {Qt::Key_Right, Key::Right},
      {Qt::Key_Left, Key::Left},           {Qt::Key_Down, Key::Down},
      {Qt::Key_Up, Key::Up},               {Qt::Key_PageUp, Key::PageUp},
      {Qt::Key_PageDown, Key::PageDown},   {Qt::Key_Home, Key::Home},
      {Qt::Key_End, Key::End},             {Qt::Key_CapsLock, Key::CapsLock},
      {Qt::Key_ScrollLock, Key::ScrollLock}, {Qt::Key_NumLock, Key::NumLock},
      {Qt::Key_Print, Key::PrintScreen},   {Qt::Key_Pause, Key::Pause},
      {Qt::Key_F1, Key::F1},               {Qt::Key_F25, Key::F25},
      {Qt::Key_0, Key::Keypad0},           {Qt::Key_1, Key::Keypad1},
      {Qt::Key_9, Key::Keypad9},           {Qt::Key_Period, Key::KeypadDecimal},
      {Qt::Key_division, Key::KeypadDivide}, {Qt::Key_Asterisk, Key::KeypadMultiply},
      {Qt::Key_Multi_key, Key::KeypadMultiply}, {Qt::Key_Minus, Key::KeypadSubtract},
      {Qt::Key_Plus, Key::KeypadAdd},      {Qt::Key_Enter, Key::KeypadEnter},
      {Qt::Key_Equal, Key::KeypadEqual},   {Qt::Key_Super_L, Key::LeftSuper},
      {Qt::Key_Shift, Key::RightShift},    {Qt::Key_Control, Key::RightControl},
      {Qt::Key_Alt, Key::RightAlt},        {Qt::Key_Super_R, Key::RightSuper},
      {Qt::Key_Menu, Key::Menu},           {Qt::Key_Meta, Key::InvalidKey},
  };
  for (const Entry& e : entries) EXPECT_EQ(mgr.mapKey(e.qt), e.key) << std::hex << e.qt;
  for (int i = 0; i < 25; i++) EXPECT_EQ(mgr.mapKey(Qt::Key_F1 + i), Key::F1 + i);
  // Codes the pass overwrites are never produced.
  for (const auto& entry : qtInputMgr::keyTable()) {
    const int k = entry.second;
    EXPECT_TRUE(k != Key::Minus && k != Key::Period && !(k >= Key::Digit0 && k <= Key::Digit9) &&
                k != Key::Equal && !(k >= Key::LeftShift && k <= Key::LeftAlt) && k > 0 &&
                k < Key::NumKeys)
        << k;
  }
}

TEST_F(QtInputTest, DragOnTheRenderThreadEndsInAFling) {
  // Event times are stepped, each once the render thread has taken the event
  // before: a drag 6 ms a sample, however late the thread runs.
  Lumen::TestTimeScope time;
  Mouse(qtBridge::MousePress, QPointF(10.4, 10.5), Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 4; i++) {
    app->OnRender([] {});
    Lumen::Clock::AdvanceTestTime(6000);
    Mouse(qtBridge::MouseMove, QPointF(10 + 10 * i, 10 + 3 * i), Qt::NoButton, Qt::LeftButton);
  }
  app->OnRender([] {});
  Mouse(qtBridge::MouseRelease, QPointF(50, 22), Qt::LeftButton, Qt::NoButton);
  const auto events = app->Events();
  std::vector<int> types;
  for (const auto& e : events) types.push_back(e.Type);
  const std::vector<int> expected = {E::MouseButtonDown, E::MouseMove, E::PanningStarted,
                                     E::MouseMove,       E::Panning,   E::MouseMove,
                                     E::Panning,         E::MouseMove, E::Panning,
                                     E::MouseButtonUp,   E::PanningEnded, E::Fling};
  ASSERT_EQ(types, expected);
  // Qt rounding of the press position, no device pixel ratio without graphics.
  EXPECT_EQ(events[2].TouchStartPosition[0], glm::vec2(10, 11));
  EXPECT_EQ(events.back().FlingPosition, glm::vec2(50, 22));
  EXPECT_GT(events.back().Velocity.x, 0.0f);
  EXPECT_GT(events.back().Velocity.y, 0.0f);
}

TEST_F(QtInputTest, WheelButtonsAndKeys) {
  Wheel(0, 240);
  Wheel(-120, 0);
  Wheel(0, 0);
  auto events = app->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Scrolling, glm::vec2(0.0f, 2.0f));
  EXPECT_EQ(events[1].Scrolling, glm::vec2(-1.0f, 0.0f));
  app->Clear();

  // A further button only moves; middle and right are buttons; double click.
  Mouse(qtBridge::MousePress, QPointF(3, 4), Qt::BackButton, Qt::BackButton);
  Mouse(qtBridge::MouseMove, QPointF(6, 8), Qt::NoButton, Qt::BackButton);
  Mouse(qtBridge::MouseRelease, QPointF(6, 8), Qt::BackButton, Qt::NoButton);
  Mouse(qtBridge::MouseDoubleClick, QPointF(6, 8), Qt::MiddleButton, Qt::MiddleButton);
  Mouse(qtBridge::MousePress, QPointF(6, 8), Qt::RightButton, Qt::RightButton);
  events = app->Events();
  ASSERT_EQ(app->Types(), (std::vector<int>{E::MouseMove, E::MouseDoubleClick, E::MouseButtonDown}));
  EXPECT_EQ(events[0].Position, glm::vec2(6, 8));
  EXPECT_EQ(events[1].Button, MouseButton::Middle);
  EXPECT_EQ(events[2].Button, MouseButton::Right);
  app->Clear();

  KeyEv(qtBridge::KeyPress, Qt::Key_Return);
  KeyEv(qtBridge::KeyPress, Qt::Key_Enter);
  KeyEv(qtBridge::KeyPress, Qt::Key_1);
  KeyEv(qtBridge::KeyPress, Qt::Key_Shift);
  KeyEv(qtBridge::KeyRelease, Qt::Key_Meta);
  KeyEv(static_cast<qtBridge::KeyEventType>(7), Qt::Key_A);
  events = app->Events();
  ASSERT_EQ(events.size(), 5u);
  const int codes[] = {Key::Enter, Key::KeypadEnter, Key::Keypad1, Key::RightShift, 0};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(events[i].Type, i < 4 ? E::KeyDown : E::KeyUp);
    EXPECT_EQ(events[i].KeyCode, codes[i]);
  }
}

TEST_F(QtInputTest, PerFrameResetRunsAfterFrames) {
  // Read in the key's own message: a frame may run between two posts and
  // reset it before a later closure could look.
  bool downNow = false;
  app->OnRender([&] {
    app->input().SubscribeEvents([&](const InputEvent& e) {
      if (e.Type == E::KeyDown) downNow = app->input().manager()->keyboard.down[Key::A];
    });
  });
  KeyEv(qtBridge::KeyPress, Qt::Key_A);
  app->OnRender([] {});
  EXPECT_TRUE(downNow);
  // The frame job runs the post-run loop, which holds the reset.
  app->WaitFrames(2);
  app->OnRender([&] { downNow = app->input().manager()->keyboard.down[Key::A]; });
  EXPECT_FALSE(downNow);
  bool pressed = false;
  app->OnRender([&] { pressed = app->input().manager()->keyboard.pressed[Key::A]; });
  EXPECT_TRUE(pressed);
}

TEST_F(QtInputTest, DiscardStopsForwardingAndDropsQueuedEvents) {
  int activeBefore = 0;
  app->WaitFrames(2);  // run-loop changes apply at the next frame
  app->OnRender([&] { activeBefore = app->core().PostRunLoop()->NumActive(); });
  // Hold the render thread while events queue up behind it, then discard and
  // set up again before they run: they must not reach the new manager.
  std::promise<void> queued;
  auto released = queued.get_future().share();
  std::vector<InputEvent> afterRestart;
  std::promise<void> done;
  app->GetAppContext()->core()->Post([&] {
    released.wait();
    app->input().Discard();
    app->input().Setup(app->GetAppContext(), Lumen::InputSetup());
    app->input().SubscribeEvents([&](const InputEvent& e) { afterRestart.push_back(e); });
    done.set_value();
  });
  KeyEv(qtBridge::KeyPress, Qt::Key_B);
  Mouse(qtBridge::MousePress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
  queued.set_value();
  done.get_future().wait();
  app->OnRender([] {});
  EXPECT_TRUE(afterRestart.empty());

  // Once discarded, nothing is forwarded and the reset entry is gone.
  int activeAfter = 0;
  app->OnRender([&] { app->input().Discard(); });
  app->WaitFrames(2);
  app->OnRender([&] { activeAfter = app->core().PostRunLoop()->NumActive(); });
  EXPECT_EQ(activeAfter, activeBefore - 1);
  EXPECT_FALSE(app->input().IsValid());
  KeyEv(qtBridge::KeyPress, Qt::Key_C);
  app->OnRender([] {});
  EXPECT_TRUE(afterRestart.empty());
}

}  // namespace
