// The video export's render step: a 5760 x 2880 NV12 dual-fisheye group
// (200-degree lens) uploaded by the synchronous NV12 loader, converted,
// stitched by the offscreen renderer with a plane-stitching model into a
// 3840 x 1920 panorama and read back as NV12 through the reader the frame
// renderer picks; beside it the ffmpeg tool's v360 filter on the same
// picture repeated. Frames per second of each. Run under xvfb-run (Mesa
// llvmpipe).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Gfx/OffscreenEnv.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/tests/fisheye_fixture.h"
#include "QELRender/tests/gpu_test_support.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Measures the same stitch done by the offscreen renderer and by ffmpeg, from one picture that
// InputFrame draws once and keeps. The first benchmark sets up context, renderer, lens model and
// texture before its loop, then uploads, renders and reads back one frame per iteration. The
// second writes the picture to a raw file and times whole ffmpeg runs that loop over it. Both
// publish frames divided by elapsed wall time as "fps".
constexpr int kInW = 5760, kInH = 2880, kOutW = 3840, kOutH = 1920;
// 9 * 256 + 19 = 2323. The drawn picture and the stitching model both take their lens from this
// value, and the 200 in the v360 arguments has to agree with it.
constexpr int kLens19 = (9 << 8) | 19;  // 200-degree field of view


// The generated picture as NV12 (video range), made once.
const std::shared_ptr<AVFrame>& InputFrame() {
  static std::shared_ptr<AVFrame> frame = [] {
    const auto cal = qelrender::test::FullSizeCalibration();
    const auto model = qelrender::FisheyeModel::ModelFromOffset(
        qelrender::test::OffsetText(cal, kLens19));
    // The generator's lens is derived from the model's first image, so the picture is drawn with
    // the lens the renderer later stitches with.
    const cv::Mat bgr = zelvo::test::RenderDualFisheye(
        cal, qelrender::test::GeneratorLens(model->Images()[0]), zelvo::test::SmoothPattern, 1);
    auto nv12 = tav::NewAVFrame(kInW, kInH, AV_PIX_FMT_NV12, 32);
    // Input and output sizes are equal, so this only converts the pixel format and does no
    // scaling.
    SwsContext* sws = sws_getContext(kInW, kInH, AV_PIX_FMT_BGR24, kInW, kInH, AV_PIX_FMT_NV12,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
    sws_scale(sws, src, stride, 0, kInH, nv12->data, nv12->linesize);
    sws_freeContext(sws);
    // sws_scale sees only plane pointers and strides and leaves the frame's properties alone, so
    // the range must be tagged by hand.
    nv12->color_range = AVCOL_RANGE_MPEG;
    return nv12;
  }();
  return frame;
}

void BM_ExportRenderStep(benchmark::State& state) {
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  const auto& input = InputFrame();
  Lumen::OffscreenEnv env(nullptr);
  if (!env.IsValid()) {
    state.SkipWithError("no offscreen surface");
    return;
  }
  {
    // The inner block destroys the renderer, loader and texture before env, whose context they
    // were given.
    qelrender::OffscreenRender offscreen(kOutW, kOutH, true);
    offscreen.Init(env.appContext, nullptr);
    const auto lens = qelrender::FisheyeModel::ModelFromOffset(
        qelrender::test::OffsetText(qelrender::test::FullSizeCalibration(), kLens19));
    qelrender::RenderModelType type(qelrender::RenderModelType::PLANE_STITCHING);
    // The lens has to be set on the type before the render model is built from it.
    type.SetFisheyeModel(lens);
    offscreen.SetRootRenderModel(std::make_shared<qelrender::PlaneStitchingRenderModel>(type));
    auto loader = std::make_shared<qelrender::Nv12TextureLoader>(env.appContext);
    auto inputSample = std::make_shared<tav::MediaSample>(input);
    // One texture is created here and refilled by every LoadFrame, so creating it is not part of
    // the measured time.
    auto texture = loader->CreateTextureFrame(inputSample);
    int64_t frames = 0;
    for (auto _ : state) {
      if (!loader->LoadFrame(inputSample, texture)) {
        state.SkipWithError("upload failed");
        break;
      }
      auto meta = std::make_shared<tav::MediaSampleMeta>();
      // Steps of 33 ms approximate 30 fps: frame 3 is stamped 99.
      meta->srcTimeMs = frames * 33;
      auto group = std::make_shared<qelrender::RenderFrameGroup>(
          nullptr, std::vector<std::shared_ptr<qelrender::RenderFrame>>{
                       std::make_shared<qelrender::RenderFrame>(meta, texture, env.appContext,
                                                                Lumen::ResourceLabel())});
      offscreen.UpdateFrameGroup(group);
      // Only the pixel format is set here; the planes are read only after RenderToSample has
      // succeeded.
      auto out = tav::NewAVFrame();
      out->format = AV_PIX_FMT_NV12;
      auto sample = std::make_shared<tav::MediaSample>(out);
      if (!offscreen.RenderToSample(sample)) {
        state.SkipWithError("read-back failed");
        break;
      }
      benchmark::DoNotOptimize(sample->GetFrame()->data[0][0]);
      frames++;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  }
}
// Wall time is the base here, so 20 frames in 4 seconds would report 5 fps.
BENCHMARK(BM_ExportRenderStep)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The ffmpeg tool on the same picture, repeated; each iteration one run of
// kToolFrames frames, timed whole (start-up included, a small share).
constexpr int kToolFrames = 40;

void BM_FfmpegV360(benchmark::State& state) {
  if (!zelvo::test::ToolAvailable("ffmpeg")) {
    state.SkipWithError("ffmpeg tool not installed");
    return;
  }
  zelvo::test::TempDir dir;
  const std::string path = dir.path() + "/frames.nv12";
  {
    const auto& f = InputFrame();
    FILE* out = std::fopen(path.c_str(), "wb");
    // Rows are written one by one because linesize may be wider than the picture, while rawvideo
    // input expects rows without padding.
    for (int y = 0; y < kInH; y++) std::fwrite(f->data[0] + y * f->linesize[0], 1, kInW, out);
    // NV12 chroma has half the rows, each still kInW bytes of interleaved U and V, so the file
    // holds 5760 * 2880 * 3 / 2 = 24883200 bytes.
    for (int y = 0; y < kInH / 2; y++) std::fwrite(f->data[1] + y * f->linesize[1], 1, kInW, out);
    // Closing flushes the buffered bytes before ffmpeg opens the file.
    std::fclose(out);
  }
  // The input repeats without end, so -frames:v is what stops the run after 40 frames. The sizes
  // are spelled out as text and must be kept equal to kInW, kInH, kOutW and kOutH.
  const std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-nostdin", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt",
      "nv12", "-s", "5760x2880", "-i", path, "-frames:v", std::to_string(kToolFrames),
      "-filter_complex", "v360=dfisheye:e:ih_fov=200:iv_fov=200:w=3840:h=1920", "-f", "null", "-"};
  int64_t frames = 0;
  for (auto _ : state) {
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    if (zelvo::test::RunProcess(argv, &output) != 0) {
      state.SkipWithError(("ffmpeg failed: " + output).c_str());
      break;
    }
    // The work happens in a child process, so the wall time around it is handed over by hand;
    // UseManualTime below makes the fps counter divide by it.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    frames += kToolFrames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegV360)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace
