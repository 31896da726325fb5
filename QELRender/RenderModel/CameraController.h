#pragma once
// The sphere viewer's interactive camera: turns drag, fling, scroll, keys,
// pinch and the next-mode gesture into camera motion, animates view-mode
// switches and the spring-back after a pinch, and reports each gesture.
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>

#include "Engine/Animation/Animator.h"
#include "Engine/Control/InteractionArea.h"
#include "Engine/Control/Scroller.h"
#include "QELRender/Base/SphereViewMode.h"

namespace qelrender {

class CameraController : public Lumen::InteractionArea, public ICameraController {
 public:
  explicit CameraController(const SphereViewMode& mode);

  // Render thread, through the interaction dispatcher; both take the lock.
  void OnInputEvent(const Lumen::InputEvent& event) override;
  void OnFrame() override;
  void Activate() override { activated_ = true; }
  void DeActivate() override { activated_ = false; }
  bool IsActivated() override { return activated_; }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void ApplyToCamera(Lumen::PerspectiveCamera* camera) const override;
  void SetViewMode(const SphereViewMode& mode) override;
  void SetTransform(const std::tuple<float, float, float, float>& transform) override;
  void SetTransformState(const CameraTransformState& state) override { transform_ = state; }
  void SetConstraint(const CameraConstraint& constraint) override { constraint_ = constraint; }
  void SetProjection(const CameraProjectionState& projection) override {
    projection_ = projection;
  }
  std::tuple<float, float, float, float> GetTransform() const override;
  const CameraTransformState& GetTransformState() const override { return transform_; }
  const CameraConstraint& GetConstraint() const override { return constraint_; }
  const CameraProjectionState& GetProjection() const override { return projection_; }
  void SetYaw(float yaw) override { transform_.yaw = yaw; }
  void SetPitch(float pitch) override { transform_.pitch = pitch; }
  void SetRoll(float roll) override { transform_.roll = roll; }
  void SetDistance(float distance) override { transform_.distance = distance; }
  void SetAspect(float aspect) override { projection_.aspect = aspect; }
  void SetFov(float fov) override { projection_.fov = fov; }

  // One subscriber at a time; it runs with the lock held and must not lock.
  void SubscribeUserEvents(const std::function<void(const TransformEvent&)>& subscriber);
  void StopAllAnimations();

  const SphereViewMode& GetViewMode() const { return mode_; }

 private:
  using ViewSwitchAnimator = Lumen::Animator<std::tuple<float, float, float>>;
  using SpringBackAnimator = Lumen::Animator<std::tuple<float, float>>;

  void HandleInput(const Lumen::InputEvent& event);
  // Yaw and pitch per input unit of drag and fling.
  float ViewArcScale() const;
  void NextViewMode();
  void ScrollBy(float amount);
  void PinchMove(const Lumen::InputEvent& event);
  void SpringBack();
  void Fling(const Lumen::InputEvent& event, float* endYaw, float* endPitch);
  // Fraction of a running animation, marking it finished at 1; false when idle.
  template <class A>
  static bool AdvanceAnimation(A& animator, float* fraction);

  SphereViewMode mode_;
  std::mutex mutex_;
  bool activated_ = true;
  CameraTransformState transform_;
  CameraProjectionState projection_;
  CameraConstraint constraint_;
  ViewSwitchAnimator viewSwitch_;
  Lumen::Scroller scroller_;
  bool flingStepApplied_ = false;
  float lastFlingX_ = 0, lastFlingY_ = 0;
  bool pinching_ = false;
  float pinchStartFov_ = 0, pinchStartDistance_ = 0;
  SpringBackAnimator springBack_;
  float pinchUpperFactor_ = 1.05f;
  float pinchLowerFactor_ = 0.4f;
  std::function<void(const TransformEvent&)> subscriber_;
};

class CameraControllerFactory : public ICameraControllerFactory {
 public:
  static CameraControllerFactory* Instance();
  // A controller in the Fisheye preset, without switching animation.
  std::shared_ptr<ICameraController> Create() override;
};

}  // namespace qelrender
