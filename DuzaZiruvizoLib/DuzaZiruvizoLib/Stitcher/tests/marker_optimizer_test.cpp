#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"
#include "Stitcher/MarkerOptimizer/marker_optimizer.h"
#include "Stitcher/tests/calib_fixture.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/seam_pairs.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using zelvo::test::DualFisheyeCalibration;
using Points = std::vector<std::vector<cv::Point_<float>>>;

// The nine optimised values: both circles, then lens 1's three angles.
struct Nine {
  float v[9];
};

Nine nineOf(const Offset& o) {
  std::vector<float> x, y, r, e1, e2, e3;
  o.getCircle(x, y, r);
  o.getEuler(e1, e2, e3);
  return {{x[0], y[0], r[0], x[1], y[1], r[1], e1[1], e2[1], e3[1]}};
}

// Largest circle error (pixels) and angle error (degrees) against the truth.
std::pair<double, double> errors(const Offset& got, const Offset& truth) {
  const Nine a = nineOf(got), b = nineOf(truth);
  double px = 0, deg = 0;
  for (int k = 0; k < 6; ++k) px = std::max(px, static_cast<double>(std::abs(a.v[k] - b.v[k])));
  for (int k = 6; k < 9; ++k) deg = std::max(deg, static_cast<double>(std::abs(a.v[k] - b.v[k])));
  return {px, deg};
}

// Lens 1's yaw near 180 (rather than a roll near 180) turns it to face the
// way lens 0 faces; the back-to-back pose of a real camera is in
// BackToBackTruthUnderNoiseAndOutliers below.
DualFisheyeCalibration truthFor(int lensType) {
  DualFisheyeCalibration cal;
  cal.width = 2880;
  cal.height = 1440;
  cal.lensType = lensType;
  cal.version = 3;
  cal.lens[0] = {704.0, 721.5, 718.25, 0.8, -1.5, 0.6};
  cal.lens[1] = {699.0, 2160.75, 721.5, 177.5, 2.25, -2.0};  // a few degrees off nominal
  return cal;
}

// The optimiser's model: lens 1's centre counted in its own half image.
Offset offsetOf(DualFisheyeCalibration cal) {
  cal.lens[1].cx -= cal.width / 2;
  Offset o;
  o.setOffset(cal.ToOffsetString());
  return o;
}

zelvo::test::FisheyeLensModel modelOf(int lensType) {
  zelvo::test::FisheyeLensModel model;
  model.fovDeg = Lens::getFov(lensType);
  std::vector<double> c;
  Lens::getCoeff(c, lensType);
  std::copy(c.begin(), c.end(), model.coeffs.begin());
  return model;
}

// Pairs along the seam ring (75 to 105 degrees off lens 0's axis).
Points seamPairs(const DualFisheyeCalibration& cal, int count, double noise, double outliers, uint32_t seed) {
  return zelvo::test::SeamMatchPairs(cal, modelOf(cal.lensType), count, noise, outliers, seed);
}

// Start: centres +-5 px, radii +-3 px and lens 1's angles +-3 degrees off,
// all scaled by `scale`.
DualFisheyeCalibration perturbed(DualFisheyeCalibration cal, double scale = 1) {
  cal.lens[0].cx += 5 * scale;
  cal.lens[0].cy -= 4 * scale;
  cal.lens[0].radius -= 3 * scale;
  cal.lens[1].cx -= 5 * scale;
  cal.lens[1].cy += 3 * scale;
  cal.lens[1].radius += 3 * scale;
  cal.lens[1].yaw += 3 * scale;
  cal.lens[1].pitch -= 3 * scale;
  cal.lens[1].roll += 3 * scale;
  return cal;
}

struct Outcome {
  Offset result;
  int status;
};

Outcome optimise(const Offset& start, const Points& pts, bool solver, int flags) {
  MarkerOptimizer m;
  m.setOffset(start);
  m.setMatchPoints(pts);
  m.setFixedType(flags);
  if (solver) {
    m.ceresOptimizer();
  } else {
    m.optimizer();
  }
  Outcome r;
  r.status = m.getOffset(r.result);
  return r;
}

Outcome runSolver(const Offset& start, const Points& pts, int flags = 0) { return optimise(start, pts, true, flags); }
Outcome runOwn(const Offset& start, const Points& pts) { return optimise(start, pts, false, 0); }

