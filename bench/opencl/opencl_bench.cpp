// OpenCL wrappers on the device OPENCV_OPENCL_DEVICE names (scripts/env.sh),
// each beside its CPU counterpart in the same run. Wall time: the kernels run on
// the device's own threads. BM_FirstCall is a fresh process's first kernel (run
// with an empty POCL_CACHE_DIR for the cold compile); every other figure is warm.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBGR/OpenclSeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderUtils.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/tests/opencl_template_probe.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/raw_mosaic.h"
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


// Template blenders, OpenCL beside the CPU: BGR 5760 x 2880 into 3840 x 1920
// (pano 0), raw 3040 x 6080 into 6080 x 3040, and the per-frame colour
// compensation on 800 x 400 tables. The blend prints no lines; the raw one's
// time line goes to a string.
std::string BlendOffset(int width, int height) {
  zelvo::test::DualFisheyeCalibration cal;
  const double k = width / 5760.0;
  cal.width = width;
  cal.height = height;
  cal.lensType = 4;
  cal.version = 3;
  cal.lens[0] = {1425 * k, 1438.5 * k, 1443.5 * k, 0.6, -0.9, 0.4};
  cal.lens[1] = {1418 * k, 4317 * k, 1435 * k, 1.7, 1.2, -2.3};
  return cal.ToOffsetString();
}

const cv::Mat& ColourFrame() {
  static const cv::Mat frame = [] {
    cv::Mat f(2880, 5760, CV_8UC3);
    cv::randu(f, 0, 256);
    return f;
  }();
  return frame;
}

void BM_TemplateFirstBlend(benchmark::State& state) {
  for (auto _ : state) {
    tav::OpenclTemplateBlenderBGR b;
    b.setBlenderType(tav::BLENDER_OPENCL_BGR);
    if (b.init(BlendOffset(5760, 2880)) != 0) state.SkipWithError("init failed");
    cv::Mat out(1920, 3840, CV_8UC3);
    benchmark::DoNotOptimize(b.blendImage(ColourFrame(), out));
  }
}
BENCHMARK(BM_TemplateFirstBlend)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenclTemplateBGR(benchmark::State& state) {
  tav::OpenclTemplateBlenderBGR b;
  b.setBlenderType(tav::BLENDER_OPENCL_BGR);
  if (b.init(BlendOffset(5760, 2880)) != 0) state.SkipWithError("init failed");
  cv::UMat in, out(1920, 3840, CV_8UC3);
  ColourFrame().copyTo(in);
  b.blendImage(in, out);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(b.blendImage(in, out));
}
BENCHMARK(BM_OpenclTemplateBGR)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuTemplateBGR(benchmark::State& state) {
  tav::TemplateBlenderBGR b;
  b.setBlenderType(tav::BLENDER_CPU_BGR);
  b.init(BlendOffset(5760, 2880));
  cv::Mat out(1920, 3840, CV_8UC3);
  for (auto _ : state) benchmark::DoNotOptimize(b.blendImage(ColourFrame(), out));
}
BENCHMARK(BM_CpuTemplateBGR)->UseRealTime()->Unit(benchmark::kMillisecond);

const cv::Mat& RawMosaic() {
  static const cv::Mat mosaic = [] {
    cv::Mat frame;
    cv::resize(ColourFrame(), frame, cv::Size(6080, 3040), 0, 0, cv::INTER_NEAREST);
    return zelvo::test::CameraLayoutMosaic(frame, tav::RAW_BGGR);
  }();
  return mosaic;
}

// Runs f with standard output captured into a string (the time lines).
template <typename F>
void Quiet(F&& f) {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  f();
  std::cout.rdbuf(old);
}

void BM_OpenclTemplateRaw(benchmark::State& state) {
  tav::OpenclTemplateBlenderRaw b;
  if (b.init(BlendOffset(6080, 3040)) != 0) state.SkipWithError("init failed");
  cv::UMat in, out(3040, 6080, CV_16UC1);
  RawMosaic().copyTo(in);
  Quiet([&] { b.blendImage(in, out); });  // warm
  for (auto _ : state) Quiet([&] { benchmark::DoNotOptimize(b.blendImage(in, out)); });
}
BENCHMARK(BM_OpenclTemplateRaw)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuTemplateRaw(benchmark::State& state) {
  tav::TemplateBlenderRaw b;
  b.init(BlendOffset(6080, 3040));
  cv::Mat out(3040, 6080, CV_16UC1);
  for (auto _ : state) Quiet([&] { benchmark::DoNotOptimize(b.blendImage(RawMosaic(), out)); });
}
BENCHMARK(BM_CpuTemplateRaw)->UseRealTime()->Unit(benchmark::kMillisecond);

// The blenders' own compensation objects, set up as their inits do.
struct OpenclColourProbe : tav::OpenclTemplateBlenderImpl {
  using tav::OpenclTemplateBlenderImpl::colorAdjustment;
};

void BM_OpenclColourCompensation(benchmark::State& state) {
  OpenclColourProbe b;
  b.setBlenderType(tav::BLENDER_OPENCL_BGR);
  b.setColorAdjustment(true);
  if (b.init(BlendOffset(5760, 2880)) != 0 || !b.colorAdjustment) state.SkipWithError("init failed");
  cv::UMat in;
  ColourFrame().copyTo(in);
  b.colorAdjustment->setImage({in, in});  // warm
  for (auto _ : state) benchmark::DoNotOptimize(b.colorAdjustment->setImage({in, in}));
}
BENCHMARK(BM_OpenclColourCompensation)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuColourCompensation(benchmark::State& state) {
  tav::TemplateBlenderImpl tables;
  tables.init(BlendOffset(5760, 2880));
  tav::ColorAdjustment c;
  tav::test::SetUpCpuCompensation(c, BlendOffset(5760, 2880), tables, false);
  for (auto _ : state) c.setImage({ColourFrame(), ColourFrame()});
}
BENCHMARK(BM_CpuColourCompensation)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Seamless blenders through the facade, each OpenCL kind beside its CPU kind:
// raw 3040 x 6080 mosaics into 6080 x 3040, BGR 5760 x 2880 into 3840 x 1920,
// and the BGR classes' per-frame blend. Both spend most of their time in the
// CPU flow; the stage figures below give the shares of one OpenCL blend.
void SeamlessFacade(benchmark::State& state, tav::BLENDERTYPE kind) {
  const bool raw = kind == tav::BLENDER_OPENCL_RAW || kind == tav::BLENDER_CPU_RAW;
  tav::SeamlessBlender f(kind);
  if (f.init(raw ? BlendOffset(6080, 3040) : BlendOffset(5760, 2880)) != 0) state.SkipWithError("init failed");
  cv::Mat out = raw ? cv::Mat(3040, 6080, CV_16UC1) : cv::Mat(1920, 3840, CV_8UC3);
  const cv::Mat& in = raw ? RawMosaic() : ColourFrame();
  Quiet([&] { f.blendImage(in, out); });  // warm
  for (auto _ : state) Quiet([&] { benchmark::DoNotOptimize(f.blendImage(in, out)); });
}
BENCHMARK_CAPTURE(SeamlessFacade, opencl_raw_15, tav::BLENDER_OPENCL_RAW)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeamlessFacade, cpu_raw_13, tav::BLENDER_CPU_RAW)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeamlessFacade, opencl_bgr_2, tav::BLENDER_OPENCL_BGR)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeamlessFacade, cpu_bgr_0, tav::BLENDER_CPU_BGR)->UseRealTime()->Unit(benchmark::kMillisecond);

template <class Blender>
void SeamlessBgrFrame(benchmark::State& state) {
  Blender b;
  if (b.init(BlendOffset(5760, 2880)) != 0) state.SkipWithError("init failed");
  cv::Mat out(1920, 3840, CV_8UC3);
  Quiet([&] { b.blendFrame(ColourFrame(), out); });  // the first frame starts the history
  for (auto _ : state) Quiet([&] { benchmark::DoNotOptimize(b.blendFrame(ColourFrame(), out)); });
}
BENCHMARK_TEMPLATE(SeamlessBgrFrame, tav::OpenclSeamlessBlenderBGR)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SeamlessBgrFrame, tav::SeamlessBlenderBGR)->UseRealTime()->Unit(benchmark::kMillisecond);

// Stages of one OpenCL blend at the default settings (800 x 400 tables, a
// full band of 180 x 3240): the two band remaps, the transfers (two bands
// down, two flows up), the CPU flow of both directions and the bending of
// both lens blocks. The split and merge are BM_SplitMerge's, the template
// blends BM_OpenclTemplateRaw's less those.
struct StageRig {
  cv::UMat frame, bands[2], maps[2], flows[2], table, alpha, line2Sphere;
  cv::Mat host[2], hostFlows[2];
  StageRig() {
    Frame().copyTo(frame);
    BandMap(cv::Size(180, 3240)).copyTo(maps[0]);
    BandMap(cv::Size(180, 3240)).copyTo(maps[1]);
    for (int k = 0; k < 2; ++k) {
      bands[k] = cv::UMat(3240, 180, CV_8UC1, cv::Scalar(0));
      tav::opencl_tav::mapImageNorm(frame, bands[k], maps[k]);
      bands[k].copyTo(host[k]);
      hostFlows[k] = cv::Mat(3240, 180, CV_32FC2, cv::Scalar(0.5, 0.25));
      hostFlows[k].copyTo(flows[k]);
    }
    table = cv::UMat(800, 800, CV_32FC2, cv::Scalar::all(0.5));
    alpha = cv::UMat(400, 800, CV_32FC1, cv::Scalar(0.5));
    line2Sphere = cv::UMat(400, 800, CV_32FC2, cv::Scalar(90, 1600));
  }
};

void BM_SeamlessStageBands(benchmark::State& state) {
  StageRig r;
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) benchmark::DoNotOptimize(tav::opencl_tav::mapImageNorm(r.frame, r.bands[k], r.maps[k]));
}
BENCHMARK(BM_SeamlessStageBands)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SeamlessStageTransfers(benchmark::State& state) {
  StageRig r;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      r.bands[k].copyTo(r.host[k]);
      r.hostFlows[k].copyTo(r.flows[k]);
    }
    benchmark::DoNotOptimize(r.flows[1].u);
  }
}
BENCHMARK(BM_SeamlessStageTransfers)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SeamlessStageFlow(benchmark::State& state) {
  StageRig r;
  tav::OpticalFlow flow;
  flow.setNums(1);
  cv::Mat lr, rl;
  for (auto _ : state) flow.calcOptFlow(r.host[0], r.host[1], lr, rl, 0, tav::OPTFLOW_PATCHMATCH);
}
BENCHMARK(BM_SeamlessStageFlow)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SeamlessStageBending(benchmark::State& state) {
  StageRig r;
  for (auto _ : state)
    for (int k = 0; k < 2; ++k)
      benchmark::DoNotOptimize(tav::opencl_seamless::getLeftLineSphereMap(
          r.maps[k], r.flows[k], r.alpha, r.line2Sphere, r.table, 180, 3240, 800, 400, k));
}
BENCHMARK(BM_SeamlessStageBending)->UseRealTime()->Unit(benchmark::kMillisecond);
