// The preview engine end to end with the application's options and a render
// callback that only counts, beside bare libavcodec loops on the same files:
// - playback at rate 1 of a 3840 x 1920 H.264 clip (30 fps, 10 s, a key frame
//   every second, no sound): wall time over the clip's duration
//   ("realtime_ratio", 1.00 = real time held), "sample too late" lines and
//   the largest gap between two presented groups; also on a two-clip track
//   with a 500 ms transition ("switch_gap_ms" around the clip switch);
// - playback at rate 8, where every group is presented as soon as it is
//   decoded ("items_per_second" = groups per wall second), beside a bare
//   send/receive loop over the same packets with the same thread count;
// - seek latency on a 1920 x 960 H.264 file with a 2 s key-frame interval:
//   Seek to the SEEK notification, beside a bare backward seek plus decode
//   to the target, on the same random targets ("median_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/preview2/previewer2.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "tests/probe/preview_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using Type = tav::PreviewerNotifyType;

constexpr int kPlaybackSeconds = 10;
constexpr int kPlaybackFrames = kPlaybackSeconds * 30;
constexpr int kSeekSeconds = 10;
constexpr int kSeekCount = 20;

zelvo::test::TempDir& Dir() {
  static zelvo::test::TempDir* dir = new zelvo::test::TempDir();
  return *dir;
}

void Quiet() {
  static bool done = [] {
    tav::InitFFmpeg();
    setenv("ALSOFT_DRIVERS", "null", 1);
    // The transition cache goes to a folder of the run's own.
    setenv("XDG_CACHE_HOME", Dir().File("cache").c_str(), 1);
    return true;
  }();
  (void)done;
}

const std::string& PlaybackFile() {
  static const std::string path = [] {
    Quiet();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = 3840;
    spec.height = 1920;
    spec.fps = 30;
    spec.gop = 30;
    spec.seconds = kPlaybackSeconds;
    spec.audio = false;
    return zelvo::test::MakeMediaFixture(Dir().path(), "playback_3840x1920", spec);
  }();
  return path;
}

const std::string& SeekFile() {
  static const std::string path = [] {
    Quiet();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = 1920;
    spec.height = 960;
    spec.fps = 30;
    spec.gop = 60;
    spec.seconds = kSeekSeconds;
    spec.audio = false;
    return zelvo::test::MakeMediaFixture(Dir().path(), "seek_1920x960", spec);
  }();
  return path;
}

