// The video export against the ffmpeg tool's chain on one generated camera
// clip (4 s, 30 fps, 5760 x 2880 dual fisheye, AAC stereo 48 kHz): ours is a
// tav::RenderExporter with one clip (software decoding, 3840 x 1920 at 30/1,
// x264 "veryfast" at 40 Mbit/s with a key frame every 30 frames and the
// encoder's own thread count, queue bounds 5 and 5), timed from Run to the
// state callback; the reference is the same encode by the tool:
//   ffmpeg -i IN -vf v360=dfisheye:e:ih_fov=200:iv_fov=200:w=3840:h=1920
//          -c:v libx264 -preset veryfast -b:v 40000000 -g 30 -threads 0
//          -x264-params force-cfr=1 -b:a 64000 OUT.mp4
// with the sound as ours (AAC at 64 kbit/s), run as a child process. The two run alternately, three times; the counters
// give the median frame rates, their ratio, both outputs' video bit rates
// (Mbit/s, of the last round) and the cores this process may use (run it
// again under `taskset -c 0,1` for two). Our stages alone (reader, frame
// renderer, writer) show which one limits the export.
//
// Ours draws through the tests' thin stitching frame renderer (the GL stitch
// offscreen, llvmpipe under xvfb-run -a); a second case draws through the
// tests' CPU renderer (a scaled copy of the frame's luma), which shows the
// job's cost without the stitch. The application's own path, a project
// exported through zelvo::ProjectExporter, runs beside the same chain.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "exporter/exporter_info.h"
#include "llog/llog.h"
#include "testkit/export_runner.h"
#include "testkit/recording_frame_render.h"
#include "testkit/stitch_frame_render.h"
#include "testsupport/camera_clip.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

#include "alternate_rounds.h"
#include "application_export.h"

namespace {

constexpr int kInWidth = 5760;
constexpr int kOutWidth = 3840;
constexpr int kOutHeight = 1920;
constexpr int kFps = 30;
constexpr int kFrames = 120;
// Our export's rate control and key-frame distance (one a second), which the
// reference repeats.
constexpr int kBitrate = 40000000;
constexpr int kGop = kFps;

using export_bench::Clock;
using export_bench::Seconds;

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

struct Input {
  zelvo::test::TempDir out;
  std::string clip;
  std::string offset;
  bool display = false;
};

// The clip is made once and kept in the build tree.
Input& TheInput() {
  static Input* input = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    tav::InitFFmpeg();
    auto* in = new Input();
    in->display = export_testkit::StitchFrameRender::EnsureDisplay();
    const std::string dir = "export_bench_input";
    zelvo::test::RunProcess({"mkdir", "-p", dir}, nullptr);
    zelvo::test::CameraClipSpec spec;
    spec.name = "VID_20260101_120000_00_042";
    spec.extension = "mp4";
    spec.width = kInWidth;
    spec.fps = kFps;
    spec.frames = kFrames;
    spec.audio = true;
    in->clip = dir + "/" + spec.name + "." + spec.extension;
    // The offset the generator writes for this size, without making the clip.
    in->offset = zelvo::test::CameraClipCalibration(kInWidth, spec.lensType).ToOffsetString();
    std::string probe;
    if (zelvo::test::RunProcess({"ffprobe", "-v", "error", in->clip}, &probe) != 0) {
      in->clip = zelvo::test::MakeCameraClip(dir, spec).Path();
    }
    return in;
  }();
  return *input;
}

std::shared_ptr<tav::ExporterInfo> OursInfo(const std::string& output) {
  auto info = export_testkit::MakeInfo(output, kOutWidth, kOutHeight, 0, std::make_shared<AVRational>(AVRational{30, 1}));
  info->bitrate = kBitrate;
  return info;
}

