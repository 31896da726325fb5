/*
 * Computes the view between two keyframes. The transition type picks an easing curve, which is
 * applied to each scalar of the view; orientations instead use the curve's progress from 0 to 1 as
 * the weight of a spherical interpolation. The curves share one signature: elapsed time, start
 * value, total change and duration.
 */
#include "project/keyframe.h"

#include <cmath>

namespace zelvo {

namespace {

// Signals carry views across threads.
const int kSphericalRenderInfoType =
    qRegisterMetaType<SphericalRenderInfo>("zelvo::SphericalRenderInfo");

double Linear(double t, double b, double c, double d) { return c * t / d + b; }

// Fast first, then settling: halfway in time, 0.875 of the change is done.
double CubicEaseOut(double t, double b, double c, double d) {
  const double s = t / d - 1.0;
  return c * (s * s * s + 1.0) + b;
}

// Slow first: halfway in time, only 0.125 of the change is done.
double CubicEaseIn(double t, double b, double c, double d) {
  const double s = t / d;
  return c * s * s * s + b;
}

// One cubic centred on the midpoint, where its speed falls to zero: a quarter of the time covers
// 0.4375 of the change, half of it 0.5.
double CubicSlowMiddle(double t, double b, double c, double d) {
  const double s = t / (d * 0.5) - 1.0;
  return (0.5 * c) * (s * s * s + 1.0) + b;
}

double CubicEaseInOut(double t, double b, double c, double d) {
  const double s = t / (d * 0.5);
  if (s < 1.0) return 0.5 * c * s * s * s + b;
  const double u = s - 2.0;
  return 0.5 * c * (u * u * u + 2.0) + b;
}

// Stays at the start value even at the full duration; the end view never shows.
double Hold(double, double b, double, double) { return b; }

// Single precision as the views are stored; the end flips to the start's
// hemisphere, and nearly equal ends lerp without normalising.
void Slerp(const float q0[4], const float q1In[4], float p, float out[4]) {
  float q1[4] = {q1In[0], q1In[1], q1In[2], q1In[3]};
  float dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  // A quaternion and its negative are the same rotation, so flipping one end takes the shorter way
  // round.
  if (dot < 0.0f) {
    for (float& v : q1) v = -v;
    dot = -dot;
  }
  // Here sin(theta) is close to 0 and would spoil the division below. This also catches a product
  // rounded above 1, for which acos gives NaN.
  if (dot > 0.9999999f) {
    for (int i = 0; i < 4; ++i) out[i] = q0[i] + (q1[i] - q0[i]) * p;
    return;
  }
  const float theta = std::acos(dot);
  const float a = std::sin((1.0f - p) * theta);
  const float b = std::sin(p * theta);
  const float s = std::sin(theta);
  for (int i = 0; i < 4; ++i) out[i] = (q0[i] * a + q1[i] * b) / s;
}

}  // namespace

EasingFunction EasingFor(KeyframeTransitionFunc func) {
  switch (func) {
    case kTransitionEaseOut: return &CubicEaseOut;
    case kTransitionEaseIn: return &CubicEaseIn;
    case kTransitionSlowMiddle: return &CubicSlowMiddle;
    case kTransitionEaseInOut: return &CubicEaseInOut;
    case kTransitionHold: return &Hold;
    // A value without a curve of its own moves linearly, so the pointer is never null.
    default: return &Linear;
  }
}

KeyFrameAnimation::KeyFrameAnimation(const std::shared_ptr<KeyFrame>& startFrame,
                                     const std::shared_ptr<KeyFrame>& endFrame,
                                     KeyframeTransitionFunc func)
    : easingType(func), easing(EasingFor(func)), start(startFrame), end(endFrame) {}

void KeyFrameAnimation::SetEasingType(KeyframeTransitionFunc func) {
  // The type and the function pointer must change together, as GetKeyFrame() uses only the
  // pointer.
  easingType = func;
  easing = EasingFor(func);
}

std::shared_ptr<KeyFrame> KeyFrameAnimation::GetKeyFrame(int64_t relativeTimeMs) const {
  auto result = std::make_shared<KeyFrame>();
  const double t = static_cast<double>(relativeTimeMs);
  // Only the start frame's type is looked at. For other types the result gets just its time and
  // type.
  if (start->renderType == 1) {
    // The curves, apart from Hold, divide by this, so the end must be later than the start.
    const double d = static_cast<double>(end->time - start->time);
    // Differences in single precision, the curve in double.
    auto ease = [&](float from, float to) {
      return static_cast<float>(easing(t, from, static_cast<double>(to - from), d));
    };
    result->fov = ease(start->fov, end->fov);
    result->distance = ease(start->distance, end->distance);
    // Eases the progress itself, so the rotation keeps pace with the other values.
    const float p = static_cast<float>(easing(t, 0.0, 1.0, d));
    Slerp(start->orientation, end->orientation, p, result->orientation);
    result->tilt = ease(start->tilt, end->tilt);
    result->pan = ease(start->pan, end->pan);
    result->roll = ease(start->roll, end->roll);
  }
  // Relative to the start frame, not a time on the project's timeline.
  result->time = relativeTimeMs;
  result->renderType = start->renderType;
  return result;
}

}  // namespace zelvo
