// The application's video export of a 10-bit camera file beside its 8-bit
// twin: camera clips (4 s, 30 fps, 3840 x 1920 dual fisheye, no sound) made
// from the same frames as HEVC Main 10 and HEVC Main, and as H.264 4:2:2
// 10-bit and H.264 4:2:0 8-bit, each exported through zelvo::ProjectExporter
// (software decoding, the GL stitch to a 3840 x 1920 panorama, x264
// "veryfast" at 40 Mbit/s) as a panorama task. The 10-bit file and its twin
// run alternately, three times each: the median frame rates ("ten_bit_fps",
// "eight_bit_fps", "ratio" of the first to the second) and the process's
// median CPU seconds (user + sys) a frame of each ("ten_bit_cpu_ms",
// "eight_bit_cpu_ms"). Run under xvfb-run -a (llvmpipe); the clips are made
// once and kept in the build tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"
#include "testkit/export_runner.h"
#include "testkit/stitch_frame_render.h"
#include "testsupport/camera_clip.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

#include "alternate_rounds.h"
#include "application_export.h"

namespace {

constexpr int kInWidth = 3840;
constexpr int kOutWidth = 3840;
constexpr int kOutHeight = 1920;
constexpr int kFps = 30;
constexpr int kFrames = 120;

struct Clip {
  std::string path;
  std::string offset;
};

struct Inputs {
  zelvo::test::TempDir out;
  bool display = false;
};

Inputs& TheInputs() {
  static Inputs* inputs = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    tav::InitFFmpeg();
    auto* in = new Inputs();
    in->display = export_testkit::StitchFrameRender::EnsureDisplay();
    return in;
  }();
  return *inputs;
}

// The camera clip of `codec` and `pixelFormat`, made once.
Clip CameraFile(const std::string& name, const std::string& codec, const std::string& pixelFormat) {
  TheInputs();
  const std::string dir = "export_depth_bench_input";
  zelvo::test::RunProcess({"mkdir", "-p", dir}, nullptr);
  zelvo::test::CameraClipSpec spec;
  spec.name = name;
  spec.extension = "tavv";
  spec.width = kInWidth;
  spec.fps = kFps;
  spec.frames = kFrames;
  spec.videoCodec = codec;
  spec.pixelFormat = pixelFormat;
  Clip clip;
  clip.path = dir + "/" + spec.name + "." + spec.extension;
  clip.offset = zelvo::test::CameraClipCalibration(kInWidth, spec.lensType).ToOffsetString();
  std::string probe;
  if (zelvo::test::RunProcess({"ffprobe", "-v", "error", clip.path}, &probe) != 0) {
    clip.path = zelvo::test::MakeCameraClip(dir, spec).Path();
  }
  return clip;
}

// Frames per second of one export of the clip through the application's
// exporter; the CPU milliseconds a frame go to `cpuMs`. 0 on failure.
double RunApplication(const Clip& clip, std::vector<double>* cpuMs) {
  Inputs& in = TheInputs();
  auto info = export_testkit::MakeInfo(in.out.File("export.mp4"), kOutWidth, kOutHeight, 0,
                                       std::make_shared<AVRational>(AVRational{kFps, 1}));
  info->bitrate = 40000000;
  const export_bench::ExportRun run =
      export_bench::RunApplicationExport(clip.path, clip.offset, info, kFrames, kFps, in.out.path());
  cpuMs->push_back(run.cpuMsPerFrame);
  return run.fps;
}

// Arg 0: HEVC Main 10 beside HEVC Main; 1: H.264 4:2:2 10-bit beside
// H.264 4:2:0 8-bit.
void BM_TenBitExportBesideItsTwin(benchmark::State& state) {
  if (!TheInputs().display) {
    state.SkipWithError("the GL stitch needs a display (xvfb-run -a)");
    return;
  }
  const bool hevc = state.range(0) == 0;
  const Clip tenBit = hevc ? CameraFile("VID_20260101_130000_00_101", "hevc", "yuv420p10le")
                           : CameraFile("VID_20260101_130100_00_102", "h264", "yuv422p10le");
  const Clip twin = hevc ? CameraFile("VID_20260101_130200_00_103", "hevc", "yuv420p")
                         : CameraFile("VID_20260101_130300_00_104", "h264", "yuv420p");
  std::vector<double> tenBitCpu, twinCpu;
  export_bench::AlternateThreeRounds(
      state, [&] { return RunApplication(tenBit, &tenBitCpu); }, [&] { return RunApplication(twin, &twinCpu); },
      "ten_bit_fps", "eight_bit_fps");
  state.counters["ten_bit_cpu_ms"] = export_bench::Median(tenBitCpu);
  state.counters["eight_bit_cpu_ms"] = export_bench::Median(twinCpu);
}
BENCHMARK(BM_TenBitExportBesideItsTwin)
    ->ArgName("h264_422")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
