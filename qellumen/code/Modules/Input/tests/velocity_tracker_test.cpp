// Velocity tracker strategies against analytic velocities of synthetic drags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Input/private/VelocityTracker.h"

namespace {

using Lumen::TimePoint;
using Lumen::_priv::IdSet32;
using Lumen::_priv::LeastSquaresVelocityTrackerStrategy;
using Lumen::_priv::VelocityTracker;
using Lumen::_priv::VelocityTrackerStrategy;
using Estimator = VelocityTracker::Estimator;
using Position = VelocityTracker::Position;

// With a single id in the set, addMovement needs just one Position, which is why the tests pass
// the address of a single variable.
IdSet32 Pointer0() {
  IdSet32 ids;
  ids.insert(0);
  return ids;
}

// A drag with x(t) = x0 + vx t + ax t^2 / 2 (likewise y), t in seconds.
struct Drag {
  float x0, y0, vx, vy, ax, ay;
  // Computes in double and narrows to float only at the end, so the samples carry no more than
  // float rounding error.
  Position At(double t) const {
    Position p;
    p.x = static_cast<float>(x0 + vx * t + 0.5 * ax * t * t);
    p.y = static_cast<float>(y0 + vy * t + 0.5 * ay * t * t);
    return p;
  }
  // The derivative of At: the exact velocity that the estimates are compared with.
  double VxAt(double t) const { return vx + ax * t; }
  double VyAt(double t) const { return vy + ay * t; }
};

// Feeds samples every stepUs microseconds from t0 on; returns the last time.
TimePoint Feed(VelocityTrackerStrategy* s, const Drag& d, int n, TimePoint t0, TimePoint stepUs) {
  const IdSet32 ids = Pointer0();
  TimePoint t = t0;
  for (int i = 0; i < n; i++) {
    // Times are in microseconds. The drag's own clock starts at zero at t0, hence the subtraction
    // and the factor 1e-6 below.
    t = t0 + i * stepUs;
    const Position p = d.At((t - t0) * 1e-6);
    s->addMovement(t, ids, &p);
  }
  return t;
}

// Reference: the polynomial of the given degree minimising sum (w (v - p(t)))^2,
// solved in double through the normal equations; returns the slope at t = 0.
double ReferenceSlope(const std::vector<double>& t, const std::vector<double>& v,
                      const std::vector<double>& w, int degree) {
  const int n = degree + 1;
  // An augmented matrix stored row by row: n rows of n + 1 columns, the last column holding the
  // right-hand side.
  std::vector<double> m(n * (n + 1), 0.0);
  for (size_t h = 0; h < t.size(); h++) {
    // The weight multiplies the residual before squaring, so it enters the normal equations
    // squared.
    const double ww = w[h] * w[h];
    for (int r = 0; r < n; r++) {
      // For the newest sample t is 0, and pow(0, 0) gives 1, so that sample still counts in the
      // constant term.
      for (int c = 0; c < n; c++) m[r * (n + 1) + c] += ww * std::pow(t[h], r + c);
      m[r * (n + 1) + n] += ww * std::pow(t[h], r) * v[h];
    }
  }
  // Forward elimination without row swaps. That works because the matrix is symmetric and positive
  // definite as long as at least n samples have distinct times and nonzero weights; with fewer, a
  // pivot would become zero.
  for (int col = 0; col < n; col++) {
    for (int r = col + 1; r < n; r++) {
      const double f = m[r * (n + 1) + col] / m[col * (n + 1) + col];
      for (int c = col; c <= n; c++) m[r * (n + 1) + c] -= f * m[col * (n + 1) + c];
    }
  }
  std::vector<double> b(n);
  // Back substitution from the highest power down; each row needs the coefficients already found
  // after it.
  for (int r = n - 1; r >= 0; r--) {
    double s = m[r * (n + 1) + n];
    for (int c = r + 1; c < n; c++) s -= m[r * (n + 1) + c] * b[c];
    b[r] = s / m[r * (n + 1) + r];
  }
  // The coefficient of t is the slope at t = 0, so degree must be at least 1.
  return b[1];
}

// Feeds each strategy an ideal drag and compares its slope with the true velocity at the last
// sample.
TEST(VelocityTrackerTest, StrategiesMatchAnalyticVelocities) {
  const Drag constantVelocity{100.0f, 200.0f, 800.0f, -300.0f, 0.0f, 0.0f};
  const Drag constantAccel{100.0f, 200.0f, 600.0f, -250.0f, 4000.0f, 1500.0f};
  struct Case {
    const char* name;
    const Drag* drag;
    double relTol;  // relative to the analytic velocity at the last sample
    double lagSec = 0.0;  // or: lag of at most this many seconds of acceleration
  };
  // lsq1 and int1 are absent from the accelerating drag because they have no acceleration term to
  // follow it. For int2 the lag of 0.02 s allows an error of 0.02 * 4000 = 80 in x, where the true
  // velocity at the end is 600 + 4000 * 0.088 = 952.
  const Case cases[] = {
      {"lsq1", &constantVelocity, 1e-4},         {"lsq2", &constantVelocity, 1e-4},
      {"lsq3", &constantVelocity, 1e-3},         {"wlsq2-delta", &constantVelocity, 1e-4},
      {"wlsq2-central", &constantVelocity, 1e-4}, {"wlsq2-recent", &constantVelocity, 1e-4},
      {"int1", &constantVelocity, 1e-4},         {"int2", &constantVelocity, 1e-4},
      {"legacy", &constantVelocity, 1e-4},       {"lsq2", &constantAccel, 1e-3},
      {"lsq3", &constantAccel, 5e-3},            {"wlsq2-delta", &constantAccel, 1e-3},
      {"wlsq2-central", &constantAccel, 1e-3},   {"wlsq2-recent", &constantAccel, 1e-3},
      // Smoothed finite differences trail a changing velocity a little.
      {"int2", &constantAccel, 0.0, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VelocityTrackerStrategy> s(VelocityTracker::createStrategy(c.name));
    ASSERT_NE(s, nullptr);
    const TimePoint t0 = 5000000;
    // Twelve samples 8 ms apart span 88 ms, which stays inside the horizons checked in
    // DegreesAndHorizons, so no sample is dropped for its age.
    const TimePoint last = Feed(s.get(), *c.drag, 12, t0, 8000);
    Estimator e;
    ASSERT_TRUE(s->getEstimator(0, &e));
    // The polynomial is relative to this time, which is why xCoeff[1] can be read as the velocity
    // at the last sample.
    EXPECT_EQ(e.time, last);
    const double t = (last - t0) * 1e-6;
    EXPECT_NEAR(e.xCoeff[1], c.drag->VxAt(t),
                std::abs(c.drag->VxAt(t)) * c.relTol + std::abs(c.drag->ax) * c.lagSec);
    EXPECT_NEAR(e.yCoeff[1], c.drag->VyAt(t),
                std::abs(c.drag->VyAt(t)) * c.relTol + std::abs(c.drag->ay) * c.lagSec);
  }
}

TEST(VelocityTrackerTest, LeastSquaresEqualsWeightedPolynomialFit) {
  // Uneven steps so that every weighting differs from uniform weights.
  const TimePoint steps[] = {0, 3000, 9000, 11000, 30000, 38000, 52000, 55000, 70000, 96000};
  const Drag accel{0.0f, 0.0f, 500.0f, 100.0f, -9000.0f, 7000.0f};
  for (const char* name : {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent"}) {
    SCOPED_TRACE(name);
    // The concrete class is needed for index, degree and chooseWeight. static_cast checks nothing,
    // so the list may hold only names whose strategy is of this class.
    std::unique_ptr<LeastSquaresVelocityTrackerStrategy> s(
        static_cast<LeastSquaresVelocityTrackerStrategy*>(VelocityTracker::createStrategy(name)));
    const IdSet32 ids = Pointer0();
    std::vector<Position> pos;
    for (TimePoint st : steps) {
      // A jittered path so the fit is not exact.
      Position p = accel.At(st * 1e-6);
      // The offsets cycle through 0, 0.7 and 1.4 in x and 0 and 0.4 in y. On an exact parabola
      // every weighting of a second-degree fit would give the same slope, and a wrong weight would
      // go unnoticed.
      p.x += (pos.size() % 3) * 0.7f;
      p.y -= (pos.size() % 2) * 0.4f;
      pos.push_back(p);
      s->addMovement(1000000 + st, ids, &p);
    }
    std::vector<double> t, vx, vy, w;
    const int n = static_cast<int>(pos.size());
    for (int k = 0; k < n; k++) {
      // Walks back from the newest sample through the ring of 20 slots; adding 20 keeps the
      // unsigned value from wrapping below zero. With ten samples index is 10, so k = 9 gives slot
      // 1, the oldest.
      const uint32_t ringIndex = (s->index + 20 - k) % 20;
      // Times run from 0 at the newest sample down to -0.096 s, so the reference slope at 0
      // belongs to the same moment as the estimate.
      t.push_back(-(steps[n - 1] - steps[n - 1 - k]) * 1e-6);
      vx.push_back(pos[n - 1 - k].x);
      vy.push_back(pos[n - 1 - k].y);
      // The weights come from the strategy itself, so this test checks the solver only;
      // CentralWeights checks weight values.
      w.push_back(s->chooseWeight(ringIndex));
    }
    Estimator e;
    ASSERT_TRUE(s->getEstimator(0, &e));
    const int degree = static_cast<int>(s->degree);
    ASSERT_EQ(static_cast<int>(e.degree), degree);
    const double rx = ReferenceSlope(t, vx, w, degree);
    const double ry = ReferenceSlope(t, vy, w, degree);
    // Relative tolerance with a floor: for slopes below 1 it becomes an absolute 1e-3.
    EXPECT_NEAR(e.xCoeff[1], rx, 1e-3 * std::max(1.0, std::abs(rx)));
    EXPECT_NEAR(e.yCoeff[1], ry, 1e-3 * std::max(1.0, std::abs(ry)));
  }
}

TEST(VelocityTrackerTest, Int2FirstVelocityAndMinimumGap) {
  const IdSet32 ids = Pointer0();
  VelocityTracker tracker("int2");
  // Starts away from zero to show that a failed getVelocity still writes both outputs.
  float vx = 1.0f, vy = 1.0f;
  const Position p0{10.0f, 20.0f};
  tracker.addMovement(1000000, ids, &p0);
  EXPECT_FALSE(tracker.getVelocity(0, &vx, &vy));
  EXPECT_EQ(vx, 0.0f);
  EXPECT_EQ(vy, 0.0f);

  // 2 ms or less after the previous accepted sample is ignored.
  const Position close{30.0f, 20.0f};
  tracker.addMovement(1002000, ids, &close);
  EXPECT_FALSE(tracker.getVelocity(0, &vx, &vy));

  const Position p1{60.0f, 20.0f};
  tracker.addMovement(1010000, ids, &p1);
  ASSERT_TRUE(tracker.getVelocity(0, &vx, &vy));
  // (60 - 10) / 0.010 s = 5000, counted from p0. Had the sample at 30 been accepted, the last step
  // would be 30 / 0.008 s = 3750.
  EXPECT_FLOAT_EQ(vx, 5000.0f);
  EXPECT_FLOAT_EQ(vy, 0.0f);
}

TEST(VelocityTrackerTest, PauseOf40msRestartsTheEstimate) {
  // One microsecond below the limit, exactly at it, and well above: a gap of 40000 already
  // restarts.
  for (TimePoint pause : {39999, 40000, 60000}) {
    SCOPED_TRACE(pause);
    VelocityTracker tracker(VelocityTracker::DEFAULT_STRATEGY);
    const IdSet32 ids = Pointer0();
    TimePoint t = 0;
    for (int i = 0; i < 6; i++) {
      t = 2000000 + i * 16000;
      const Position p{i * 10.0f, 0.0f};
      tracker.addMovement(t, ids, &p);
    }
    const Position last{70.0f, 0.0f};
    // After a restart this is the only sample left, so there is no velocity. With the shorter gap
    // the earlier six, 16 ms apart, still count.
    tracker.addMovement(t + pause, ids, &last);
    float vx, vy;
    EXPECT_EQ(tracker.getVelocity(0, &vx, &vy), pause < 40000);
  }
}

TEST(VelocityTrackerTest, PanningEventsFeedPointerZero) {
  VelocityTracker tracker("lsq1");
  Lumen::InputEvent ev(Lumen::InputEvent::PanningStarted);
  ev.Time = 1000000;
  ev.TouchPosition[0] = glm::vec2(0.0f, 0.0f);
  tracker.addMovement(ev);
  ev.Type = Lumen::InputEvent::Panning;
  ev.Time += 10000;
  ev.TouchPosition[0] = glm::vec2(10.0f, -5.0f);
  tracker.addMovement(ev);
  // Other kinds are ignored.
  ev.Type = Lumen::InputEvent::MouseMove;
  ev.Time += 10000;
  ev.TouchPosition[0] = glm::vec2(500.0f, 500.0f);
  tracker.addMovement(ev);
  float vx, vy;
  ASSERT_TRUE(tracker.getVelocity(0, &vx, &vy));
  // 10 and -5 over 10 ms give 1000 and -500. The jump to (500, 500) would pull both far off if
  // MouseMove were taken.
  EXPECT_NEAR(vx, 1000.0f, 0.1f);
  EXPECT_NEAR(vy, -500.0f, 0.1f);
  // A new gesture forgets the old one.
  ev.Type = Lumen::InputEvent::PanningStarted;
  ev.Time += 1000;
  tracker.addMovement(ev);
  // PanningStarted clears the history and then adds its own sample, and one sample gives no
  // velocity. Pointer 7 was never fed, so it fails as well.
  EXPECT_FALSE(tracker.getVelocity(0, &vx, &vy));
  EXPECT_FALSE(tracker.getVelocity(7, &vx, &vy));
  EXPECT_EQ(vx, 0.0f);
  EXPECT_EQ(vy, 0.0f);
}

TEST(VelocityTrackerTest, DegreesAndHorizons) {
  const IdSet32 ids = Pointer0();
  Estimator e;
  {
    // lsq2: one sample has no slope, two samples fit a line.
    std::unique_ptr<VelocityTrackerStrategy> s(VelocityTracker::createStrategy("lsq2"));
    const Position a{0.0f, 0.0f}, b{8.0f, 4.0f};
    s->addMovement(1000000, ids, &a);
    ASSERT_TRUE(s->getEstimator(0, &e));
    // The strategy reports success with degree 0 for a single sample, so a caller must check the
    // degree before it uses xCoeff[1].
    EXPECT_EQ(e.degree, 0u);
    s->addMovement(1008000, ids, &b);
    ASSERT_TRUE(s->getEstimator(0, &e));
    EXPECT_EQ(e.degree, 1u);
    EXPECT_NEAR(e.xCoeff[1], 1000.0f, 0.1f);
    EXPECT_FALSE(s->getEstimator(3, &e));
  }
  {
    // int1 never keeps an acceleration term.
    std::unique_ptr<VelocityTrackerStrategy> s(VelocityTracker::createStrategy("int1"));
    // The drag accelerates at 5000, so a quadratic term would show up if the strategy kept one.
    Feed(s.get(), Drag{0, 0, 100, 0, 5000, 0}, 8, 1000000, 10000);
    ASSERT_TRUE(s->getEstimator(0, &e));
    EXPECT_EQ(e.degree, 1u);
    EXPECT_EQ(e.xCoeff[2], 0.0f);
  }
  // An outlier older than the horizon does not count; one exactly at it does.
  struct HorizonCase {
    const char* name;
    TimePoint age;
    bool counts;
  };
  const HorizonCase horizon[] = {{"lsq2", 300001, false}, {"lsq2", 300000, true},
                                 {"legacy", 200001, false}, {"legacy", 200000, true}};
  for (const HorizonCase& h : horizon) {
    SCOPED_TRACE(std::string(h.name) + " " + std::to_string(h.age));
    std::unique_ptr<VelocityTrackerStrategy> s(VelocityTracker::createStrategy(h.name));
    const TimePoint newest = 10000000;
    const Position outlier{-5000.0f, 0.0f};
    // Added first because samples go in by time. It goes straight to the strategy: the restart
    // after a 40 ms pause, seen above with VelocityTracker, would drop it before its age mattered.
    s->addMovement(newest - h.age, ids, &outlier);
    for (int i = 0; i < 5; i++) {
      const TimePoint t = newest - 40000 + i * 10000;
      // Five samples on a line of slope 1000, from -40 at 40 ms before the newest to 0 at the
      // newest.
      const Position p{static_cast<float>((t - newest) * 1e-6 * 1000.0), 0.0f};
      s->addMovement(t, ids, &p);
    }
    ASSERT_TRUE(s->getEstimator(0, &e));
    // Without the outlier the slope is 1000, so a deviation above 1 means that it was used.
    EXPECT_EQ(std::abs(e.xCoeff[1] - 1000.0f) > 1.0f, h.counts) << e.xCoeff[1];
  }
  {
    // legacy skips samples less than 10 ms after its oldest one.
    std::unique_ptr<VelocityTrackerStrategy> s(VelocityTracker::createStrategy("legacy"));
    const Position a{0.0f, 0.0f}, b{900.0f, 0.0f}, c{20.0f, 0.0f};
    s->addMovement(1000000, ids, &a);
    // At 9.999 ms this sample is just too early. If it counted, the slope would be near 90000;
    // skipped, it leaves 20 / 0.020 s = 1000 once c arrives.
    s->addMovement(1009999, ids, &b);
    ASSERT_TRUE(s->getEstimator(0, &e));
    EXPECT_EQ(e.degree, 0u);
    s->addMovement(1020000, ids, &c);
    ASSERT_TRUE(s->getEstimator(0, &e));
    EXPECT_EQ(e.degree, 1u);
    EXPECT_NEAR(e.xCoeff[1], 1000.0f, 0.01f);
  }
}

TEST(VelocityTrackerTest, CentralWeights) {
  LeastSquaresVelocityTrackerStrategy s(2, LeastSquaresVelocityTrackerStrategy::WeightingCentral);
  const IdSet32 ids = Pointer0();
  const Position p{0.0f, 0.0f};
  const TimePoint ages[] = {55000, 50000, 30000, 10000, 0};
  // All samples go in before a weight is read, because age is measured from the newest one.
  for (TimePoint a : ages) s.addMovement(1000000 - a, ids, &p);
  const float expected[] = {0.75f, 1.0f, 1.0f, 1.0f, 0.5f};
  for (int k = 0; k < 5; k++) {
    // The first sample lands in slot 1, not 0, so ages[k] sits in slot k + 1.
    EXPECT_NEAR(s.chooseWeight(k + 1), expected[k], 1e-5f) << "age " << ages[k];
  }
}

// The factory answers an unknown name with null and leaves the decision to the caller; the
// VelocityTracker constructor ends the process. The pattern has to match the printed text letter
// for letter.
TEST(VelocityTrackerDeathTest, UnknownStrategyIsFatal) {
  EXPECT_EQ(VelocityTracker::createStrategy("lsq4"), nullptr);
  EXPECT_DEATH(
      {
        dup2(2, 1);
        VelocityTracker tracker("lsq4");
      },
      "configure stragegy failed: lsq4");
}

}  // namespace