// Frames per second of one export of the clip (every frame is kept), through
// the GL stitch or the CPU renderer.
double RunOurs(Input& in, bool stitch) {
  auto clip = std::make_shared<tav::ExporterFileClip>(std::vector<std::string>{in.clip}, 0, kFrames * 1000 / kFps,
                                                      std::vector<tav::ExporterTimeScale>{});
  export_testkit::ExportOptions options;
  std::shared_ptr<export_testkit::StitchFrameRender> render;
  if (stitch) {
    options.makeRender = [&](int) {
      render = std::make_shared<export_testkit::StitchFrameRender>(in.offset, kOutWidth, kOutHeight);
      return render;
    };
    options.onEndRender = [&](int) { render->Release(); };
  }
  const Clock::time_point start = Clock::now();
  const auto outcome = export_testkit::RunExport({clip}, {}, OursInfo(in.out.File("ours.mp4")), options);
  const double seconds = Seconds(start);
  if (outcome.state != tav::Exporter::COMPLETE) return 0.0;
  return kFrames / seconds;
}

double RunReference(Input& in) {
  const Clock::time_point start = Clock::now();
  std::string log;
  const int code = zelvo::test::RunProcess(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in.clip, "-vf",
       "v360=dfisheye:e:ih_fov=200:iv_fov=200:w=3840:h=1920", "-c:v", "libx264", "-preset", "veryfast", "-b:v",
       std::to_string(kBitrate), "-g", std::to_string(kGop), "-threads", "0", "-x264-params", "force-cfr=1",
       "-b:a", "64000", in.out.File("reference.mp4")},
      &log);
  const double seconds = Seconds(start);
  return code == 0 ? kFrames / seconds : 0.0;
}

// The video stream's bit rate of a written file in Mbit/s; 0 when unreadable.
double VideoMbps(const std::string& path) {
  auto probe = zelvo::test::ProbeFlat({"-select_streams", "v", "-show_streams", path});
  return std::atof(probe["streams.stream.0.bit_rate"].c_str()) / 1e6;
}

// Ours (written to `oursOutput`) and the reference alternately, three times
// each; the median rates, their ratio, both outputs' bit rates and the usable
// cores as counters.
void AgainstReference(benchmark::State& state, Input& in, const std::string& oursOutput,
                      const std::function<double()>& ours) {
  export_bench::AlternateThreeRounds(state, ours, [&] { return RunReference(in); }, "ours_fps", "ffmpeg_fps");
  state.counters["ours_mbps"] = VideoMbps(oursOutput);
  state.counters["ffmpeg_mbps"] = VideoMbps(in.out.File("reference.mp4"));
  state.counters["cores"] = UsableCores();
}

// Arg 1: through the GL stitch; 0: through the CPU renderer.
void BM_ExportAgainstFFmpegChain(benchmark::State& state) {
  Input& in = TheInput();
  const bool stitch = state.range(0) != 0;
  if (stitch && !in.display) {
    state.SkipWithError("the GL stitch needs a display (xvfb-run -a)");
    return;
  }
  AgainstReference(state, in, in.out.File("ours.mp4"), [&] { return RunOurs(in, stitch); });
}
BENCHMARK(BM_ExportAgainstFFmpegChain)->ArgName("gl_stitch")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Frames per second of the application's export of the clip (a panorama
// task through zelvo::ProjectExporter, x264 "veryfast").
double RunApplication(Input& in) {
  return export_bench::RunApplicationExport(in.clip, in.offset, OursInfo(in.out.File("application.mp4")), kFrames,
                                            kFps, in.out.path())
      .fps;
}

