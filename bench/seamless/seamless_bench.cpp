// The flow-seam share of a stitched frame: init beside the template blender's
// own init, and the per-image (setImage) and per-frame (setFrame) work of the
// CPU seamless core on an 8-bit grey 5760 x 2880 frame at each band size,
// beside one plain remap of the same frame to 3840 x 1920 on all cores.
// The BGR blender's blendFrame of a colour sequence beside its template blend
// alone, with the band, flow and bending shares; the stitched raw-photo road
// through the facade beside the raw template stitch alone, with the split,
// flow, blend and merge shares.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/raw_mosaic.h"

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
  std::vector<cv::Mat> colourFrames;  // the colour frame moved likewise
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
    const cv::Mat colour = zelvo::test::RenderDualFisheye(cal, model, zelvo::test::SinePattern(80));
    cv::cvtColor(colour, out->frame, cv::COLOR_BGR2GRAY);
    for (int k = 0; k < 8; ++k) {
      cv::Mat moved;
      const cv::Matx23d shift(1, 0, 0.4 * k, 0, 1, 0.2 * k);
      cv::warpAffine(out->frame, moved, shift, out->frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      out->frames.push_back(moved);
      if (k < 4) {
        cv::warpAffine(colour, moved, shift, colour.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        out->colourFrames.push_back(moved);
      }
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

// The BGR blender at the facade's defaults (range -1: band 180 x 3240, method
// 0) and at speeds 0 and 1.
class BgrProbe : public tav::SeamlessBlenderBGR {
 public:
  using tav::SeamlessBlenderBGR::bandHeight_;
  using tav::SeamlessBlenderBGR::bandWidth_;
  using tav::SeamlessBlenderBGR::flowLR_;
  using tav::SeamlessBlenderBGR::flowRL_;
  using tav::SeamlessBlenderBGR::fisheye2SphereMap_;
  using tav::SeamlessBlenderBGR::leftAlpha_;
  using tav::SeamlessBlenderBGR::leftFisheye2LineMap_;
  using tav::SeamlessBlenderBGR::lensRects_;
  using tav::SeamlessBlenderBGR::line2SphereMap_;
  using tav::SeamlessBlenderBGR::opticalFlow_;
  using tav::SeamlessBlenderBGR::rightAlpha_;
  using tav::SeamlessBlenderBGR::rightFisheye2LineMap_;
};

void BM_BgrBlendFrame(benchmark::State& state) {
  const Scene& s = scene();
  BgrProbe b;
  configure(b, static_cast<int>(state.range(0)));
  b.init(s.offset);
  cv::Mat out(kOut, CV_8UC3, cv::Scalar::all(0));
  b.blendFrame(s.colourFrames[0], out);
  size_t k = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.blendFrame(s.colourFrames[k], out));
    k = k + 1 < s.colourFrames.size() ? k + 1 : 1;
  }
}
BENCHMARK(BM_BgrBlendFrame)->Arg(-1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same blender's template blend alone.
void BM_BgrTemplateBlendAlone(benchmark::State& state) {
  const Scene& s = scene();
  BgrProbe b;
  b.init(s.offset);
  cv::Mat out(kOut, CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) benchmark::DoNotOptimize(b.blendImageWithNotSetImage(s.colourFrames[1], out));
}
BENCHMARK(BM_BgrTemplateBlendAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shares of one later frame at the defaults: range 0 the grey conversion and
// both bands, 1 the flow with its prior and wrap-around blend, 2 the bending.
void BM_BgrFrameShare(benchmark::State& state) {
  const Scene& s = scene();
  BgrProbe b;
  b.init(s.offset);
  b.setFrame(s.colourFrames[0]);
  cv::Mat grey, left(b.bandHeight_, b.bandWidth_, CV_8UC1, cv::Scalar(0)), right = left.clone();
  auto bands = [&](const cv::Mat& colour) {
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    tav::Transform::getImageT<cv::Vec<uchar, 1>>(grey, left, b.leftFisheye2LineMap_, 0, 1, 8);
    tav::Transform::getImageT<cv::Vec<uchar, 1>>(grey, right, b.rightFisheye2LineMap_, 0, 1, 8);
  };
  bands(s.colourFrames[1]);
  const int share = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (share == 0) {
      bands(s.colourFrames[1]);
    } else if (share == 1) {
      b.opticalFlow_.calcFrameOptFlow(left, right, b.flowLR_, b.flowRL_, 0, tav::OPTFLOW_PATCHMATCH);
      b.blendFlow(b.flowRL_);
      b.blendFlow(b.flowLR_);
    } else {
      cv::Mat block0 = b.fisheye2SphereMap_(b.lensRects_[0]), block1 = b.fisheye2SphereMap_(b.lensRects_[1]);
      b.getLeftLineSphereMap(b.leftFisheye2LineMap_, b.flowRL_, b.leftAlpha_, b.line2SphereMap_, block0, 0, 6);
      b.getRightLineSphereMap(b.rightFisheye2LineMap_, b.flowLR_, b.rightAlpha_, b.line2SphereMap_, block1, 0, 6);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BgrFrameShare)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw road: a camera-layout mosaic of 3040 columns x 6080 rows (a 6080 x
// 3040 side-by-side frame) into a 6080 x 3040 raw panorama.
const cv::Size kRawOut(6080, 3040);

struct RawScene {
  cv::Mat mosaic;
  std::string offset;
};

const RawScene& rawScene() {
  static RawScene* s = [] {
    auto* out = new RawScene;
    zelvo::test::DualFisheyeCalibration cal;
    cal.width = 6080;
    cal.height = 3040;
    cal.lensType = 4;
    cal.version = 3;
    cal.lens[0] = {1504, 1518, 1523.5, 0.6, -0.9, 0.4};
    cal.lens[1] = {1497, 4557, 1515, 1.7, 1.2, -2.3};
    zelvo::test::FisheyeLensModel model;
    model.fovDeg = tav::Lens::getFov(cal.lensType);
    std::vector<double> c;
    tav::Lens::getCoeff(c, cal.lensType);
    for (int k = 0; k < 5; ++k) model.coeffs[k] = c[k];
    out->mosaic = zelvo::test::CameraLayoutMosaic(
        zelvo::test::RenderDualFisheye(cal, model, zelvo::test::SinePattern(80)), tav::RAW_RGGB);
    cal.lens[1].yaw += 0.4;
    cal.lens[1].pitch -= 0.3;
    out->offset = cal.ToOffsetString();
    return out;
  }();
  return *s;
}

void BM_RawFacadeBlendImage(benchmark::State& state) {
  const RawScene& s = rawScene();
  tav::SeamlessBlender f(tav::BLENDER_CPU_RAW);
  f.setRawType(tav::RAW_RGGB);
  f.init(s.offset);
  cv::Mat out(kRawOut.height, kRawOut.width, CV_16UC1, cv::Scalar(0));
  for (auto _ : state) benchmark::DoNotOptimize(f.blendImage(s.mosaic, out));
}
BENCHMARK(BM_RawFacadeBlendImage)->Unit(benchmark::kMillisecond)->UseRealTime();

class RawProbe : public tav::SeamlessBlenderRaw {
 public:
  using tav::SeamlessBlenderRaw::bluePlane_;
  using tav::SeamlessBlenderRaw::greenPlane8_;
  using tav::SeamlessBlenderRaw::greenPlane_;
  using tav::SeamlessBlenderRaw::redPlane_;
  using tav::SeamlessBlenderRaw::templateBlender_;
};

// The anchor: the raw template stitch alone on the same mosaic.
void BM_RawTemplateStitchAlone(benchmark::State& state) {
  const RawScene& s = rawScene();
  RawProbe b;
  b.setRawType(tav::RAW_RGGB);
  b.init(s.offset);
  cv::Mat out(kRawOut.height, kRawOut.width, CV_16UC1, cv::Scalar(0));
  for (auto _ : state) benchmark::DoNotOptimize(b.blendImageWithNotSetImage(s.mosaic, out));
}
BENCHMARK(BM_RawTemplateStitchAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shares of the raw road: range 0 the split with its re-lay and the 8-bit
// green, 1 setImage (the split and the flow step), 2 the three plane blends,
// 3 the merge.
void BM_RawShare(benchmark::State& state) {
  const RawScene& s = rawScene();
  RawProbe b;
  b.setRawType(tav::RAW_RGGB);
  b.init(s.offset);
  b.setImage(s.mosaic);
  cv::Mat out(kRawOut.height, kRawOut.width, CV_16UC1, cv::Scalar(0));
  cv::Mat blue(out.rows / 2, out.cols / 2, CV_16UC1, cv::Scalar(0)), red = blue.clone();
  auto& t = static_cast<tav::TemplateBlenderImpl&>(*b.templateBlender_);
  const int share = static_cast<int>(state.range(0));
  cv::Mat r, g, bl, side;
  for (auto _ : state) {
    if (share == 0) {
      tav::TemplateBlenderRaw::splitRawWidthFixBadPixels(s.mosaic, r, g, bl, tav::RAW_RGGB, 1.6f);
      for (cv::Mat* plane : {&g, &bl, &r}) {
        tav::RelayTopBottomToSideBySide(*plane, side);
        *plane = side;
      }
      g.convertTo(side, CV_8U, 0.0625, 0);
    } else if (share == 1) {
      b.setImage(s.mosaic);
    } else if (share == 2) {
      t.blend(b.greenPlane_, out, 0);
      t.blend(b.bluePlane_, blue, 0);
      t.blend(b.redPlane_, red, 0);
    } else {
      tav::TemplateBlenderRaw::mergeRaw(red, out, blue, out, tav::RAW_RGGB);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RawShare)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
