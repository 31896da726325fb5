/*
 * Holds the animator's failure and log paths outside the template, so the header needs no logging
 * include. The Fail functions log first and then abort, which keeps their noreturn promise to the
 * callers.
 */
#include "Engine/Animation/Animator.h"

#include <cstdlib>

#include "Core/Log.h"

namespace Lumen {
namespace animator_detail {

void FailKeyframeOrder(float current, float previous) {
  Log::Error("Animator: Keyframe fraction small than the previous one, current: %.2f, prev: %.2f\n",
             current, previous);
  std::abort();
}

void FailNoBegin() {
  Log::Error("Animator: must call BeginWith before @method Keyframe\n");
  std::abort();
}

void FailTooFewKeyframes() {
  Log::Error("Animator: must set at least one keyframe with @method Keyframe\n");
  std::abort();
}

void LogStartAgain() { Log::Info("Animator: start again\n"); }

}  // namespace animator_detail
}  // namespace Lumen
