// Seam flow methods on seam-band pairs, beside OpenCV's DIS flow as the anchor.
#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/dis_flow.h"
#include "DuzaZiruvizoLib/OpticalFlow/variational_refinement.h"
#include "testsupport/flow_pairs.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <thread>

namespace {

// Times several dense-flow methods on shared synthetic image pairs, so that their figures can be
// set side by side. The second image of a pair is the first one shifted or warped by known
// numbers. A benchmark picks its pair by width before the timed loop, then runs the flow call
// inside it. The DIS and refinement bodies take a factory function, so one body serves both our
// class and OpenCV's.
struct Pair {
  cv::Mat a, b;
};

// Bands as the blender samples them: 180 x 3240 by default, 60 x 1080 at speed 0.
const Pair& bandPair(int64_t width) {
  // The first call builds all three pairs, whichever width it asks for. Callers fetch their pair
  // ahead of the loop, so this cost stays out of the timings.
  static const Pair wide = [] {
    cv::Mat a = zelvo::test::SmoothTexture({180, 3240}, 2.5, 1);
    return Pair{a, zelvo::test::ShiftImage(a, 2.5, 0.5)};
  }();
  static const Pair narrow = [] {
    cv::Mat a = zelvo::test::SmoothTexture({60, 1080}, 2.0, 2);
    return Pair{a, zelvo::test::ShiftImage(a, 2.5, 0.5)};
  }();
  // BM_Refinement derives its start flow from these same affine numbers, so change both places
  // together.
  static const Pair frame = [] {
    cv::Size size(1280, 720);
    cv::Mat a = zelvo::test::SmoothTexture(size, 2.5, 3);
    return Pair{a, zelvo::test::WarpByAffine(a, zelvo::test::AffineAboutCentre(size, 0.3, 1.005, 2.0, -1.0))};
  }();
  // Widths other than 180 and 1280 get the narrow pair, so a new size needs its own case here.
  return width == 180 ? wide : width == 1280 ? frame : narrow;
}

// range(1): OpenCV thread count, 0 for all cores.
class Threads {
 public:
  // The OpenCV thread count is process-wide, hence the saved value and its return in the
  // destructor. Zero is turned into -1 because OpenCV takes 0 as "run sequentially" and a negative
  // number as "use the default".
  explicit Threads(int64_t n) : saved_(cv::getNumThreads()) {
    cv::setNumThreads(n > 0 ? static_cast<int>(n) : -1);
  }
  ~Threads() { cv::setNumThreads(saved_); }

 private:
  int saved_;
};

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
    // The two threads share just the input pair and write separate outputs. Both are joined within
    // the iteration, so it lasts as long as the slower direction, thread start included.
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

cv::Ptr<cv::DenseOpticalFlow> ourDis() { return cv::tavOptflow::createOptFlow_DIS(2); }
cv::Ptr<cv::DenseOpticalFlow> openCvDis() {
  return cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
}
cv::Ptr<cv::DenseOpticalFlow> ourRefinement() {
  return cv::tavOptflow::createVariationalFlowRefinement();
}
cv::Ptr<cv::DenseOpticalFlow> openCvRefinement() { return cv::VariationalRefinement::create(); }

// DIS from scratch: range(0) picks the pair, range(1) the thread count.
void BM_Dis(benchmark::State& state, cv::Ptr<cv::DenseOpticalFlow> (*make)()) {
  const Pair& p = bandPair(state.range(0));
  Threads threads(state.range(1));
  cv::Mat flow;
  for (auto _ : state) {
    // DIS takes a flow matrix of matching size and type as its starting guess. Without the
    // release, later iterations would start from the previous answer.
    flow.release();
    make()->calc(p.a, p.b, flow);
    benchmark::DoNotOptimize(flow.data);
  }
}

// The refinement alone on the 1280 x 720 pair, from a start near the truth;
// range(0) is the thread count.
void BM_Refinement(benchmark::State& state, cv::Ptr<cv::DenseOpticalFlow> (*make)()) {
  const Pair& p = bandPair(1280);
  Threads threads(state.range(0));
  const cv::Size size(1280, 720);
  cv::Mat start = zelvo::test::FlowOfAffine(
      size, zelvo::test::AffineAboutCentre(size, 0.3, 1.005, 2.0, -1.0));
  // The true flow is cut to 80% and blurred: a motion of 2.0 pixels starts near 1.6, leaving about
  // 0.4 to recover.
  cv::GaussianBlur(start * 0.8, start, cv::Size(), 3.0);
  auto ref = make();
  for (auto _ : state) {
    // The refinement updates the flow in place, so each iteration needs a fresh copy of the start.
    // The copy is part of the measured time.
    cv::Mat flow = start.clone();
    ref->calc(p.a, p.b, flow);
    benchmark::DoNotOptimize(flow.data);
  }
}

}  // namespace

// Gives four runs: 180 and 1280 wide, each with one thread and with all cores.
BENCHMARK_CAPTURE(BM_Dis, ours_preset2, ourDis)->ArgsProduct({{180, 1280}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Dis, opencv_medium, openCvDis)->ArgsProduct({{180, 1280}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refinement, ours, ourRefinement)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Refinement, opencv, openCvRefinement)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatchMatchOneDirection)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDisMediumOneDirection)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatchMatchBothDirections)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDisMediumBothDirections)->Arg(180)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
