// The interactive camera controller driven by scripted input on the test
// clock: keys, scroll, drag, fling, pinch with spring-back, view switches,
// the reports and the lock around the subscriber. Drags and the flings
// after them come from the framework's mouse device, as the window's input
// brings them; the records no device of this system makes (pinch, the
// touch kinds) are built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "Core/Clock.h"
#include "Engine/Base/Camera.h"
#include "Engine/Control/Scroller.h"
#include "Input/InputTypes.h"
#include "Input/private/inputMgrBase.h"
#include "QELRender/RenderModel/CameraController.h"

namespace qelrender {
namespace {

using E = Lumen::InputEvent;
using M = SphereViewMode;

E Key(int code) {
  E e(E::KeyDown);
  e.KeyCode = code;
  return e;
}
E Scroll(float amount) {
  E e(E::MouseScroll);
  e.Scrolling = glm::vec2(0, amount);
  return e;
}
// A fling with the fields the mouse device fills: released at (200, 100)
// after a drag from (150, 100).
E FlingEvent(float vx, float vy) {
  E e(E::Fling);
  e.TouchPosition[0] = e.FlingPosition = glm::vec2(200, 100);
  e.TouchStartPosition[0] = e.FlingStartPosition = glm::vec2(150, 100);
  e.Velocity = glm::vec2(vx, vy);
  e.Time = Lumen::Clock::Now();
  return e;
}
// Two fingers 100 apart at the start, `spread` x 100 apart now.
E Pinch(E::EventType type, float spread) {
  E e(type);
  e.TouchStartPosition[0] = glm::vec2(0, 0);
  e.TouchStartPosition[1] = glm::vec2(100, 0);
  e.TouchPosition[0] = glm::vec2(0, 0);
  e.TouchPosition[1] = glm::vec2(100 * spread, 0);
  return e;
}

// Yaw and pitch per input unit, written out from the view-arc definition.
double ArcScale(double distance, double fov) {
  auto arc = [](double d, double f) {
    const double a = std::asin(d * std::sin(f / 2));
    return std::isnan(a) ? M_PI : 2 * (a + f / 2);
  };
  return arc(distance, fov) / (2 * (std::asin(0.5745242) + 0.7853982)) * 0.002;
}

class CameraControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    Lumen::Clock::SetTestTime(1000000000);
    input.mouse.attached = true;
    input.dispatcher.subscribeEvents([this](const E& e) {
      if (controller) controller->OnInputEvent(e);
    });
  }
  void TearDown() override { Lumen::Clock::ClearTestTime(); }

  void Use(const M& mode) {
    controller = std::make_unique<CameraController>(mode);
    reports.clear();
    controller->SubscribeUserEvents([this](const TransformEvent& e) { reports.push_back(e); });
  }
  void Send(const E& e) { controller->OnInputEvent(e); }
  // Turns the view by one pan step of (dx, dy) pixels with the left button
  // held, through the mouse device. A drag not yet under way starts with the
  // press and the move that begins the pan, which carries no step.
  void DragBy(float dx, float dy) {
    if (!input.mouse.panning) {
      input.mouse.onButtonDown(Lumen::MouseButton::Left, pointer);
      MoveBy(1, 0);
    }
    MoveBy(dx, dy);
  }
  // Moves 5 ms apart, as a real drag's samples come.
  void MoveBy(float dx, float dy) {
    Lumen::Clock::AdvanceTestTime(5000);
    pointer += glm::vec2(dx, dy);
    input.mouse.onPosMov(pointer);
  }
  // The release 5 ms after the last move: the drag flings on.
  void Release() {
    Lumen::Clock::AdvanceTestTime(5000);
    input.mouse.onButtonUp(Lumen::MouseButton::Left, pointer);
  }
  // Frames of 16 ms for `micros`.
  void Run(Lumen::TimePoint micros) {
    for (Lumen::TimePoint t = 0; t < micros; t += 16000) {
      Lumen::Clock::AdvanceTestTime(16000);
      controller->OnFrame();
    }
  }
  float Yaw() { return std::get<0>(controller->GetTransform()); }
  float Pitch() { return std::get<1>(controller->GetTransform()); }
  float Distance() { return std::get<2>(controller->GetTransform()); }
  float Fov() { return std::get<3>(controller->GetTransform()); }

  std::unique_ptr<CameraController> controller;
  std::vector<TransformEvent> reports;
  Lumen::_priv::inputMgrBase input;
  glm::vec2 pointer{200, 100};
};

