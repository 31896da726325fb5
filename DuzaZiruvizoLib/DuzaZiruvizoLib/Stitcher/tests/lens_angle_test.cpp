#include <gtest/gtest.h>

#include <ceres/jet.h>
#include <unsupported/Eigen/Polynomials>

#include <cmath>
#include <cstring>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "Stitcher/MarkerOptimizer/calib_residual.h"

namespace tav::MarkerOptimizerSpace {
namespace {

using Jet = ceres::Jet<double, 12>;

double slope(double theta, int type) {
  std::vector<double> c;
  Lens::getCoeff(c, type);
  return c[1] + 2 * c[2] * theta + 3 * c[3] * theta * theta + 4 * c[4] * theta * theta * theta;
}

// Every lens kind and two types outside the table (default polynomial).
std::vector<int> allTypes() {
  std::vector<int> t;
  for (int k = 1; k <= 32; ++k) t.push_back(k);
  t.push_back(0);
  t.push_back(0x317);  // low byte 23 with higher bits set
  t.push_back(40);
  return t;
}

TEST(LensAngle, InverseRoundTripsOverTheFieldOfView) {
  for (int type : allTypes()) {
    const double half = Lens::getFov(type) / 2;
    for (int i = 1; i <= 120; ++i) {
      const double theta = half * i / 120;
      const double r = Lens::fov2Radius(theta, type);
      ASSERT_NEAR(radius2Fov_t<double>(r, type), theta, 1e-9) << "type " << type << " theta " << theta;
    }
  }
}

TEST(LensAngle, RootIsOneOfTheIndependentSolversRealRoots) {
  for (int type : allTypes()) {
    std::vector<double> c;
    Lens::getCoeff(c, type);
    for (double frac : {0.1, 0.45, 0.8, 1.0}) {
      const double r = Lens::fov2Radius(Lens::getFov(type) / 2 * frac, type);
      Eigen::Matrix<double, 5, 1> poly;
      poly << c[0] - r, c[1], c[2], c[3], c[4];
      Eigen::PolynomialSolver<double, 4> solver(poly);
      std::vector<double> real;
      solver.realRoots(real, 1e-6);
      const double got = radius2Fov_t<double>(r, type);
      double nearest = 1e9;
      for (double x : real) nearest = std::min(nearest, std::abs(x - got));
      EXPECT_LT(nearest, 1e-6) << "type " << type << " radius " << r;
    }
  }
}

TEST(LensAngle, DualNumbersCarryTheDerivative) {
  for (int type : allTypes()) {
    const double half = Lens::getFov(type) / 2;
    for (double theta : {0.2 * half, 0.6 * half, half}) {
      Jet r(Lens::fov2Radius(theta, type), 7);  // derivative part 7 marks the radius
      const Jet got = radius2Fov_t<Jet>(r, type);
      EXPECT_NEAR(got.a, radius2Fov_t<double>(r.a, type), 1e-12 * theta);
      const double expected = 1.0 / slope(theta, type);
      EXPECT_NEAR(got.v[7], expected, 1e-6 * std::abs(expected)) << "type " << type << " theta " << theta;
      for (int k = 0; k < 12; ++k) {
        if (k != 7) {
          EXPECT_EQ(got.v[k], 0.0);
        }
      }
    }
  }
}

TEST(LensAngle, RootsOutsideTheFieldOfViewArePinned) {
  // The first candidate in [0, 236] wins; outside (0, F/2] that can be a far
  // root. Matched points lie near the seam, so this never matters there.
  struct Case {
    int type;
    double radius, angle;
  } const cases[] = {
      {10, 0, 216.297320698976}, {11, 0, 208.381386058326}, {16, 0, 200.230931607689},
      {30, 0, 172.529478191445}, {4, 0.0007 - 1e-4, 0},        {9, 0.0026 - 1e-4, 205.041014083912},
      {3, 0, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(radius2Fov_t<double>(c.radius, c.type), c.angle, 1e-9) << c.type;
  // Far beyond the polynomial's reach no candidate qualifies.
  const Jet none = radius2Fov_t<Jet>(Jet(1000.0, 0), 15);
  EXPECT_EQ(none.a, 0.0);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(none.v[k], 0.0);
}

TEST(LensAngle, ComplexHelpers) {
  using C = Complex<double>;
  const C a = tavro_sqrt(C(-4, 0));
  EXPECT_EQ(a.re, 0.0);
  EXPECT_EQ(a.im, 2.0);
  const C b = tavro_sqrt(C(0, -8));
  EXPECT_EQ(b.re, 2.0);
  EXPECT_EQ(b.im, -2.0);
  const C z(0.1234567890123, -9.87654321);
  const C same = tavro_pow(z, 1.0);
  EXPECT_EQ(std::memcmp(&same, &z, sizeof z), 0);
  const C w3 = tavro_pow(C(-0.5, 0.8660254037844386), 3.0);
  EXPECT_NEAR(w3.re, 0.9999999999999997, 1e-16);
  EXPECT_NEAR(w3.im, 6.4e-16, 1e-17);
  const C w0 = tavro_pow(C(-0.5, 0.8660254037844386), 0.0);
  EXPECT_EQ(w0.re, 1.0);
  EXPECT_EQ(w0.im, 0.0);
  // Principal roots for every quadrant, checked by squaring.
  for (const C q : {C(3, 4), C(-3, 4), C(-3, -4), C(3, -4), C(-1e-300, 1)}) {
    const C s = tavro_sqrt(q);
    EXPECT_GE(s.re, 0.0);
    const C back = s * s;
    EXPECT_NEAR(back.re, q.re, 1e-12);
    EXPECT_NEAR(back.im, q.im, 1e-12);
  }

  // The solver's power: a zero base with an exponent above 1 gives exact 0.
  const Jet p = ceres::pow(Jet(0.0, 2), Jet(2.0));
  EXPECT_EQ(p.a, 0.0);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(p.v[k], 0.0);
}

TEST(LensAngle, IntervalEndsAreInclusive) {
  // x (x - 50)(x - 120)(x + 30): the sign order meets a root in range first;
  // an interval shrunk onto that root keeps accepting it at either end.
  double c[5];
  // Expand x^4 + b x^3 + c x^2 + d x for the roots 0, 50, 120, -30.
  const double r1 = 50, r2 = 120, r3 = -30;
  c[4] = 1;
  c[3] = -(r1 + r2 + r3);
  c[2] = r1 * r2 + r1 * r3 + r2 * r3;
  c[1] = -r1 * r2 * r3;
  c[0] = 0;
  const double wide = lensroot::quarticRoot<double>(c, 0.0, 236.0, -1.0);
  ASSERT_NE(wide, -1.0);
  EXPECT_EQ(lensroot::quarticRoot<double>(c, wide, 236.0, -1.0), wide);
  EXPECT_EQ(lensroot::quarticRoot<double>(c, -10.0, wide, -1.0), wide);
  EXPECT_EQ(lensroot::quarticRoot<double>(c, wide, wide, -1.0), wide);
  EXPECT_EQ(lensroot::quarticRoot<double>(c, 200.0, 236.0, -1.0), -1.0);
}

}  // namespace
}  // namespace tav::MarkerOptimizerSpace
