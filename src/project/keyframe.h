// View keyframes of a project and the animation between two neighbouring
// ones. The GUI thread creates and edits keyframes; render delegates read
// them through the project's keyframe store.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <functional>
#include <memory>

namespace zelvo {

// Shared objects in signal signatures keep this spelling in the meta-objects.
template <class T>
using sp = std::shared_ptr<T>;

// The camera view: distance, field of view (radians), orientation quaternion
// (x, y, z, w), tilt, pan and roll (radians).
struct SphericalRenderInfo {
  float distance = 0.6f;
  float fov = 1.3089969f;
  float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float tilt = 0.0f;
  float pan = 0.0f;
  float roll = 0.0f;
};

// View projection presets; keyframe records use kPanoCustom for a view that
// matches none of them.
enum PanoViewMode : int {
  kPanoFisheye = 0,
  kPanoAsteroid = 1,
  kPanoCrystalBall = 2,
  kPanoPerspective = 3,
  kPanoEquirectangular = 4,
  kPanoCustom = 5,
};

// The easing between two neighbouring keyframes.
enum KeyframeTransitionFunc : int {
  kTransitionLinear = 0,      // "Smooth Dissolve"
  kTransitionEaseOut = 1,     // "Slip-In Fade-Out"
  kTransitionEaseIn = 2,      // "Fade-In Slip-Out"
  kTransitionSlowMiddle = 3,  // "Slip-In Slip-Out"
  kTransitionEaseInOut = 4,   // "Fade-In Fade-Out"
  kTransitionHold = 5,        // "None"
};

// f(t, b, c, d): t ms since the start of a d ms animation from b by c. Any
// value outside 1 to 5 gives the linear curve.
using EasingFunction = double (*)(double t, double b, double c, double d);
EasingFunction EasingFor(KeyframeTransitionFunc func);

// A view pinned at a project time.
struct KeyFrame : SphericalRenderInfo {
  int64_t time = 0;  // project ms
  // 1: taken from the user's camera; only such keyframes are interpolated.
  int renderType = 0;

  SphericalRenderInfo View() const { return *this; }
};

class KeyFrameAnimation {
 public:
  KeyFrameAnimation(const std::shared_ptr<KeyFrame>& start, const std::shared_ptr<KeyFrame>& end,
                    KeyframeTransitionFunc func);

  void SetEasingType(KeyframeTransitionFunc func);
  // The view `relativeTimeMs` after the start keyframe, as a new keyframe
  // whose time is that relative time.
  std::shared_ptr<KeyFrame> GetKeyFrame(int64_t relativeTimeMs) const;

  KeyframeTransitionFunc easingType;
  std::function<double(double t, double b, double c, double d)> easing;
  std::shared_ptr<KeyFrame> start;
  std::shared_ptr<KeyFrame> end;
};

}  // namespace zelvo

Q_DECLARE_METATYPE(zelvo::SphericalRenderInfo)
