/*
 * Checks the two footage filters and the direction smoothing through their public calls. A typical
 * test sets the interval and footage type, feeds orientations with rising times, calls commit()
 * and then asks for the smoothed orientation at chosen times. Expected values come from the fed
 * quaternions, from lookAtCentrVec or from fixed reference numbers. The orientation filter is
 * compared with the conjugate of what was fed, so its output runs in the inverse direction to its
 * input.
 */
#include "gyrostabilizer/footage_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "gyrostabilizer/rotation_utils.h"
#include "testsupport/gyro_motion.h"

namespace {

using tav::FootageFilterBase_FIR;
using tav::FootageMotionFilter_FIR;
using tav::FootageMotionOrientFilter_FIR;
using tav::Stabilizer::FootageFilterType;
using tav::Stabilizer::STABTYPE;
using zelvo::test::AngleBetween;

constexpr double kPi = 3.141592653589793;

// Using both sine and cosine keeps small angles accurate, where acos of the dot product would lose
// digits. The lengths cancel, so the inputs need not be unit vectors.
double Angle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

TEST(FootageFilterTest, FactoryAndDefaults) {
  EXPECT_EQ(nullptr, FootageFilterBase_FIR::create(FootageFilterType(2)));
  EXPECT_EQ(nullptr, FootageFilterBase_FIR::create(FootageFilterType(-1)));
  auto motion = std::dynamic_pointer_cast<FootageMotionFilter_FIR>(FootageFilterBase_FIR::create(FootageFilterType(0)));
  auto orient =
      std::dynamic_pointer_cast<FootageMotionOrientFilter_FIR>(FootageFilterBase_FIR::create(FootageFilterType(1)));
  ASSERT_TRUE(motion && orient);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is in the list because a check for values <= 0 alone would let it through. Each rejected
  // value must leave the default rate, about 1 / 0.033, untouched.
  for (double bad : {0.0, -1.0, nan}) {
    motion->setSampleInterval(bad);
    orient->setSampleInterval(bad);
  }
  EXPECT_EQ(30.3030303030303, motion->rate());
  EXPECT_EQ(30.3030303030303, orient->rate());
  motion->feed(Eigen::Quaterniond::Identity(), 0);
  // A sample has been fed but commit() has not run, so no smoothed directions may show up. The
  // centre has to follow each change of type.
  motion->setFootageType(STABTYPE(5));
  EXPECT_EQ(Eigen::Vector3d(0, 0, 1), motion->centre());
  EXPECT_TRUE(motion->smoothedDirections().empty());
  motion->setFootageType(STABTYPE(2));
  EXPECT_EQ(Eigen::Vector3d(1, 0, 0), motion->centre());
}

// A camera file with fewer than two gyro samples feeds nothing: the lookup
// must give the identity instead of reading empty storage.
TEST(FootageFilterTest, LookupWithNothingFedIsIdentity) {
  for (int type : {0, 1}) {
    for (int stab : {1, 2, 4, 5}) {
      auto f = FootageFilterBase_FIR::create(FootageFilterType(type));
      f->setFootageType(STABTYPE(stab));
      f->commit();
      // Starts as a half turn about x, so a lookup that returns without writing q fails the check.
      // The matrix of twos below serves the same purpose.
      Eigen::Quaterniond q(0, 1, 0, 0);
      f->getSmoothedFootageOrient(q, 1.5);
      EXPECT_TRUE(q.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs())) << type << "/" << stab;
      Eigen::Matrix3d m = 2 * Eigen::Matrix3d::Ones();
      f->getSmoothedFootageOrient(m, 1.5);
      EXPECT_EQ(Eigen::Matrix3d::Identity(), m) << type << "/" << stab;
    }
  }
}