TEST_F(CameraControllerTest, KeysAndScroll) {
  Use(M::Fisheye(false));
  Send(Key(Lumen::Key::Down));
  EXPECT_FLOAT_EQ(Distance(), 0.6125f);
  Send(Key(Lumen::Key::Up));
  Send(Key(Lumen::Key::Up));
  EXPECT_FLOAT_EQ(Distance(), 0.5875f);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].type, E::KeyDown);
  EXPECT_FLOAT_EQ(reports[2].distance, 0.5875f);
  EXPECT_FLOAT_EQ(reports[2].fov, 1.3089969f);
  EXPECT_FALSE(reports[2].isEndOfContinuingMotion);
  // Any other key only clamps the distance again, unreported.
  controller->SetDistance(5);
  Send(Key(Lumen::Key::A));
  EXPECT_FLOAT_EQ(Distance(), 1.8f);
  EXPECT_EQ(reports.size(), 3u);

  // Scroll +1 from 75 degrees: the field of view drops by 0.1 and the
  // distance follows it across its range.
  controller->SetDistance(0.6f);
  Send(Scroll(1));
  const float fov = 1.3089969f - 0.1f;
  EXPECT_FLOAT_EQ(Fov(), fov);
  EXPECT_NEAR(Distance(), 0.01 + 1.79 * (fov - 0.87266463) / (2.4434609 - 0.87266463), 1e-6);
  EXPECT_EQ(reports.back().type, E::MouseScroll);
  EXPECT_FLOAT_EQ(reports.back().distance, Distance());
  Send(Scroll(-100));
  EXPECT_FLOAT_EQ(Fov(), 2.4434609f);
  EXPECT_FLOAT_EQ(Distance(), 1.8f);

  // Perspective: the distance limits are 0 to 0.
  Use(M::Perspective(false));
  for (const E& e : {Key(Lumen::Key::Down), Key(Lumen::Key::Up), Scroll(1), Scroll(-3)}) {
    Send(e);
    EXPECT_EQ(Distance(), 0.0f);
  }
  EXPECT_FLOAT_EQ(Fov(), 1.5707964f + 0.2f);
}

TEST_F(CameraControllerTest, DragScalesWithTheViewArc) {
  Use(M::Fisheye(false));
  const double k = ArcScale(0.6, 1.3089969);
  DragBy(100, -50);
  EXPECT_NEAR(Yaw(), 100 * k, 1e-6);
  EXPECT_NEAR(Pitch(), -50 * k, 1e-6);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, E::Panning);
  EXPECT_FLOAT_EQ(reports[0].yaw, Yaw());
  EXPECT_FLOAT_EQ(reports[0].pitch, Pitch());
  DragBy(0, 1e6f);
  EXPECT_FLOAT_EQ(Pitch(), 1.5707964f);
  // Zoomed in, the sphere turns slower; outside the sphere the arc is pi.
  controller->SetFov(0.9f);
  controller->SetDistance(0);
  const float yaw = Yaw();
  DragBy(10, 0);
  EXPECT_NEAR(Yaw() - yaw, 10 * ArcScale(0, 0.9), 1e-6);
  controller->SetDistance(1.8f);
  controller->SetFov(2.4f);
  EXPECT_NEAR(ArcScale(1.8, 2.4), M_PI / (2 * (std::asin(0.5745242) + 0.7853982)) * 0.002, 1e-12);
  const float yaw2 = Yaw();
  DragBy(10, 0);
  EXPECT_NEAR(Yaw() - yaw2, 10 * ArcScale(1.8, 2.4), 1e-6);
}

