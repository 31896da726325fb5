// Seam flow methods on seam-band pairs, beside OpenCV's DIS flow as the anchor.
#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"
#include "testsupport/flow_pairs.h"

#include <benchmark/benchmark.h>
#include <opencv2/video/tracking.hpp>

#include <thread>

namespace {

struct Pair {
  cv::Mat a, b;
};

// Bands as the blender samples them: 180 x 3240 by default, 60 x 1080 at speed 0.
const Pair& bandPair(int64_t width) {
  static const Pair wide = [] {
    cv::Mat a = zelvo::test::SmoothTexture({180, 3240}, 2.5, 1);
    return Pair{a, zelvo::test::ShiftImage(a, 2.5, 0.5)};
  }();
  static const Pair narrow = [] {
    cv::Mat a = zelvo::test::SmoothTexture({60, 1080}, 2.0, 2);
    return Pair{a, zelvo::test::ShiftImage(a, 2.5, 0.5)};
  }();
  return width == 180 ? wide : narrow;
}

void BM_PatchMatchOneDirection(benchmark::State& state) {
  const Pair& p = bandPair(state.range(0));
  cv::Mat flow;
  for (auto _ : state) {
    tav::OptFlow().calc(p.a, p.b, flow, cv::Mat());
    benchmark::DoNotOptimize(flow.data);
  }
}

// Both directions on two threads, as the flow driver runs them.
void BM_PatchMatchBothDirections(benchmark::State& state) {
  const Pair& p = bandPair(state.range(0));
  cv::Mat lr, rl;
  for (auto _ : state) {
    std::thread a([&] { tav::OptFlow().calc(p.a, p.b, lr, cv::Mat()); });
    std::thread b([&] { tav::OptFlow().calc(p.b, p.a, rl, cv::Mat()); });
    a.join();
    b.join();
  }
}

void BM_OpenCvDisMediumOneDirection(benchmark::State& state) {
  const Pair& p = bandPair(state.range(0));
  cv::Mat flow;
  for (auto _ : state) {
    cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(p.a, p.b, flow);
    benchmark::DoNotOptimize(flow.data);
  }
}

void BM_OpenCvDisMediumBothDirections(benchmark::State& state) {
  const Pair& p = bandPair(state.range(0));
  cv::Mat lr, rl;
  for (auto _ : state) {
    std::thread a([&] { cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(p.a, p.b, lr); });
    std::thread b([&] { cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(p.b, p.a, rl); });
    a.join();
    b.join();
  }
}

}  // namespace

BENCHMARK(BM_PatchMatchOneDirection)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDisMediumOneDirection)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatchMatchBothDirections)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDisMediumBothDirections)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
