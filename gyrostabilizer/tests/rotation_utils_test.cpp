/*
 * Checks the rotation and axis helpers against hand-computed or independently built results. Axis
 * alignment is tested twice, first with literal rows and then as a round trip through the motion
 * fixture's own raw-axis mapping, so an error would have to occur in both to go unnoticed. The
 * mounting tables are pinned by size, sample entries and unit length. The remaining cases cover
 * rotation vectors, vector-to-vector rotations, direction blending and look-at matrices, including
 * zero, NaN, opposite and nearly parallel input. Each test builds its own data, so order does not
 * matter.
 */
#include "gyrostabilizer/rotation_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testsupport/gyro_motion.h"

namespace {

using tav::Stabilizer::GyroData;
using tav::Stabilizer::GYROTYPE;

constexpr double kPi = 3.141592653589793;

// Three different magnitudes per sensor make each output component show which input axis it came
// from and with which sign. The aux values and time differ too, so a stray write to them is
// noticed.
GyroData Sample123() {
  GyroData s;
  s.setAcc({1, 2, 3});
  s.setGyro({1, 2, 3});
  s.aux0 = 7;
  s.aux1 = 8;
  s.aux2 = 9;
  s.time = 10;
  return s;
}

TEST(AlignAxesTest, TableRowsAndUnlistedCodes) {
  const struct {
    int code;
    Eigen::Vector3d acc, gyro;
  } rows[] = {
      {4, {3, -1, 2}, {-3, 1, -2}},    {119, {3, -1, 2}, {-3, 1, -2}}, {0, {-2, -3, -1}, {2, 3, 1}},
      {117, {3, 1, 2}, {3, 2, 1}},     {128, {-3, 1, -2}, {-3, 2, -1}}, {131, {-3, 2, -1}, {3, -2, 1}},
      {130, {-3, 2, 1}, {-3, 2, 1}},   {9, {3, 1, -2}, {-3, -1, 2}},   {5, {1, 2, 3}, {1, 2, 3}},
      {-1, {1, 2, 3}, {1, 2, 3}},      {132, {1, 2, 3}, {1, 2, 3}},    {26, {1, 2, 3}, {1, 2, 3}},
  };
  for (const auto& r : rows) {
    // AlignAxes rewrites the sample in place, so every row needs a fresh one. For code 117, acc
    // becomes (3, 1, 2) but gyro (3, 2, 1): the two sensors can have different mappings.
    GyroData s = Sample123();
    tav::AlignAxes(s, GYROTYPE(r.code));
    EXPECT_EQ(r.acc, s.acc()) << r.code;
    EXPECT_EQ(r.gyro, s.gyro()) << r.code;
    EXPECT_EQ(7, s.aux0);
    EXPECT_EQ(8, s.aux1);
    EXPECT_EQ(9, s.aux2);
    EXPECT_EQ(10, s.time);
  }
}

// The motion fixture keeps its own copy of every camera's axis convention;
// aligning its raw axes must give back the common axes exactly, code by code.
TEST(AlignAxesTest, UndoesEveryMountingOfTheFixture) {
  const Eigen::Vector3d acc(0.1, -0.7, 0.3), gyro(-1.5, 0.25, 2.0);
  for (int code : zelvo::test::GyroMotion::MountingCodes()) {
    Eigen::Vector3d rawAcc, rawGyro;
    zelvo::test::GyroMotion::ToRawAxes(code, acc, gyro, rawAcc, rawGyro);
    // Guards against a vacuous round trip: at least one sensor must really be changed by the raw
    // mapping.
    EXPECT_FALSE(rawAcc == acc && rawGyro == gyro) << code;
    GyroData s;
    s.setAcc(rawAcc);
    s.setGyro(rawGyro);
    tav::AlignAxes(s, GYROTYPE(code));
    EXPECT_EQ(acc, s.acc()) << code;
    EXPECT_EQ(gyro, s.gyro()) << code;
  }
}

TEST(MountingTablesTest, HoldTheListedUnitQuaternions) {
  using tav::Stabilizer::g_defaultOrientImuFromCamera;
  using tav::Stabilizer::g_defaultOrientOfCamera;
  EXPECT_EQ(12u, g_defaultOrientImuFromCamera.size());
  EXPECT_EQ(12u, g_defaultOrientOfCamera.size());
  const Eigen::Quaterniond q9 = g_defaultOrientImuFromCamera.at(GYROTYPE(9));
  EXPECT_EQ(Eigen::Vector4d(0.5, 0.5, 0.5, 0.5), q9.coeffs());  // x, y, z, w
  EXPECT_EQ(Eigen::Vector4d(0, -0.707106781186548, 0, 0.707106781186548),
            g_defaultOrientImuFromCamera.at(GYROTYPE(-1)).coeffs());
  // w = 0.5 means a turn of 2 * acos(0.5) = 120 degrees, here about x.
  EXPECT_EQ(Eigen::Vector4d(0.866025403784438, 0, 0, 0.5), g_defaultOrientOfCamera.at(GYROTYPE(24)).coeffs());
  for (const auto& table : {g_defaultOrientImuFromCamera, g_defaultOrientOfCamera}) {
    for (const auto& [code, q] : table) {
      EXPECT_NEAR(1.0, q.norm(), 1e-14) << code;
    }
  }
}

TEST(RotationHelpersTest, So3FromMuIsRodrigues) {
  Eigen::Matrix3d r;
  tav::so3FromMu(Eigen::Vector3d::Zero(), r);
  EXPECT_EQ(Eigen::Matrix3d::Identity(), r);
  // The vector's direction is the axis and its length the angle in radians, so this is a quarter
  // turn taking x to y.
  tav::so3FromMu(Eigen::Vector3d(0, 0, kPi / 2), r);
  EXPECT_TRUE((r * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-15));
  tav::so3FromMu(Eigen::Vector3d(std::nan(""), 0, 0), r);
  EXPECT_EQ(Eigen::Matrix3d::Identity(), r);
  // Agrees with the angle-axis form, and stays a rotation after long products.
  std::mt19937 rng(3);
  // Lengths reach 2 * sqrt(3), about 3.46, so angles beyond a half turn are covered too.
  std::uniform_real_distribution<double> u(-2, 2);
  Eigen::Matrix3d acc = Eigen::Matrix3d::Identity();
  for (int i = 0; i < 100000; ++i) {
    const Eigen::Vector3d mu(u(rng), u(rng), u(rng));
    tav::so3FromMu(mu, r);
    if (i < 100) {
      EXPECT_TRUE(r.isApprox(Eigen::AngleAxisd(mu.norm(), mu.normalized()).toRotationMatrix(), 1e-13));
    }
    acc = r * acc;
  }
  EXPECT_LT((acc.transpose() * acc - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_NEAR(1.0, acc.determinant(), 1e-10);
}

TEST(RotationHelpersTest, So3FromTwoVecN) {
  Eigen::Matrix3d r;
  tav::so3FromTwoVecN({0, 0, 2}, {0, 0, 5}, r);
  EXPECT_TRUE(r.isApprox(Eigen::Matrix3d::Identity(), 1e-15));
  tav::so3FromTwoVecN({1, 0, 0}, {0, 1, 0}, r);
  EXPECT_TRUE((r * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-15));
  const Eigen::Vector3d a(0.3, -0.2, 0.9);
  // Opposite vectors have a zero cross product, which leaves the axis open, so only the mapping is
  // checked. The determinant rules out plain negation, which also maps a to -a but has determinant
  // -1.
  tav::so3FromTwoVecN(a, -a, r);  // half turn about a perpendicular axis
  EXPECT_TRUE((r * a).isApprox(-a, 1e-12));
  EXPECT_NEAR(1.0, r.determinant(), 1e-12);
}

TEST(RotationHelpersTest, DirectionSlerp) {
  const Eigen::Vector3d x(1, 0, 0), y(0, 1, 0);
  Eigen::Vector3d out;
  tav::slerp(x, y, out, 0);
  EXPECT_TRUE(out.isApprox(x, 1e-7));
  tav::slerp(x, y, out, 1);
  EXPECT_TRUE(out.isApprox(y, 1e-7));
  tav::slerp(x, y, out, 0.5);
  EXPECT_TRUE(out.isApprox(Eigen::Vector3d(1, 1, 0).normalized(), 1e-7));
  // Nearly parallel: the plain linear blend, not renormalised.
  const Eigen::Vector3d b = Eigen::Vector3d(1, 0.02, 0).normalized();
  // The vectors are about 0.02 rad apart, so the blend is roughly 4e-5 shorter than unit length;
  // the 1e-15 tolerance would expose a renormalised result.
  tav::slerp(x, b, out, 0.25);
  EXPECT_TRUE(out.isApprox(0.75 * x + 0.25 * b, 1e-15));
}

TEST(RotationHelpersTest, LookAtCentrVec) {
  const Eigen::Matrix3d halfTurnZ = Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  EXPECT_TRUE(tav::lookAtCentrVec({1, 0, 0}, 1).isApprox(halfTurnZ, 1e-15));
  EXPECT_TRUE(tav::lookAtCentrVec({2, 0, 0}, 0).isApprox(halfTurnZ, 1e-15));
  // Single-precision yaw: within float rounding of the identity.
  EXPECT_TRUE(tav::lookAtCentrVec({-1, 0, 0}, 1).isApprox(Eigen::Matrix3d::Identity(), 1e-6));
  const Eigen::Matrix3d up = tav::lookAtCentrVec({0, 0, 1}, 1);
  const Eigen::Matrix3d quarterY = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  // The second argument decides whether elevation is applied: with 1, a turn about y is multiplied
  // on the right of the yaw; with 0, only the yaw remains.
  EXPECT_TRUE(up.isApprox(tav::lookAtCentrVec({0, 0, 1}, 0) * quarterY, 1e-12));
  EXPECT_EQ(Eigen::Matrix3d::Identity(), tav::lookAtCentrVec({0, 0, 0}, 1));
  // Yaw of a general direction, then its elevation.
  const Eigen::Vector3d v(0.0, 1.0, 1.0);
  // Yaw is atan2(1, 0) - pi = -pi/2, and elevation is atan2(1, 1) = pi/4.
  const Eigen::Matrix3d expected = Eigen::AngleAxisd(kPi / 2 - kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
                                   Eigen::AngleAxisd(kPi / 4, Eigen::Vector3d::UnitY()).toRotationMatrix();
  EXPECT_TRUE(tav::lookAtCentrVec(v, 1).isApprox(expected, 1e-6));
}

}  // namespace