// Noise-free pairs: the solver lands on the truth from the full start.
// Along the seam band alone the circles are weakly determined, so noise
// moves them by pixels (figures in the closing note); the bound below holds
// for 0.5 px of noise on the narrower lens.
TEST(MarkerOptimizer, SolverRecoversTheTruth) {
  for (int type : {4, 13}) {
    const DualFisheyeCalibration cal = truthFor(type);
    const Offset truth = offsetOf(cal), start = offsetOf(perturbed(cal));
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Outcome clean = runSolver(start, seamPairs(cal, 360, 0, 0, seed));
      EXPECT_EQ(clean.status, 1);
      const auto [px, deg] = errors(clean.result, truth);
      EXPECT_LT(px, 0.1) << "type " << type << " seed " << seed;
      EXPECT_LT(deg, 0.02) << "type " << type << " seed " << seed;
    }
  }
  const DualFisheyeCalibration cal = truthFor(13);
  const Outcome noisy = runSolver(offsetOf(perturbed(cal)), seamPairs(cal, 360, 0.5, 0, 4));
  EXPECT_EQ(noisy.status, 1);
  const auto [px, deg] = errors(noisy.result, offsetOf(cal));
  EXPECT_LT(px, 6.0);
  EXPECT_LT(deg, 0.1);
}

// Single precision, forward differences and undamped steps: from a start
// near the truth the own optimiser lands on it; from the full start it
// converges on some pair sets and runs off on others; on the narrow kind 15
// its single-precision normal equations lose the weakly determined circles
// even from near the truth (figures in the closing note).
TEST(MarkerOptimizer, OwnGaussNewtonRecoversTheTruth) {
  for (int type : {13, 4}) {
    const DualFisheyeCalibration cal = truthFor(type);
    const Offset truth = offsetOf(cal), start = offsetOf(perturbed(cal, 0.2));
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Outcome clean = runOwn(start, seamPairs(cal, 360, 0, 0, seed));
      EXPECT_EQ(clean.status, 1);
      const auto [px, deg] = errors(clean.result, truth);
      EXPECT_LT(px, 0.05) << "type " << type << " seed " << seed;
      EXPECT_LT(deg, 0.005) << "type " << type << " seed " << seed;
    }
  }
}

// Back to back, as the camera's lenses are: 0.5 px of noise on every point
// and 10 % of lens 1's points moved by 8 px. The Huber scale of 4 never acts
// on ray differences of at most 2, so the outliers weigh in fully; 20 pair
// sets per kind, figures in the closing note.
TEST(MarkerOptimizer, BackToBackTruthUnderNoiseAndOutliers) {
  for (int type : {4, 13}) {
    const DualFisheyeCalibration cal = test::CalibTruth(2880, type, 3);
    const Offset truth = offsetOf(cal), start = offsetOf(perturbed(cal));
    int within = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      const Outcome noisy = runSolver(start, seamPairs(cal, 360, 0.5, 0.1, seed));
      EXPECT_EQ(noisy.status, 1);
      const auto [px, deg] = errors(noisy.result, truth);
      within += px < 1.5;
      EXPECT_LT(px, 2.5) << "type " << type << " seed " << seed;
      EXPECT_LT(deg, 1.0) << "type " << type << " seed " << seed;
      // Noise alone: a fraction of a pixel.
      const auto [cleanPx, cleanDeg] = errors(runSolver(start, seamPairs(cal, 360, 0.5, 0, seed)).result, truth);
      EXPECT_LT(cleanPx, 0.5) << "type " << type << " seed " << seed;
      EXPECT_LT(cleanDeg, 0.2) << "type " << type << " seed " << seed;
    }
    EXPECT_GE(within, 18) << "type " << type;
  }
}

TEST(MarkerOptimizer, NineDegreeMoveIsValidOnlyForTheSolver) {
  for (int type : {13, 15}) {
    const DualFisheyeCalibration cal = truthFor(type);
    DualFisheyeCalibration start = cal;
    start.lens[1].yaw += 9;
    const Points pts = seamPairs(cal, 360, 0, 0, 5);
    const Outcome solver = runSolver(offsetOf(start), pts);
    EXPECT_EQ(solver.status, 1) << type;
    EXPECT_LT(errors(solver.result, offsetOf(cal)).second, 0.05) << type;
    const Outcome own = runOwn(offsetOf(start), pts);
    EXPECT_EQ(own.status, -1) << type;
  }
}

