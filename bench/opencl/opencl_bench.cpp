// OpenCL wrappers on the device OPENCV_OPENCL_DEVICE names (scripts/env.sh),
// each beside its CPU counterpart in the same run. Wall time: the kernels run on
// the device's own threads. BM_FirstCall is a fresh process's first kernel (run
// with an empty POCL_CACHE_DIR for the cold compile); every other figure is warm.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/transform.h"

namespace {

const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    cv::Mat f(2880, 5760, CV_8UC1);
    cv::randu(f, 0, 256);
    return f;
  }();
  return frame;
}

cv::Mat BandMap(cv::Size size) {
  cv::Mat map(size, CV_32FC2);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      map.at<cv::Vec2f>(y, x) = {0.25f + 0.5f * x / size.width, 0.1f + 0.8f * y / size.height};
  return map;
}

void BM_FirstCall(benchmark::State& state) {
  for (auto _ : state) {
    cv::UMat src, map, dst(180, 3240, CV_8UC1);
    Frame().copyTo(src);
    BandMap({3240, 180}).copyTo(map);
    benchmark::DoNotOptimize(tav::opencl_tav::mapImageNorm(src, dst, map));
  }
}
BENCHMARK(BM_FirstCall)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MapImageNorm(benchmark::State& state) {
  const cv::Size out(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::UMat src, map, dst(out, CV_8UC1);
  Frame().copyTo(src);
  BandMap(out).copyTo(map);
  tav::opencl_tav::mapImageNorm(src, dst, map);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(tav::opencl_tav::mapImageNorm(src, dst, map));
}
BENCHMARK(BM_MapImageNorm)->Args({180, 3240})->Args({1920, 960})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuGetImageT(benchmark::State& state) {
  const cv::Size out(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const cv::Mat map = BandMap(out);
  cv::Mat dst(out, CV_8UC1);
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (auto _ : state) tav::Transform::getImageT<cv::Vec<uchar, 1>>(Frame(), dst, map, 0, 1, threads);
}
BENCHMARK(BM_CpuGetImageT)->Args({180, 3240})->Args({1920, 960})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SplitMerge(benchmark::State& state) {
  cv::Mat mosaic(3040, 6080, CV_16UC1);
  cv::randu(mosaic, 0, 4096);
  cv::UMat raw, r, g, b, out(3040, 6080, CV_16UC1);
  mosaic.copyTo(raw);
  tav::opencl_tav_raw::opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, 1.6f);
  tav::opencl_tav_raw::opencl_mergeRaw(r, g, b, out, 1);
  for (auto _ : state) {
    tav::opencl_tav_raw::opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, 1.6f);
    benchmark::DoNotOptimize(tav::opencl_tav_raw::opencl_mergeRaw(r, g, b, out, 1));
  }
}
BENCHMARK(BM_SplitMerge)->UseRealTime()->Unit(benchmark::kMillisecond);

// The CPU raw blender's split and merge of the same mosaic.
void BM_CpuSplitMerge(benchmark::State& state) {
  cv::Mat mosaic(3040, 6080, CV_16UC1);
  cv::randu(mosaic, 0, 4096);
  cv::Mat r, g, b, out(3040, 6080, CV_16UC1);
  for (auto _ : state) {
    tav::TemplateBlenderRaw::splitRawWidthFixBadPixels(mosaic, r, g, b, tav::RAW_BGGR, 1.6f);
    tav::TemplateBlenderRaw::mergeRaw(r, g, b, out, tav::RAW_BGGR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CpuSplitMerge)->UseRealTime()->Unit(benchmark::kMillisecond);

// The default table set at 800 x 400: sphere map, two lens planes, the seam
// alpha and the alpha index.
void BM_TableSet(benchmark::State& state) {
  auto run = [] {
    cv::UMat sphere(400, 800, CV_32FC3), m0(400, 800, CV_32FC2), m1(400, 800, CV_32FC2), rot0, rot1;
    cv::Mat(cv::Mat::eye(3, 3, CV_32FC1)).copyTo(rot0);
    float r[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    cv::Mat(3, 3, CV_32FC1, r).copyTo(rot1);
    tav::opencl_template::getSphereMap(sphere);
    tav::opencl_template::ocl_getMap(m0, sphere, 1440, 1440, 1420, 4, 5760, 2880, 800, 400, rot0);
    tav::opencl_template::ocl_getMap(m1, sphere, 4320, 1440, 1420, 4, 5760, 2880, 800, 400, rot1);
    cv::UMat alpha(800, 800, CV_32FC1, cv::Scalar(0)), index;
    cv::UMat top = alpha.rowRange(0, 400).clone();
    tav::opencl_template::getLeftSphereAlpha(top, sphere, 10, 2, 4, 2, 1);
    top.copyTo(alpha.rowRange(0, 400));
    return tav::opencl_template::getAlphaIndex(alpha, index, 800, 400, 2);
  };
  run();
  for (auto _ : state) benchmark::DoNotOptimize(run());
}
BENCHMARK(BM_TableSet)->UseRealTime()->Unit(benchmark::kMillisecond);

// The CPU twins of the same set: the template blender's sphere table, the
// lens library's lens planes, the blender's seam feather and alpha index.
void BM_CpuTableSet(benchmark::State& state) {
  tav::TemplateBlenderImpl blender;  // the feather reads the blender's lens type and sphere table
  blender.init(tav::test::TwoLensOffset(4));
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  auto run = [&] {
    cv::Mat sphere(400, 800, CV_32FC3), m0(400, 800, CV_32FC2), m1(400, 800, CV_32FC2);
    cv::Mat rot0 = cv::Mat::eye(3, 3, CV_32FC1);
    float r[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    cv::Mat rot1(3, 3, CV_32FC1, r);
    blender.getSphereMap(sphere);
    tav::Dewarp::getMap(m0, sphere, 1440, 1440, 1420, 4, 5760, 2880, 800, 400, rot0);
    tav::Dewarp::getMap(m1, sphere, 4320, 1440, 1420, 4, 5760, 2880, 800, 400, rot1);
    cv::Mat alpha(800, 800, CV_32FC1, cv::Scalar(0)), index;
    cv::Mat top = alpha.rowRange(0, 400);
    blender.getLeftSphereAlpha(top, 10, 1, threads);
    std::vector<cv::Mat> alphas{top, alpha.rowRange(400, 800)};
    blender.getAlphaIndex(alphas, index, threads);
    return index.data;
  };
  for (auto _ : state) benchmark::DoNotOptimize(run());
}
BENCHMARK(BM_CpuTableSet)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