TEST_F(CameraControllerTest, FlingsKeepTheDominantAxisAndEndAtTheScrollerFinal) {
  const struct {
    float vx, vy;
    float usedVx, usedVy;
  } cases[] = {{300, 500, 0, 500}, {-5000, 100, -4000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vx);
    Use(M::Fisheye(false));
    reports.clear();
    const double k = ArcScale(0.6, 1.3089969);
    Lumen::Scroller reference;
    reference.Fling(200, 100, c.usedVx, c.usedVy, -100000, 100000, -100000, 100000);
    const double endYaw = (reference.GetFinalX() - 200) * k;
    const double endPitch = (reference.GetFinalY() - 100) * k;
    EXPECT_NE(endYaw == 0, endPitch == 0);
    Send(FlingEvent(c.vx, c.vy));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, E::Fling);
    EXPECT_TRUE(reports[0].isEndOfContinuingMotion);
    EXPECT_NEAR(reports[0].yaw, endYaw, 1e-5);
    EXPECT_NEAR(reports[0].pitch, endPitch, 1e-5);
    Run(reference.GetDuration() / 2);
    EXPECT_GT(std::fabs(Yaw()) + std::fabs(Pitch()), 0.0f);
    Run(reference.GetDuration() / 2 + 100000);
    EXPECT_NEAR(Yaw(), endYaw, 1e-4);
    EXPECT_NEAR(Pitch(), endPitch, 1e-4);
  }

  // A button press stops a running fling and reports where it stopped;
  // without a fling it is ignored.
  Use(M::Fisheye(false));
  Send(E(E::MouseButtonDown));
  EXPECT_TRUE(reports.empty());
  Send(FlingEvent(-2000, 0));
  Run(50000);
  const float stopped = Yaw();
  Send(E(E::MouseButtonDown));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FLOAT_EQ(reports[1].yaw, stopped);
  EXPECT_FALSE(reports[1].isEndOfContinuingMotion);
  Run(500000);
  EXPECT_EQ(Yaw(), stopped);
}

// A drag let go while moving: the mouse device's fling, with the tracker's
// release velocity, carries the view on in the drag's direction after the
// release and ends where the report said.
TEST_F(CameraControllerTest, ADragReleasedWhileMovingFlingsOn) {
  Use(M::Fisheye(false));
  std::vector<E> flings;
  input.dispatcher.subscribeEvents([&](const E& e) {
    if (e.Type == E::Fling) flings.push_back(e);
  });
  const double k = ArcScale(0.6, 1.3089969);
  for (int i = 0; i < 5; i++) DragBy(-20, 3);
  const float yawAtRelease = Yaw(), pitchAtRelease = Pitch();
  EXPECT_NEAR(yawAtRelease, -100 * k, 1e-5);
  EXPECT_NEAR(pitchAtRelease, 15 * k, 1e-5);
  Release();
  ASSERT_EQ(flings.size(), 1u);
  const E& fling = flings[0];
  EXPECT_LT(fling.Velocity.x, -1000);
  EXPECT_EQ(fling.FlingPosition, pointer);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().type, E::Fling);
  EXPECT_TRUE(reports.back().isEndOfContinuingMotion);
  // Only the dominant axis flings on, from the release point.
  Lumen::Scroller reference;
  reference.Fling(pointer.x, pointer.y, std::max(-4000.0f, fling.Velocity.x), 0, -100000, 100000, -100000, 100000);
  const double endYaw = yawAtRelease + (reference.GetFinalX() - pointer.x) * k;
  EXPECT_NEAR(reports.back().yaw, endYaw, 1e-4);
  EXPECT_FLOAT_EQ(reports.back().pitch, pitchAtRelease);
  Run(reference.GetDuration() / 2);
  EXPECT_LT(Yaw(), yawAtRelease);
  EXPECT_GT(Yaw(), endYaw);
  Run(reference.GetDuration() / 2 + 100000);
  EXPECT_NEAR(Yaw(), endYaw, 1e-4);
  EXPECT_FLOAT_EQ(Pitch(), pitchAtRelease);

  // Held still for 40 ms before the release: no fling, the view stays.
  reports.clear();
  flings.clear();
  for (int i = 0; i < 3; i++) DragBy(10, 0);
  const float held = Yaw();
  Lumen::Clock::AdvanceTestTime(40000);
  input.mouse.onButtonUp(Lumen::MouseButton::Left, pointer);
  Run(500000);
  EXPECT_TRUE(flings.empty());
  EXPECT_EQ(Yaw(), held);
}