// The application's whole export path beside the ffmpeg tool's chain,
// alternately, three times each.
void BM_ApplicationExportAgainstFFmpegChain(benchmark::State& state) {
  Input& in = TheInput();
  if (!in.display) {
    state.SkipWithError("the GL stitch needs a display (xvfb-run -a)");
    return;
  }
  AgainstReference(state, in, in.out.File("application.mp4"), [&] { return RunApplication(in); });
}
BENCHMARK(BM_ApplicationExportAgainstFFmpegChain)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Reader alone: software decoding of every unit of the clip.
void BM_StageReader(benchmark::State& state) {
  Input& in = TheInput();
  int frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    tav::SingleVideoReader reader(in.clip, 0, kFrames * 1000 / kFps, true);
    if (reader.Init(true)) state.SkipWithError("reader init failed");
    std::shared_ptr<tav::MediaUnit> unit;
    while (!reader.NextUnit(unit) && unit) {
      if (unit->type == tav::MediaUnit::VIDEO) ++frames;
      unit.reset();
    }
    seconds += Seconds(start);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["fps"] = frames / seconds;
}
BENCHMARK(BM_StageReader)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// A frame renderer alone on decoded frames of the clip; arg 1: the GL
// stitch (its GL environment made before timing), 0: the CPU renderer.
void BM_StageRender(benchmark::State& state) {
  Input& in = TheInput();
  const bool stitch = state.range(0) != 0;
  if (stitch && !in.display) {
    state.SkipWithError("the GL stitch needs a display (xvfb-run -a)");
    return;
  }
  tav::SingleVideoReader reader(in.clip, 0, 1000, false);
  reader.Init(true);
  std::vector<std::shared_ptr<tav::MediaUnit>> units;
  std::shared_ptr<tav::MediaUnit> unit;
  while (!reader.NextUnit(unit) && unit && units.size() < 10) {
    if (unit->type == tav::MediaUnit::VIDEO) units.push_back(unit);
    unit.reset();
  }
  std::shared_ptr<tav::FrameRender> render;
  std::shared_ptr<export_testkit::StitchFrameRender> gl;
  if (stitch) {
    render = gl = std::make_shared<export_testkit::StitchFrameRender>(in.offset, kOutWidth, kOutHeight);
    std::shared_ptr<tav::MediaSample> warm;
    if (!gl->UpdateUnit(units.front()) || gl->Render(0, warm)) state.SkipWithError("GL stitch failed");
  } else {
    render = std::make_shared<export_testkit::RecordingFrameRender>(kOutWidth, kOutHeight);
  }
  // Rates by the wall clock: the library's rate counters divide by this
  // thread's CPU time, which misses the rasteriser's and encoder's threads.
  int frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (const auto& u : units) {
      std::shared_ptr<tav::MediaSample> out;
      render->UpdateUnit(u);
      render->Render(u->timeMs, out);
      ++frames;
    }
    seconds += Seconds(start);
    state.SetIterationTime(Seconds(start));
  }
  if (gl) gl->Release();
  state.counters["fps"] = frames / seconds;
}
BENCHMARK(BM_StageRender)->ArgName("gl_stitch")->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The writer alone: x264 "veryfast" at 3840 x 1920 with the export's settings.
void BM_StageWriter(benchmark::State& state) {
  Input& in = TheInput();
  auto frame = tav::NewAVFrame(kOutWidth, kOutHeight, AV_PIX_FMT_YUV420P, 32);
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? kOutHeight / 2 : kOutHeight;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < frame->linesize[p]; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x ^ y);
    }
  }
  int frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    auto info = OursInfo(in.out.File("writer.mp4"));
    info->fps = kFps;
    tav::VideoWriter writer(info);
    writer.InitVideo(AV_PIX_FMT_YUV420P, false, {1, 30}, {30, 1});
    const Clock::time_point start = Clock::now();
    if (writer.StartWriting()) state.SkipWithError("writer start failed");
    for (int i = 0; i < kFrames; ++i) {
      auto copy = tav::CloneAVFrame(frame);
      copy->pts = i;
      writer.AppendVideoSample(std::make_shared<tav::MediaSample>(copy));
      ++frames;
    }
    writer.FinishWriting();
    seconds += Seconds(start);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["fps"] = frames / seconds;
}
BENCHMARK(BM_StageWriter)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
