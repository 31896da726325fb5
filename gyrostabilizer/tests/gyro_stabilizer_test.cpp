#include "gyrostabilizer/gyro_stabilizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "gyrostabilizer/orientation_akf.h"
#include "gyrostabilizer/rotation_utils.h"
#include "test_util.h"
#include "testsupport/gyro_motion.h"

namespace {

using namespace tav::Stabilizer;
using gyrotest::Deg;
using gyrotest::ToGyroData;
using zelvo::test::AngleBetween;
using zelvo::test::GyroMotion;
using zelvo::test::GyroMotionParams;

// Exposes the caches for checks against a brute-force search.
class Probe : public GyroStabilizerImpl {
 public:
  using GyroStabilizerImpl::GyroStabilizerImpl;
  const tav::QuaternionDeque& orientations() const { return orientationCache; }
  const std::deque<double>& times() const { return timeCache; }
  int cursorIndex() const { return cursor; }
};

class PlusProbe : public GyroStabilizerPlusImpl {
 public:
  using GyroStabilizerPlusImpl::GyroStabilizerPlusImpl;
  const tav::QuaternionDeque& orientations() const { return orientationCache; }
  const std::deque<double>& times() const { return timeCache; }
};

// Hand-held style recording: turning, pitching, two still periods, one of
// them with a 0.6 s hole in the samples.
GyroMotionParams HandHeld(double rate = 500, int mounting = -1) {
  GyroMotionParams p;
  p.sampleRate = rate;
  p.duration = 20;
  p.mountingCode = mounting;
  p.shakeAmplitude = 0.03;
  p.stillPeriods = {{6.0, 7.5}, {13.0, 14.5}};
  p.gaps = {{13.5, 14.1}};
  return p;
}

struct ErrorStats {
  double mean = 0;
  double max = 0;
};

// Angular error of the cached estimate at every sample time within [from, to].
template <typename Lookup>
ErrorStats ErrorAtSamples(const GyroMotion& motion, Lookup lookup, double from, double to) {
  ErrorStats e;
  int n = 0;
  for (const auto& s : motion.samples()) {
    if (s.time < from || s.time > to) continue;
    const double err = AngleBetween(lookup(s.time), motion.TruthAt(s.time));
    e.mean += err;
    e.max = std::max(e.max, err);
    ++n;
  }
  e.mean /= std::max(n, 1);
  return e;
}

Eigen::Quaterniond Lookup(GyroStabilizer& st, double t) {
  Eigen::Quaterniond q;
  EXPECT_EQ(0, st.getSmoothedQuatinion(q, t));
  return q;
}

// The fixture's truth comes from integrating the body rate it reports; it
// must agree with the closed-form attitude, still periods and ramps included.
TEST(GyroMotionFixtureTest, IntegratedTruthMatchesTheClosedForm) {
  GyroMotionParams p = HandHeld(1000);
  p.startTime = 1234.5;
  const GyroMotion motion(p);
  double worst = 0;
  for (double t = p.startTime; t <= motion.endTime(); t += 0.0137)
    worst = std::max(worst, AngleBetween(motion.TruthAt(t), motion.AnalyticTruthAt(t)));
  EXPECT_LT(worst, 1e-5);  // RK4 error sits at the kinks of the stillness ramps
  // Level and heading zero at the start; still periods hold the attitude;
  // the gap has no samples.
  EXPECT_LT(AngleBetween(motion.TruthAt(p.startTime), Eigen::Quaterniond::Identity()), 1e-12);
  EXPECT_LT(AngleBetween(motion.TruthAt(p.startTime + 6.1), motion.TruthAt(p.startTime + 7.4)), 1e-9);
  EXPECT_EQ(0.0, motion.BodyRateAt(p.startTime + 6.5).norm());
  for (const auto& s : motion.samples()) ASSERT_FALSE(s.time >= p.startTime + 13.5 && s.time < p.startTime + 14.1 - 1e-9);
  EXPECT_NEAR(20 * 1000 + 1 - 600, static_cast<double>(motion.samples().size()), 1);
}

TEST(GyroStabilizerTest, EmptyAndFilterlessStabilizersAnswerIdentityAndMinusOne) {
  GyroStabilizer empty(GYROTYPE(9), FILTERTYPE(8), VIDEOMODE(1));
  for (double t : {0.0, -5.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
    Eigen::Quaterniond q(0.5, 0.5, 0.5, 0.5);
    EXPECT_EQ(-1, empty.getSmoothedQuatinion(q, t));
    EXPECT_TRUE(q.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
  }
  // Filter types 0 to 5 have no filter: samples are refused, batch and
  // block calls still succeed, nothing is cached.
  const GyroMotion motion(HandHeld());
  const auto samples = gyrotest::ToGyroData(motion);
  for (int type = 0; type <= 5; ++type) {
    GyroStabilizer st(GYROTYPE(9), FILTERTYPE(type), VIDEOMODE(1));
    EXPECT_EQ(-1, st.inputGyroData(samples[0]));
    EXPECT_EQ(-1, st.inputGyroDataBackward(samples[0]));
    EXPECT_EQ(0, st.inputGyroDataBatch({samples.begin(), samples.begin() + 20}, true, false));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, st.inputGyroDataBlock(samples[i], false));
    EXPECT_EQ(0, st.endGyroDataBlock());
    Eigen::Quaterniond q;
    EXPECT_EQ(-1, st.getSmoothedQuatinion(q, 0.01));
  }
}

TEST(GyroStabilizerTest, SingleSampleAndCachedTimesAndFarTimes) {
  const GyroMotion motion(HandHeld());
  const auto samples = gyrotest::ToGyroData(motion);

  Probe one(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  one.inputGyroData(samples[100], false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double t : {-1e300, 0.0, samples[100].time, 5.0, 1e300, nan}) {
    Eigen::Quaterniond q;
    EXPECT_EQ(0, one.getSmoothedQuantinion(t, q));
    EXPECT_LT(AngleBetween(q, one.orientations()[0]), 1e-12) << t;
  }

  Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  st.setCacheSize(-1);
  for (const auto& s : samples) st.inputGyroData(s, false);
  const auto& cache = st.orientations();
  // Exactly on a cached time: that orientation.
  for (size_t i : {size_t(0), size_t(1), size_t(777), cache.size() / 2, cache.size() - 2, cache.size() - 1}) {
    Eigen::Quaterniond q;
    st.getSmoothedQuantinion(st.times()[i], q);
    EXPECT_LT(AngleBetween(q, cache[i]), 1e-9) << i;
  }
  // Outside the recording, however far (time bases of different origin, NaN):
  // the end orientations, never an overflowing index or an extrapolation.
  const struct {
    double t;
    bool newest;
  } far[] = {{-1e300, false}, {-1e12, false}, {-0.5, false}, {nan, false},
             {20.0001, true}, {1e12, true},   {1e300, true}, {std::numeric_limits<double>::infinity(), true}};
  for (const auto& f : far) {
    Eigen::Quaterniond q;
    EXPECT_EQ(0, st.getSmoothedQuantinion(f.t, q));
    EXPECT_TRUE(q.coeffs().allFinite());
    EXPECT_LT(AngleBetween(q, f.newest ? cache.back() : cache.front()), 1e-9) << f.t;
  }
}

TEST(GyroStabilizerTest, CacheSizeKeepsNewestEntries) {
  const GyroMotion motion(HandHeld());
  const auto samples = gyrotest::ToGyroData(motion);
  Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  st.setCacheSize(50);
  for (int i = 0; i < 100; ++i) st.inputGyroData(samples[i], false);
  ASSERT_EQ(50u, st.times().size());
  ASSERT_EQ(50u, st.orientations().size());
  EXPECT_EQ(samples[50].time, st.times().front());
  EXPECT_EQ(samples[99].time, st.times().back());
}

TEST(GyroStabilizerTest, BatchBlendsForwardAtEndAndBackwardAtStart) {
  const GyroMotion motion(HandHeld());
  auto samples = gyrotest::ToGyroData(motion);
  samples.resize(2000);

  Probe both(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  both.inputGyroDataBatch(samples, true, false);
  ASSERT_EQ(samples.size(), both.orientations().size());

  // The same filter run by hand: forward, then backward without a reset.
  OrientationAKF akf;
  for (const auto& s : samples) akf.processMain(s);
  const Eigen::Quaterniond forwardEnd(akf.rotation);
  for (int i = static_cast<int>(samples.size()) - 2; i >= 0; --i) akf.processMain(samples[i]);
  const Eigen::Quaterniond backwardStart(akf.rotation);

  EXPECT_LT(AngleBetween(both.orientations().back(), forwardEnd), 1e-12);
  EXPECT_LT(AngleBetween(both.orientations().front(), backwardStart), 1e-12);
}

TEST(GyroStabilizerTest, BackwardPassWithoutCursorThrows) {
  const GyroMotion motion(HandHeld());
  const auto samples = gyrotest::ToGyroData(motion);
  Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  for (int i = 0; i < 10; ++i) st.inputGyroData(samples[i], false);
  const auto before = st.orientations();
  try {
    st.inputGyroDataBackWard(samples[8], false);
    FAIL() << "expected a runtime error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("access to timestamp queue is invalid, queue size if 10, visit index is -1, please check"),
              e.what());
  }
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].coeffs(), st.orientations()[i].coeffs());
  // Offered with nothing cached: refused.
  Probe fresh(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  EXPECT_EQ(-1, fresh.inputGyroDataBackWard(samples[0], false));
}

TEST(GyroStabilizerTest, PlusFilterLeavesCallerSamplesUnchanged) {
  const GyroMotion motion(HandHeld(500, 9));
  auto samples = gyrotest::ToGyroData(motion);
  samples.resize(1000);
  const auto copy = samples;
  GyroStabilizer st(GYROTYPE(9), FILTERTYPE(8), VIDEOMODE(1));
  st.inputGyroDataBatch(samples, true, false);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(copy[i].acc(), samples[i].acc());
    EXPECT_EQ(copy[i].gyro(), samples[i].gyro());
  }
}

TEST(GyroStabilizerTest, StreamedBlocksEmitEverySampleOnceInOrder) {
  const GyroMotion motion(HandHeld());
  const auto samples = gyrotest::ToGyroData(motion);
  for (int count : {11, 10}) {
    Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
    st.setCacheSize(-1);
    for (int i = 0; i < count; ++i) st.inputGyroDataBlock(samples[i], false);
    st.endGyroDataBlock();
    // Ten samples: the newest stays in the window until the next block.
    const int emitted = count == 11 ? 11 : 9;
    ASSERT_EQ(static_cast<size_t>(emitted), st.times().size()) << count;
    for (int i = 0; i < emitted; ++i) EXPECT_EQ(samples[i].time, st.times()[i]);
    if (count == 10) {
      st.inputGyroDataBlock(samples[10], false);
      ASSERT_EQ(10u, st.times().size());
      EXPECT_EQ(samples[9].time, st.times().back());
    }
  }
  // A long stream emits every sample exactly once as well.
  Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  st.setCacheSize(-1);
  for (int i = 0; i < 1500; ++i) st.inputGyroDataBlock(samples[i], false);
  st.endGyroDataBlock();
  ASSERT_EQ(1500u, st.times().size());
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(samples[i].time, st.times()[i]);
}

// The lookup must always interpolate inside the interval that holds the
// requested time. Its first guess assumes 500 samples per second; at 1 kHz
// that guess falls short and used to leave an extrapolation from a sample
// far behind (over 2 degrees on average per 30 fps frame).
TEST(GyroStabilizerTest, LookupBracketsTheRequestedTimeAt500HzAnd1kHz) {
  for (double rate : {500.0, 1000.0}) {
    GyroMotionParams p = HandHeld(rate);
    p.duration = 12;
    const GyroMotion motion(p);
    PlusProbe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
    st.inputGyroDataBatch(gyrotest::ToGyroData(motion), true, false);
    const auto& times = st.times();
    const auto& cache = st.orientations();

    double meanErr = 0;
    int frames = 0;
    auto check = [&](double t) {
      Eigen::Quaterniond q;
      ASSERT_EQ(0, st.getSmoothedQuantinion(t, q));
      const auto it = std::upper_bound(times.begin(), times.end(), t);
      ASSERT_TRUE(it != times.begin() && it != times.end());
      const size_t i = (it - times.begin()) - 1;
      const double w = (t - times[i]) / (times[i + 1] - times[i]);
      const Eigen::Quaterniond expected = cache[i].slerp(w, cache[i + 1]).normalized();
      meanErr += AngleBetween(q, motion.TruthAt(t));
      ++frames;
      EXPECT_LT(AngleBetween(q, expected), 1e-12) << "rate " << rate << " t " << t;
    };
    // Frame times as the renderer asks them: whole milliseconds at 30 fps.
    for (int f = 1; f * 1000 / 30 < 11900; ++f) check((f * 1000 / 30) / 1000.0);
    meanErr /= frames;
    std::printf("lookup at %.0f Hz: mean error %.3f deg over %d frames\n", rate, Deg(meanErr), frames);
    EXPECT_LT(Deg(meanErr), 1.0);
    // Jumping around (seeking) as well.
    for (double t : {11.3, 0.2, 7.77, 7.7701, 3.0, 11.9, 0.0005}) check(t);
  }
}

struct FeedCase {
  const char* name;
  int filterType;
  bool block;  // fed as a stream instead of a batch
};

// Synthetic motion comes back within a degree for every mounting code: the
// samples are written in each code's raw axes and aligned back by the stabiliser.
TEST(GyroStabilizerAccuracyTest, EveryMountingCodeTracksTheTruth) {
  std::vector<int> codes = GyroMotion::MountingCodes();
  codes.push_back(5);  // no mapping: common axes
  codes.push_back(-1);
  for (int code : codes) {
    const GyroMotion motion(HandHeld(500, code));
    GyroStabilizer st(GYROTYPE(code), FILTERTYPE(8), VIDEOMODE(1));
    st.setCacheSize(static_cast<int>(motion.samples().size()));
    st.inputGyroDataBatch(gyrotest::ToGyroData(motion), true, false);
    const ErrorStats e = ErrorAtSamples(motion, [&](double t) { return Lookup(st, t); }, 0, 20);
    std::printf("mounting %4d: mean %.3f deg, max %.3f deg\n", code, Deg(e.mean), Deg(e.max));
    EXPECT_LT(Deg(e.mean), 0.5) << code;
    EXPECT_LT(Deg(e.max), 1.0) << code;
  }
}

TEST(GyroStabilizerAccuracyTest, FilterChoicesAndFeedingFormsTrackTheTruth) {
  const GyroMotion motion(HandHeld(500, 4));
  const auto samples = gyrotest::ToGyroData(motion);
  const FeedCase setups[] = {
      {"Kalman forward+backward", 6, false},
      {"Kalman, smoothed batch", 8, false},
      {"Kalman, streamed", 6, true},
      {"simple (complementary)", 7, false},
  };
  for (const FeedCase& s : setups) {
    GyroStabilizer st(GYROTYPE(4), FILTERTYPE(s.filterType), VIDEOMODE(1));
    st.setCacheSize(-1);
    if (s.block) {
      for (const auto& d : samples) st.inputGyroDataBlock(d, false);
      st.endGyroDataBlock();
    } else if (s.filterType == 8) {
      st.inputGyroDataBatch(samples, true, false);
    } else {
      for (const auto& d : samples) st.inputGyroData(d);
      for (auto it = samples.rbegin(); it != samples.rend(); ++it) st.inputGyroDataBackward(*it);
    }
    // The simple filter keeps the sensor-to-world convention: compare its inverse.
    auto lookup = [&](double t) {
      const Eigen::Quaterniond q = Lookup(st, t);
      return s.filterType == 7 ? q.conjugate() : q;
    };
    const ErrorStats e = ErrorAtSamples(motion, lookup, 1.0, 20);
    std::printf("%-26s mean %.3f deg, max %.3f deg (after 1 s)\n", s.name, Deg(e.mean), Deg(e.max));
    EXPECT_LT(Deg(e.mean), 1.0) << s.name;
    EXPECT_LT(Deg(e.max), 2.5) << s.name;
  }
}

TEST(GyroStabilizerAccuracyTest, BackwardBlendLowersTheErrorAtTheClipStart) {
  GyroMotionParams p = HandHeld(500, 9);
  p.accNoise = 0.03;
  const GyroMotion motion(p);
  const auto samples = gyrotest::ToGyroData(motion);
  GyroStabilizer forward(GYROTYPE(9), FILTERTYPE(6), VIDEOMODE(1));
  GyroStabilizer both(GYROTYPE(9), FILTERTYPE(6), VIDEOMODE(1));
  forward.inputGyroDataBatch(samples, false, false);
  both.inputGyroDataBatch(samples, true, false);
  const ErrorStats f = ErrorAtSamples(motion, [&](double t) { return Lookup(forward, t); }, 0, 1.0);
  const ErrorStats b = ErrorAtSamples(motion, [&](double t) { return Lookup(both, t); }, 0, 1.0);
  std::printf("first second: forward only mean %.3f deg (max %.3f), blended mean %.3f deg (max %.3f)\n",
              Deg(f.mean), Deg(f.max), Deg(b.mean), Deg(b.max));
  EXPECT_LT(b.mean, 0.5 * f.mean);
  EXPECT_LT(b.max, f.max);
}

TEST(GyroStabilizerAccuracyTest, CachedOrientationsStayRotationsOverLongRuns) {
  GyroMotionParams p = HandHeld(1000);
  p.duration = 120;
  p.stillPeriods.clear();
  p.gaps.clear();
  p.pitchAmplitude = 1.2;  // steep, fast motion
  p.yawRate = 3.0;
  const GyroMotion motion(p);
  Probe st(GYROTYPE(-1), FILTERTYPE(6), VIDEOMODE(1));
  st.inputGyroDataBatch(gyrotest::ToGyroData(motion), true, false);
  double worstOrtho = 0, worstDet = 0;
  for (const auto& q : st.orientations()) {
    const Eigen::Matrix3d r = q.toRotationMatrix();
    worstOrtho = std::max(worstOrtho, (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff());
    worstDet = std::max(worstDet, std::abs(r.determinant() - 1));
  }
  EXPECT_LT(worstOrtho, 1e-9);
  EXPECT_LT(worstDet, 1e-9);
}

}  // namespace