TEST_F(CameraControllerTest, PinchOvershootsThenSpringsBack) {
  Use(M::Fisheye(false));
  const float fovMin = 0.87266463f, fovMax = 2.4434609f;
  Send(Pinch(E::Pinching, 0.5f));  // not pinching yet: ignored
  EXPECT_TRUE(reports.empty());
  Send(Pinch(E::PinchingStarted, 1));
  EXPECT_TRUE(reports.empty());
  Send(Pinch(E::Pinching, 0.8f));
  const double s = std::log(0.8) / 6;
  EXPECT_NEAR(Fov(), 1.3089969 - s * (fovMax * 1.05) / (fovMin * 0.4), 1e-5);
  EXPECT_NEAR(Distance(), 1.8 * 1.05, 1e-6);  // 0.6 - s x 1.89 / 0.004, kept in range
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, E::Pinching);
  Send(Pinch(E::Pinching, 0.25f));
  EXPECT_FLOAT_EQ(Fov(), fovMax * 1.05f);
  const float overFov = Fov(), overDistance = Distance();
  Send(Pinch(E::PinchingEnded, 0.25f));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[2].isEndOfContinuingMotion);
  EXPECT_FLOAT_EQ(reports[2].fov, overFov);
  EXPECT_FLOAT_EQ(reports[2].distance, overDistance);

  // Half way: y = 1 - (1 - 0.5)^2.
  Lumen::Clock::AdvanceTestTime(150000);
  controller->OnFrame();
  EXPECT_NEAR(Fov(), overFov + 0.75 * (fovMax - overFov), 1e-5);
  EXPECT_NEAR(Distance(), overDistance + 0.75 * (1.8 - overDistance), 1e-5);
  // Input during the spring-back has no effect.
  DragBy(100, 100);
  Send(Scroll(1));
  EXPECT_EQ(Yaw(), 0.0f);
  EXPECT_EQ(reports.size(), 3u);
  Lumen::Clock::AdvanceTestTime(150000);
  controller->OnFrame();
  EXPECT_FLOAT_EQ(Fov(), fovMax);
  EXPECT_FLOAT_EQ(Distance(), 1.8f);
  DragBy(100, 0);
  EXPECT_GT(Yaw(), 0.0f);

  // Perspective: the distance stays 0 through a pinch.
  Use(M::Perspective(false));
  Send(Pinch(E::PinchingStarted, 1));
  Send(Pinch(E::Pinching, 1.7f));
  EXPECT_EQ(Distance(), 0.0f);
  Send(Pinch(E::Pinching, 1.0f));
  EXPECT_EQ(Distance(), 0.0f);
  EXPECT_FLOAT_EQ(Fov(), 1.5707964f);
}

TEST_F(CameraControllerTest, ViewSwitchAnimatesAndIgnoresInput) {
  Use(M::Fisheye(false));
  controller->SetYaw(0.7f);
  controller->lock();
  controller->SetViewMode(M::Asteroid(true));
  controller->unlock();
  EXPECT_EQ(controller->GetConstraint().fovMax, 2.6179938f);
  Lumen::Clock::AdvanceTestTime(500000);
  controller->OnFrame();
  // cos(1.5 pi) / 2 + 1/2 = 0.5: half way.
  EXPECT_NEAR(Pitch(), -1.5707964 / 2, 1e-5);
  EXPECT_NEAR(Fov(), (1.3089969 + 2.3911011) / 2, 1e-5);
  EXPECT_NEAR(Distance(), 0.8, 1e-5);
  DragBy(100, 100);
  Send(Key(Lumen::Key::Enter));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(controller->GetViewMode().GetType(), M::Type::Asteroid);
  Lumen::Clock::AdvanceTestTime(600000);
  controller->OnFrame();
  EXPECT_FLOAT_EQ(Pitch(), -1.5707964f);
  EXPECT_FLOAT_EQ(Fov(), 2.3911011f);
  EXPECT_FLOAT_EQ(Distance(), 1.0f);
  EXPECT_FLOAT_EQ(Yaw(), 0.7f);  // never changed by a mode switch

  // Without the animation the values jump.
  controller->SetViewMode(M::MagicBall(false));
  EXPECT_FLOAT_EQ(Distance(), 1.8f);
  EXPECT_FLOAT_EQ(Pitch(), 0);

  // The next-mode gesture cycles Fisheye, Perspective, Asteroid, MagicBall.
  const struct {
    E event;
    M::Type expect;
  } cycle[] = {{E(E::TouchReserved10), M::Type::Fisheye},
               {Key(Lumen::Key::Enter), M::Type::Perspective},
               {E(E::TouchReserved10), M::Type::Asteroid},
               {E(E::TouchReserved10), M::Type::MagicBall}};
  for (const auto& c : cycle) {
    reports.clear();
    Send(c.event);
    EXPECT_EQ(controller->GetViewMode().GetType(), c.expect);
    ASSERT_EQ(reports.size(), 1u);
    const M preset = M::OfType(c.expect, false);
    EXPECT_EQ(reports[0].type, c.event.Type);
    EXPECT_EQ(reports[0].fov, preset.GetFov());
    EXPECT_EQ(reports[0].distance, preset.GetTransform().distance);
    EXPECT_EQ(reports[0].pitch, preset.GetTransform().pitch);
    EXPECT_FALSE(reports[0].isEndOfContinuingMotion);
    Run(1100000);
    EXPECT_EQ(Fov(), preset.GetFov());
  }

  // SetTransform stops the animation.
  controller->SetViewMode(M::Fisheye(true));
  Run(100000);
  controller->SetTransform(std::make_tuple(0.1f, 0.2f, 0.3f, 1.0f));
  Run(1100000);
  EXPECT_EQ(controller->GetTransform(), std::make_tuple(0.1f, 0.2f, 0.3f, 1.0f));
}

