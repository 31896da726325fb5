// Keyframe animator: segment lookup, both easing curves, the clock-driven
// start and the fatal misuse texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <tuple>

#include "Core/Clock.h"
#include "Engine/Animation/Animator.h"

namespace {

using Pair = std::tuple<float, float>;
using Triple = std::tuple<float, float, float>;

TEST(AnimatorTest, SegmentsFollowTheirInterpolators) {
  Lumen::Animator<Triple> anim;
  const auto decel = Lumen::DecelerateInterpolator::Create(1.0f);
  const auto accdec = Lumen::AccelerateDecelerateInterpolator::Create();
  anim.BeginWith(0.0f, Triple(0, 10, -1))
      .Keyframe(0.5f, Triple(2, 20, -3), decel)
      .Keyframe(1.0f, Triple(4, 0, 1), accdec);
  const struct {
    float f;
    Triple expect;
  } cases[] = {
      // First segment: y = 1 - (1 - x)^2 with x = f / 0.5.
      {0.0f, Triple(0, 10, -1)},
      {0.25f, Triple(2 * 0.75f, 10 + 10 * 0.75f, -1 - 2 * 0.75f)},
      // Second segment: y = cos((x + 1) pi) / 2 + 1/2.
      {0.5f, Triple(2, 20, -3)},
      {0.625f, [] {
         const float y = static_cast<float>(std::cos(1.25 * M_PI) * 0.5 + 0.5);
         return Triple(2 + 2 * y, 20 - 20 * y, -3 + 4 * y);
       }()},
      {1.0f, Triple(4, 0, 1)},
      // Past the end the last segment's curve goes on: cos(3 pi) / 2 + 1/2 = 0.
      {1.5f, Triple(2, 20, -3)},
  };
  for (const auto& c : cases) {
    const Triple v = anim.GetAnimatedValueAtFraction(c.f);
    EXPECT_NEAR(std::get<0>(v), std::get<0>(c.expect), 1e-5f) << c.f;
    EXPECT_NEAR(std::get<1>(v), std::get<1>(c.expect), 1e-5f) << c.f;
    EXPECT_NEAR(std::get<2>(v), std::get<2>(c.expect), 1e-5f) << c.f;
  }
  // A general factor: 1 - (1 - x)^(2f).
  EXPECT_NEAR(Lumen::DecelerateInterpolator(1.5f).GetInterpolation(0.3f),
              1.0f - std::pow(0.7f, 3.0f), 1e-6f);
}

TEST(AnimatorTest, StartUsesTheClockAndRestartsFromBeginWith) {
  Lumen::Clock::SetTestTime(5000000);
  Lumen::Animator<Pair> anim;
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(anim.Duration(), 300000);
  anim.BeginWith(0, Pair(0, 0)).Keyframe(1, Pair(1, 2), Lumen::Ptr<Lumen::Interpolator>());
  anim.Start(1000000);
  EXPECT_TRUE(anim.IsRunning());
  EXPECT_FALSE(anim.IsFinished());
  EXPECT_EQ(anim.StartTime(), 5000000);
  EXPECT_EQ(anim.Duration(), 1000000);
  Lumen::Clock::AdvanceTestTime(250000);
  EXPECT_EQ(Lumen::Clock::Now(), 5250000);
  anim.SetFinished(true);
  // Starting again while running logs the restart and clears finished.
  testing::internal::CaptureStdout();
  anim.Start(500000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Animator: start again\n");
  EXPECT_FALSE(anim.IsFinished());
  EXPECT_EQ(anim.StartTime(), 5250000);
  anim.BeginWith(0, Pair(3, 3));
  EXPECT_FALSE(anim.IsRunning());
  Lumen::Clock::ClearTestTime();
  EXPECT_NE(Lumen::Clock::Now(), 5250000);
}

TEST(AnimatorDeathTest, MisuseAborts) {
  // The framework log writes to standard output; the death test reads stderr.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        Lumen::Animator<Pair> anim;
        anim.Keyframe(0.5f, Pair(0, 0), nullptr);
      },
      "Animator: must call BeginWith before @method Keyframe");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        Lumen::Animator<Pair> anim;
        anim.BeginWith(0.5f, Pair(0, 0)).Keyframe(0.25f, Pair(1, 1), nullptr);
      },
      "Animator: Keyframe fraction small than the previous one, current: 0.25, prev: 0.50");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        Lumen::Animator<Pair> anim;
        anim.BeginWith(0, Pair(0, 0));
        anim.GetAnimatedValueAtFraction(0.5f);
      },
      "Animator: must set at least one keyframe with @method Keyframe");
}

}  // namespace
