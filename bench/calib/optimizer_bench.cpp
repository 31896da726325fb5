// The lens-parameter optimisers on the most pairs a calibration hands them
// (30 per view, 12 views), from a start 5 px, 3 px and 3 degrees off.
#include <benchmark/benchmark.h>

#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"
#include "Stitcher/MarkerOptimizer/marker_optimizer.h"
#include "testsupport/seam_pairs.h"

namespace {

struct Problem {
  tav::Offset start;
  std::vector<std::vector<cv::Point2f>> pairs;
};

// Builds the pairs from the true calibration first and only then shifts the lenses, so the pairs
// still describe the truth while the start is wrong.
Problem makeProblem(int lensType) {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 2880;
  cal.height = 1440;
  cal.lensType = lensType;
  cal.version = 3;
  cal.lens[0] = {704.0, 721.5, 718.25, 0.8, -1.5, 0.6};
  cal.lens[1] = {699.0, 2160.75, 721.5, 177.5, 2.25, -2.0};
  zelvo::test::FisheyeLensModel model;
  model.fovDeg = tav::Lens::getFov(lensType);
  std::vector<double> c;
  tav::Lens::getCoeff(c, lensType);
  // Copies without a bounds check: model.coeffs must hold at least as many values as getCoeff
  // returns.
  std::copy(c.begin(), c.end(), model.coeffs.begin());
  Problem p;
  p.pairs = zelvo::test::SeamMatchPairs(cal, model, 360, 0.5, 0, 1);
  // The pairs needed the second centre in whole-frame pixels; the offset string gets it relative
  // to the right half, 2160.75 - 1440 = 720.75.
  cal.lens[1].cx -= cal.width / 2;
  cal.lens[0].cx += 5;
  cal.lens[0].radius -= 3;
  cal.lens[1].cy += 3;
  cal.lens[1].radius += 3;
  cal.lens[1].yaw += 3;
  cal.lens[1].pitch -= 3;
  p.start.setOffset(cal.ToOffsetString());
  return p;
}

// Each iteration makes a new optimizer, so every solve begins at the same perturbed start instead
// of the previous solution; handing over the offset and pairs is timed too.
void runOptimizer(benchmark::State& state, int lensType, void (tav::MarkerOptimizer::*run)()) {
  const Problem p = makeProblem(lensType);
  for (auto _ : state) {
    tav::MarkerOptimizer m;
    m.setOffset(p.start);
    m.setMatchPoints(p.pairs);
    (m.*run)();
    tav::Offset out;
    benchmark::DoNotOptimize(m.getOffset(out));
  }
}

void BM_CeresOptimizer360Pairs(benchmark::State& state) { runOptimizer(state, 13, &tav::MarkerOptimizer::ceresOptimizer); }
BENCHMARK(BM_CeresOptimizer360Pairs)->Unit(benchmark::kMillisecond);

// Uses lens type 15 where the Ceres case uses 13, so the two times belong to different problems.
void BM_OwnOptimizer360Pairs(benchmark::State& state) { runOptimizer(state, 15, &tav::MarkerOptimizer::optimizer); }
BENCHMARK(BM_OwnOptimizer360Pairs)->Unit(benchmark::kMillisecond);

}  // namespace