TEST_F(CameraControllerTest, ReportsAndInactiveInput) {
  Use(M::Fisheye(false));
  const auto send = [this](const E& e) { return [this, e] { Send(e); }; };
  const struct {
    const char* name;
    std::function<void()> act;
    bool sent;
    bool endOfMotion;
  } cases[] = {
      {"down key", send(Key(Lumen::Key::Down)), true, false},
      {"space key", send(Key(Lumen::Key::Space)), false, false},
      {"scroll", send(Scroll(0.5f)), true, false},
      {"drag", [this] { DragBy(1, 1); }, true, false},
      {"button down", send(E(E::MouseButtonDown)), false, false},
      {"touch 11", send(E(E::TouchReserved11)), false, false},
      {"mouse move", send(E(E::MouseMove)), false, false},
      {"pinch start", send(Pinch(E::PinchingStarted, 1)), false, false},
      {"pinch", send(Pinch(E::Pinching, 1.1f)), true, false},
      {"pinch cancel", send(Pinch(E::PinchingCancelled, 1.1f)), true, true},
      {"fling", send(FlingEvent(3000, 0)), true, true},
      {"touch 11 in a fling", send(E(E::TouchReserved11)), true, false},
  };
  for (const auto& c : cases) {
    reports.clear();
    c.act();
    Run(400000);  // let spring-backs finish
    ASSERT_EQ(reports.size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(reports[0].isEndOfContinuingMotion, c.endOfMotion) << c.name;
    }
  }
  controller->DeActivate();
  EXPECT_FALSE(controller->IsActivated());
  reports.clear();
  const float yaw = Yaw();
  DragBy(50, 0);
  EXPECT_EQ(Yaw(), yaw);
  EXPECT_TRUE(reports.empty());
  controller->Activate();
  DragBy(50, 0);
  EXPECT_NE(Yaw(), yaw);
}

TEST_F(CameraControllerTest, SubscriberRunsUnderTheLock) {
  Use(M::Fisheye(false));
  bool otherThreadLocked = true;
  controller->SubscribeUserEvents([&](const TransformEvent&) {
    std::thread other([&] {
      otherThreadLocked = controller->try_lock();
      if (otherThreadLocked) controller->unlock();
    });
    other.join();
  });
  DragBy(1, 0);
  EXPECT_FALSE(otherThreadLocked);
  EXPECT_TRUE(controller->try_lock());
  controller->unlock();
}

TEST_F(CameraControllerTest, AppliesToACameraAndTheFactoryMakesFisheye) {
  auto created = CameraControllerFactory::Instance()->Create();
  EXPECT_EQ(CameraControllerFactory::Instance(), CameraControllerFactory::Instance());
  created->lock();
  EXPECT_EQ(created->GetTransform(), std::make_tuple(0.0f, 0.0f, 0.6f, 1.3089969f));
  EXPECT_EQ(created->GetProjection().aspect, 1.0f);
  EXPECT_EQ(created->GetProjection().value2, 0.001f);
  EXPECT_EQ(created->GetProjection().value3, 1000.0f);
  created->SetAspect(2);
  created->SetYaw(0.25f);
  created->SetRoll(0.1f);
  Lumen::PerspectiveCamera camera(1, 1, "camera", glm::vec3(0, 1, 0));
  created->ApplyToCamera(&camera);
  created->unlock();
  EXPECT_EQ(camera.Fov(), 1.3089969f);
  EXPECT_EQ(camera.Aspect(), 2.0f);
  const glm::mat4 placed = camera.GetLocalMatrix();
  const glm::mat4 expect = CameraTransformState{0.25f, 0, 0.1f, 0.6f}.ToMat();
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(placed[c][r], expect[c][r], 1e-5f);
  }
}

}  // namespace
}  // namespace qelrender
