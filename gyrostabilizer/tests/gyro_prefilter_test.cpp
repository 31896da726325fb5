#include "gyrostabilizer/gyro_prefilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "test_util.h"
#include "testsupport/gyro_motion.h"

namespace {

using tav::Stabilizer::GyroData;

constexpr double kPi = 3.14159265358979323846;

TEST(FirCoefsTest, ReferenceCoefficientsAndSmallSizes) {
  std::vector<double> c;
  tav::createFIRCoefs(c, 20.0, 300.0, 13);
  const double expected[13] = {0,           0.003320301, 0.019584250, 0.053611568, 0.100669459,
                               0.146990817, 0.175823606, 0.175823606, 0.146990817, 0.100669459,
                               0.053611568, 0.019584250, 0.003320301};
  ASSERT_EQ(13u, c.size());
  for (int i = 0; i < 13; ++i) EXPECT_NEAR(expected[i], c[i], 5e-10) << i;
  EXPECT_NEAR(1.0, std::accumulate(c.begin(), c.end(), 0.0), 1e-15);

  // Four taps: the centre i = 2 takes w[2] * wc / pi.
  tav::createFIRCoefs(c, 20.0, 300.0, 4);
  const double wc = 2 * kPi * 20 / 300;
  const double raw[4] = {0, 0.5 * std::sin(-wc) / (-kPi), 1.0 * wc / kPi, 0.5 * std::sin(wc) / kPi};
  const double sum = raw[0] + raw[1] + raw[2] + raw[3];
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(raw[i] / sum, c[i], 1e-15) << i;

  tav::createFIRCoefs(c, 20.0, 300.0, 0);
  EXPECT_TRUE(c.empty());
}

TEST(GyroFilterFirTest, SettlesOnAConstantSampleIncludingTime) {
  tav::GyroFilterFIR fir;
  const std::vector<double>& c = fir.coefficients();
  GyroData s;
  s.setAcc({0.1, -0.2, -0.98});
  s.setGyro({0.3, 0.4, -0.5});
  s.aux0 = 1;
  s.time = 12.5;
  double tail = 0;
  for (int call = 1; call <= 20; ++call) {
    const GyroData out = fir.filter(s);
    // A window of n samples uses the last n coefficients.
    tail = call <= 13 ? tail + c[13 - call] : 1.0;
    EXPECT_NEAR(s.time * tail, out.time, 1e-12) << call;
    EXPECT_NEAR(s.az * tail, out.az, 1e-12) << call;
    EXPECT_NEAR(s.gx * tail, out.gx, 1e-12) << call;
    EXPECT_NEAR(s.aux0 * tail, out.aux0, 1e-12) << call;
  }
}

std::vector<GyroData> RandomSamples(int n, unsigned seed, double rate = 2.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<GyroData> out(n);
  double t = 0;
  for (GyroData& s : out) {
    s.setAcc({u(rng), u(rng), u(rng) - 1});
    s.setGyro({rate * u(rng), rate * u(rng), rate * u(rng)});
    s.time = t;
    t += 0.002 + 0.001 * (u(rng) + 1);  // uneven intervals
  }
  return out;
}

TEST(AccelFilterTest, EdgesPlainMeanAndBadIndex) {
  auto samples = RandomSamples(9, 1);
  Eigen::Vector3d out;
  ASSERT_TRUE(tav::accelFilter(samples, out, 225, 0));
  EXPECT_EQ(samples[0].acc(), out);
  ASSERT_TRUE(tav::accelFilter(samples, out, 225, 8));
  EXPECT_EQ(samples[8].acc(), out);
  const Eigen::Vector3d sentinel(9, 9, 9);
  out = sentinel;
  EXPECT_FALSE(tav::accelFilter(samples, out, 225, 9));
  EXPECT_FALSE(tav::accelFilter(samples, out, 225, -1));
  EXPECT_EQ(sentinel, out);
  // Without rotation the average is the plain centred mean (f = min(2, 3, 5)).
  for (auto& s : samples) s.setGyro(Eigen::Vector3d::Zero());
  ASSERT_TRUE(tav::accelFilter(samples, out, 2, 3));
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (int i = 1; i <= 5; ++i) mean += samples[i].acc();
  EXPECT_TRUE(out.isApprox(mean / 5, 1e-15));
}

// A camera spinning at a constant rate sees world-fixed gravity turn in its
// own frame; the compensated average recovers the centre's own reading,
// where a plain mean would be pulled off by the rotation.
TEST(AccelFilterTest, CompensatesTheRotationBetweenSamples) {
  zelvo::test::GyroMotionParams p;
  p.sampleRate = 500;
  p.duration = 3;
  p.accNoise = 0;
  p.gyroNoise = 0;
  p.pitchAmplitude = 0;
  p.rollAmplitude = 0;
  p.yawRate = 0;
  const zelvo::test::GyroMotion level(p);
  auto samples = gyrotest::ToGyroData(level);
  // Roll at a steady 1 rad/s: gravity (0, 0, -1) turns about x.
  for (GyroData& s : samples) {
    s.setGyro({1, 0, 0});
    s.setAcc(Eigen::AngleAxisd(-s.time, Eigen::Vector3d::UnitX()) * Eigen::Vector3d(0, 0, -1));
  }
  Eigen::Vector3d out;
  ASSERT_TRUE(tav::accelFilter(samples, out, 225, 700));
  EXPECT_LT((out - samples[700].acc()).norm(), 1e-12);
  Eigen::Vector3d plain = Eigen::Vector3d::Zero();
  for (int i = 700 - 225; i <= 700 + 225; ++i) plain += samples[i].acc();
  EXPECT_GT((plain / 451 - samples[700].acc()).norm(), 0.01);
}

// filterGyroData computes all the windowed averages at once; it must equal
// accelFilter at every index, narrowing windows at both ends included.
TEST(FilterGyroDataTest, MatchesAccelFilterAtEveryIndex) {
  for (int halfWidth : {1, 5, 225}) {
    const auto input = RandomSamples(700, 7);
    auto filtered = input;
    tav::filterGyroData(filtered, halfWidth);
    for (int i = 0; i < 700; ++i) {
      Eigen::Vector3d expected;
      ASSERT_TRUE(tav::accelFilter(input, expected, halfWidth, i));
      ASSERT_LT((filtered[i].acc() - expected).norm(), 1e-12) << halfWidth << " " << i;
      ASSERT_EQ(input[i].gyro(), filtered[i].gyro());
      ASSERT_EQ(input[i].time, filtered[i].time);
    }
  }
  // Three samples: the middle one gets the compensated mean of all three.
  const auto three = RandomSamples(3, 9);
  auto filtered = three;
  tav::filterGyroData(filtered, 225);
  Eigen::Vector3d mid;
  tav::accelFilter(three, mid, 1, 1);
  EXPECT_EQ(three[0].acc(), filtered[0].acc());
  EXPECT_EQ(three[2].acc(), filtered[2].acc());
  EXPECT_LT((mid - filtered[1].acc()).norm(), 1e-15);
}

TEST(FilterAccelerateTest, WindowAverageAroundTheCentre) {
  const auto samples = RandomSamples(7, 11);
  std::deque<GyroData> window;
  tav::QuaternionDeque rotations;
  Eigen::Vector3d out;
  EXPECT_FALSE(tav::filterAccelerate(window, rotations, out));
  window.push_back(samples[0]);
  ASSERT_TRUE(tav::filterAccelerate(window, rotations, out));
  EXPECT_EQ(samples[0].acc(), out);
  // Rotations built like accelFilter's (earlier sample's rate) give its result.
  for (int i = 1; i < 7; ++i) {
    rotations.push_back(
        tav::quatFromRotationVector(-samples[i - 1].gyro() * (samples[i].time - samples[i - 1].time)));
    window.push_back(samples[i]);
  }
  ASSERT_TRUE(tav::filterAccelerate(window, rotations, out));  // seven: centre 3
  Eigen::Vector3d expected;
  tav::accelFilter(samples, expected, 3, 3);
  EXPECT_LT((out - expected).norm(), 1e-14);
  // Four samples: the first three around the second; the newest is left out.
  std::deque<GyroData> four(window.begin(), window.begin() + 4);
  tav::QuaternionDeque rot3(rotations.begin(), rotations.begin() + 3);
  ASSERT_TRUE(tav::filterAccelerate(four, rot3, out));
  std::vector<GyroData> firstThree(samples.begin(), samples.begin() + 3);
  tav::accelFilter(firstThree, expected, 1, 1);
  EXPECT_LT((out - expected).norm(), 1e-14);
}

}  // namespace
