#pragma once
// Two-dimensional fling animation: distance and duration from a friction
// model, progress along a fixed ease-out spline.
#include <cstdint>

#include "Core/Clock.h"

namespace Lumen {

class Scroller {
 public:
  static const int NumSamples = 100;

  Scroller();

  // Bounds: both x bounds, then both y bounds.
  void Fling(float startX, float startY, float velocityX, float velocityY, float minX, float maxX,
             float minY, float maxY);
  void ComputeScrollOffset();
  bool IsRunning() const { return started_ && !finished_; }
  void Cancel();

  float GetStartX() const { return startX_; }
  float GetStartY() const { return startY_; }
  float GetFinalX() const { return finalX_; }
  float GetFinalY() const { return finalY_; }
  float GetCurrentX() const { return currentX_; }
  float GetCurrentY() const { return currentY_; }
  float GetCurrentVelocity() const { return currVelocity_; }
  int64_t GetDuration() const { return duration_; }

  // The shared spline: entry i is the covered fraction of the distance after
  // i / 100 of the duration.
  static const float* SplinePositions();

 private:
  void clearMotion();

  float friction_ = 0.015f;
  float startX_ = 0.0f;
  float startY_ = 0.0f;
  float minX_ = 0.0f;
  float minY_ = 0.0f;
  float maxX_ = 0.0f;
  float maxY_ = 0.0f;
  float finalX_ = 0.0f;
  float finalY_ = 0.0f;
  float currentX_ = 0.0f;
  float currentY_ = 0.0f;
  float velocity_ = 0.0f;
  float distance_ = 0.0f;
  float currVelocity_ = 0.0f;
  bool started_ = false;
  bool finished_ = false;
  int64_t duration_ = 0;
  TimePoint startTime_ = 0;
};

}  // namespace Lumen
