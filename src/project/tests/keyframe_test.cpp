// Easing curves and the view between two keyframes.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <random>

#include "project/keyframe.h"
#include "project/tests/project_fixtures.h"

namespace zelvo {
namespace {

TEST(KeyframeEasingTest, CurvesAtQuarterAndHalf) {
  const struct {
    int func;
    int64_t t;
    float fov;
  } cases[] = {
      {0, 500, 1.5f},   {1, 500, 1.875f}, {2, 500, 1.125f}, {3, 500, 1.5f},    {4, 500, 1.5f},
      {5, 500, 1.0f},   {9, 500, 1.5f},   {-1, 500, 1.5f},  {3, 250, 1.4375f}, {4, 250, 1.0625f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("curve " + std::to_string(c.func) + " at " + std::to_string(c.t));
    // A late start: times inside are relative to it.
    KeyFrameAnimation animation(test::ViewKeyFrame(7000, 1.0f), test::ViewKeyFrame(8000, 2.0f), kTransitionLinear);
    animation.SetEasingType(static_cast<KeyframeTransitionFunc>(c.func));
    const std::shared_ptr<KeyFrame> view = animation.GetKeyFrame(c.t);
    EXPECT_FLOAT_EQ(view->fov, c.fov);
    // The view carries the relative time it was asked for, 500 and not 7500.
    EXPECT_EQ(view->time, c.t);
    EXPECT_EQ(view->renderType, 1);
  }
}

TEST(KeyframeEasingTest, CurvesReachBothEnds) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-100.0, 100.0), length(1.0, 10000.0);
  for (int i = 0; i < 200; ++i) {
    const double b = value(random), c = value(random), d = length(random);
    for (int func = 0; func <= 5; ++func) {
      SCOPED_TRACE("curve " + std::to_string(func));
      const EasingFunction f = EasingFor(static_cast<KeyframeTransitionFunc>(func));
      EXPECT_NEAR(f(0.0, b, c, d), b, 1e-9);
      // The third argument is the change, not the end value, so a full curve ends at b + c.
      EXPECT_NEAR(f(d, b, c, d), func == 5 ? b : b + c, 1e-9);
    }
  }
}

TEST(KeyframeSlerpTest, AgreesWithEigenAfterTheSignFlip) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int compared = 0;
  for (int i = 0; i < 500; ++i) {
    // Eigen draws these from its own random source; the seeded engine above fixes only the times.
    const Eigen::Quaterniond q0 = Eigen::Quaterniond::UnitRandom();
    const Eigen::Quaterniond q1 = Eigen::Quaterniond::UnitRandom();
    Eigen::Quaterniond flipped = q1;
    // q and -q are the same turn. Flipping the end and never the start keeps the sign of the
    // result, so the components can be compared one by one.
    if (q0.dot(q1) < 0) flipped.coeffs() = -q1.coeffs();
    if (std::abs(q0.dot(q1)) > 0.9999) continue;
    auto start = test::ViewKeyFrame(0, 1.0f), end = test::ViewKeyFrame(1000, 1.0f);
    for (int k = 0; k < 4; ++k) {
      start->orientation[k] = static_cast<float>(q0.coeffs()[k]);
      end->orientation[k] = static_cast<float>(q1.coeffs()[k]);
    }
    // The cast truncates, so t runs from 0 to 998, always before the end keyframe.
    const int64_t t = static_cast<int64_t>(unit(random) * 999);
    const KeyFrameAnimation animation(start, end, kTransitionLinear);
    const std::shared_ptr<KeyFrame> view = animation.GetKeyFrame(t);
    const Eigen::Quaterniond expected = q0.slerp(t / 1000.0, flipped);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(view->orientation[k], expected.coeffs()[k], 1e-6) << i;
    ++compared;
  }
  // Keeps the skip above from quietly emptying the test.
  EXPECT_GT(compared, 400);
}

TEST(KeyframeSlerpTest, OppositeSignsAndPlainKeyframes) {
  // (0, 0, 0, -1) is the same turn as the identity: the end flips and the
  // nearly equal pair lerps, staying at the identity.
  auto start = test::ViewKeyFrame(0, 1.0f), end = test::ViewKeyFrame(1000, 2.0f);
  end->orientation[3] = -1.0f;
  const KeyFrameAnimation turn(start, end, kTransitionEaseInOut);
  for (int64_t t : {0, 250, 500, 999}) {
    const std::shared_ptr<KeyFrame> view = turn.GetKeyFrame(t);
    EXPECT_EQ(view->orientation[0], 0.0f);
    EXPECT_EQ(view->orientation[1], 0.0f);
    EXPECT_EQ(view->orientation[2], 0.0f);
    EXPECT_EQ(view->orientation[3], 1.0f) << t;
  }
  // Keyframes not taken from the user's camera give the defaults throughout.
  auto plainStart = test::ViewKeyFrame(100, 0.5f, 0), plainEnd = test::ViewKeyFrame(900, 2.0f, 0);
  plainStart->tilt = 0.3f;
  plainEnd->pan = 1.0f;
  const KeyFrameAnimation plain(plainStart, plainEnd, kTransitionLinear);
  // Halfway through the 800 ms: blending would give fov 1.25 and pan 0.525, so the defaults below
  // can't come from interpolation.
  const std::shared_ptr<KeyFrame> view = plain.GetKeyFrame(400);
  const KeyFrame defaults;
  EXPECT_EQ(view->renderType, 0);
  EXPECT_EQ(view->time, 400);
  EXPECT_EQ(view->fov, defaults.fov);
  EXPECT_EQ(view->distance, defaults.distance);
  EXPECT_EQ(view->tilt, 0.0f);
  EXPECT_EQ(view->pan, 0.0f);
  EXPECT_EQ(view->orientation[3], 1.0f);
  // Views cross threads in queued signals under their registered name.
  EXPECT_EQ(QMetaType::type("zelvo::SphericalRenderInfo"), qMetaTypeId<SphericalRenderInfo>());
}

}  // namespace
}  // namespace zelvo