TEST(MarkerOptimizer, FixedFlags) {
  const DualFisheyeCalibration cal = truthFor(13);
  const Offset start = offsetOf(perturbed(cal));
  const Points pts = seamPairs(cal, 120, 0, 0, 6);

  const Outcome all = runSolver(start, pts, 0x01 | 0x04 | 0x10 | 0x20 | 0x40);
  EXPECT_EQ(all.status, 1);
  const Nine a = nineOf(all.result), s = nineOf(start);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.v[k], s.v[k]) << k;

  const Nine free = nineOf(runSolver(start, pts, 0).result);
  for (int flags : {0x02, 0x08}) {
    const Nine n = nineOf(runSolver(start, pts, flags).result);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(n.v[k], free.v[k]) << "flags " << flags << " value " << k;
  }

  // Only lens 1's angles held: the circles move, the angles do not.
  const Nine held = nineOf(runSolver(start, pts, 0x40).result);
  for (int k = 6; k < 9; ++k) EXPECT_EQ(held.v[k], s.v[k]);
  EXPECT_NE(held.v[0], s.v[0]);
}

TEST(MarkerOptimizer, EmptyListsChangeNothing) {
  const Offset start = offsetOf(perturbed(truthFor(4)));
  for (bool solver : {true, false}) {
    const Outcome r = solver ? runSolver(start, Points(2)) : runOwn(start, Points(2));
    EXPECT_EQ(r.status, 1);
    const Nine a = nineOf(r.result), s = nineOf(start);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a.v[k], s.v[k]) << (solver ? "solver " : "own ") << k;
  }
}

TEST(MarkerOptimizer, LargeAngleMoveIsReportedOncePerLens) {
  const DualFisheyeCalibration cal = truthFor(4);
  DualFisheyeCalibration start = cal;
  start.lens[1].yaw -= 12;
  zelvo::test::FdCapture out(1);
  const Outcome r = runSolver(offsetOf(start), seamPairs(cal, 360, 0, 0, 7));
  const std::string text = out.Stop();
  EXPECT_EQ(text, "euler bigger than:10\n");
  EXPECT_EQ(r.status, -1);
  // The values are written back all the same.
  EXPECT_LT(errors(r.result, offsetOf(cal)).second, 0.05);
}

TEST(MarkerOptimizer, LensesAfterTheSecondKeepTheirValues) {
  const DualFisheyeCalibration cal = truthFor(13);
  Offset start = offsetOf(perturbed(cal));
  std::vector<float> x, y, r, e1, e2, e3;
  start.getCircle(x, y, r);
  start.getEuler(e1, e2, e3);
  x.push_back(111);
  y.push_back(222);
  r.push_back(333);
  e1.push_back(4);
  e2.push_back(5);
  e3.push_back(6);
  start.setCircleNum(3);
  start.setCircle(x, y, r);
  start.setEuler(e1, e2, e3);
  std::vector<Lens::LENSTYPE> types;
  start.getLensType(types);
  types.resize(3, types.empty() ? 13 : types[0]);
  start.setLensType(types);
  const Points pts = seamPairs(cal, 120, 0, 0, 8);
  for (bool solver : {true, false}) {
    const Outcome res = solver ? runSolver(start, pts) : runOwn(start, pts);
    std::vector<float> gx, gy, gr, g1, g2, g3;
    res.result.getCircle(gx, gy, gr);
    res.result.getEuler(g1, g2, g3);
    ASSERT_EQ(gx.size(), 3u);
    EXPECT_EQ(gx[2], 111);
    EXPECT_EQ(gy[2], 222);
    EXPECT_EQ(gr[2], 333);
    EXPECT_EQ(g1[2], 4);
    EXPECT_EQ(g2[2], 5);
    EXPECT_EQ(g3[2], 6);
    EXPECT_LT(errors(res.result, offsetOf(cal)).first, 0.5) << (solver ? "solver" : "own");
  }
}

}  // namespace
}  // namespace tav
