// The flow-seam share of a stitched frame: init beside the template blender's
// own init, and the per-image (setImage) and per-frame (setFrame) work of the
// CPU seamless core on an 8-bit grey 5760 x 2880 frame at each band size,
// beside one plain remap of the same frame to 3840 x 1920 on all cores.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"

namespace {

const cv::Size kOut(3840, 1920);

zelvo::test::DualFisheyeCalibration rig() {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 5760;
  cal.height = 2880;
  cal.lensType = 4;
  cal.version = 3;
  cal.lens[0] = {1425, 1438.5, 1443.5, 0.6, -0.9, 0.4};
  cal.lens[1] = {1418, 4317, 1435, 1.7, 1.2, -2.3};
  return cal;
}

struct Scene {
  cv::Mat frame;                // grey, rendered with the true offset
  std::vector<cv::Mat> frames;  // the frame moved a little, frame by frame
  std::string offset;           // lens 1 a few tenths of a degree off, so the flow has work
  cv::Mat map;                  // a full-size normalised map of the panorama
};

Scene& scene() {
  static Scene* s = [] {
    auto* out = new Scene;
    const zelvo::test::DualFisheyeCalibration cal = rig();
    zelvo::test::FisheyeLensModel model;
    model.fovDeg = tav::Lens::getFov(cal.lensType);
    std::vector<double> c;
    tav::Lens::getCoeff(c, cal.lensType);
    for (int k = 0; k < 5; ++k) model.coeffs[k] = c[k];
    cv::cvtColor(zelvo::test::RenderDualFisheye(cal, model, zelvo::test::SinePattern(80)), out->frame,
                 cv::COLOR_BGR2GRAY);
    for (int k = 0; k < 8; ++k) {
      cv::Mat moved;
      const cv::Matx23d shift(1, 0, 0.4 * k, 0, 1, 0.2 * k);
      cv::warpAffine(out->frame, moved, shift, out->frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      out->frames.push_back(moved);
    }
    zelvo::test::DualFisheyeCalibration off = cal;
    off.lens[1].yaw += 0.4;
    off.lens[1].pitch -= 0.3;
    out->offset = off.ToOffsetString();
    tav::TemplateBlenderImpl t;
    t.init(out->offset);
    cv::resize(t.getFisheye2SphereMap().rowRange(0, 400), out->map, kOut, 0, 0, cv::INTER_LINEAR);
    return out;
  }();
  return *s;
}

// Range 0: -1 keeps the default working band (180 x 3240 although the stored
// speed is 0); 0, 1 and 2 are the speeds.
void configure(tav::SeamlessBlenderImpl& b, int speed) {
  if (speed >= 0) b.setSpeed(static_cast<tav::SPEED>(speed));
}

void BM_SeamlessInit(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    tav::SeamlessBlenderImpl b;
    benchmark::DoNotOptimize(b.init(s.offset));
  }
}
BENCHMARK(BM_SeamlessInit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplateInit(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    tav::TemplateBlenderImpl t;
    t.setBlendAngle(16.0f);
    t.init(s.offset);
  }
}
BENCHMARK(BM_TemplateInit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeamlessSetImage(benchmark::State& state) {
  const Scene& s = scene();
  tav::SeamlessBlenderImpl b;
  configure(b, static_cast<int>(state.range(0)));
  b.init(s.offset);
  for (auto _ : state) benchmark::DoNotOptimize(b.setImage(s.frame));
}
BENCHMARK(BM_SeamlessSetImage)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeamlessSetFrame(benchmark::State& state) {
  const Scene& s = scene();
  tav::SeamlessBlenderImpl b;
  configure(b, static_cast<int>(state.range(0)));
  b.init(s.offset);
  b.setFrame(s.frames[0]);  // the first frame of a stream takes the still path
  size_t k = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.setFrame(s.frames[k]));
    k = k + 1 < s.frames.size() ? k + 1 : 1;
  }
}
BENCHMARK(BM_SeamlessSetFrame)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scale anchor: one plain remap of the same frame to the panorama size.
void BM_RemapAnchor(benchmark::State& state) {
  const Scene& s = scene();
  cv::Mat out(kOut, CV_8UC1, cv::Scalar(0));
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    tav::Transform::getImageT<cv::Vec<uchar, 1>>(s.frame, out, s.map, 0, 1, threads);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RemapAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
