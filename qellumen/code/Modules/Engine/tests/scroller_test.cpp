// Fling scroller against the reference spline and the friction model.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Clock.h"
#include "Engine/Control/Scroller.h"

namespace {

using Lumen::Scroller;

TEST(ScrollerTest, SplineTableReferenceValues) {
  const float* table = Scroller::SplinePositions();
  const struct {
    int i;
    float v;
  } ref[] = {{0, 0.000023f}, {1, 0.028561f}, {10, 0.274002f}, {50, 0.858411f}, {99, 0.999960f},
             {100, 1.0f}};
  for (const auto& r : ref) EXPECT_NEAR(table[r.i], r.v, 5e-7f) << r.i;
  for (int i = 1; i <= 100; i++) EXPECT_GT(table[i], table[i - 1]);
}

TEST(ScrollerTest, FlingDistanceAndDuration) {
  Lumen::TestTimeScope time;  // polls are stepped, not slept
  Scroller s;
  EXPECT_FALSE(s.IsRunning());
  const Lumen::TimePoint before = Lumen::Clock::Now();
  s.Fling(100, 50, 3000, -4000, -1e6f, 1e6f, -1e6f, 1e6f);
  EXPECT_TRUE(s.IsRunning());
  // The model in double: speed 5000, m = friction x physical coefficient.
  const double m = 0.015 * 29188.236;
  const double l = std::log(5000.0 * 0.35 / m);
  const double d = std::exp(l * 1.7362676463664735) * m;
  EXPECT_NEAR(s.GetDuration(), std::exp(l / 1.3582017421722412) * 1e6, 2.0);
  EXPECT_NEAR(s.GetFinalX(), 100 + 0.6 * d, 1e-2);
  EXPECT_NEAR(s.GetFinalY(), 50 - 0.8 * d, 1e-2);
  EXPECT_EQ(s.GetStartX(), 100.0f);
  EXPECT_EQ(s.GetStartY(), 50.0f);

  // An immediate poll sits at the first spline entry, plus what the elapsed
  // time adds along the first segment.
  const float* table = Scroller::SplinePositions();
  s.ComputeScrollOffset();
  const double elapsedMax = static_cast<double>(Lumen::Clock::Now() - before);
  const double span = s.GetFinalX() - 100.0;
  const double lowest = 100 + span * table[0];
  const double highest =
      100 + span * (table[0] + elapsedMax / s.GetDuration() * 100 * (table[1] - table[0]));
  EXPECT_GE(s.GetCurrentX(), lowest - 1e-3);
  EXPECT_LE(s.GetCurrentX(), highest + 1e-3);
  EXPECT_TRUE(s.IsRunning());
  float lastX = s.GetCurrentX();
  while (s.IsRunning()) {
    Lumen::Clock::AdvanceTestTime(20000);
    s.ComputeScrollOffset();
    EXPECT_GE(s.GetCurrentX(), lastX);
    lastX = s.GetCurrentX();
  }
  EXPECT_EQ(s.GetCurrentX(), s.GetFinalX());
  EXPECT_EQ(s.GetCurrentY(), s.GetFinalY());
}

TEST(ScrollerTest, BoundsZeroSpeedAndCancel) {
  Lumen::TestTimeScope time;
  Scroller s;
  // The end point lies beyond maxX: the fling stops there, and so does every poll.
  s.Fling(0, 0, 8000, 0, -10, 40, -5, 5);
  EXPECT_EQ(s.GetFinalX(), 40.0f);
  EXPECT_EQ(s.GetFinalY(), 0.0f);
  for (int i = 0; i < 5 && s.IsRunning(); i++) {
    Lumen::Clock::AdvanceTestTime(30000);
    s.ComputeScrollOffset();
    EXPECT_LE(s.GetCurrentX(), 40.0f);
  }

  s.Fling(7, -3, 0, 0, 0, 100, 0, 100);
  EXPECT_EQ(s.GetDuration(), 0);
  EXPECT_EQ(s.GetFinalX(), 7.0f);
  EXPECT_EQ(s.GetFinalY(), 0.0f);  // start clamped to the bounds
  s.ComputeScrollOffset();
  EXPECT_FALSE(s.IsRunning());
  EXPECT_EQ(s.GetCurrentY(), 0.0f);

  s.Fling(10, 10, 500, 500, -100, 100, -100, 100);
  s.Cancel();
  EXPECT_FALSE(s.IsRunning());
  EXPECT_EQ(s.GetStartX(), 0.0f);
  EXPECT_EQ(s.GetFinalX(), 0.0f);
  EXPECT_EQ(s.GetCurrentY(), 0.0f);
}

}  // namespace
