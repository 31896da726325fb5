// The seam geometry built by init: the sphere-to-band tables of both lenses,
// the seam alphas, the band-to-sphere table and the fisheye-to-band tables
// against the generator's own projection.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {

using test::SeamlessProbe;

// One default blender on the rig, made once.
SeamlessProbe& defaultBlender() {
  static const std::unique_ptr<SeamlessProbe> b = [] {
    auto p = std::make_unique<SeamlessProbe>();
    EXPECT_EQ(p->init(test::SeamRig().ToOffsetString()), 0);
    return p;
  }();
  return *b;
}

// Direction of a sphere-table position (column x, row y) of a W x H table.
cv::Vec3d sphereDirection(double x, double y, int W, int H) {
  const double polar = M_PI * y / (H - 1), lon = 2 * M_PI - 2 * M_PI * x / W;
  return cv::Vec3d(std::cos(lon) * std::sin(polar), std::sin(lon) * std::sin(polar), std::cos(polar));
}

double angleDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
  return std::acos(std::max(-1.0, std::min(1.0, a.dot(b) / cv::norm(a) / cv::norm(b)))) * 180 / M_PI;
}

cv::Mat sphere2Line(SeamlessProbe& b, bool right) {
  cv::Mat S(b.bandHeight_, b.bandWidth_, CV_32FC2, cv::Scalar::all(0));
  if (right) {
    b.getRightSphere2LineMap(S, 1, 6);
  } else {
    b.getLeftSphere2LineMap(S, 0, 6);
  }
  return S;
}

TEST(SeamlessTablesTest, BothSphereToBandTablesNameOneStripAroundTheSeamCircle) {
  SeamlessProbe& b = defaultBlender();
  EXPECT_NEAR(b.addAngle(), 0.123495f, 1e-6);
  EXPECT_NEAR(b.cylinderRadius(), 463.95f, 0.01);
  const cv::Mat L = sphere2Line(b, false), R = sphere2Line(b, true);
  const int W = b.mapWidth_, H = b.mapHeight_;
  double worst = 0;
  for (int i = 0; i < L.rows; ++i) {
    for (int k = 0; k < L.cols; ++k) {
      const cv::Vec2f l = L.at<cv::Vec2f>(i, k), r = R.at<cv::Vec2f>(i, k);
      double dx = std::fabs(l[0] - r[0]);
      dx = std::min(dx, W - dx);  // columns wrap
      // Near the poles a column step is a tiny angle: compare there on the sphere.
      const double px = angleDeg(sphereDirection(l[0], l[1], W, H), sphereDirection(r[0], r[1], W, H)) /
                        (180.0 / (H - 1));
      worst = std::max(worst, std::min(std::max(dx, static_cast<double>(std::fabs(l[1] - r[1]))), px));
    }
  }
  EXPECT_LT(worst, 1e-3);

  // With an odd width the middle column lies on the great circle x = 0.
  SeamlessProbe odd;
  odd.setOffset(test::SeamRig().ToOffsetString());
  odd.setSpeed(SPEED_FULL);
  odd.setBlendAngle(15);  // (15 + 4) * 9 = 171 columns
  ASSERT_EQ(odd.bandWidth_, 171);
  const cv::Mat O = sphere2Line(odd, false);
  double offPlane = 0;
  for (int i = 0; i < O.rows; ++i) {
    const cv::Vec2f p = O.at<cv::Vec2f>(i, 85);
    offPlane = std::max(offPlane, std::fabs(sphereDirection(p[0], p[1], W, H)[0]));
  }
  EXPECT_LT(offPlane, 1e-5);

  // Band row 0 (-200 degrees) shows the place 360 / addAngle = 2915.1 rows on (+160).
  const float rowsOn = 360.0f / b.addAngle();
  EXPECT_NEAR(rowsOn, 2915.1, 0.05);
  const int r0 = static_cast<int>(rowsOn);
  const double t = rowsOn - r0;
  for (int k : {0, 45, 90, 179}) {
    const cv::Vec2f a = L.at<cv::Vec2f>(0, k), p = L.at<cv::Vec2f>(r0, k), q = L.at<cv::Vec2f>(r0 + 1, k);
    EXPECT_NEAR(a[1], (1 - t) * p[1] + t * q[1], 2e-3) << k;
    EXPECT_NEAR(a[0], (1 - t) * p[0] + t * q[0], 2e-3) << k;
  }
}

