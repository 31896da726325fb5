// Open to first picture of a recording of a fragment a frame (a movie box
// without samples, then a fragment for each frame of each stream, as live
// and screen recorders write them): 10 minutes at 30 fps with its sound,
// 46,000 fragments. Wall time per open (the iteration time) and the process's
// CPU time per open ("cpu_ms", the firm figure on a busy machine):
// - "engine": the preview engine with the application's options, from
//   PrepareAsync(0) to the first group presented;
// - "snapshot": the one-frame grabber of the snapshot (tav::VideoParser),
//   open and the picture at 0;
// - "bare": the anchor, the codec library alone as its own tools read a
//   file: opened by its path, its stream information, its first picture
//   decoded.
// The library indexes every fragment as it opens the file, whoever opens it:
// the anchor's figure is what that costs.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/video_parser.h"
#include "editor2/preview2/previewer2.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "tests/probe/preview_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinutes = 10;
constexpr int kTimeoutMs = 600000;

zelvo::test::TempDir& Dir() {
  static zelvo::test::TempDir* dir = new zelvo::test::TempDir();
  return *dir;
}

const std::string& Recording() {
  static const std::string path = [] {
    tav::InitFFmpeg();
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("XDG_CACHE_HOME", Dir().File("cache").c_str(), 1);
    zelvo::test::MediaFixtureSpec spec;
    spec.width = 320;
    spec.height = 160;
    spec.fps = 30;
    spec.gop = 30;
    spec.seconds = kMinutes * 60;
    spec.movflags = "+frag_every_frame+empty_moov";
    return zelvo::test::MakeMediaFixture(Dir().path(), "fragmented", spec);
  }();
  return path;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool EngineFirstPicture(const std::string& path) {
  const int64_t ms = kMinutes * 60 * 1000;
  previewprobe::SessionOptions options;
  options.readFrames = false;
  zelvo::test::FdCapture out(1);
  bool shown = false;
  {
    previewprobe::Session session(
        {previewprobe::BuildVideoTrack({{{path}, 0, ms, 0}}), previewprobe::BuildAudioTrack({{{path}, 0, ms, 0}})},
        options);
    session.engine().PrepareAsync(0);
    shown = session.recorder().WaitGroups(1, kTimeoutMs);
    session.Release();
  }
  out.Stop();
  return shown;
}

bool SnapshotFirstPicture(const std::string& path) {
  zelvo::test::FdCapture out(1);
  tav::VideoParser parser(path);
  std::shared_ptr<AVFrame> frame;
  const bool shown = parser.Open() && parser.ScreenshotAt(0, frame) == 0 && frame;
  out.Stop();
  return shown;
}

bool BareFirstPicture(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  bool shown = false;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                         : -1;
  if (stream >= 0) {
    const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    if (avcodec_open2(codec, decoder, nullptr) >= 0) {
      while (!shown && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        shown = avcodec_receive_frame(codec, frame) == 0;
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return shown;
}

void BM_FirstPicture(benchmark::State& state) {
  const std::string& path = Recording();
  const int way = static_cast<int>(state.range(0));
  state.SetLabel(way == 0 ? "engine" : way == 1 ? "snapshot" : "bare");
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool shown = way == 0 ? EngineFirstPicture(path) : way == 1 ? SnapshotFirstPicture(path) : BareFirstPicture(path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!shown) state.SkipWithError("no picture");
  }
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstPicture)
    ->ArgName("way")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