TEST(FootageFilterTest, MotionFilterFedIdentityLooksAlongTheCentre) {
  // With the centre on x, lookAtCentrVec yields a yaw of 0 - pi and no pitch. Turns by -pi and pi
  // agree only up to rounding, hence the tolerance.
  const Eigen::Matrix3d halfTurn = Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (int stab : {1, 2}) {
    FootageMotionFilter_FIR f;
    f.setSampleInterval(0.05);
    f.setFootageType(STABTYPE(stab));
    for (int i = 0; i < 40; ++i) f.feed(Eigen::Quaterniond::Identity(), i * 0.05);
    f.commit();
    // The samples span 0 to 1.95 s, so this covers times before the start, on the first sample,
    // between two samples, on the last one and past the end.
    for (double t : {-1.0, 0.0, 0.73, 1.95, 5.0}) {
      Eigen::Matrix3d m;
      f.getSmoothedFootageOrient(m, t);
      EXPECT_TRUE(m.isApprox(halfTurn, 1e-12)) << stab << " " << t;
    }
  }
}

TEST(FootageFilterTest, TwoSamplesStayAndEndsClamp) {
  // With only two samples both are end points, and smoothing must leave them where they were fed.
  // Times outside 1.0 to 1.05 return the nearer end, and 1.025 lies halfway, hence the slerp at
  // 0.5.
  FootageMotionOrientFilter_FIR f;
  f.setFootageType(STABTYPE(4));
  f.setSampleInterval(0.05);
  const Eigen::Quaterniond a(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond b(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitY()));
  f.feed(a, 1.0);
  f.feed(b, 1.05);
  f.commit();
  Eigen::Quaterniond q;
  f.getSmoothedFootageOrient(q, 0.5);
  EXPECT_LT(AngleBetween(q, a.conjugate()), 1e-12);
  f.getSmoothedFootageOrient(q, 9.0);
  EXPECT_LT(AngleBetween(q, b.conjugate()), 1e-12);
  f.getSmoothedFootageOrient(q, 1.025);
  EXPECT_LT(AngleBetween(q, a.conjugate().slerp(0.5, b.conjugate())), 1e-9);
}

TEST(FootageFilterTest, ViewPortSmoothingReferenceExample) {
  // The result must be the same after 1, 2 or 300 passes, so extra passes may not drift. The
  // directions are rebuilt each time because the filter works in place.
  for (int passes : {1, 2, 300}) {
    tav::DirectionVector dirs = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    tav::dynamicFilterViewPort(dirs, 20, passes);
    EXPECT_NEAR(0.7398, dirs[1].x(), 5e-5) << passes;
    EXPECT_NEAR(0.6728, dirs[1].y(), 5e-5) << passes;
    EXPECT_EQ(0, dirs[1].z());
    // The middle direction starts at 90 degrees and is pulled to 42.3 by its neighbours at 0,
    // while both ends stay exactly fixed.
    EXPECT_NEAR(42.3, std::atan2(dirs[1].y(), dirs[1].x()) * 180 / kPi, 0.05);
    EXPECT_EQ(Eigen::Vector3d(1, 0, 0), dirs[0]);
    EXPECT_EQ(Eigen::Vector3d(1, 0, 0), dirs[2]);
  }
}

