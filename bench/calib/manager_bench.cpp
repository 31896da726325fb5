// One calibration of one 5760 x 2880 frame through the manager, from the
// perturbed circles of the acceptance test, with the split the manager prints
// as counters; the view-table build on its own; the photometric kind once.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "Stitcher/MarkerStitcher/marker_stitcher.h"
#include "Stitcher/tests/calib_fixture.h"

namespace {

struct Fixture {
  zelvo::test::DualFisheyeCalibration truth;
  cv::Mat frame;
  std::vector<float> x, y, r;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.truth = tav::test::CalibTruth(5760, 13, 3);
    f.frame = tav::test::RenderCalibFrame(f.truth, 51);
    tav::test::PerturbedCircles(f.truth, f.x, f.y, f.r);
    return f;
  }();
  return f;
}

// The value printed after `label`, 0 when missing.
double printed(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  return at == std::string::npos ? 0 : std::stod(out.substr(at + label.size()));
}

void calibrate(benchmark::State& state, int kind) {
  const Fixture& f = fixture();
  double marker = 0, optimizer = 0, direct = 0, error = 0;
  for (auto _ : state) {
    tav::StitcherManager m;
    m.setStitcherType(kind);
    m.initParams(f.x, f.y, f.r, f.frame.cols, f.frame.rows, 13, 3);
    std::vector<cv::Mat> frames = {f.frame};
    zelvo::test::FdCapture cap(1);
    m.setImage(frames);
    std::string offset;
    const int result = m.getOffset(offset);
    const std::string out = cap.Stop();
    marker += printed(out, "markerStitcher time:");
    optimizer += printed(out, "optimizer time:");
    direct += printed(out, "directStitcher time:");
    error = result == 0 ? tav::test::Compare(f.truth, result, offset).circlePx : -1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["markerStitcher_s"] = marker / n;
  state.counters["optimizer_s"] = optimizer / n;
  state.counters["directStitcher_s"] = direct / n;
  state.counters["circle_error_px"] = error;
}

void BM_CalibrateMarker5760(benchmark::State& state) { calibrate(state, 0); }
BENCHMARK(BM_CalibrateMarker5760)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CalibratePhotometric5760(benchmark::State& state) { calibrate(state, 1); }
BENCHMARK(BM_CalibratePhotometric5760)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The 12 views' remap tables, built by init.
void BM_MarkerViewTables5760(benchmark::State& state) {
  const tav::Offset model = tav::test::PerLensOffset(fixture().truth);
  for (auto _ : state) {
    tav::MarkerStitcher s;
    s.init(model);
    benchmark::DoNotOptimize(s.views().data());
  }
}
BENCHMARK(BM_MarkerViewTables5760)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