TEST(SeamlessTablesTest, SeamAlphaRampsAcrossTheGreatCircleAndNarrowsForSomeLenses) {
  struct Case {
    int lensType;
    bool narrows;
  };
  for (const Case& c : {Case{4, false}, Case{13, true}, Case{17, true}, Case{19, false}}) {
    SeamlessProbe b;
    zelvo::test::DualFisheyeCalibration cal = test::SeamRig();
    cal.lensType = c.lensType;
    ASSERT_EQ(b.init(cal.ToOffsetString()), 0);
    const cv::Mat& A = b.leftAlpha_;
    double worst = 0, sum = 0;
    for (int i = 0; i < A.rows; ++i) {
      for (int j = 0; j < A.cols; ++j) {
        const cv::Vec3f d = b.sphereMap_.at<cv::Vec3f>(i, j);
        const double a = std::acos(std::max(-1.0f, std::min(1.0f, d[0]))) * 180 / M_PI;
        const double g = c.narrows && d[2] < 0 ? 8.0 + 7.0 * d[2] : 8.0;
        const double want = a <= 90 - g ? 1.0 : (a >= 90 + g ? 0.0 : 1.0 - (a - (90 - g)) / (2 * g));
        worst = std::max(worst, std::fabs(A.at<float>(i, j) - want));
        sum = std::max(sum, std::fabs(A.at<float>(i, j) + b.rightAlpha_.at<float>(i, j) - 1.0));
        if (!c.narrows || d[2] >= 0) {
          if (a < 81.99) {
            EXPECT_EQ(A.at<float>(i, j), 1.0f);
          }
          if (a > 98.01) {
            EXPECT_EQ(A.at<float>(i, j), 0.0f);
          }
        }
      }
    }
    EXPECT_LT(worst, 2e-4) << c.lensType;
    EXPECT_LT(sum, 1e-6) << c.lensType;
    // On the great circle x = 0 (column W / 4 of every row) the weight is a half.
    for (int i = 0; i < A.rows; i += 37) EXPECT_NEAR(A.at<float>(i, 200), 0.5f, 1e-4) << c.lensType;
    // Next to the bottom pole the ramp is 2 degrees wide for 13 and 17:
    // the row lies 0.45 degrees from the pole, so every pixel is between 89.55
    // and 90.45 degrees from x and the weight spans about 0.28..0.72, against
    // 0.47..0.53 with the full width.
    double lo = 1, hi = 0;
    for (int j = 0; j < A.cols; ++j) {
      lo = std::min(lo, static_cast<double>(A.at<float>(A.rows - 2, j)));
      hi = std::max(hi, static_cast<double>(A.at<float>(A.rows - 2, j)));
    }
    if (c.narrows) {
      EXPECT_LT(lo, 0.3) << c.lensType;
      EXPECT_GT(hi, 0.7) << c.lensType;
    } else {
      EXPECT_GT(lo, 0.46) << c.lensType;
      EXPECT_LT(hi, 0.54) << c.lensType;
    }
  }
}

