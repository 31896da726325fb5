/*
 * Evaluates two easing curves that, for a positive factor, start at 0 and end at 1, so a segment
 * meets its keyframe values.
 */
#include "Engine/Animation/Interpolator.h"

#include <cmath>

namespace Lumen {

Ptr<Interpolator> DecelerateInterpolator::Create(float factor) {
  return Ptr<Interpolator>(Memory::New<DecelerateInterpolator>(factor));
}

float DecelerateInterpolator::GetInterpolation(float input) const {
  // The exponent is 2 here, so a product replaces pow: 0.5 gives 0.75.
  if (factor_ == 1.0f) {
    return 1.0f - (1.0f - input) * (1.0f - input);
  }
  return 1.0f - std::pow(1.0f - input, 2.0f * factor_);
}

Ptr<Interpolator> AccelerateDecelerateInterpolator::Create() {
  return Ptr<Interpolator>(Memory::New<AccelerateDecelerateInterpolator>());
}

float AccelerateDecelerateInterpolator::GetInterpolation(float input) const {
  return static_cast<float>(std::cos((input + 1.0f) * M_PI) * 0.5 + 0.5);
}

}  // namespace Lumen
