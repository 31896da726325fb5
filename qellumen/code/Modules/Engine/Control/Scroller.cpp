/*
 * Animates a two-dimensional fling towards a clamped end point. Fling derives duration and
 * distance from the speed, and ComputeScrollOffset, called repeatedly, turns elapsed clock time
 * into a position that the getters then return. Progress comes from a spline table shared by all
 * scrollers and filled once. Times are in microseconds.
 */
#include "Engine/Control/Scroller.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Lumen {

namespace {

const float kInflexion = 0.35f;
const float kPhysicalCoeff = 9.80665f * 39.37f * 90.0f * 0.84f;
const double kDecelerationRate = 1.3582017421722412;
// Equals 1 + 1 / kDecelerationRate: 1 + 1 / 1.3582 = 1.7363.
const double kDistanceExponent = 1.7362676463664735;
const float kStartTension = 0.5f;
const float kP1 = 0.175f;
const float kP2 = 0.35000002f;
const double kSplineTolerance = 1e-5;
const double kEndTolerance = 1e-6;

float splinePosition[Scroller::NumSamples + 1];
std::once_flag splineOnce;

// For each time step alpha, bisection finds the curve parameter x whose time coordinate is alpha,
// and the position at that x is stored. The solution grows with alpha, so xMin carries over as a
// lower bound while xMax starts afresh.
void fillSpline() {
  float xMin = 0.0f;
  for (int i = 0; i < Scroller::NumSamples; i++) {
    const float alpha = static_cast<float>(i) / Scroller::NumSamples;
    float xMax = 1.0f;
    float x, tx, coef;
    while (true) {
      x = xMin + (xMax - xMin) * 0.5f;
      coef = 3.0f * x * (1.0f - x);
      tx = coef * ((1.0f - x) * kP1 + x * kP2) + x * x * x;
      if (std::fabs(static_cast<double>(tx) - static_cast<double>(alpha)) < kSplineTolerance) break;
      if (tx > alpha) {
        xMax = x;
      } else {
        xMin = x;
      }
    }
    splinePosition[i] = coef * ((1.0f - x) * kStartTension + x) + x * x * x;
  }
  // Set exactly, so that interpolation in the last segment ends on the full distance.
  splinePosition[Scroller::NumSamples] = 1.0f;
}

float clampTo(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

Scroller::Scroller() { std::call_once(splineOnce, fillSpline); }

const float* Scroller::SplinePositions() {
  std::call_once(splineOnce, fillSpline);
  return splinePosition;
}

// Positions go back to zero as well, so after Cancel the last offset can no longer be read.
void Scroller::clearMotion() {
  startX_ = startY_ = 0.0f;
  minX_ = minY_ = maxX_ = maxY_ = 0.0f;
  finalX_ = finalY_ = 0.0f;
  currentX_ = currentY_ = 0.0f;
  velocity_ = distance_ = currVelocity_ = 0.0f;
  started_ = finished_ = false;
}

void Scroller::Fling(float startX, float startY, float velocityX, float velocityY, float minX,
                     float maxX, float minY, float maxY) {
  clearMotion();
  started_ = true;
  velocity_ = std::hypot(velocityX, velocityY);

  const float m = friction_ * kPhysicalCoeff;
  // A speed near 1251 makes velocity_ * kInflexion equal m (about 438), so l is 0, the duration
  // 1000000 and the distance about 438. Zero speed gives minus infinity, hence zero duration and
  // distance.
  const float l = std::log(velocity_ * kInflexion / m);
  duration_ = static_cast<int64_t>(std::exp(static_cast<double>(l) / kDecelerationRate) * 1000.0 *
                                   1000.0);
  startTime_ = Clock::Now();
  startX_ = startX;
  startY_ = startY;

  // Avoids dividing zero by zero for the direction.
  const bool still = velocity_ <= kEndTolerance;
  const float cx = still ? 1.0f : velocityX / velocity_;
  const float cy = still ? 1.0f : velocityY / velocity_;
  const float d =
      static_cast<float>(std::exp(static_cast<double>(l) * kDistanceExponent) * static_cast<double>(m));
  distance_ = velocity_ > 0.0f ? d : 0.0f;

  minX_ = minX;
  maxX_ = maxX;
  minY_ = minY;
  maxY_ = maxY;
  // Clamping shortens the path but not the duration: 400 units cut to 100 by a bound still take
  // the full time.
  finalX_ = clampTo(static_cast<float>(static_cast<double>(startX) + static_cast<double>(cx) * d),
                    minX, maxX);
  finalY_ = clampTo(static_cast<float>(static_cast<double>(startY) + static_cast<double>(cy) * d),
                    minY, maxY);
}

void Scroller::ComputeScrollOffset() {
  const int64_t elapsed = Clock::Now() - startTime_;
  // Also catches a zero duration before the division below.
  if (elapsed >= duration_) {
    currentX_ = finalX_;
    currentY_ = finalY_;
    finished_ = true;
    return;
  }
  const float t = static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(duration_));
  const int index = static_cast<int>(NumSamples * t);
  float fraction = 1.0f;
  float slope = 0.0f;
  // Rounding to float can lift t to 1.0 just before the end. The index is then 100, and reading
  // the entry after it would leave the table.
  if (index < NumSamples) {
    const float t0 = static_cast<float>(index) / NumSamples;
    const float t1 = static_cast<float>(index + 1) / NumSamples;
    const float d0 = splinePosition[index];
    const float d1 = splinePosition[index + 1];
    slope = (d1 - d0) / (t1 - t0);
    fraction = d0 + (t - t0) * slope;
  }
  currVelocity_ = static_cast<float>(static_cast<double>(slope * distance_) /
                                     (static_cast<double>(duration_) / 1000.0) * 1000.0);
  currentX_ = clampTo(startX_ + (finalX_ - startX_) * fraction, minX_, maxX_);
  currentY_ = clampTo(startY_ + (finalY_ - startY_) * fraction, minY_, maxY_);
  // Ends early once both axes have arrived, for example when the fling starts on the bound it
  // pushes against.
  if (std::fabs(currentX_ - finalX_) <= kEndTolerance &&
      std::fabs(currentY_ - finalY_) <= kEndTolerance) {
    finished_ = true;
  }
}

void Scroller::Cancel() { clearMotion(); }

}  // namespace Lumen
