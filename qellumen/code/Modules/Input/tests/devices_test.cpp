// Keyboard and mouse devices, the dispatcher and the per-frame reset, driven
// directly through the platform-independent manager.
#include <gtest/gtest.h>
#include "Core/Clock.h"

#include <string>
#include <vector>

#include "Input/private/inputMgrBase.h"

namespace {

using Lumen::InputEvent;
using Lumen::Key;
using Lumen::MouseButton;
using Lumen::_priv::inputMgrBase;
using Lumen::_priv::mouseDevice;
using E = InputEvent;

// Stores a copy of each event in arrival order, so a test can look at the fields after the
// callback has returned.
struct Recorder {
  std::vector<InputEvent> events;
  // Reduces the events to their types, so that a whole sequence, order included, is compared by
  // one EXPECT_EQ.
  std::vector<int> Types() const {
    std::vector<int> t;
    for (const auto& e : events) t.push_back(e.Type);
    return t;
  }
};

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No platform runs here to mark the devices as present, so the fixture sets the flags itself.
    mgr.keyboard.attached = true;
    mgr.mouse.attached = true;
    mgr.dispatcher.subscribeEvents([this](const InputEvent& e) { rec.events.push_back(e); });
  }
  // Steps the clock before it moves the mouse, so each sample carries a later time than the one
  // before; two samples with equal times would give no speed.
  void Move(float x, float y) {
    // Samples more than 2 ms and less than 40 ms apart, as a real drag gives.
    Lumen::Clock::AdvanceTestTime(5000);
    mgr.mouse.onPosMov(glm::vec2(x, y));
  }
  // Declared before mgr, so test time is in force before the manager is built and until after it
  // is destroyed.
  Lumen::TestTimeScope time;  // event times are stepped, not slept
  inputMgrBase mgr;
  Recorder rec;
};

