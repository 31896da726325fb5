// The template blending pass against plain remaps of the same frame: a
// 3840 x 1920 panorama from a 5760 x 2880 dual-fisheye frame, seam band
// included, beside getImageT and cv::remap on one full-size map that holds, at
// each output pixel, the sample position of the lens with the larger weight.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/raw_mosaic.h"

namespace {

// Handed to getImageT and, through remapOn, to cv::remap, so the two plain remaps compete with
// equal threads. blendImage is given no thread count here.
constexpr int kThreads = 8;
const cv::Size kOut(3840, 1920);

// The one geometry behind every scene and blender below. The lens centres at x 1438.5 and 4317 put
// one circle in each 2880-wide half of the frame. The rendered frame and a blender's tables fit
// each other only while both come from this string.
std::string offset() {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 5760;
  cal.height = 2880;
  cal.lensType = 4;
  cal.version = 3;
  cal.lens[0] = {1425, 1438.5, 1443.5, 0.6, -0.9, 0.4};
  cal.lens[1] = {1418, 4317, 1435, 1.7, 1.2, -2.3};
  return cal.ToOffsetString();
}

// Shared by the benchmarks, blender included, so a setting changed on the blender in one of them
// would carry into those that run later.
struct Scene {
  tav::TemplateBlenderImpl blender;
  cv::Mat frame, frame16;
  cv::Mat map;  // input pixels, CV_32FC2
};

// Built once on the first call and kept until the process ends. Each benchmark calls this before
// its timed loop, which keeps the rendering and the per-pixel map out of the measured time.
Scene& scene() {
  static Scene* s = [] {
    auto* out = new Scene;
    zelvo::test::DualFisheyeCalibration cal;
    zelvo::test::DualFisheyeCalibration::FromOffsetString(offset(), &cal);
    zelvo::test::FisheyeLensModel model;
    model.fovDeg = tav::Lens::getFov(cal.lensType);
    std::vector<double> c;
    tav::Lens::getCoeff(c, cal.lensType);
    for (int k = 0; k < 5; ++k) model.coeffs[k] = c[k];
    out->frame = zelvo::test::RenderDualFisheye(cal, model, zelvo::test::SinePattern(80));
    cv::Mat grey;
    cv::cvtColor(out->frame, grey, cv::COLOR_BGR2GRAY);
    // 255 * 257 = 65535, so 8-bit white lands exactly on 16-bit white.
    grey.convertTo(out->frame16, CV_16U, 257);
    out->blender.setBlenderType(tav::BLENDER_CPU_BGR);
    out->blender.init(offset());

    // The lens with the larger weight at each output pixel, sampled as the pass does.
    cv::Mat f2s = out->blender.getFisheye2SphereMap(), left, right;
    out->blender.getLeftAlpha(left);
    out->blender.getRightAlpha(right);
    // The table stacks both lenses: rows 0 to 399 belong to lens 0, rows 400 to 799 to lens 1.
    const cv::Mat maps[2] = {f2s.rowRange(0, 400), f2s.rowRange(400, 800)};
    // The two axes scale differently. The last row, 1919, lands exactly on table row 399, but the
    // x step divides by the full width, so column 3839 lands at 799.79 and not on 799.
    const float kx = 800.0f / kOut.width, ky = 399.0f / (kOut.height - 1);
    out->map = cv::Mat(kOut, CV_32FC2);
    for (int y = 0; y < kOut.height; ++y) {
      for (int x = 0; x < kOut.width; ++x) {
        const cv::Vec2f at(x * kx, y * ky);
        cv::Vec<float, 1> a0, a1;
        tav::Transform::slerp10(left, at, a0, 1);
        tav::Transform::slerp10(right, at, a1, 1);
        cv::Vec2f uv;
        // Equal weights go to lens 0. One lens is taken per pixel, with no mixing, so the plain
        // remaps read a single position even inside the seam band.
        tav::Transform::slerp10(maps[a0[0] >= a1[0] ? 0 : 1], at, uv, 2);
        // The table holds fractions of the frame: 0 becomes pixel 0 and 1 becomes the last pixel,
        // 5759 across or 2879 down.
        out->map.at<cv::Vec2f>(y, x) = cv::Vec2f(uv[0] * (cal.width - 1), uv[1] * (cal.height - 1));
      }
    }
    return out;
  }();
  return *s;
}

void BM_TemplateBlend(benchmark::State& state) {
  Scene& s = scene();
  cv::Mat out(kOut, CV_8UC3);
  for (auto _ : state) {
    if (s.blender.blendImage(s.frame, out) != 0) state.SkipWithError("blend refused");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * out.total());
}
// The blend may spread over worker threads, so CPU time is counted for the whole process, while
// wall time decides how many iterations run.
BENCHMARK(BM_TemplateBlend)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same blend with one optional per-image stage on: colour matching (0) or
// the graph-cut seam (1). The stage runs inside every blendImage.
void BM_TemplateBlendStage(benchmark::State& state) {
  Scene& s = scene();
  // A blender of its own, because the stage switches must not reach the shared one. They are set
  // before init.
  tav::TemplateBlenderImpl b;
  b.setBlenderType(tav::BLENDER_CPU_BGR);
  if (state.range(0) == 0) b.setColorAdjustment(true);
  if (state.range(0) == 1) b.setSeamCut(true);
  b.init(offset());
  cv::Mat out(kOut, CV_8UC3);
  for (auto _ : state) {
    if (b.blendImage(s.frame, out) != 0) state.SkipWithError("blend refused");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetLabel(state.range(0) == 0 ? "colour matching" : "seam cut");
}
BENCHMARK(BM_TemplateBlendStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The input is one 16-bit grey channel, 2 bytes a pixel against 3 for the BGR frame, so the
// difference from BM_TemplateBlend is not due to depth alone.
void BM_TemplateBlend16(benchmark::State& state) {
  Scene& s = scene();
  cv::Mat out(kOut, CV_16UC1);
  for (auto _ : state) {
    if (s.blender.blendImage(s.frame16, out) != 0) state.SkipWithError("blend refused");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * out.total());
}
BENCHMARK(BM_TemplateBlend16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GetImageT(benchmark::State& state) {
  Scene& s = scene();
  cv::Mat out(kOut, CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    // The map already holds input pixels, hence 0 as the fifth argument, where the seamless bench
    // passes 1 with its normalised maps.
    tav::Transform::getImageT<cv::Vec3b>(s.frame, out, s.map, 0, 0, kThreads);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * out.total());
}
BENCHMARK(BM_GetImageT)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void remapOn(benchmark::State& state, int threads) {
  Scene& s = scene();
  // OpenCV's thread count is global to the process, so it is put back after the loop or the later
  // benchmarks would inherit it.
  const int previous = cv::getNumThreads();
  cv::setNumThreads(threads);
  cv::Mat out(kOut, CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    // The two-channel map carries x and y together, which leaves the second map argument empty.
    cv::remap(s.frame, out, s.map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * out.total());
}
void BM_CvRemap(benchmark::State& state) { remapOn(state, kThreads); }
BENCHMARK(BM_CvRemap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The plain kernel and cv::remap on one thread each: the cost per pixel,
// which a shared machine's load changes far less than the wall time of eight.
void BM_TemplateBlendOneThread(benchmark::State& state) {
  Scene& s = scene();
  cv::Mat left, right, alpha;
  s.blender.getLeftAlpha(left);
  s.blender.getRightAlpha(right);
  // Weights are stacked left over right to match the lens order of the rows in the position table.
  // This happens once, outside the timing.
  cv::vconcat(left, right, alpha);
  const cv::Mat f2s = s.blender.getFisheye2SphereMap();
  cv::Mat out(kOut, CV_8UC3);
  for (auto _ : state) {
    // Both lens circles lie in the same frame, so it is passed twice, once for each lens.
    if (s.blender.alphaBlend({s.frame, s.frame}, out, f2s, alpha, cv::Mat(), left.cols, left.rows, 2, 1) != 0) {
      state.SkipWithError("blend refused");
    }
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * out.total());
}
BENCHMARK(BM_TemplateBlendOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvRemapOneThread(benchmark::State& state) { remapOn(state, 1); }
BENCHMARK(BM_CvRemapOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The raw road at the size of the cameras' raw photos: a 3040 x 6080 mosaic,
// lens 0 above lens 1, into a 6080 x 3040 raw panorama.
struct RawScene {
  tav::TemplateBlenderRaw blender;
  cv::Mat mosaic;
};

// Calls scene() for its frame, so the first use builds that scene too.
RawScene& rawScene() {
  static RawScene* s = [] {
    auto* out = new RawScene;
    zelvo::test::DualFisheyeCalibration cal;
    zelvo::test::DualFisheyeCalibration::FromOffsetString(offset(), &cal);
    const double k = 6080.0 / 5760.0;
    cal.width = 6080;
    cal.height = 3040;
    // Only lengths in pixels grow with the frame: the factor is about 1.056, so radius 1425
    // becomes about 1504. The angles stay as they are.
    for (auto& lens : cal.lens) lens.radius *= k, lens.cx *= k, lens.cy *= k;
    cv::Mat frame, frame16, stacked;
    cv::resize(scene().frame, frame, cv::Size(6080, 3040), 0, 0, cv::INTER_LINEAR);
    frame.convertTo(frame16, CV_16U, 257);
    // Puts the left half above the right, giving 3040 columns by 6080 rows. The offset passed to
    // init still describes the side-by-side 6080 x 3040 frame, not this stacked layout.
    cv::vconcat(frame16.colRange(0, 3040), frame16.colRange(3040, 6080), stacked);
    out->mosaic = zelvo::test::MosaicFromBgr16(stacked, tav::RAW_BGGR);
    out->blender.init(cal.ToOffsetString());
    return out;
  }();
  return *s;
}

void BM_RawBlend(benchmark::State& state) {
  RawScene& s = rawScene();
  cv::Mat out(3040, 6080, CV_16UC1, cv::Scalar(0));
  for (auto _ : state) {
    if (s.blender.blendImage(s.mosaic, out) != 0) state.SkipWithError("blend refused");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_RawBlend)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawSplit(benchmark::State& state) {
  RawScene& s = rawScene();
  cv::Mat r, g, b;
  for (auto _ : state) {
    tav::TemplateBlenderRaw::splitRawWidthFixBadPixels(s.mosaic, r, g, b, tav::RAW_BGGR, 1.6f);
    benchmark::DoNotOptimize(g.data);
  }
}
BENCHMARK(BM_RawSplit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawMerge(benchmark::State& state) {
  // Red and blue have half the panorama's width and height, one sample per 2 x 2 cell, while green
  // comes at full size. The clone gives blue its own pixels; a plain Mat copy would share red's.
  cv::Mat g(3040, 6080, CV_16UC1, cv::Scalar(5)), r(1520, 3040, CV_16UC1, cv::Scalar(6)), b = r.clone();
  cv::Mat out(3040, 6080, CV_16UC1);
  for (auto _ : state) {
    tav::TemplateBlenderRaw::mergeRaw(r, g, b, out, tav::RAW_BGGR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_RawMerge)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_InitTables(benchmark::State& state) {
  const std::string text = offset();
  for (auto _ : state) {
    // A new blender each time, so no iteration can reuse tables from the one before. Its
    // destruction is timed as well.
    tav::TemplateBlenderImpl b;
    b.init(text);
    benchmark::DoNotOptimize(b.getSphereMap().data);
  }
}
BENCHMARK(BM_InitTables)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
