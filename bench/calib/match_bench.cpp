// The matcher's cost on one 240 x 320 view pair: our SURF against OpenCV's
// AKAZE (the matcher runs both), and one whole match call.
#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>

#include "Stitcher/MarkerStitcher/marker_matcher.h"
#include "surf.h"
#include "testsupport/feature_texture.h"

namespace {

// Both views are cut once from one texture, so building them stays out of the timed loops as long
// as callers fetch them before looping. A starts at column 5 and b at column 2, so a point at x =
// 100 in a lies at x = 103 in b: a pure 3 px horizontal shift.
const cv::Mat& view(int offset) {
  static const cv::Mat tex = zelvo::test::BlobTexture(cv::Size(250, 320), 8);
  static const cv::Mat a = tex(cv::Rect(5, 0, 240, 320)).clone();
  static const cv::Mat b = tex(cv::Rect(2, 0, 240, 320)).clone();
  return offset == 0 ? a : b;
}

// The keypoint count is that of the last run; keys and desc live outside the loop, so later runs
// can reuse their memory.
void detectAndCompute(benchmark::State& state, const cv::Ptr<cv::Feature2D>& detector) {
  const cv::Mat& img = view(0);
  std::vector<cv::KeyPoint> keys;
  cv::Mat desc;
  for (auto _ : state) {
    keys.clear();
    detector->detectAndCompute(img, cv::noArray(), keys, desc);
    benchmark::DoNotOptimize(desc.data);
  }
  state.counters["keypoints"] = static_cast<double>(keys.size());
}

void BM_SurfDetectAndCompute(benchmark::State& state) {
  detectAndCompute(state, cv::tav::features2d::SURF::create(100.0, 4, 3, false, false));
}
BENCHMARK(BM_SurfDetectAndCompute)->Unit(benchmark::kMillisecond);

void BM_AkazeDetectAndCompute(benchmark::State& state) {
  detectAndCompute(state, cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2));
}
BENCHMARK(BM_AkazeDetectAndCompute)->Unit(benchmark::kMillisecond);

// The Mat copies share pixels with the static views, so writing through them would change the
// input of the other benchmarks.
void BM_MatchOneView(benchmark::State& state) {
  cv::Mat a = view(0), b = view(1);
  tav::MarkerMatcher matcher;
  tav::PointList pa, pb;
  for (auto _ : state) {
    matcher.match(a, b, pa, pb);
    benchmark::DoNotOptimize(pa.data());
  }
  state.counters["pairs"] = static_cast<double>(pa.size());
}
BENCHMARK(BM_MatchOneView)->Unit(benchmark::kMillisecond);

}  // namespace