// Runs each gesture as a list of steps and compares the full event sequence, so a missing, extra
// or reordered event fails the case.
TEST_F(DevicesTest, MouseGestureSequences) {
  struct Step {
    enum Kind { Down, Up, MoveTo, Wait } kind;
    // Read by Down and Up only. MoveTo takes just x and y, and Wait takes none of the three.
    MouseButton::Code button;
    float x, y;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  const MouseButton::Code L = MouseButton::Left;
  const MouseButton::Code R = MouseButton::Right;
  // The first move with the left button held gives PanningStarted and each later one Panning,
  // always after its MouseMove. The right button never pans. Releasing gives MouseButtonUp, then
  // PanningEnded, then Fling if there is still a speed. In the lost-release case the second press
  // cancels the open pan before it reports its own MouseButtonDown.
  const Case cases[] = {
      {"click without move",
       {{Step::Down, L, 5, 5}, {Step::Up, L, 5, 5}},
       {E::MouseButtonDown, E::MouseButtonUp}},
      {"left drag",
       {{Step::Down, L, 10, 10},
        {Step::MoveTo, L, 20, 12},
        {Step::MoveTo, L, 30, 14},
        {Step::MoveTo, L, 40, 16},
        {Step::Up, L, 40, 16}},
       {E::MouseButtonDown, E::MouseMove, E::PanningStarted, E::MouseMove, E::Panning, E::MouseMove,
        E::Panning, E::MouseButtonUp, E::PanningEnded, E::Fling}},
      {"right drag",
       {{Step::Down, R, 10, 10}, {Step::MoveTo, R, 20, 10}, {Step::Up, R, 20, 10}},
       {E::MouseButtonDown, E::MouseMove, E::MouseButtonUp}},
      {"drag held still before release",
       {{Step::Down, L, 10, 10},
        {Step::MoveTo, L, 20, 10},
        {Step::MoveTo, L, 30, 10},
        {Step::Wait, L, 0, 0},
        {Step::Up, L, 30, 10}},
       {E::MouseButtonDown, E::MouseMove, E::PanningStarted, E::MouseMove, E::Panning,
        E::MouseButtonUp, E::PanningEnded}},
      {"lost release",
       {{Step::Down, L, 10, 10}, {Step::MoveTo, L, 20, 10}, {Step::Down, L, 50, 60}},
       {E::MouseButtonDown, E::MouseMove, E::PanningStarted, E::PanningCancelled,
        E::MouseButtonDown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own manager, because "lost release" ends with the button still held and
    // that state would leak into a case added after it.
    inputMgrBase m;
    Recorder r;
    m.mouse.attached = true;
    m.dispatcher.subscribeEvents([&r](const InputEvent& e) { r.events.push_back(e); });
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Down:
          // Down and Up leave the clock alone, so a release has the time of the last move unless a
          // Wait lies between them.
          m.mouse.onButtonDown(s.button, glm::vec2(s.x, s.y));
          break;
        case Step::Up:
          m.mouse.onButtonUp(s.button, glm::vec2(s.x, s.y));
          break;
        case Step::MoveTo:
          Lumen::Clock::AdvanceTestTime(5000);
          m.mouse.onPosMov(glm::vec2(s.x, s.y));
          break;
        case Step::Wait:
          // 45 ms is longer than the 40 ms after which a pointer counts as stopped, so the release
          // that follows ends the pan without a Fling.
          Lumen::Clock::AdvanceTestTime(45000);
          break;
      }
    }
    EXPECT_EQ(r.Types(), c.expected);
    for (const InputEvent& e : r.events) {
      const bool buttonEvent = e.Type == E::MouseButtonDown || e.Type == E::MouseButtonUp;
      // A case uses one button throughout, so its first step stands for all. Move and pan events
      // must carry the invalid button, even while one is held.
      EXPECT_EQ(e.Button, buttonEvent ? c.steps[0].button : MouseButton::InvalidMouseButton);
      if (e.Type != E::MouseMove) {
        EXPECT_EQ(e.Position, glm::vec2(0.0f));
      }
    }
  }
}

// Three moves give ten events: 0 is the press, 1 and 2 the first move and PanningStarted, 3 to 6
// two pairs of move and Panning, 7 the release, 8 PanningEnded and 9 Fling. The indices below rely
// on this order.
TEST_F(DevicesTest, DragFieldsAndFling) {
  mgr.mouse.onButtonDown(MouseButton::Left, glm::vec2(10, 10));
  Move(20, 12);
  Move(30, 14);
  Move(40, 16);
  mgr.mouse.onButtonUp(MouseButton::Left, glm::vec2(40, 16));
  const auto& ev = rec.events;
  ASSERT_EQ(ev.size(), 10u);
  // The press position is the base for the first movement: (20, 12) minus (10, 10) is (10, 2).
  EXPECT_EQ(ev[1].Movement, glm::vec2(10, 2));
  EXPECT_EQ(ev[1].Position, glm::vec2(20, 12));
  EXPECT_EQ(ev[2].TouchPosition[0], glm::vec2(20, 12));
  EXPECT_EQ(ev[2].TouchStartPosition[0], glm::vec2(10, 10));
  // Panning reports the step since the previous sample, (30, 14) minus (20, 12), and not the
  // distance from the start, which would be (20, 4).
  EXPECT_EQ(ev[4].TouchMovement[0], glm::vec2(10, 2));
  EXPECT_EQ(ev[4].TouchPosition[0], glm::vec2(30, 14));
  const InputEvent& ended = ev[8];
  const InputEvent& fling = ev[9];
  EXPECT_EQ(ended.TouchPosition[0], glm::vec2(40, 16));
  EXPECT_EQ(ended.TouchStartPosition[0], glm::vec2(10, 10));
  EXPECT_EQ(fling.Time, ended.Time);
  EXPECT_EQ(fling.FlingPosition, glm::vec2(40, 16));
  EXPECT_EQ(fling.FlingStartPosition, glm::vec2(10, 10));
  EXPECT_EQ(fling.TouchPosition[0], glm::vec2(40, 16));
  // About 2000 px/s in x and 400 in y; the exact value depends on the clock.
  EXPECT_GT(fling.Velocity.x, 0.0f);
  // Each 5 ms step moves 10 in x and 2 in y, so the ratio is 0.2 whatever the absolute speed.
  EXPECT_NEAR(fling.Velocity.y / fling.Velocity.x, 0.2f, 0.1f);
  for (size_t i = 1; i < ev.size(); i++) EXPECT_GE(ev[i].Time, ev[i - 1].Time);
}

// After a second press without a release, the next pan must start at that press, (50, 60), and
// keep nothing of the first at (10, 10).
TEST_F(DevicesTest, LostReleaseRestartsFromTheNewPress) {
  mgr.mouse.onButtonDown(MouseButton::Left, glm::vec2(10, 10));
  Move(20, 10);
  mgr.mouse.onButtonDown(MouseButton::Left, glm::vec2(50, 60));
  Move(55, 60);
  ASSERT_EQ(rec.events.back().Type, E::PanningStarted);
  EXPECT_EQ(rec.events.back().TouchStartPosition[0], glm::vec2(50, 60));
}

TEST_F(DevicesTest, PositionlessEventsAndMousePosition) {
  mgr.mouse.onPosMov(glm::vec2(7, 9));
  mgr.mouse.onScroll(glm::vec2(0, 2));
  mgr.mouse.onDoubleClick(MouseButton::Middle);
  ASSERT_EQ(rec.Types(), (std::vector<int>{E::MouseMove, E::MouseScroll, E::MouseDoubleClick}));
  EXPECT_EQ(rec.events[1].Scrolling, glm::vec2(0, 2));
  EXPECT_EQ(rec.events[1].Position, glm::vec2(0.0f));
  EXPECT_EQ(rec.events[1].Button, MouseButton::InvalidMouseButton);
  EXPECT_EQ(rec.events[2].Button, MouseButton::Middle);
  EXPECT_EQ(rec.events[2].Position, glm::vec2(0.0f));
  // Scroll and double click carry no position in their events, and they must leave the one stored
  // by the last move untouched.
  EXPECT_EQ(mgr.mouse.position, glm::vec2(7, 9));
}

// Separates what lasts one frame (down and up edges, movement, scroll) from what lasts as long as
// the input is held (pressed state, position, pan).
TEST_F(DevicesTest, PerFrameResetKeepsHeldState) {
  mgr.keyboard.onKeyDown(Key::A);
  mgr.keyboard.onKeyDown(Key::B);
  mgr.keyboard.onKeyUp(Key::B);
  mgr.mouse.onButtonDown(MouseButton::Left, glm::vec2(1, 1));
  Move(5, 5);
  mgr.mouse.onScroll(glm::vec2(1, 0));
  // The right click begins and ends within one frame while the left drag is open. Both edge bits
  // stay set so that a reader polling once a frame still sees the click, and the pan goes on.
  mgr.mouse.onButtonDown(MouseButton::Right, glm::vec2(5, 5));
  mgr.mouse.onButtonUp(MouseButton::Right, glm::vec2(5, 5));
  EXPECT_TRUE(mgr.keyboard.down[Key::A] && mgr.keyboard.pressed[Key::A]);
  EXPECT_TRUE(mgr.keyboard.up[Key::B] && !mgr.keyboard.pressed[Key::B]);
  EXPECT_EQ(mgr.mouse.buttons[MouseButton::Right], mouseDevice::btnDown | mouseDevice::btnUp);

  // Stands for the end of a frame. The left button loses its down edge but keeps btnPressed; the
  // right one, already released, drops to 0.
  mgr.reset();
  EXPECT_TRUE(mgr.keyboard.down.none());
  EXPECT_TRUE(mgr.keyboard.up.none());
  EXPECT_TRUE(mgr.keyboard.pressed[Key::A]);
  EXPECT_EQ(mgr.mouse.buttons[MouseButton::Left], mouseDevice::btnPressed);
  EXPECT_EQ(mgr.mouse.buttons[MouseButton::Right], 0);
  EXPECT_EQ(mgr.mouse.movement, glm::vec2(0.0f));
  EXPECT_EQ(mgr.mouse.scroll, glm::vec2(0.0f));
  EXPECT_EQ(mgr.mouse.position, glm::vec2(5, 5));
  EXPECT_TRUE(mgr.mouse.panning);
  EXPECT_EQ(mgr.mouse.panStartPosition, glm::vec2(1, 1));

  // Key events: auto-repeat is not filtered, the code travels in KeyCode.
  rec.events.clear();
  mgr.keyboard.onKeyDown(Key::Enter);
  mgr.keyboard.onKeyDown(Key::Enter);
  mgr.keyboard.onKeyUp(Key::Enter);
  ASSERT_EQ(rec.Types(), (std::vector<int>{E::KeyDown, E::KeyDown, E::KeyUp}));
  for (const auto& e : rec.events) EXPECT_EQ(e.KeyCode, Key::Enter);
}

// Ids count up from 1 and are not reused: with 2 removed, the next subscriber gets 4. Removing the
// unknown id 42 has no effect, and the callbacks run in order of subscription, hence "acd".
TEST(InputDispatcherTest, IdsAndOrder) {
  Lumen::_priv::inputDispatcher d;
  std::string calls;
  EXPECT_EQ(d.subscribeEvents([&](const InputEvent&) { calls += "a"; }), 1);
  EXPECT_EQ(d.subscribeEvents([&](const InputEvent&) { calls += "b"; }), 2);
  EXPECT_EQ(d.subscribeEvents([&](const InputEvent&) { calls += "c"; }), 3);
  d.unsubscribeEvents(2);
  d.unsubscribeEvents(42);
  EXPECT_EQ(d.subscribeEvents([&](const InputEvent&) { calls += "d"; }), 4);
  d.notifyEvent(InputEvent(E::KeyDown));
  EXPECT_EQ(calls, "acd");
  // No pointer-lock callback was subscribed, so nobody takes the event and the result is false.
  EXPECT_FALSE(d.notifyPointerLock(InputEvent(E::MouseButtonDown)));
}

TEST(InputMgrBaseTest, GamepadMappings) {
  Lumen::InputSetup setup;
  Lumen::GamepadMapping pad;
  pad.Buttons[0] = 3;
  Lumen::GamepadMapping fallback;
  fallback.Axes[1].Scale = -1.0f;
  setup.GamepadMappings.Add(Lumen::StringAtom("pad"), pad);
  setup.GamepadMappings.Add(Lumen::StringAtom("__default"), fallback);
  inputMgrBase m;
  EXPECT_FALSE(m.valid);
  m.setup(setup);
  EXPECT_TRUE(m.valid);
  // Two mappings went in but one is listed: the "__default" entry is moved to
  // defaultGamepadMapping and does not count as a device.
  EXPECT_EQ(m.gamepadMappings.Size(), 1);
  EXPECT_EQ(m.gamepadMappings[Lumen::StringAtom("pad")].Buttons[0], 3);
  EXPECT_EQ(m.defaultGamepadMapping.Axes[1].Scale, -1.0f);
  pad.Buttons[0] = 5;
  // Adding under an id that exists replaces the mapping, so the size stays 1 and the button
  // changes from 3 to 5.
  m.addGamepadMapping(Lumen::StringAtom("pad"), pad);
  EXPECT_EQ(m.gamepadMappings.Size(), 1);
  EXPECT_EQ(m.gamepadMappings[Lumen::StringAtom("pad")].Buttons[0], 5);
  // Devices that no platform feeds keep their defaults.
  EXPECT_FALSE(m.touchpad.attached);
  EXPECT_EQ(m.sensors.acceleration.y, -9.80665f);
  EXPECT_EQ(m.gamepads[3].mapping.Buttons[16], -1);
  m.discard();
  EXPECT_FALSE(m.valid);
}

TEST(InputMgrBaseDeathTest, ModulesNeedAContext) {
  inputMgrBase m;
  // EXPECT_DEATH runs the statement in a child process and matches only its stderr, so dup2 points
  // stdout there first in case the assert text is printed on stdout.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        m.core();
      },
      "LUMEN ASSERT: this->appContext");
}

}  // namespace
