/*
 * Keeps the yaw, pitch, distance and field of view of a camera that looks at a sphere. Input
 * events either change that state at once or start a view switch, a fling or a spring-back, which
 * OnFrame then carries forward frame by frame; ApplyToCamera copies the outcome to the engine
 * camera. OnInputEvent and OnFrame hold mutex_, which is not recursive, while the other methods
 * here take no lock, so a caller on another thread must bracket them with lock() and unlock(). A
 * running spring-back or view switch shuts input out, so gestures do not compete with it for the
 * same values.
 */
#include "QELRender/RenderModel/CameraController.h"

#include <cmath>

#include "Core/Log.h"
#include "Engine/Base/Camera.h"
#include "Input/InputTypes.h"

namespace qelrender {

namespace {

const Lumen::TimePoint kSpringBackMicros = 300000;
const Lumen::TimePoint kViewSwitchMicros = 1000000;
const float kKeyDistanceStep = 0.0125f;
const float kFlingVelocityLimit = 4000.0f;
const float kFlingBound = 100000.0f;

// Arc of the unit sphere seen by a camera at distance d with field of view f.
double ViewArc(double d, double f) {
  // Standing a distance d off the centre widens each half of the view by the angle a; at d = 0, a
  // is 0 and the arc is just f.
  const double a = std::asin(d * std::sin(f / 2));
  // asin gives NaN once its argument exceeds 1, which happens when the edge ray of a distant
  // camera misses the sphere; the arc is then fixed at pi.
  if (std::isnan(a)) return M_PI;
  return 2 * (a + f / 2);
}

float ClampTo(float value, float lo, float hi) {
  // min and max would pass a NaN straight through, and it would then stay in the camera state.
  // PinchMove can produce one, for example from 0/0 when both finger spans are zero.
  if (std::isnan(value)) return lo;
  return std::min(std::max(value, lo), hi);
}

}  // namespace

CameraController::CameraController(const SphereViewMode& mode)
    : mode_(mode),
      transform_(mode.GetTransform()),
      projection_(mode.GetFov(), 1, 0.001f, 1000, 1),
      constraint_(mode.GetConstraint()),
      viewSwitch_(kSpringBackMicros),
      springBack_(kSpringBackMicros) {}

template <class A>
bool CameraController::AdvanceAnimation(A& animator, float* fraction) {
  // A finished animation yields true once more, with the fraction at exactly 1, so the caller
  // applies the end values; after that this test returns false. A duration of 0 jumps straight to
  // 1.
  if (!animator.IsRunning() || animator.IsFinished()) return false;
  const double elapsed = static_cast<double>(Lumen::Clock::Now() - animator.StartTime());
  double f = animator.Duration() > 0 ? elapsed / static_cast<double>(animator.Duration()) : 1.0;
  if (f >= 1.0) {
    animator.SetFinished(true);
    f = 1.0;
  }
  *fraction = static_cast<float>(f);
  return true;
}

float CameraController::ViewArcScale() const {
  static const double reference = 2 * (std::asin(0.5745242) + 0.7853982);
  // The scale is 0.002 when the visible arc equals the reference of about 2.795, so a drag of 100
  // units turns the view by 0.2. At distance 0 with a field of view of 1.5708 it falls to about
  // 0.0011: a narrower view moves more slowly under the finger.
  return static_cast<float>(ViewArc(transform_.distance, projection_.fov) / reference * 0.002);
}

void CameraController::OnInputEvent(const Lumen::InputEvent& event) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!activated_) return;
  // Input is dropped during the spring-back, because OnFrame overwrites fov and distance from the
  // animation until it marks it finished.
  if (springBack_.IsRunning() && !springBack_.IsFinished()) return;
  HandleInput(event);
}

