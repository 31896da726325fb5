#include "DuzaZiruvizoLib/lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tav {
namespace {

TEST(LensTest, CoefficientTableByKind) {
  std::vector<double> c(8, 9.0);
  Lens::getCoeff(c, 1);
  ASSERT_EQ(c.size(), 5u);
  // The long spellings are the stored doubles, not the short decimals.
  EXPECT_EQ(c, (std::vector<double>{-0.0004, 0.0192, -7.896999999999999e-06, -1.0449999999999999e-07,
                                    -2.4940000000000003e-09}));
  EXPECT_NE(c[2], -7.897e-06);
  Lens::getCoeff(c, 8);
  EXPECT_EQ(c[3], 6.757499999999999e-07);
  Lens::getCoeff(c, 9);
  EXPECT_EQ(c[2], 1.2190000000000002e-05);
  Lens::getCoeff(c, 32);
  EXPECT_EQ(c, (std::vector<double>{0, 1.0, -0.001663, 4.0685e-05, -3.4541e-07}));

  // Only the low byte picks the kind; kinds outside 1..32 share the default row.
  std::vector<double> a, b;
  Lens::getCoeff(a, 2);
  Lens::getCoeff(b, 258);
  EXPECT_EQ(a, b);
  const std::vector<double> def{0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09};
  for (int type : {0, 33, 255, 256}) {
    Lens::getCoeff(a, type);
    EXPECT_EQ(a, def) << type;
  }

  struct { int type; double fov; } fovs[] = {{1, 220}, {3, 170}, {10, 200.3}, {27, 190}, {32, 210},
                                            {0, 236}, {33, 236}, {256 + 3, 170}};
  for (const auto& f : fovs) EXPECT_EQ(Lens::getFov(f.type), f.fov) << f.type;
}

TEST(LensTest, Fov2RadiusEvaluatesThePolynomial) {
  EXPECT_EQ(Lens::fov2Radius(0, 22), 0.0);
  EXPECT_EQ(Lens::fov2Radius(0, 4), 0.0007);
  const double t = 50;
  EXPECT_NEAR(Lens::fov2Radius(t, 3), 0.033707 * t + 0.00010995 * t * t - 3.4202e-06 * t * t * t + 9.3345e-09 * t * t * t * t,
              1e-12);
}

// Angle whose polynomial radius is exactly `r`, by Newton in double precision.
double solveAngle(double r, int type, double guess) {
  std::vector<double> c;
  Lens::getCoeff(c, type);
  double t = guess;
  for (int i = 0; i < 50; ++i) {
    const double slope = c[1] + t * (2 * c[2] + t * (3 * c[3] + t * 4 * c[4]));
    t -= (Lens::fov2Radius(t, type) - r) / slope;
  }
  return t;
}

// The closed-form inverse must return the angle for every kind over its field.
TEST(LensTest, Radius2FovInvertsFov2RadiusForEveryKind) {
  for (int type = 0; type <= 33; ++type) {
    const double half = Lens::getFov(type) / 2;
    for (double t : {0.5, 1.0, 10.0, 30.0, 50.0, 80.0, half - 1.0}) {
      const float r = static_cast<float>(Lens::fov2Radius(t, type));
      const double got = Lens::radius2Fov(r, type);
      // Against the exact root for the single-precision radius...
      EXPECT_NEAR(got, solveAngle(r, type, t), 1e-6) << "kind " << type << " angle " << t;
      // ...and the round trip, where the radius's rounding allows it: near the
      // edge the polynomial flattens and half an ulp moves the root further.
      const double slope = (Lens::fov2Radius(t + 1e-3, type) - Lens::fov2Radius(t - 1e-3, type)) / 2e-3;
      const double rounding = std::nextafter(r, 2 * r) - r;
      EXPECT_NEAR(got, t, std::max(1e-5, rounding / slope)) << "kind " << type << " angle " << t;
    }
  }
  EXPECT_NEAR(Lens::radius2Fov(static_cast<float>(Lens::fov2Radius(50, 2)), 2), 50, 1e-5);
}

TEST(LensTest, Radius2FovBeyondTheEdgeIsMinusOne) {
  for (int type : {2, 3, 4, 15, 22, 24, 27, 32}) {
    const double edge = Lens::fov2Radius(Lens::getFov(type) / 2, type);
    EXPECT_EQ(Lens::radius2Fov(static_cast<float>(edge * 1.05), type), -1.0) << type;
  }
}

TEST(LensTest, NominalArrangementByVersion) {
  struct Case {
    int version;
    std::vector<float> roll, pitch, yaw;
  } cases[] = {
      {0, {0, 0}, {0, 0}, {0, 0}},
      {3, {0, 180}, {0, 0}, {0, 0}},
      {4, {90, 90}, {0, 0}, {0, 0}},
      {6, {180, 180, 180, 180, 180, 180}, {0, 0, 0, 0, 0, 0}, {0, -60, -120, -180, -240, -300}},
      {7, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 60, 120, 180, 240, 300}},
      {10, std::vector<float>(8, 0), std::vector<float>(8, 0), {0, 45, 90, 135, 180, 225, 270, 315}},
      {11, {90, -90}, {0, 0}, {0, 180}},
      {12, {0, 0}, {0, 0}, {0, 0}},
      {-1, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    // Lists that already hold values are replaced, not appended to.
    std::vector<float> roll(3, 7), pitch(3, 7), yaw(3, 7);
    Lens::getEuler(roll, pitch, yaw, c.version);
    EXPECT_EQ(roll, c.roll) << c.version;
    EXPECT_EQ(pitch, c.pitch) << c.version;
    EXPECT_EQ(yaw, c.yaw) << c.version;
  }
}

}  // namespace
}  // namespace tav
