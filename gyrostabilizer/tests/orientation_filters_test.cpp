#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "gyrostabilizer/gyro_filter_base.h"
#include "gyrostabilizer/orientation_akf.h"
#include "gyrostabilizer/orientation_akf_bullet_time.h"
#include "gyrostabilizer/orientation_ukf.h"
#include "gyrostabilizer/rotation_utils.h"

namespace {

using namespace tav::Stabilizer;
using Eigen::Matrix3d;
using Eigen::Vector3d;

GyroData Sample(const Vector3d& acc, const Vector3d& gyro, double t) {
  GyroData s;
  s.setAcc(acc);
  s.setGyro(gyro);
  s.time = t;
  return s;
}

double AngleOf(const Matrix3d& a, const Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

TEST(FilterFactoryTest, TypeAndModeTable) {
  enum Kind { None, Akf, Bullet, Simple };
  const struct {
    int type, mode;
    Kind kind;
  } rows[] = {{0, 1, None},   {5, 1, None},  {3, 1, None},   {6, 1, Akf},    {7, 1, Simple}, {8, 1, Akf},
              {100, 1, Akf},  {-1, 1, Akf},  {0, 0, Bullet}, {7, 2, Bullet}, {6, -1, Bullet}};
  for (const auto& r : rows) {
    const auto f = IGyroFilterBase::create(FILTERTYPE(r.type), VIDEOMODE(r.mode));
    Kind got = None;
    if (std::dynamic_pointer_cast<OrientationAKFBulletTime>(f))
      got = Bullet;
    else if (std::dynamic_pointer_cast<OrientationAKF>(f))
      got = Akf;
    else if (std::dynamic_pointer_cast<OrientationUKF>(f))
      got = Simple;
    EXPECT_EQ(r.kind, got) << r.type << "/" << r.mode;
  }
}

TEST(FilterBaseTest, GyroRangeAndPrediction) {
  OrientationAKF f;
  EXPECT_TRUE(f.checkGyroExceedRange({31.9, -31.9, 0}));
  EXPECT_FALSE(f.checkGyroExceedRange({32, 0, 0}));
  EXPECT_FALSE(f.checkGyroExceedRange({0, -32, 0}));
  EXPECT_FALSE(f.checkGyroExceedRange({0, 0, std::numeric_limits<double>::quiet_NaN()}));
  f.lastGyro = {0, 0, 2};
  Matrix3d out;
  EXPECT_EQ(0, f.getPredictedGLMatrix(0.25, out));
  EXPECT_TRUE(out.isApprox(tav::so3FromMu(Vector3d(0, 0, -0.5)), 1e-15));
}

TEST(OrientationAkfTest, StartsFromTheFirstAccelerometerSample) {
  OrientationAKF f;
  f.processGyro({0.3, 0.2, 0.1}, 0.5);
  EXPECT_EQ(Matrix3d::Identity(), f.rotation);
  EXPECT_FALSE(f.isReady());
  f.processAcce({5, 0, 0}, 0.0);  // time 0: initialised but not "ready"
  EXPECT_TRUE((f.rotation * f.gravityRef).isApprox(Vector3d(1, 0, 0), 1e-15));
  EXPECT_TRUE(f.initialized);
  EXPECT_FALSE(f.isReady());
  EXPECT_NEAR(1e-13, f.stepQuery(), 1e-20);
  f.processMain(Sample({5, 0, 0}, {0, 0, 0}, 0.01));
  EXPECT_TRUE(f.isReady());
}

OrientationAKF Initialised(double t) {
  OrientationAKF f;
  f.processMain(Sample({0, 0, -1}, {0, 0, 0}, t));
  return f;
}

TEST(OrientationAkfTest, GapsOfHalfASecondAreNotIntegrated) {
  const struct {
    double gap;
    bool integrates;
  } rows[] = {{0.5, false}, {0.6, false}, {0.499, true}, {0.01, true}};
  for (const auto& r : rows) {
    OrientationAKF f = Initialised(1.0);
    const Matrix3d before = f.rotation;
    f.processGyro({0, 0, 1}, 1.0 + r.gap);
    const double turned = AngleOf(before, f.rotation);
    EXPECT_NEAR(r.integrates ? r.gap : 0.0, turned, 1e-12) << r.gap;
    EXPECT_EQ(1.0 + r.gap, f.lastGyroTime);
  }
}

TEST(OrientationAkfTest, ReverseTimeUsesThePreviousRate) {
  OrientationAKF f = Initialised(1.0);
  f.processGyro({0, 0, 1}, 1.0);
  const Matrix3d before = f.rotation;
  f.processGyro({0, 0, 5}, 0.99);
  EXPECT_TRUE(f.rotation.isApprox(tav::so3FromMu(Vector3d(0, 0, 0.01)) * before, 1e-14));
}

TEST(OrientationAkfTest, StillnessFreezesGyroThenAccelerometer) {
  OrientationAKF f = Initialised(1.0);
  const double dt = 0.002;
  double t = 1.0;
  // Rates below 0.05 rad/s: the first fourteen still integrate.
  for (int i = 1; i <= 14; ++i) {
    const Matrix3d before = f.rotation;
    f.processGyro({0.04, 0, 0}, t += dt);
    EXPECT_GT(AngleOf(before, f.rotation), 1e-5) << i;
  }
  for (int i = 15; i <= 20; ++i) {
    const Matrix3d before = f.rotation;
    const Matrix3d cov = f.covariance;
    f.processGyro({0.04, 0, 0}, t += dt);
    EXPECT_EQ(before, f.rotation) << i;
    EXPECT_TRUE(f.covariance.isApprox(cov + dt * dt * f.gyroNoise, 1e-14)) << i;
  }
  // Beyond 2000 still samples the accelerometer moves only the covariance.
  while (f.stillCount <= 2000) f.processGyro({0, 0, 0}, t += dt);
  const Matrix3d before = f.rotation;
  const Matrix3d cov = f.covariance;
  f.processAcce({0.3, 0, -1}, t);
  EXPECT_EQ(before, f.rotation);
  EXPECT_NE(cov, f.covariance);
  // One moving sample re-enables both.
  f.processGyro({0.2, 0, 0}, t += dt);
  const Matrix3d moved = f.rotation;
  f.processAcce({0.3, 0, -1}, t);
  EXPECT_GT(AngleOf(moved, f.rotation), 1e-6);
}

TEST(OrientationAkfTest, AdaptiveAccelerometerNoise) {
  // Steady 1 g: the scale settles at 1.5^2.
  OrientationAKF f = Initialised(1.0);
  double t = 1.0;
  for (int i = 0; i < 300; ++i) f.processMain(Sample({0, 0, -1}, {0, 0, 0}, t += 0.002));
  EXPECT_NEAR(2.25, f.accNoise(0, 0), 1e-9);
  EXPECT_TRUE(f.accNoise.isApprox(2.25 * f.noiseUnit, 1e-9));
  // A filtered magnitude of 3 g caps the deviation term at 30.
  OrientationAKF g = Initialised(1.0);
  g.filteredGravity = {0, 0, -3};
  g.processAcce({0, 0, -3}, 1.002);
  EXPECT_NEAR(450.0, g.accNormDeviation, 1e-9);
  EXPECT_GT(g.accNoise(0, 0), 450.0 * 450.0);
}

TEST(OrientationAkfTest, FirstCorrectionFollowsTheAccelerometerFast) {
  OrientationAKF f = Initialised(1.0);
  f.processMain(Sample({0, 1, 0}, {0, 0, 0}, 1.002));
  EXPECT_EQ(1, f.timeStepCount);
  // alpha = min(weight, 1 - 1/2): an even blend of old and new.
  EXPECT_TRUE(f.measurement.isApprox(Vector3d(0, 1, -1).normalized(), 1e-14));
}

TEST(OrientationAkfTest, ResetWithSettings) {
  OrientationAKF f = Initialised(1.0);
  Matrix3d singular = Matrix3d::Zero();
  singular(0, 0) = 4;
  f.reset(singular, Matrix3d::Zero(), Vector3d(0, 0, 1), Vector3d(0, 0.5, 0));
  EXPECT_EQ(Matrix3d::Identity(), f.gyroNoise);
  EXPECT_FALSE(f.initialized);
  EXPECT_NEAR(1e-13, f.stepQuery(), 1e-20);
  const Matrix3d regular = 3 * Matrix3d::Identity();
  f.reset(regular, Matrix3d::Zero(), Vector3d(0, 0, 1), Vector3d(0, 0.5, 0));
  EXPECT_EQ(regular, f.gyroNoise);
  // Biases apply from the next sample on.
  f.processMain(Sample({0, 0.5, -1}, {0, 0, 1}, 2.0));
  EXPECT_TRUE(f.rotation.isApprox(Matrix3d::Identity(), 1e-15));
  EXPECT_EQ(Vector3d::Zero(), f.lastGyro);
}

// Not on the sample path, but usable: the first field sample only records
// its time, later ones turn the heading toward the field's horizontal part.
TEST(OrientationAkfTest, MagnetometerCorrectsHeading) {
  OrientationAKF f = Initialised(1.0);
  const Vector3d field = Eigen::AngleAxisd(0.3, Vector3d::UnitZ()) * Vector3d(0, 1, -0.8);
  f.processMag(field, 1.0);
  EXPECT_EQ(Matrix3d::Identity(), f.rotation);
  EXPECT_EQ(1.0, f.lastMagTime);
  for (int i = 1; i <= 50; ++i) f.processMag(field, 1.0 + i * 0.01);
  const Vector3d heading = f.rotation * f.magRef;
  EXPECT_NEAR(0.3, std::atan2(-heading.x(), heading.y()), 0.01);
  EXPECT_LT((f.rotation * f.gravityRef - f.gravityRef).norm(), 1e-7);  // tilt untouched
}

// Long random runs keep the estimate a proper rotation (no re-orthonormalisation).
TEST(OrientationAkfTest, StaysARotationOverLongRuns) {
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0, 1);
  OrientationAKF f;
  double t = 0;
  for (int i = 0; i < 200000; ++i) {
    t += 0.001;
    f.processMain(Sample({0.3 * n(rng), 0.3 * n(rng), -1 + 0.3 * n(rng)}, {2 * n(rng), 2 * n(rng), 2 * n(rng)}, t));
  }
  EXPECT_LT((f.rotation.transpose() * f.rotation - Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_NEAR(1.0, f.rotation.determinant(), 1e-9);
  EXPECT_TRUE(f.covariance.allFinite());
}

// ---- bullet time ----

// Swinging on a cord: strong z acceleration, fast x rotation, little
// horizontal acceleration (1.5 / 5 = 0.3 < 0.3568).
const Vector3d kSwingAcc(0, 0, 1.5);
const Vector3d kSwingRate(std::sqrt(5.0), 0, 0);

TEST(BulletTimeTest, SwitchesAfterTheSixteenthDetection) {
  OrientationAKFBulletTime f;
  double t = 1.0;
  for (int i = 1; i <= 15; ++i) f.processMain(Sample(kSwingAcc, kSwingRate, t += 0.01));
  EXPECT_EQ(15, f.bulletTimeCount);
  // Still plain: a repeated time is accepted by the plain gyro step.
  EXPECT_EQ(0, f.processGyro(kSwingRate, t));
  f.processMain(Sample(kSwingAcc, kSwingRate, t += 0.01));
  EXPECT_EQ(16, f.bulletTimeCount);
  // Bullet time: the repeated time is refused and nothing is recorded.
  EXPECT_EQ(-1, f.processGyro(kSwingRate, t));
  EXPECT_EQ(t, f.lastGyroTime);
  EXPECT_EQ(10u, f.accHistory.size());
  EXPECT_EQ(10u, f.orientationHistory.size());
  // A reset keeps the mode; one failed detection leaves it.
  f.reset();
  EXPECT_EQ(0, f.processGyro(kSwingRate, t));  // records the time, as reset cleared it
  EXPECT_EQ(-1, f.processGyro(kSwingRate, t));
  f.processMain(Sample({0, 0, 1.0}, kSwingRate, t += 0.01));
  EXPECT_EQ(0, f.bulletTimeCount);
  EXPECT_EQ(0, f.processGyro(kSwingRate, t));
}

TEST(BulletTimeTest, DetectionThresholds) {
  const struct {
    Vector3d acc;
    Vector3d rate;
    bool counts;
  } rows[] = {
      {{0, 0, 1.0}, {10, 0, 0}, false},        // |acc_z| must exceed 1
      {{0, 0, 1.01}, {0.5, 0, 0}, false},      // implied radius too large
      {{0, 0, 1.5}, {std::sqrt(5.0), 0, 0}, true},
      {{0, 0, -1.5}, {0, std::sqrt(5.0), 0}, true},
      {{0.4, 0, 1.5}, {std::sqrt(5.0), 0, 0}, false},  // horizontal part >= 0.25 |acc_z|
  };
  for (const auto& r : rows) {
    OrientationAKFBulletTime f;
    f.processMain(Sample(r.acc, r.rate, 1.0));
    f.processMain(Sample(r.acc, r.rate, 1.01));
    EXPECT_EQ(r.counts ? 2 : 0, f.bulletTimeCount) << r.acc.transpose();
  }
}

TEST(BulletTimeTest, ProcessNoiseDependsOnTheGyroRange) {
  for (double rate : {1.0, 40.0}) {
    OrientationAKFBulletTime f;
    f.lastGyroTime = 1.0;
    f.covariance.setZero();
    const double dt = 0.01;
    EXPECT_EQ(0, f.processGyroBulletTime({0, 0, rate}, 1.0 + dt));
    const double k = rate < 32 ? 50.0 : 1.0;
    EXPECT_TRUE(f.covariance.isApprox(k * dt * dt * f.gyroNoise, 1e-14)) << rate;
  }
}

// The bullet-time correction measures the axis of the circle, v x acc,
// with the accelerometer negated first (negateAcc = 1).
TEST(BulletTimeTest, MeasuresTheAxisOfTheCircleFromNegatedAcceleration) {
  OrientationAKFBulletTime f;
  f.processMain(Sample(kSwingAcc, kSwingRate, 1.0));
  f.accHistory.assign(10, Vector3d(0, 1, 0));
  f.orientationHistory.assign(10, f.rotation);
  f.bulletTimeCount = 20;
  f.lastAccTime = 1.0;
  f.filteredGravity.setZero();
  const Vector3d acc(1, 0, 0);
  f.processAcceBulletTime(-acc, 1.01);
  // With filteredGravity zero the low-pass keeps (1 - w) of the unit axis.
  const Vector3d expected = Vector3d(0, 1, 0).cross(-acc).normalized();
  const double w = 1 - 0.01 / (f.accTimeConstant + 0.01);
  EXPECT_TRUE(f.filteredGravity.isApprox((1 - w) * expected, 1e-12)) << f.filteredGravity.transpose();
  EXPECT_EQ(-1, f.processAcceBulletTime(-acc, 1.01));
}

// ---- simple filter ----

TEST(SimpleFilterTest, InterfaceBasics) {
  OrientationUKF f;
  EXPECT_FALSE(f.isReady());
  EXPECT_EQ(0.001, f.stepQuery());
  f.processGyro({1, 2, 3}, 4.0);
  EXPECT_EQ(4.0, f.lastTime);
  EXPECT_FALSE(f.isReady());
  f.processMag({1, 0, 0}, 5.0);
  EXPECT_TRUE(f.magInitialized);
  EXPECT_EQ(4.0, f.lastTime);
  f.processAcce({0, 0, -1}, 6.0);
  EXPECT_TRUE(f.isReady());
  EXPECT_TRUE(f.rotation.isApprox(Matrix3d::Identity(), 1e-15));
  OrientationUKF g;
  g.processAcce({0, 0, 1}, 0.0);
  EXPECT_TRUE((g.rotation * Vector3d(0, 0, 1)).isApprox(g.gravityRef, 1e-12));
  EXPECT_NEAR(M_PI, Eigen::AngleAxisd(g.rotation).angle(), 1e-12);
  g.reset(Matrix3d::Identity(), Matrix3d::Identity(), Vector3d::Zero(), Vector3d::Zero());
  EXPECT_FALSE(g.isReady());
}

// The gyro-propagated gravity must turn the way a world-fixed vector turns in
// a rotating sensor frame (against the body rate, as in the Kalman filters);
// turned the other way it would trail the true direction by many degrees.
TEST(SimpleFilterTest, PropagatedGravityFollowsTheRotation) {
  OrientationUKF f;
  const double rate = 1.0, dt = 0.002;
  double worst = 0;
  for (int i = 0; i <= 1500; ++i) {
    const double t = i * dt;
    const Vector3d g = Eigen::AngleAxisd(-rate * t, Vector3d::UnitX()) * Vector3d(0, 0, -1);
    f.processMain(Sample(g, {rate, 0, 0}, t));
    if (i > 0) worst = std::max(worst, std::acos(std::min(1.0, f.filteredGravity.normalized().dot(g))));
    // The attitude maps the measured gravity onto the world's.
    if (i == 1500) {
      EXPECT_LT((f.rotation * g - f.gravityRef).norm(), 1e-3);
    }
  }
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
