// The lens-circle search as the offset helper runs it on the GUI thread, on a
// 5760 x 2880 generator frame: the whole facade call (its first result check
// comes after a fixed 500 ms) beside the search itself.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "DuzaZiruvizoLib/CircleFinder/CircleFinderImpl.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "generator_calibration.h"

namespace {

const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    const auto cal = tav::test::CalibrationOf(5760, 2880, 4);
    return zelvo::test::RenderDualFisheye(cal, tav::test::GeneratorLensModel(4), zelvo::test::SmoothPattern);
  }();
  return frame;
}

// Create, mode, band, two half regions, one frame, result, destroy.
void BM_FacadeCall(benchmark::State& state) {
  const cv::Mat& frame = Frame();
  for (auto _ : state) {
    tav::CircleFinder f;
    f.setCirlceMode(tav::CIRCLE_INSIDE);
    f.setRadius(frame.cols, frame.rows, 4, 4);
    f.addROI(0, 0, 0.5, 1);
    f.addROI(0.5, 0, 0.5, 1);
    f.addImage(frame);
    std::vector<float> x, y, r;
    f.getResult(x, y, r);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_FacadeCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What the call spends searching: the grey conversion of addImage and the two
// region searches of one frame on their own threads.
void BM_SearchOnly(benchmark::State& state) {
  const cv::Mat& frame = Frame();
  tav::CircleFinderImpl f;
  f.setRadius(frame.cols, frame.rows, 4, 4);
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  for (auto _ : state) {
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Point3_<float> res[2];
    tav::runWorkers(2, [&](int i) { f.find(grey, res[i], i); });
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_SearchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