void CameraController::HandleInput(const Lumen::InputEvent& event) {
  if (viewSwitch_.IsRunning() && !viewSwitch_.IsFinished()) return;
  using E = Lumen::InputEvent;
  TransformEvent report;
  report.type = event.Type;
  // The report starts from the state before the event, and each case below overwrites only what it
  // changes.
  report.yaw = transform_.yaw;
  report.pitch = transform_.pitch;
  report.distance = transform_.distance;
  report.fov = projection_.fov;
  bool send = true;

  switch (event.Type) {
    case E::KeyDown:
      if (event.KeyCode == Lumen::Key::Down || event.KeyCode == Lumen::Key::Up) {
        const float step = event.KeyCode == Lumen::Key::Down ? kKeyDistanceStep : -kKeyDistanceStep;
        transform_.distance = constraint_.ClampDistance(transform_.distance + step);
        report.distance = transform_.distance;
      } else if (event.KeyCode == Lumen::Key::Enter) {
        NextViewMode();
        report.yaw = transform_.yaw;
        // The new mode may still be animating, when transform_ holds the old values, so the report
        // takes its targets from mode_. Yaw comes from transform_ because a mode switch leaves it
        // alone.
        report.pitch = mode_.GetTransform().pitch;
        report.distance = mode_.GetTransform().distance;
        report.fov = mode_.GetFov();
      } else {
        transform_.distance = constraint_.ClampDistance(transform_.distance);
        send = false;
      }
      break;
    case E::MouseButtonDown:
    case E::TouchReserved11:
      // A press reaches the subscriber only if it stopped a running fling.
      if (scroller_.IsRunning()) {
        scroller_.Cancel();
      } else {
        send = false;
      }
      break;
    case E::MouseScroll:
      ScrollBy(event.Scrolling.y);
      report.distance = transform_.distance;
      report.fov = projection_.fov;
      break;
    case E::TouchReserved10:
      NextViewMode();
      report.yaw = transform_.yaw;
      report.pitch = mode_.GetTransform().pitch;
      report.distance = mode_.GetTransform().distance;
      report.fov = mode_.GetFov();
      break;
    case E::Panning: {
      // The mouse device puts a pan's step in the touch fields; `Movement`
      // belongs to plain mouse moves and is zero here.
      const glm::vec2 step = event.TouchMovement[0];
      const float k = ViewArcScale();
      // Yaw may grow without limit, while pitch is held within the constraint.
      transform_.yaw += step.x * k;
      transform_.pitch = constraint_.ClampPitch(transform_.pitch + step.y * k);
      report.yaw = transform_.yaw;
      report.pitch = transform_.pitch;
      break;
    }
    case E::PinchingStarted:
      pinching_ = true;
      // Each later pinch step is computed from these starting values, not from the previous step,
      // so rounding does not build up.
      pinchStartFov_ = projection_.fov;
      pinchStartDistance_ = transform_.distance;
      send = false;
      break;
    case E::Pinching:
      if (pinching_) {
        PinchMove(event);
        report.distance = transform_.distance;
        report.fov = projection_.fov;
      } else {
        send = false;
      }
      break;
    case E::PinchingEnded:
    case E::PinchingCancelled:
      pinching_ = false;
      // This only starts the animation, so the report still carries the fov and distance the pinch
      // left, which may lie outside the constraint.
      SpringBack();
      report.isEndOfContinuingMotion = true;
      break;
    case E::Fling:
      Fling(event, &report.yaw, &report.pitch);
      report.isEndOfContinuingMotion = true;
      break;
    default:
      send = false;
      break;
  }
  if (send && subscriber_) subscriber_(report);
}

void CameraController::NextViewMode() {
  // The modes run in a ring: type 3 is followed by (3 + 1) % 4 = 0.
  const int next = (static_cast<int>(mode_.GetType()) + 1) % 4;
  SetViewMode(SphereViewMode::OfType(static_cast<SphereViewMode::Type>(next), true));
}