std::vector<int64_t> SeekTargets() {
  std::mt19937 random(29);
  std::uniform_int_distribution<int64_t> pick(0, kSeekSeconds * 1000 - 100);
  std::vector<int64_t> targets(kSeekCount);
  for (auto& t : targets) t = pick(random);
  return targets;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

struct PlaybackResult {
  double wallSeconds = 0;
  size_t groups = 0;
  double maxGapMs = 0;
  double switchGapMs = 0;
  size_t tooLate = 0;
  bool ok = false;
};

// Plays the track from 0 to COMPLETE at `rate`; the callback only stamps times.
// The application's options, or (software) decoding in libavcodec with its
// automatic thread count.
tav::PreviewerOptions EngineOptions(bool software) {
  if (!software) return previewprobe::AppOptions();
  return {{tav::PreviewerOptionKey::kEnableHwaccel, tav::any(false)}, {tav::PreviewerOptionKey::kThreads, tav::any(0)}};
}

PlaybackResult Play(const std::vector<previewprobe::ClipArg>& clips, double rate, bool software = false) {
  PlaybackResult result;
  std::vector<Clock::time_point> stamps;
  std::vector<int> clipOf;
  stamps.reserve(kPlaybackFrames + 10);
  clipOf.reserve(kPlaybackFrames + 10);
  previewprobe::SessionOptions options;
  options.readFrames = false;
  options.rate = rate;
  options.options = EngineOptions(software);
  options.renderHook = [&](const std::shared_ptr<tav::VideoSampleGroup>& group) {
    stamps.push_back(Clock::now());
    clipOf.push_back(group->samples.empty() ? -1 : group->samples.front()->GetMeta()->clipIndex);
  };
  zelvo::test::FdCapture out(1);
  {
    previewprobe::Session session({previewprobe::BuildVideoTrack(clips)}, options);
    session.engine().PrepareAsync(0);
    if (session.recorder().WaitNotify(Type::PREPARE, 1, 600000) && session.recorder().Notifications()[0].value == 0) {
      const auto start = Clock::now();
      session.engine().Play();
      result.ok = session.recorder().WaitNotify(Type::COMPLETE, 1, 600000);
      result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    session.Release();
  }
  const std::string logs = out.Stop();
  for (size_t at = logs.find("sample too late"); at != std::string::npos; at = logs.find("sample too late", at + 1))
    ++result.tooLate;
  result.groups = stamps.size();
  for (size_t i = 1; i < stamps.size(); ++i) {
    const double gap = std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count();
    result.maxGapMs = std::max(result.maxGapMs, gap);
    if (clipOf[i] != clipOf[i - 1]) result.switchGapMs = std::max(result.switchGapMs, gap);
  }
  return result;
}

std::vector<previewprobe::ClipArg> PlaybackClips(bool twoClips) {
  const std::string& file = PlaybackFile();
  if (!twoClips) return {{{file}, 0, kPlaybackSeconds * 1000, 0}};
  return {{{file}, 0, 5000, 500}, {{file}, 5000, kPlaybackSeconds * 1000, 0}};
}

void BM_PlaybackAtRate1(benchmark::State& state) {
  const auto clips = PlaybackClips(state.range(0) != 0);
  const double duration = state.range(0) ? kPlaybackSeconds - 0.5 : kPlaybackSeconds;
  PlaybackResult last;
  for (auto _ : state) {
    last = Play(clips, 1.0);
    if (!last.ok) state.SkipWithError("playback failed");
    state.SetIterationTime(last.wallSeconds);
  }
  state.counters["realtime_ratio"] = last.wallSeconds / duration;
  state.counters["too_late_lines"] = static_cast<double>(last.tooLate);
  state.counters["max_gap_ms"] = last.maxGapMs;
  state.counters["switch_gap_ms"] = last.switchGapMs;
  state.counters["groups"] = static_cast<double>(last.groups);
}
BENCHMARK(BM_PlaybackAtRate1)->ArgName("two_clips")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_PlaybackAtRate8(benchmark::State& state) {
  const auto clips = PlaybackClips(false);
  int64_t groups = 0;
  for (auto _ : state) {
    const PlaybackResult result = Play(clips, 8.0, state.range(0) != 0);
    if (!result.ok || result.groups != kPlaybackFrames) state.SkipWithError("playback failed");
    state.SetIterationTime(result.wallSeconds);
    groups += static_cast<int64_t>(result.groups);
  }
  state.SetItemsProcessed(groups);
}
BENCHMARK(BM_PlaybackAtRate8)
    ->ArgName("software")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Bare libavcodec

struct BareFile {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  int stream = -1;
  bool Open(const std::string& path, int threads) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    codec->thread_count = threads;
    return avcodec_open2(codec, decoder, nullptr) >= 0;
  }
  ~BareFile() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
  // Decodes packets until a frame at or after `targetPts` (or the end); the
  // number of frames received.
  int64_t DecodeUntil(int64_t targetPts, AVPacket* packet, AVFrame* frame) {
    int64_t frames = 0;
    bool input = true;
    while (true) {
      const int got = avcodec_receive_frame(codec, frame);
      if (got == 0) {
        ++frames;
        const bool reached = frame->pts >= targetPts;
        av_frame_unref(frame);
        if (reached) return frames;
        continue;
      }
      if (got == AVERROR_EOF) return frames;
      if (!input) return frames;
      if (av_read_frame(format, packet) < 0) {
        input = false;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }
};

void BM_BareDecodeLoop(benchmark::State& state) {
  const std::string& file = PlaybackFile();
  int64_t frames = 0;
  for (auto _ : state) {
    BareFile bare;
    if (!bare.Open(file, static_cast<int>(state.range(0)))) state.SkipWithError("open failed");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int64_t got = bare.DecodeUntil(INT64_MAX, packet, frame);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (got != kPlaybackFrames) state.SkipWithError("wrong frame count");
    frames += got;
  }
  state.SetItemsProcessed(frames);
}
// Threads 0 is the application's option 3 (libavcodec's automatic count); 1
// is what the platform decoder layer behind the application's hardware
// option decodes with.
BENCHMARK(BM_BareDecodeLoop)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SeekLatency(benchmark::State& state) {
  const std::string& file = SeekFile();
  const auto targets = SeekTargets();
  std::vector<double> latencies;
  for (auto _ : state) {
    previewprobe::SessionOptions options;
    options.readFrames = false;
    options.options = EngineOptions(state.range(0) != 0);
    previewprobe::Session session({previewprobe::BuildVideoTrack({{{file}, 0, kSeekSeconds * 1000, 0}})}, options);
    session.engine().PrepareAsync(0);
    if (!session.recorder().WaitNotify(Type::PREPARE, 1, 600000)) state.SkipWithError("prepare failed");
    double total = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
      const auto start = Clock::now();
      session.engine().Seek(targets[i]);
      if (!session.recorder().WaitNotify(Type::SEEK, i + 1, 600000)) state.SkipWithError("seek failed");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      latencies.push_back(ms);
      total += ms;
    }
    session.Release();
    state.SetIterationTime(total / 1000);
  }
  state.counters["median_ms"] = Median(latencies);
}
BENCHMARK(BM_SeekLatency)
    ->ArgName("software")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BareSeek(benchmark::State& state) {
  const std::string& file = SeekFile();
  const auto targets = SeekTargets();
  std::vector<double> latencies;
  for (auto _ : state) {
    BareFile bare;
    if (!bare.Open(file, static_cast<int>(state.range(0)))) state.SkipWithError("open failed");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVRational base = bare.format->streams[bare.stream]->time_base;
    double total = 0;
    for (int64_t target : targets) {
      const auto start = Clock::now();
      const int64_t pts = av_rescale_q(target, AVRational{1, 1000}, base);
      av_seek_frame(bare.format, bare.stream, pts, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(bare.codec);
      bare.DecodeUntil(pts, packet, frame);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      latencies.push_back(ms);
      total += ms;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.SetIterationTime(total / 1000);
  }
  state.counters["median_ms"] = Median(latencies);
}
BENCHMARK(BM_BareSeek)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