TEST(SeamlessTablesTest, BandToSphereTableCoversTheZoneOnlyAndInvertsTheBandTable) {
  SeamlessProbe& b = defaultBlender();
  const float sentinel = -12345.0f;
  cv::Mat P(b.mapHeight_, b.mapWidth_, CV_32FC2, cv::Scalar::all(sentinel));
  b.getLeftLine2SphereMap(P, b.leftAlpha_, 0, 6);
  const cv::Mat zone = test::ZoneMask(b.leftAlpha_);
  const cv::Mat L = sphere2Line(b, false);
  float rowMin = 1e9f, rowMax = -1e9f;
  double worst = 0;
  for (int i = 0; i < P.rows; ++i) {
    for (int j = 0; j < P.cols; ++j) {
      const cv::Vec2f p = P.at<cv::Vec2f>(i, j);
      const bool written = p[0] != sentinel || p[1] != sentinel;
      ASSERT_EQ(written, zone.at<uchar>(i, j) != 0) << i << ", " << j;
      if (!written) continue;
      // The init's own table agrees.
      ASSERT_EQ(b.line2SphereMap_.at<cv::Vec2f>(i, j), p);
      rowMin = std::min(rowMin, p[1]);
      rowMax = std::max(rowMax, p[1]);
      ASSERT_GE(p[0], 0);
      ASSERT_LE(p[0], b.bandWidth_ - 1);
      // Back through the band table to the sphere.
      cv::Vec2f s;
      Transform::slerp00(L, p, s, 2);
      // Away from the poles: next to them the band table's sphere columns
      // swing through every longitude between two band pixels, so a bilinear
      // sample of them means nothing there.
      if (i >= 20 && i < P.rows - 20) {
        worst = std::max({worst, static_cast<double>(std::fabs(s[0] - j)), static_cast<double>(std::fabs(s[1] - i))});
      }
    }
  }
  EXPECT_GE(rowMin, 161.95f - 0.01f);
  EXPECT_LE(rowMax, 3077.05f + 0.01f);
  EXPECT_LT(rowMin, 163.0f);
  EXPECT_GT(rowMax, 3076.0f);
  std::cout << "sphere -> band -> sphere: worst " << worst << " px (rows 20..379)\n";
  EXPECT_LT(worst, 0.05);
}

TEST(SeamlessTablesTest, FisheyeToBandTablesLandWhereTheGeneratorProjects) {
  SeamlessProbe& b = defaultBlender();
  const zelvo::test::DualFisheyeCalibration cal = test::SeamRig();
  const zelvo::test::FisheyeLensModel model = test::GeneratorLensModel(cal.lensType);
  const double mid = (b.bandWidth_ - 1) * 0.5, radius = b.cylinderRadius();
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& M = lens == 0 ? b.leftFisheye2LineMap_ : b.rightFisheye2LineMap_;
    double worst = 0, worstUnscaled = 0, sum = 0;
    long long n = 0;
    for (int i = 0; i < M.rows; i += 3) {
      const double theta = (-200.0 + i * b.addAngle()) * M_PI / 180;
      for (int k = 0; k < M.cols; ++k) {
        // Both bands show this direction at (i, k).
        const cv::Vec3d v((mid - k) / radius, -std::sin(theta), std::cos(theta));
        const Eigen::Vector3d d = test::GeneratorDirection(cv::Vec3f(cv::Vec3d(v / cv::norm(v))));
        Eigen::Vector2d truth;
        ASSERT_TRUE(zelvo::test::ProjectToFisheye(d, cal, model, lens, &truth));
        const cv::Vec2f u = M.at<cv::Vec2f>(i, k);
        const double ex = u[0] * (cal.width - 1) - truth.x(), ey = u[1] * (cal.height - 1) - truth.y();
        const double e = std::hypot(ex, ey);
        // The writers' x / W convention read the same way.
        const double fx = u[0] * (cal.width - 1) * (cal.width - 1) / cal.width - truth.x();
        const double fy = u[1] * (cal.height - 1) * (cal.height - 1) / cal.height - truth.y();
        worst = std::max(worst, e);
        worstUnscaled = std::max(worstUnscaled, std::hypot(fx, fy));
        sum += e;
        ++n;
      }
    }
    std::cout << "lens " << lens << " fisheye-to-band table: mean " << sum / n << " px, worst " << worst
              << " px; in the unscaled convention worst " << worstUnscaled << " px\n";
    EXPECT_LT(worst, 0.2) << lens;
    EXPECT_GT(worstUnscaled, 0.5) << lens;
  }
}

