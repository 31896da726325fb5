/*
 * Checks the calibration's geometry from three sides: rotation helpers against hand-built matrices
 * and the float Transform calls, the residual's dual-number derivatives against finite
 * differences, and rectPoints2EyePoints against both the Dewarp table and the residual's own ray.
 * The RectPoints tests on whole views get lens, pose and view rotation from seamView, so the
 * forward mapping and the reference see the same setup. elementary supplies matrices that do not
 * depend on the code under test.
 */
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <ceres/jet.h>

#include <cmath>
#include <memory>
#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "Stitcher/MarkerOptimizer/calculate_params.h"
#include "Stitcher/MarkerOptimizer/calib_residual.h"

namespace tav::MarkerOptimizerSpace {
namespace {

using Jet = ceres::Jet<double, 12>;
using M3 = Matrix3<double>;

// Builds the matrix in double precision from an angle in degrees: 'p' turns about the y axis, 'y'
// about z and 'r' about x. No other letter fills the matrix.
M3 elementary(char axis, double deg) {
  const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
  M3 r;
  if (axis == 'p') r << c, 0, s, 0, 1, 0, -s, 0, c;
  if (axis == 'y') r << c, -s, 0, s, c, 0, 0, 0, 1;
  if (axis == 'r') r << 1, 0, 0, 0, c, -s, 0, s, c;
  return r;
}

TEST(CalibResidual, AnglesReduceAndRotationsMatchTheLensLibrary) {
  for (const auto& [big, small] : {std::pair{450.0, 90.0}, std::pair{-450.0, -90.0}, std::pair{725.5, 5.5}}) {
    // Whole turns come off and the sign stays: 725.5 - 720 = 5.5, and -450 becomes -90, not 270.
    // The input is in degrees, the result in radians.
    EXPECT_NEAR(reduceAngle(big), small * M_PI / 180, 1e-15) << big;
    M3 a = M3::Identity(), b = M3::Identity();
    rotPitch_t(big, a);
    rotPitch_t(small, b);
    EXPECT_TRUE(a.isApprox(b, 1e-15)) << big;
  }
  // Same matrices and multiplication side as the single-precision helpers.
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Rotations do not commute, so both chains must apply pitch, yaw and roll in this order. The
  // float array is row-major, hence k / 3 and k % 3 below.
  Transform::rotPitch(33, m);
  Transform::rotYaw(-71, m);
  Transform::rotRoll(12, m);
  M3 t = M3::Identity();
  rotPitch_t(33.0, t);
  rotYaw_t(-71.0, t);
  rotRoll_t(12.0, t);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(t(k / 3, k % 3), m[k], 1e-6);

  const double zero[3] = {0, 0, 0};
  // With the 180 degree offset the product is a symmetric matrix, so this check catches a wrong
  // multiplication order but not a missing transpose. The zero-offset check after it does catch
  // that.
  EXPECT_TRUE(lensRotation_t(zero, 180.0).isApprox((elementary('p', 90) * elementary('y', 180)).transpose(), 1e-15));
  EXPECT_TRUE(lensRotation_t(zero, 0.0).isApprox(elementary('p', 90).transpose(), 1e-15));
  const double some[3] = {3.5, -7.25, 181.0};
  const M3 r = lensRotation_t(some, 180.0);
  // Orthogonality alone would also accept a reflection; the determinant of +1 rules that out.
  EXPECT_TRUE((r * r.transpose()).isApprox(M3::Identity(), 1e-14));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-14);
}

// Parameters in the solver's block order.
struct Params {
  // The sizes 3 + 3 + 2 + 2 + 1 + 1 add up to the 12 derivative parts of Jet. The Jacobian test
  // repeats them in its sizes array, so the two must change together.
  double e0[3], e1[3], c0[2], c1[2], r0[1], r1[1];
};

TEST(CalibResidual, IdenticalRaysGiveZero) {
  DuzaZiruvizoCostFunction f(600, 700, 600, 700, 13, static_cast<float>(Lens::getFov(13)));
  // With equal yaw offsets, points and parameters, both rays go through the same arithmetic. Their
  // difference is then exactly 0, which is why no tolerance is used below.
  f.yawOffset0 = f.yawOffset1 = 0;
  const Params p{{1, 2, 3}, {1, 2, 3}, {720, 715}, {720, 715}, {700}, {700}};
  double res[3];
  EXPECT_TRUE(f(p.e0, p.e1, p.c0, p.c1, p.r0, p.r1, res));
  for (double v : res) EXPECT_EQ(v, 0.0);
}

TEST(CalibResidual, DualNumberJacobianMatchesCentralDifferences) {
  for (int type : {4, 13, 15}) {
    DuzaZiruvizoCostFunction f(1100.f, 420.f, 300.f, 980.f, type, static_cast<float>(Lens::getFov(type)));
    Params p{{0.8, -1.5, 0.6}, {-0.4, 0.9, 179.2}, {721.5, 718.25}, {718.75, 721.5}, {704}, {699}};
    double* blocks[6] = {p.e0, p.e1, p.c0, p.c1, p.r0, p.r1};
    const int sizes[6] = {3, 3, 2, 2, 1, 1};

    Jet jb[6][3];
    int part = 0;
    for (int b = 0; b < 6; ++b) {
      // Jet(value, part) sets that one derivative part to 1, so a single evaluation yields all 12
      // columns. Numbering runs through the blocks in order: the first value of the fourth block
      // gets 3 + 3 + 2 = 8.
      for (int k = 0; k < sizes[b]; ++k) jb[b][k] = Jet(blocks[b][k], part++);
    }
    Jet jr[3];
    f(jb[0], jb[1], jb[2], jb[3], jb[4], jb[5], jr);

    part = 0;
    for (int b = 0; b < 6; ++b) {
      for (int k = 0; k < sizes[b]; ++k, ++part) {
        const double h = 1e-5, keep = blocks[b][k];
        double up[3], down[3];
        // Both steps start from the saved value, and it is put back afterwards, so rounding from
        // one parameter's steps cannot leak into the next column.
        blocks[b][k] = keep + h;
        f(p.e0, p.e1, p.c0, p.c1, p.r0, p.r1, up);
        blocks[b][k] = keep - h;
        f(p.e0, p.e1, p.c0, p.c1, p.r0, p.r1, down);
        blocks[b][k] = keep;
        for (int c = 0; c < 3; ++c) {
          const double numeric = (up[c] - down[c]) / (2 * h);
          // The tolerance is relative down to a slope of 1e-3 and fixed below that: a slope of 0.5
          // allows 5e-7, a slope of 0 allows 1e-9. A purely relative bound would demand exact
          // equality at zero.
          EXPECT_NEAR(jr[c].v[part], numeric, 1e-6 * std::max(std::abs(numeric), 1e-3))
              << "type " << type << " parameter " << part << " component " << c;
        }
      }
    }
  }
}

TEST(CalibResidual, PointAtTheCentreHasNoFiniteDerivative) {
  const Jet zero[3] = {Jet(0.0), Jet(0.0), Jet(0.0)};
  const Matrix3<Jet> m = lensRotation_t<Jet>(zero, 0.0);
  Jet out[3];
  // The point equals the centre, so its distance from the centre is 0, where a square root has no
  // finite derivative. Parts 0 to 2 follow centre x, centre y and radius; one non-finite entry
  // among the three outputs is enough.
  eyePoint2Point3d_t<Jet>(out, Jet(700.0), Jet(710.0), Jet(700.0, 0), Jet(710.0, 1), Jet(690.0, 2), m, 236.0, 4);
  bool nonFinite = false;
  for (const Jet& o : out) {
    for (int k = 0; k < 3; ++k) nonFinite |= !std::isfinite(o.v[k]);
  }
  EXPECT_TRUE(nonFinite);
}

// Points of one view, a lens and its pose.
struct ViewSetup {
  _LenParam lens;
  _Euler euler;
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float lensYaw = 0;
};

ViewSetup seamView(int type, int lensIndex, float pitch) {
  ViewSetup v;
  v.lens.fov = static_cast<float>(Lens::getFov(type));
  v.lens.cx = 721.5f;
  v.lens.cy = 718.25f;
  v.lens.radius = 704;
  v.lens.width = 1440;
  v.lens.height = 1440;
  v.lens.lensType = type;
  v.lens.layout = 1;
  v.euler = lensIndex == 0 ? _Euler{0.8f, -1.5f, 0.6f} : _Euler{-0.4f, 0.9f, 179.2f};
  v.lensYaw = 180.f * lensIndex;
  // The view yaw is -90 for lens 0 and -270 for lens 1, the same half turn that lensYaw carries.
  // Yaw has to go in before pitch, onto the identity the struct starts with.
  Transform::rotYaw(-90.f - 180.f * lensIndex, v.rotation);
  Transform::rotPitch(pitch, v.rotation);
  return v;
}

TEST(RectPoints, AgreeWithThePerspectiveViewTable) {
  for (int type : {4, 13, 15}) {
    for (int lensIndex : {0, 1}) {
      ViewSetup v = seamView(type, lensIndex, 18);
      // The table is a raw array of two floats per view pixel, x then y, row by row; the
      // unique_ptr takes over its release.
      std::unique_ptr<float[]> table(Dewarp::getMapRect(v.lens, v.euler, 1440, 1440, 240, 320, 30.f, v.rotation,
                                                        v.lensYaw, MAPTYPE_PIXEL));
      std::vector<cv::Point_<float>> pts;
      std::vector<int> index;
      for (int y = 0; y < 320; y += 7) {
        for (int x = 0; x < 240; x += 5) {
          // A zero pair is treated as a view pixel with no place in the lens image. Skipping
          // breaks the regular grid, so index remembers each kept point's table position.
          if (table[2 * (y * 240 + x)] == 0 && table[2 * (y * 240 + x) + 1] == 0) continue;
          pts.emplace_back(static_cast<float>(x), static_cast<float>(y));
          index.push_back(y * 240 + x);
        }
      }
      // The grid has 46 rows of 48 points, 2208 in all. Without this floor a table of zeros would
      // pass with nothing compared.
      ASSERT_GT(pts.size(), 1000u);
      const auto eye = tav::CalculateParams::rectPoints2EyePoints(pts, v.lens, v.euler, v.rotation, 240, 320, 30.f,
                                                                  v.lensYaw);
      ASSERT_EQ(eye.size(), pts.size());
      for (size_t i = 0; i < pts.size(); ++i) {
        ASSERT_NEAR(eye[i].x, table[2 * index[i]], 1e-3) << pts[i];
        ASSERT_NEAR(eye[i].y, table[2 * index[i] + 1], 1e-3) << pts[i];
      }
    }
  }
}

TEST(RectPoints, RoundTripThroughTheResidualsRay) {
  // The ray the residual gives for the returned fisheye point is the view ray
  // viewRotation (-1, a, b), up to one half turn about z: the views put the
  // extra half turn on lens 1, the residual on lens 0, so both lenses' rays
  // differ from the views' by the same turn and still agree with each other.
  // A transposed rotation on either side shows here.
  const M3 halfTurn = elementary('y', 180);
  for (int type : {4, 13, 15}) {
    for (int lensIndex : {0, 1}) {
      for (float pitch : {90.f, 18.f, -54.f}) {
        ViewSetup v = seamView(type, lensIndex, pitch);
        // Within the narrowest field of view (203 degrees) from the seam.
        std::vector<cv::Point_<float>> pts = {{120, 160}, {80, 120}, {170, 210}, {95.5f, 190.25f}, {150, 130}};
        const auto eye =
            tav::CalculateParams::rectPoints2EyePoints(pts, v.lens, v.euler, v.rotation, 240, 320, 30.f, v.lensYaw);
        const double e[3] = {v.euler.roll, v.euler.pitch, v.euler.yaw};
        const M3 lensRot = lensRotation_t(e, lensIndex == 0 ? 180.0 : 0.0);
        for (size_t i = 0; i < pts.size(); ++i) {
          double ray[3];
          eyePoint2Point3d_t<double>(ray, eye[i].x, eye[i].y, v.lens.cx, v.lens.cy, v.lens.radius, lensRot, v.lens.fov,
                                     type);
          const double s = 240.0 * 90 / 30;
          // The scale is 240 * 90 / 30 = 720, so the centre pixel (120, 160) gives (-1, 0, 0) and
          // (80, 120) gives (-1, -0.111, 0.111). The vertical term is reversed because image rows
          // grow downward.
          const Eigen::Vector3d view(-1, (2 * pts[i].x - 240) / s, (320 - 2 * pts[i].y) / s);
          // Eigen stores matrices by column unless told otherwise; without RowMajor this map would
          // read the transpose of the view rotation.
          Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>> vr(v.rotation);
          const Eigen::Vector3d want = (halfTurn * vr.cast<double>() * view).normalized();
          for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(ray[k], want[k], 1e-5) << "type " << type << " lens " << lensIndex << " pitch " << pitch
                                               << " point " << pts[i];
          }
        }
      }
    }
  }
}

