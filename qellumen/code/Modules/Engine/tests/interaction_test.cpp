// Interaction dispatcher: routing by rectangle and z, broadcast kinds, default
// areas, activation, and input from the mouse device reaching an area.
#include <gtest/gtest.h>
#include "Core/Clock.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core/AppContext.h"
#include "Core/Core.h"
#include "Core/PlatformData.h"
#include "Core/private/qt/qtBridge.h"
#include "Engine/Control/InteractionDispatcher.h"
#include "Input/Input.h"
#include "Input/private/inputMgr.h"
#include "testsupport/testsupport.h"

namespace {

using Lumen::InputEvent;
using Lumen::InteractionDispatcher;
using E = InputEvent;

// One Log is shared by the areas of a test, so the order of its lines is the order in which
// different areas were reached, not just which ones were.
struct Log {
  std::vector<std::string> lines;
};

// Test double that appends its name to the shared log and keeps a copy of each event for later
// inspection. It does not own the log, which must outlive it; the fixture's member does, since
// areas are locals of the test bodies.
class RecordingArea : public Lumen::InteractionArea {
 public:
  RecordingArea(const char* name, Log* log) : name(name), log(log) {}
  void OnInputEvent(const InputEvent& event) override {
    log->lines.push_back(name);
    events.push_back(event);
  }
  void Activate() override { active = true; }
  void DeActivate() override { active = false; }
  bool IsActivated() override { return active; }
  void OnFrame() override { frames++; }

  std::string name;
  Log* log;
  std::vector<InputEvent> events;
  int frames = 0;
  bool active = false;
};

// An app context on the test thread with its input module set up; the bridge
// only serves as the input manager's listener slot.
class InteractionTest : public ::testing::Test {
 protected:
  // The platform data has to be assigned before the bridge pointer can be stored in it, and the
  // bridge is in place before the input module is set up.
  void SetUp() override {
    ctx.AssignPlatformData(Lumen::PlatformData::Create());
    ctx.PlatformData()->bridge = &bridge;
    ctx.core()->Setup();
    ctx.input()->Setup(&ctx, Lumen::InputSetup());
  }
  void TearDown() override {
    // ActivationWaitsForInput ends with the input module already discarded, so it is discarded
    // here only while still valid.
    if (ctx.input()->IsValid()) ctx.input()->Discard();
    ctx.core()->Discard();
  }
  // Looks the device up through the current manager on each call; a reference kept across a
  // Discard and a new Setup would point at the old one.
  Lumen::_priv::mouseDevice& mouse() { return ctx.input()->manager()->mouse; }

