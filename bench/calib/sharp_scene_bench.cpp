// The circle finder and one calibration per case on 2880 x 1440 frames of a
// sharp scene (texture up to the rims): the finder's radius and centre errors
// against the drawn circles, and the calibration's time, its relative-rotation
// and circle errors from the perturbed circles, with how many distinct offset
// strings the repeated runs gave.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "Stitcher/tests/calib_fixture.h"

namespace {

struct Frame {
  zelvo::test::DualFisheyeCalibration truth;
  cv::Mat image;
};

const Frame& frameOf(const tav::test::SharpCase& c) {
  static std::map<std::string, Frame> frames;
  auto it = frames.find(c.name);
  if (it == frames.end()) {
    Frame f;
    f.truth = tav::test::SharpTruth(c);
    f.image = tav::test::RenderSharpFrame(f.truth, 61);
    it = frames.emplace(c.name, f).first;
  }
  return it->second;
}

// The offset helper's finder calls; counters per lens: radius found minus
// the radius the finder reports for the drawn rim (types 15 and 28 report
// 0.995 of it), and the centre's distance from the drawn one.
void finder(benchmark::State& state, const tav::test::SharpCase& c) {
  const Frame& f = frameOf(c);
  std::vector<float> x, y, r;
  for (auto _ : state) {
    tav::CircleFinder finder;
    finder.setCirlceMode(tav::CIRCLE_INSIDE);
    finder.setRadius(f.image.cols, f.image.rows, c.lensType, c.version);
    finder.addROI(0, 0, 0.5f, 1);
    finder.addROI(0.5f, 0, 0.5f, 1);
    finder.addImage(f.image);
    finder.getResult(x, y, r);
  }
  for (int i = 0; i < 2 && i < static_cast<int>(r.size()); ++i) {
    const auto& lens = f.truth.lens[i];
    const std::string k = std::to_string(i);
    const double reported = c.lensType == 15 || c.lensType == 28 ? 0.995 : 1.0;
    state.counters["radius" + k + "_px"] = r[i] - reported * lens.radius;
    state.counters["centre" + k + "_px"] = std::hypot(x[i] - lens.cx, y[i] - lens.cy);
  }
}

// Time per calibration; rotation errors over the runs, the largest circle
// error, and the number of distinct offsets the runs gave.
void calibrate(benchmark::State& state, const tav::test::SharpCase& c) {
  const Frame& f = frameOf(c);
  std::vector<float> x, y, r;
  tav::test::PerturbedCircles(f.truth, x, y, r);
  double rotMin = 1e9, rotMax = 0, circle = 0;
  std::set<std::string> offsets;
  for (auto _ : state) {
    const tav::test::CalibOutcome o = tav::test::Calibrate(f.truth, f.image, x, y, r, 0, c.lensType);
    rotMin = std::min(rotMin, o.rotationDeg);
    rotMax = std::max(rotMax, o.rotationDeg);
    circle = std::max(circle, o.circlePx);
    offsets.insert(o.offset);
  }
  state.counters["rotation_min_deg"] = rotMin;
  state.counters["rotation_max_deg"] = rotMax;
  state.counters["circle_px"] = circle;
  state.counters["distinct_offsets"] = static_cast<double>(offsets.size());
}

const bool registered = [] {
  for (const tav::test::SharpCase& c : tav::test::SharpCases()) {
    benchmark::RegisterBenchmark((std::string("BM_SharpFinder/") + c.name).c_str(), finder, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("BM_SharpCalibrate/") + c.name).c_str(), calibrate, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
  }
  return true;
}();

}  // namespace