TEST(RectPoints, AxisCircleAndEmptyList) {
  for (int type : {4, 8, 13, 40}) {
    const float fov = static_cast<float>(Lens::getFov(type));
    const float cx = 700, cy = 690, r = 650;
    std::vector<cv::Point_<float>> centre = {{120, 160}};
    // (a, b, 1) for the centre pixel: straight down the lens axis.
    const cv::Mat axis = (cv::Mat_<float>(3, 3) << 0, 1, 0, 0, 0, 1, -1, 0, 0);
    const auto onAxis = tav::CalculateParams::rectPoints2EyePoints(centre, 240, 320, 30, cx, cy, r, axis, fov, type);
    std::vector<double> c;
    Lens::getCoeff(c, type);
    const double rh = Lens::fov2Radius(fov / 2, type);
    // The polynomial's value at angle 0 is c[0], which need not be 0. A ray on the axis therefore
    // lands c[0] / rh of the circle's radius from the centre, along x.
    EXPECT_NEAR(onAxis[0].x - cx, r * c[0] / rh, 1e-3) << type;
    EXPECT_NEAR(onAxis[0].y, cy, 1e-3);

    // The centre ray at F/2 from the axis, in the x-z plane, lands on the circle.
    const double t = fov / 2 * M_PI / 180;
    // The centre pixel's view vector is (-1, 0, 0), so the first column, negated, is the resulting
    // ray: (sin t, 0, cos t), at angle t from the z axis.
    const cv::Mat edge = (cv::Mat_<float>(3, 3) << -std::sin(t), 0, 0, 0, 1, 0, -std::cos(t), 0, 1);
    const auto onCircle = tav::CalculateParams::rectPoints2EyePoints(centre, 240, 320, 30, cx, cy, r, edge, fov, type);
    EXPECT_NEAR(std::hypot(onCircle[0].x - cx, onCircle[0].y - cy), r, 0.02) << type;

    std::vector<cv::Point_<float>> none;
    EXPECT_TRUE(tav::CalculateParams::rectPoints2EyePoints(none, 240, 320, 30, cx, cy, r, axis, fov, type).empty());
  }
}

}  // namespace
}  // namespace tav::MarkerOptimizerSpace
