/*
 * Keeps keyframes with rising fractions and blends the two around a requested fraction. BeginWith
 * empties the list and sets the first entry, Keyframe appends the later ones, and Start stamps the
 * clock. Reading a value needs two entries or more and changes no state. No timer runs here: the
 * caller derives the fraction and reports the end through SetFinished.
 */
#pragma once
// Keyframe animation of a value (a tuple of floats here). The owner advances
// it: fraction = (now - StartTime()) / Duration(), finished at 1.
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/Clock.h"
#include "Engine/Animation/Interpolator.h"

namespace Lumen {

// Lane-wise a + t (b - a) over a tuple of floats.
template <class T>
struct DefaultEvaluator {
  T operator()(float t, const T& a, const T& b) const {
    return lerp(t, a, b, std::make_index_sequence<std::tuple_size<T>::value>{});
  }

 private:
  template <std::size_t... I>
  static T lerp(float t, const T& a, const T& b, std::index_sequence<I...>) {
    // Expands to one expression per tuple element: with t = 0.25, a lane going from 2 to 6 gives
    // 3.
    return T((std::get<I>(a) + t * (std::get<I>(b) - std::get<I>(a)))...);
  }
};

namespace animator_detail {
// Log the text at error level and abort.
[[noreturn]] void FailKeyframeOrder(float current, float previous);
[[noreturn]] void FailNoBegin();
[[noreturn]] void FailTooFewKeyframes();
void LogStartAgain();
}  // namespace animator_detail

template <class T, class Evaluator = DefaultEvaluator<T>>
class Animator {
 public:
  explicit Animator(TimePoint durationMicros = 300000) : duration_(durationMicros) {}

  Animator& BeginWith(float fraction, const T& value) {
    keyframes_.clear();
    keyframes_.push_back({fraction, value, Ptr<Interpolator>()});
    running_ = false;
    finished_ = false;
    return *this;
  }

  Animator& Keyframe(float fraction, const T& value, const Ptr<Interpolator>& interpolator) {
    if (keyframes_.empty()) {
      animator_detail::FailNoBegin();
    }
    // The negated test also refuses equal fractions and NaN, so no segment has zero width when
    // GetAnimatedValueAtFraction divides by it.
    if (!(fraction > keyframes_.back().fraction)) {
      animator_detail::FailKeyframeOrder(fraction, keyframes_.back().fraction);
    }
    keyframes_.push_back({fraction, value, interpolator});
    return *this;
  }

  void Start(TimePoint durationMicros) {
    duration_ = durationMicros;
    // A restart keeps the keyframes and only takes a new duration and start time.
    if (running_) {
      animator_detail::LogStartAgain();
    }
    finished_ = false;
    running_ = true;
    startTime_ = Clock::Now();
  }

  T GetAnimatedValueAtFraction(float f) const {
    if (keyframes_.size() < 2) {
      animator_detail::FailTooFewKeyframes();
    }
    // Without a keyframe beyond f the last segment is used, so f = 1 on a final keyframe at 1
    // gives t = 1. With keyframes at 0, 0.5 and 1, f = 0.75 picks the last two and t = 0.5. Values
    // of f outside the keyframes are not clamped.
    std::size_t end = keyframes_.size() - 1;
    for (std::size_t i = 1; i < keyframes_.size(); i++) {
      if (keyframes_[i].fraction > f) {
        end = i;
        break;
      }
    }
    const KeyframeEntry& a = keyframes_[end - 1];
    const KeyframeEntry& b = keyframes_[end];
    float t = (f - a.fraction) / (b.fraction - a.fraction);
    // The easing curve belongs to the keyframe that ends the segment; a null one leaves it linear.
    if (b.interpolator) {
      t = b.interpolator->GetInterpolation(t);
    }
    return Evaluator()(t, a.value, b.value);
  }

  bool IsRunning() const { return running_; }
  bool IsFinished() const { return finished_; }
  void SetFinished(bool finished) { finished_ = finished; }
  TimePoint StartTime() const { return startTime_; }
  TimePoint Duration() const { return duration_; }

 private:
  struct KeyframeEntry {
    float fraction;
    T value;
    Ptr<Interpolator> interpolator;
  };
  std::vector<KeyframeEntry> keyframes_;
  TimePoint duration_;
  TimePoint startTime_ = 0;
  bool running_ = false;
  bool finished_ = false;
};

}  // namespace Lumen