void CameraController::ScrollBy(float amount) {
  projection_.fov = constraint_.ClampFov(projection_.fov + amount * -0.1f);
  const CameraConstraint& c = constraint_;
  // With a fixed distance only the field of view zooms, and the divisions by the distance range
  // are avoided.
  if (std::fabs(c.distanceMax - c.distanceMin) <= 1e-6f) return;
  float t;
  if (std::fabs(c.fovMax - c.fovMin) <= 1e-6f) {
    t = (transform_.distance - c.distanceMin) / (c.distanceMax - c.distanceMin) + 0.2f;
  } else {
    // Distance takes the same relative place in its range as fov has in its own. With fov limits 1
    // to 2, distance limits 0 to 1 and fov at 1.5, a scroll of 1 gives fov 1.4, t = 0.4 and
    // distance 0.4.
    t = (projection_.fov - c.fovMin) / (c.fovMax - c.fovMin);
  }
  transform_.distance = c.ClampDistance(c.distanceMin + (c.distanceMax - c.distanceMin) * t);
}

void CameraController::PinchMove(const Lumen::InputEvent& event) {
  const float now = glm::length(event.TouchPosition[0] - event.TouchPosition[1]);
  const float start = glm::length(event.TouchStartPosition[0] - event.TouchStartPosition[1]);
  // The logarithm makes spreading and closing the fingers by the same ratio symmetrical: doubling
  // the span gives s of about 0.116, halving it about -0.116.
  const float s = std::log(now / start) / 6.0f;
  const CameraConstraint& c = constraint_;
  const float up = pinchUpperFactor_, low = pinchLowerFactor_;
  // The limits are stretched by the two pinch factors so the user can pull past the constraint,
  // and SpringBack returns the view afterwards. With fovMin 1 and fovMax 2 the gain is 2.1 / 0.4 =
  // 5.25, so doubling the span narrows fov by about 0.61.
  projection_.fov = ClampTo(pinchStartFov_ - s * (c.fovMax * up) / (c.fovMin * low),
                            c.fovMin * low, c.fovMax * up);
  transform_.distance =
      ClampTo(pinchStartDistance_ - s * (c.distanceMax * up) / (c.distanceMin * low),
              c.distanceMin * low, c.distanceMax * up);
}

void CameraController::SpringBack() {
  const float fov = projection_.fov, distance = transform_.distance;
  const float fovTarget = constraint_.ClampFov(fov);
  const float distanceTarget = constraint_.ClampDistance(distance);
  // Starting an animation with nothing to correct would block input for its whole length.
  if (fovTarget == fov && distanceTarget == distance) return;
  springBack_.BeginWith(0, std::make_tuple(fov, distance))
      .Keyframe(1, std::make_tuple(fovTarget, distanceTarget),
                Lumen::DecelerateInterpolator::Create(1.0f));
  springBack_.Start(kSpringBackMicros);
}

void CameraController::Fling(const Lumen::InputEvent& event, float* endYaw, float* endPitch) {
  float vx = event.Velocity.x, vy = event.Velocity.y;
  // A fling follows its stronger axis only, and a tie goes to the vertical. Velocity (5000, 3000)
  // becomes (4000, 0) after clamping.
  if (std::fabs(vx) > std::fabs(vy)) {
    vy = 0;
  } else {
    vx = 0;
  }
  const float cvx = ClampTo(vx, -kFlingVelocityLimit, kFlingVelocityLimit);
  const float cvy = ClampTo(vy, -kFlingVelocityLimit, kFlingVelocityLimit);
  scroller_.Fling(event.FlingPosition.x, event.FlingPosition.y, cvx, cvy, -kFlingBound,
                  kFlingBound, -kFlingBound, kFlingBound);
  // Makes the next OnFrame measure its first step from the scroller's start point and not from the
  // last position of an earlier fling.
  flingStepApplied_ = false;
  const float k = ViewArcScale();
  *endYaw = transform_.yaw + (scroller_.GetFinalX() - scroller_.GetStartX()) * k;
  *endPitch =
      constraint_.ClampPitch(transform_.pitch + (scroller_.GetFinalY() - scroller_.GetStartY()) * k);
  Lumen::Log::Info(
      "fling: position: %.2f, %.2f, vx: %.2f, vy: %.2f, clamped vx: %.2f, clamped vy: %.2f\n",
      event.FlingPosition.x, event.FlingPosition.y, event.Velocity.x, event.Velocity.y, cvx, cvy);
}