// After smoothing, the orientation path never leaves a 10 degree cone around
// the recorded one, and sits exactly on it where the neighbours pull further.
TEST(FootageFilterTest, OrientationSmoothingStaysWithinTenDegrees) {
  // A fixed seed repeats the same run, but normal_distribution may differ between standard
  // libraries, so the checks below are bounds and not exact values. The spread of 0.15 rad is
  // about 8.6 degrees per axis.
  std::mt19937 rng(2);
  std::normal_distribution<double> n(0, 0.15);
  FootageMotionOrientFilter_FIR f;
  f.setSampleInterval(0.05);
  f.setFootageType(STABTYPE(4));
  std::vector<Eigen::Quaterniond> fed;
  for (int i = 0; i < 200; ++i) {
    // Slow turn plus heavy shake.
    const Eigen::Quaterniond q = Eigen::AngleAxisd(0.02 * i, Eigen::Vector3d::UnitZ()) *
                                 Eigen::AngleAxisd(n(rng), Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(n(rng), Eigen::Vector3d::UnitY());
    fed.push_back(q);
    f.feed(q, i * 0.05);
  }
  f.commit();
  double worst = 0;
  int onCone = 0;
  for (int i = 0; i < 200; ++i) {
    Eigen::Quaterniond q;
    f.getSmoothedFootageOrient(q, i * 0.05);
    const double deg = AngleBetween(q, fed[i].conjugate()) * 180 / kPi;
    worst = std::max(worst, deg);
    // Counts the samples held right at the limit. At least one is required, otherwise the bound on
    // worst could pass without the limit ever taking effect.
    onCone += std::abs(deg - 10) < 1e-6;
  }
  EXPECT_LT(worst, 10 + 1e-6);
  EXPECT_GT(onCone, 0);
  // Smoother than the input: successive steps shrink.
  double stepIn = 0, stepOut = 0;
  for (int i = 1; i < 200; ++i) {
    Eigen::Quaterniond a, b;
    f.getSmoothedFootageOrient(a, (i - 1) * 0.05);
    f.getSmoothedFootageOrient(b, i * 0.05);
    stepOut += AngleBetween(a, b);
    // Conjugating both orientations does not change the angle between them, so the fed path can be
    // measured without conjugates.
    stepIn += AngleBetween(fed[i - 1], fed[i]);
  }
  EXPECT_LT(stepOut, 0.5 * stepIn);
}

// Fed at a spacing other than the configured interval, the rate bracket is
// wrong; the lookup must still interpolate within the interval holding t.
TEST(FootageFilterTest, LookupStaysInsideItsIntervalWhenTheSpacingDiffers) {
  FootageMotionFilter_FIR f;
  f.setFootageType(STABTYPE(2));  // interval left at 0.033
  std::vector<double> times;
  for (int i = 0; i < 100; ++i) {
    const double t = i * 0.01;
    f.feed(Eigen::Quaterniond(Eigen::AngleAxisd(0.05 * i, Eigen::Vector3d::UnitZ())), t);
    times.push_back(t);
  }
  for (double t : {0.005, 0.1234, 0.496, 0.981}) {
    Eigen::Vector3d v;
    f.getViewPort(v, t);
    // For t = 0.496 this gives 49, whereas t times the configured rate would point at sample 15.
    // The chosen times avoid sample instants, so rounding cannot shift the index.
    const int i = static_cast<int>(t / 0.01);
    const auto& d = f.smoothedDirections();
    // The two partial angles add up to the whole one only if v lies on the arc between the
    // neighbouring directions.
    EXPECT_NEAR(Angle(d[i], d[i + 1]), Angle(v, d[i]) + Angle(v, d[i + 1]), 1e-6) << t;
    // The angle must grow in proportion to time: t = 0.1234 lies in interval 12 with w = 0.34, so
    // v sits 34 percent of the way along.
    const double w = (t - times[i]) / (times[i + 1] - times[i]);
    EXPECT_NEAR(w * Angle(d[i], d[i + 1]), Angle(v, d[i]), 1e-6) << t;
  }
}

TEST(FootageFilterTest, OrientationFilterLooksAlongTheTypeCentre) {
  // Camera turned 90 degrees about z: its x axis points along world y.
  const Eigen::Quaterniond turned(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()));
  const struct {
    int stab;
    Eigen::Vector3d centre;
    int withPitch;
  } rows[] = {{1, {1, 0, 0}, 0}, {2, {1, 0, 0}, 1}, {5, {0, 0, 1}, 1}, {3, {0, 1, 0}, 1}};
  for (const auto& r : rows) {
    FootageMotionOrientFilter_FIR f;
    f.setFootageType(STABTYPE(r.stab));
    // Called for every row, but only type 3 takes the custom centre; the others must keep their
    // own.
    f.setCenterViewPort({0, 1, 0});
    // The input is constant, so smoothing has nothing to change and the result depends on the
    // centre alone. The conjugate is fed because the filter inverts its input.
    for (int i = 0; i < 5; ++i) f.feed(turned.conjugate(), i * 0.033);
    f.commit();
    Eigen::Quaterniond q;
    f.getSmoothedFootageOrient(q, 0.05);
    // For type 1 the centre x turns onto world y, giving a yaw of -pi/2. For type 5 the centre z
    // stays on the turning axis, so pitch alone aims at it.
    const Eigen::Matrix3d expected = tav::lookAtCentrVec(turned * r.centre, r.withPitch);
    EXPECT_TRUE(q.toRotationMatrix().isApprox(expected, 1e-9)) << r.stab;
  }
}

}  // namespace