  // Declared first, so it is constructed before the context and destroyed after it.
  Lumen::TestTimeScope time;  // event times are stepped, not slept
  Lumen::AppContext ctx;
  Lumen::_priv::qtBridge bridge;
  Log log;
};

// Takes a plain int so that codes outside the known kinds, such as 40, can be sent too. The other
// fields keep their defaults.
InputEvent Event(int type) {
  InputEvent e;
  e.Type = type;
  return e;
}

// Rectangles are x, y, width, height: A spans 0 to 100, B 50 to 150 and C 50 to 70 on both axes.
// Each row sends one event and compares the full list of areas reached, in order.
TEST_F(InteractionTest, RoutingTable) {
  RecordingArea a("A", &log), b("B", &log), c("C", &log), d1("D1", &log), d2("D2", &log);
  InteractionDispatcher dispatcher(false, &ctx);
  ASSERT_TRUE(dispatcher.IsActivated());
  // B goes in before the lower A, so the expected order C, B, A must come from z, with the later
  // area first on a tie.
  dispatcher.AddInteractionArea(&b, glm::vec4(50, 50, 100, 100), 2);
  dispatcher.AddInteractionArea(&a, glm::vec4(0, 0, 100, 100), 1);
  dispatcher.AddInteractionArea(&c, glm::vec4(50, 50, 20, 20), 2);  // same z as B, added later
  dispatcher.AddDefaultInteractionArea(&d1);
  dispatcher.AddDefaultInteractionArea(&d2);

  // The hit test uses Position minus Movement: (80, 80) with movement (20, 20) is looked up at
  // (60, 60), inside C, although (80, 80) itself lies only in B.
  auto move = [](glm::vec2 pos, glm::vec2 mov) {
    InputEvent e = Event(E::MouseMove);
    e.Position = pos;
    e.Movement = mov;
    return e;
  };
  // Fills touch slot 0 with a start and a current point that lie over different areas, so the area
  // reached tells which of the two was used.
  auto gesture = [](int type, glm::vec2 start, glm::vec2 now) {
    InputEvent e = Event(type);
    e.TouchStartPosition[0] = start;
    e.TouchPosition[0] = now;
    return e;
  };
  InputEvent fling = Event(E::Fling);
  fling.FlingStartPosition = glm::vec2(60, 60);
  // Outside every rectangle, so reaching C proves that the start point (60, 60) decides.
  fling.FlingPosition = glm::vec2(500, 500);

  struct Case {
    const char* name;
    InputEvent event;
    // Matters for button and scroll rows, whose events are given no position and are placed by the
    // mouse device instead.
    glm::vec2 mouse;
    std::vector<std::string> expected;
  };
  // Broadcast order: placed areas from front to back, then the default areas, last added first.
  const std::vector<std::string> all = {"C", "B", "A", "D2", "D1"};
  // When no placed area is hit, both default areas receive the event, not just the newest.
  const std::vector<std::string> defaults = {"D2", "D1"};
  const Case cases[] = {
      {"overlap, equal z: later area", move({60, 60}, {0, 0}), {}, {"C"}},
      {"move tested where it came from", move({80, 80}, {20, 20}), {}, {"C"}},
      {"higher z over lower", move({75, 75}, {0, 0}), {}, {"B"}},
      {"lower area alone", move({10, 10}, {0, 0}), {}, {"A"}},
      {"right and bottom edges are outside", move({150, 150}, {0, 0}), {}, defaults},
      {"key down to everyone", Event(E::KeyDown), {}, all},
      {"key up to everyone", Event(E::KeyUp), {}, all},
      {"reserved keyboard kind", Event(E::KeyboardReserved3), {}, all},
      {"panning cancelled to everyone", Event(E::PanningCancelled), {}, all},
      {"pinching cancelled to everyone", Event(E::PinchingCancelled), {}, all},
      {"pan placed by its start", gesture(E::Panning, {10, 10}, {300, 300}), {}, {"A"}},
      {"pinch placed by its start", gesture(E::Pinching, {60, 60}, {0, 0}), {}, {"C"}},
      {"reserved touch 11 placed by position", gesture(E::TouchReserved11, {60, 60}, {10, 10}), {},
       {"A"}},
      {"fling placed by its start", fling, {}, {"C"}},
      {"button down at the mouse position", Event(E::MouseButtonDown), {120, 120}, {"B"}},
      {"scroll at the mouse position", Event(E::MouseScroll), {5, 5}, {"A"}},
      {"click outside every area", Event(E::MouseButtonUp), {400, 5}, defaults},
      {"count value dropped", Event(E::NumTypes), {}, {}},
      {"invalid kind dropped", Event(E::InvalidType), {}, {}},
      {"unknown code dropped", Event(40), {}, {}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The areas and their log are reused by all rows, so names left from the previous row would
    // spoil the comparison.
    log.lines.clear();
    // Assigning the field moves the pointer without producing an input event of its own.
    mouse().position = cs.mouse;
    // Captures standard output, where the dispatcher prints its message. It is stopped before the
    // expectations so that their failure text is not swallowed.
    zelvo::test::FdCapture out(1);
    dispatcher.OnInputEvent(cs.event);
    const std::string text = out.Stop();
    EXPECT_EQ(log.lines, cs.expected);
    // NumTypes and 40 are reported as unknown, while InvalidType is dropped silently. The
    // comparison below also fails if a known kind prints the message.
    const bool unknown = cs.event.Type == E::NumTypes || cs.event.Type == 40;
    EXPECT_EQ(text.find("InteractionDispatcher: unknown event type: " +
                        std::to_string(cs.event.Type)) != std::string::npos,
              unknown)
        << text;
  }
}

TEST_F(InteractionTest, AreaBookkeeping) {
  RecordingArea a("A", &log), b("B", &log), never("N", &log);
  InteractionDispatcher dispatcher(false, &ctx);
  dispatcher.AddDefaultInteractionArea(&a);
  dispatcher.AddInteractionArea(&b, glm::vec4(0, 0, 10, 10), 5);
  EXPECT_TRUE(dispatcher.IsRepeatedArea(&a));
  EXPECT_FALSE(dispatcher.IsRepeatedArea(&never));

  // A default area becomes placed; adjusting again moves its rectangle.
  dispatcher.AdjustInteractionArea(&a, glm::vec4(100, 0, 10, 10), 1);
  InputEvent e = Event(E::MouseMove);
  // Inside A's new rectangle, x from 100 to 110, and outside B's, so only the adjusted placement
  // can deliver it.
  e.Position = glm::vec2(105, 5);
  dispatcher.OnInputEvent(e);
  EXPECT_EQ(log.lines, std::vector<std::string>{"A"});
  dispatcher.AdjustInteractionArea(&a, glm::vec4(0, 0, 10, 10), 9);
  log.lines.clear();
  // Both rectangles now cover this point, which leaves the order of the areas to decide.
  e.Position = glm::vec2(5, 5);
  dispatcher.OnInputEvent(e);
  // A keeps its place below B although its z is now higher.
  EXPECT_EQ(log.lines, std::vector<std::string>{"B"});

  zelvo::test::FdCapture out(1);
  // Adjusting an area that was never added is no assertion failure: it only prints its arguments.
  dispatcher.AdjustInteractionArea(&never, glm::vec4(1, 2, 3, 4), 7);
  const std::string text = out.Stop();
  EXPECT_NE(text.find("adjust does nothing(vec4(1.000000, 2.000000, 3.000000, 4.000000), 7)"),
            std::string::npos)
      << text;

  // Removing an unknown area is harmless. Once B is gone too, the same event at (5, 5) falls
  // through to A.
  dispatcher.RemoveInteractionArea(&never);
  dispatcher.RemoveInteractionArea(&b);
  log.lines.clear();
  dispatcher.OnInputEvent(e);
  EXPECT_EQ(log.lines, std::vector<std::string>{"A"});

  // Deactivated: no events, but OnFrame still forwards when called.
  dispatcher.DeActivate();
  log.lines.clear();
  // A key event would otherwise go to every area, so an empty log shows that nothing is delivered.
  dispatcher.OnInputEvent(Event(E::KeyDown));
  EXPECT_TRUE(log.lines.empty());
  dispatcher.OnFrame();
  EXPECT_EQ(a.frames, 1);
}

// Here events travel from the mouse device through the dispatcher's subscriptions instead of being
// handed to OnInputEvent. The areas touch at x = 100, which belongs to B because right edges are
// outside.
TEST_F(InteractionTest, DragFromTheMouseReachesTheAreaWhereItBegan) {
  RecordingArea a("A", &log), b("B", &log);
  InteractionDispatcher dispatcher = InteractionDispatcher::WindowInputDispatcher(&ctx);
  ASSERT_TRUE(dispatcher.IsActivated());
  dispatcher.AddInteractionArea(&a, glm::vec4(0, 0, 100, 100), 0);
  dispatcher.AddInteractionArea(&b, glm::vec4(100, 0, 100, 100), 0);

  mouse().onPosMov(glm::vec2(20, 50));
  mouse().onButtonDown(Lumen::MouseButton::Left, glm::vec2(20, 50));
  // Seven moves of 20 units from x = 40 to 160, with the clock stepped before each one so that the
  // drag has a measurable speed.
  for (int x = 40; x <= 160; x += 20) {
    Lumen::Clock::AdvanceTestTime(5000);
    mouse().onPosMov(glm::vec2(x, 50));
  }
  mouse().onButtonUp(Lumen::MouseButton::Left, glm::vec2(160, 50));

  std::vector<int> aKinds;
  for (const auto& e : a.events) aKinds.push_back(e.Type);
  // Checks presence only, not order. These kinds are placed by where the drag began, so they stay
  // with A after the pointer has crossed into B.
  for (int kind : {E::PanningStarted, E::Panning, E::PanningEnded, E::Fling}) {
    EXPECT_NE(std::find(aKinds.begin(), aKinds.end(), kind), aKinds.end()) << kind;
  }
  // B may see only the kinds placed by the pointer itself: moves past x = 100 and the release at x
  // = 160.
  for (const auto& e : b.events) {
    EXPECT_TRUE(e.Type == E::MouseMove || e.Type == E::MouseButtonUp) << e.Type;
  }
  // An assertion rather than an expectation, since the velocity checks below make sense only for a
  // fling. Its y part is exactly zero because y stays at 50 throughout.
  ASSERT_EQ(a.events.back().Type, E::Fling);
  EXPECT_GT(a.events.back().Velocity.x, 0.0f);
  EXPECT_EQ(a.events.back().Velocity.y, 0.0f);

  // The per-frame call comes through the core's pre-run loop.
  ctx.core()->PreRunLoop()->Run();
  // One call for one run of the loop, however many events the drag delivered.
  EXPECT_EQ(a.frames, 1);
  EXPECT_EQ(b.frames, 1);

  // Moving the dispatcher moves its subscriptions; deactivating ends them.
  InteractionDispatcher holder;
  // The registered areas move along with the subscriptions, as the scroll reaching B shows.
  holder = std::move(dispatcher);
  EXPECT_FALSE(dispatcher.IsActivated());
  b.events.clear();
  mouse().onScroll(glm::vec2(0, 1));
  EXPECT_EQ(b.events.size(), 1u);  // the pointer now rests over B
  ctx.core()->PreRunLoop()->Run();
  // Two, not three: the run reached A once, so the move left no second subscription behind.
  EXPECT_EQ(a.frames, 2);
  holder.DeActivate();
  a.events.clear();
  b.events.clear();
  mouse().onScroll(glm::vec2(0, 1));
  ctx.core()->PreRunLoop()->Run();
  EXPECT_TRUE(a.events.empty() && b.events.empty());
  EXPECT_EQ(a.frames, 2);
}

TEST_F(InteractionTest, ActivationWaitsForInput) {
  // The fixture has already set up input; discarding it recreates the state before setup.
  ctx.input()->Discard();
  zelvo::test::FdCapture out(1);
  // Construction with true needs the input module. Without it the dispatcher prints a message and
  // stays inactive, but remains usable for a later Activate.
  InteractionDispatcher dispatcher(true, &ctx);
  EXPECT_NE(out.Stop().find("InteractionDispatcher: input not setup yet"), std::string::npos);
  EXPECT_FALSE(dispatcher.IsActivated());
  ctx.input()->Setup(&ctx, Lumen::InputSetup());
  RecordingArea a("A", &log);
  // Areas can be registered while the dispatcher is inactive; delivery starts after Activate.
  dispatcher.AddDefaultInteractionArea(&a);
  dispatcher.Activate();
  ctx.input()->manager()->keyboard.onKeyDown(Lumen::Key::Up);
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_EQ(a.events[0].KeyCode, Lumen::Key::Up);
  // Deactivating after the input module is gone only warns.
  ctx.input()->Discard();
  zelvo::test::FdCapture warn(1);
  dispatcher.DeActivate();
  EXPECT_NE(warn.Stop().find("InteractionDispatcher: DeActivate after input discarded"),
            std::string::npos);
}

TEST_F(InteractionTest, Preconditions) {
  RecordingArea a("A", &log);
  InteractionDispatcher dispatcher(false, &ctx);
  dispatcher.AddDefaultInteractionArea(&a);
  // The death test runs its block in a child process, so the parent's dispatcher is unchanged.
  // Only standard error is matched, hence the dup2 that sends the assertion text from standard
  // output there. Being a default area already makes a repeated, even though this call would place
  // it.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        dispatcher.AddInteractionArea(&a, glm::vec4(0), 0);
      },
      "LUMEN ASSERT: !IsRepeatedArea\\(area\\)");
  // A default-constructed dispatcher is only a target for move assignment; adding an area to it
  // trips the valid_ assertion.
  InteractionDispatcher placeholder;
  EXPECT_DEATH(
      {
        dup2(2, 1);
        placeholder.AddDefaultInteractionArea(&a);
      },
      "LUMEN ASSERT: valid_");
}

}  // namespace