void CameraController::OnFrame() {
  std::lock_guard<std::mutex> guard(mutex_);
  float fraction = 0;
  if (AdvanceAnimation(viewSwitch_, &fraction)) {
    const auto v = viewSwitch_.GetAnimatedValueAtFraction(fraction);
    transform_.pitch = std::get<0>(v);
    projection_.fov = std::get<1>(v);
    transform_.distance = std::get<2>(v);
  }
  if (scroller_.IsRunning()) {
    scroller_.ComputeScrollOffset();
    // Only the movement since the previous frame is added, so changes made to yaw or pitch in
    // between are kept.
    const float fromX = flingStepApplied_ ? lastFlingX_ : scroller_.GetStartX();
    const float fromY = flingStepApplied_ ? lastFlingY_ : scroller_.GetStartY();
    const float k = ViewArcScale();
    transform_.yaw += (scroller_.GetCurrentX() - fromX) * k;
    transform_.pitch =
        constraint_.ClampPitch(transform_.pitch + (scroller_.GetCurrentY() - fromY) * k);
    lastFlingX_ = scroller_.GetCurrentX();
    lastFlingY_ = scroller_.GetCurrentY();
    flingStepApplied_ = true;
  }
  // Also covers a fling cancelled between frames.
  if (!scroller_.IsRunning()) flingStepApplied_ = false;
  if (AdvanceAnimation(springBack_, &fraction)) {
    const auto v = springBack_.GetAnimatedValueAtFraction(fraction);
    projection_.fov = std::get<0>(v);
    transform_.distance = std::get<1>(v);
  }
}

void CameraController::ApplyToCamera(Lumen::PerspectiveCamera* camera) const {
  camera->SetFov(projection_.fov);
  camera->SetAspect(projection_.aspect);
  camera->SetTransformMatrix(transform_.ToMat());
}

void CameraController::SetViewMode(const SphereViewMode& mode) {
  mode_ = mode;
  // The new constraint applies at once, even while the values still travel towards the new mode.
  // No lock is taken here, since NextViewMode arrives with mutex_ already held.
  constraint_ = mode.GetConstraint();
  const float pitch = mode.GetTransform().pitch;
  const float fov = mode.GetFov();
  const float distance = mode.GetTransform().distance;
  if (mode.IsWithSwitchingAnimation()) {
    viewSwitch_
        .BeginWith(0, std::make_tuple(transform_.pitch, projection_.fov, transform_.distance))
        .Keyframe(1, std::make_tuple(pitch, fov, distance),
                  Lumen::AccelerateDecelerateInterpolator::Create());
    viewSwitch_.Start(kViewSwitchMicros);
  } else {
    transform_.pitch = pitch;
    transform_.distance = distance;
    projection_.fov = fov;
  }
}

void CameraController::SetTransform(const std::tuple<float, float, float, float>& t) {
  // A running animation would otherwise overwrite the new values on the next frame. They are
  // stored as given, without clamping, and roll is kept.
  StopAllAnimations();
  transform_.yaw = std::get<0>(t);
  transform_.pitch = std::get<1>(t);
  transform_.distance = std::get<2>(t);
  projection_.fov = std::get<3>(t);
}

std::tuple<float, float, float, float> CameraController::GetTransform() const {
  return std::make_tuple(transform_.yaw, transform_.pitch, transform_.distance, projection_.fov);
}

void CameraController::SubscribeUserEvents(
    const std::function<void(const TransformEvent&)>& subscriber) {
  subscriber_ = subscriber;
}

void CameraController::StopAllAnimations() {
  // Fresh animators drop the running state and keyframes, so the camera stays where the last frame
  // put it.
  viewSwitch_ = ViewSwitchAnimator(kSpringBackMicros);
  scroller_.Cancel();
  springBack_ = SpringBackAnimator(kSpringBackMicros);
}

CameraControllerFactory* CameraControllerFactory::Instance() {
  static CameraControllerFactory* factory = new CameraControllerFactory();
  return factory;
}

std::shared_ptr<ICameraController> CameraControllerFactory::Create() {
  return std::make_shared<CameraController>(SphereViewMode::Fisheye(false));
}

}  // namespace qelrender
