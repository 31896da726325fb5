#pragma once
// Easing curves of keyframe animations: map the linear fraction of a segment
// to the fraction of the value change.
#include "Core/Ptr.h"
#include "Core/RefCounted.h"

namespace Lumen {

class Interpolator : public RefCounted {
 public:
  virtual float GetInterpolation(float input) const = 0;
};

// y = 1 - (1 - x)^(2 factor): starts fast, comes to rest.
class DecelerateInterpolator : public Interpolator {
 public:
  explicit DecelerateInterpolator(float factor = 1.0f) : factor_(factor) {}
  static Ptr<Interpolator> Create(float factor = 1.0f);
  float GetInterpolation(float input) const override;

 private:
  float factor_;
};

// y = cos((x + 1) pi) / 2 + 1/2: slow at both ends.
class AccelerateDecelerateInterpolator : public Interpolator {
 public:
  static Ptr<Interpolator> Create();
  float GetInterpolation(float input) const override;
};

}  // namespace Lumen
