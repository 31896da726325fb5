/*
 * Draws seeded random directions around the seam, projects each into both lenses and keeps those
 * both can see, then disturbs the points with noise and outliers as asked.
 */
#include "testsupport/seam_pairs.h"

#include <Eigen/Geometry>

#include <cmath>
#include <random>

namespace zelvo::test {

std::vector<std::vector<cv::Point2f>> SeamMatchPairs(const DualFisheyeCalibration& cal,
                                                     const FisheyeLensModel& model, int count, double noisePx,
                                                     double outlierShare, uint32_t seed, double bandDeg) {
  constexpr double kPi = 3.14159265358979323846;
  const Eigen::Vector3d axis = LensRotation(cal.lens[0], 0).transpose() * Eigen::Vector3d::UnitZ();
  // With the axis, u and v form an orthonormal frame, so each direction built from them has unit
  // length.
  const Eigen::Vector3d u = axis.unitOrthogonal(), v = axis.cross(u);
  std::mt19937 rng(seed);
  // A bandDeg of 15 gives angles from 75 to 105 degrees off the axis.
  std::uniform_real_distribution<double> alpha(90 - bandDeg, 90 + bandDeg), beta(0, 2 * kPi), unit(0, 1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<std::vector<cv::Point2f>> pts(2);
  // Directions a lens cannot see are drawn again; give up on a band neither sees.
  for (int tries = 0; static_cast<int>(pts[0].size()) < count && tries < 100 * count; ++tries) {
    const double a = alpha(rng) * kPi / 180, b = beta(rng);
    const Eigen::Vector3d d = std::cos(a) * axis + std::sin(a) * (std::cos(b) * u + std::sin(b) * v);
    Eigen::Vector2d p0, p1;
    // A pair is stored whole or not at all, which keeps both lists equally long and matched by
    // index.
    if (!ProjectToFisheye(d, cal, model, 0, &p0) || !ProjectToFisheye(d, cal, model, 1, &p1)) continue;
    p1.x() -= cal.width / 2;
    if (noisePx > 0) {
      p0 += Eigen::Vector2d(gauss(rng), gauss(rng)) * noisePx;
      p1 += Eigen::Vector2d(gauss(rng), gauss(rng)) * noisePx;
    }
    // The draw lies in [0, 1), so a share of 0 moves no point; the shift comes on top of the
    // noise.
    if (unit(rng) < outlierShare) p1 += Eigen::Vector2d(gauss(rng), gauss(rng)) * 8.0;
    pts[0].emplace_back(static_cast<float>(p0.x()), static_cast<float>(p0.y()));
    pts[1].emplace_back(static_cast<float>(p1.x()), static_cast<float>(p1.y()));
  }
  return pts;
}

}  // namespace zelvo::test