TEST(SeamlessTablesTest, SpeedShrinksTheBandTablesAndPanoTypesTurnTheSeam) {
  SeamlessProbe slow;
  slow.setSpeed(SPEED_THIRD);
  ASSERT_EQ(slow.init(test::SeamRig().ToOffsetString()), 0);
  for (const cv::Mat* m : {&slow.leftFisheye2LineMap_, &slow.rightFisheye2LineMap_, &slow.flowLR_, &slow.flowRL_}) {
    EXPECT_EQ(m->size(), cv::Size(60, 1080));
  }
  EXPECT_NEAR(slow.addAngle(), 0.370714f, 1e-6);
  EXPECT_NEAR(slow.cylinderRadius(), 154.56f, 0.01);
  EXPECT_EQ(cv::norm(slow.leftAlpha_, defaultBlender().leftAlpha_, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(slow.flowLR_.reshape(1)), 0);

  // Pano 1 and 2 turn the seam circle by +90 and -90 degrees about the pole:
  // it runs through the y = 0 plane, reaching x = -1 (pano 1) or +1 (pano 2)
  // at +90 degrees along the circle.
  struct Pano {
    int type;
    double xAtQuarter;
  };
  for (const Pano& p : {Pano{1, -1.0}, Pano{2, 1.0}}) {
    SeamlessProbe b;
    b.setOffset(test::SeamRig().ToOffsetString());
    b.setPanoType(static_cast<PANOTYPE>(p.type));
    for (bool right : {false, true}) {
      const cv::Mat S = sphere2Line(b, right);
      double offPlane = 0;
      for (int i = 0; i < S.rows; i += 7) {
        const cv::Vec2f a = S.at<cv::Vec2f>(i, 89), c = S.at<cv::Vec2f>(i, 90);
        const cv::Vec3d d = sphereDirection(a[0], a[1], 800, 400) + sphereDirection(c[0], c[1], 800, 400);
        offPlane = std::max(offPlane, std::fabs(d[1]) / cv::norm(d));
      }
      EXPECT_LT(offPlane, 1e-3) << p.type;
      const int quarter = static_cast<int>(std::lround(290.0 / b.addAngle()));  // -200 + 290 = +90
      const cv::Vec2f q = S.at<cv::Vec2f>(quarter, 89);
      EXPECT_NEAR(sphereDirection(q[0], q[1], 800, 400)[0], p.xAtQuarter, 1e-3) << p.type;
    }
  }
}

TEST(SeamlessTablesTest, RowSplitsOfTheTableBuilders) {
  struct Case {
    const char* name;
    int rows, threads;
    BandRule rule;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {"sphere-to-band, 3240 rows on 6", 3240, 6, BandRule::kRemainderToLast, {540, 540, 540, 540, 540, 540}},
      {"band-to-sphere, 400 rows on 6", 400, 6, BandRule::kRemainderToLast, {66, 66, 66, 66, 66, 70}},
      {"alpha, 400 rows on 8", 400, 8, BandRule::kRemainderToLast, {50, 50, 50, 50, 50, 50, 50, 50}},
      {"bending, 400 rows on 6", 400, 6, BandRule::kCeilSkipEmpty, {67, 67, 67, 67, 67, 65}},
  };
  for (const Case& c : cases) {
    std::vector<int> sizes;
    int next = 0;
    for (const RowBand& r : splitRows(c.rows, c.threads, c.rule)) {
      EXPECT_EQ(r.begin, next) << c.name;
      next = r.end;
      sizes.push_back(r.end - r.begin);
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

}  // namespace
}  // namespace tav
