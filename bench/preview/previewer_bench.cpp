// The preview engine end to end with the application's options on both
// decoding paths (argument "software" 0: hardware decoding on, the
// application's default, which decodes through the asynchronous decoders;
// 1: the preference off, plain libavcodec), a render callback that only
// counts, beside bare libavcodec loops on the same files with the same
// threads (the application's 0: libavcodec's count):
// - playback at rate 1 of a 3840 x 1920 H.264 clip (30 fps, 10 s, a key frame
//   every second, 40 Mb/s, no sound): groups presented in every wall second
//   after Play ("first_second", "min_second" over the whole seconds after the
//   first, each second in the label), the first group after Play
//   ("first_group_ms"), the largest gap between two groups ("max_gap_ms"),
//   wall time over the clip's duration ("realtime_ratio") and "sample too
//   late" lines; also on a two-clip track with a 500 ms transition
//   ("switch_gap_ms" around the clip switch);
// - start-up: prepare, Play and the first second, several times: the worst
//   first group after Play, the worst gap and the fewest groups of the first
//   second;
// - playback at rate 8, where every group is presented as soon as it is
//   decoded ("items_per_second" = groups per wall second), beside a bare
//   send/receive loop over the same packets ("bare_fps", "vs_bare");
// - seek latency on a 1920 x 960 H.264 file with a 2 s key-frame interval:
//   Seek to the SEEK notification, beside a bare backward seek plus decode
//   to the target, on the same random targets ("median_ms",
//   "bare_median_ms", "ratio" of the medians, "mean_ratio").
// The bare loops run right after the engine in the same benchmark, so both
// see the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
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
constexpr int kStartUps = 5;
// The application's thread option, and what the bare loops decode with.
constexpr int kAppThreads = 0;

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
    spec.videoKbps = 40000;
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

double Mean(const std::vector<double>& values) {
  return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The application's options, with the hardware decoding preference on or off.
tav::PreviewerOptions EngineOptions(bool software) {
  tav::PreviewerOptions options = previewprobe::AppOptions();
  if (software) options[tav::PreviewerOptionKey::kEnableHwaccel] = tav::any(false);
  return options;
}

// What one playback from Play on showed.
struct Timeline {
  double firstGroupMs = 0;        // Play to the first group presented after it
  double maxGapMs = 0;            // largest of that and the gaps between later groups
  std::vector<int> perSecond;     // groups in each whole wall second after Play
  double lastMs = 0;              // Play to the last group

  int FirstSecond() const { return perSecond.empty() ? 0 : perSecond.front(); }
  // Fewest groups in a whole second after the first; the first second's when there is no other.
  int MinSecondAfterFirst() const {
    if (perSecond.size() < 2) return FirstSecond();
    return *std::min_element(perSecond.begin() + 1, perSecond.end());
  }
  std::string Label() const {
    std::string text;
    for (int n : perSecond) text += (text.empty() ? "" : ",") + std::to_string(n);
    return "per_second=" + text;
  }
};

// `stamps` from Play on; only seconds that ended before the last group count.
Timeline MakeTimeline(Clock::time_point play, const std::vector<Clock::time_point>& stamps) {
  Timeline t;
  Clock::time_point previous = play;
  bool first = true;
  for (const auto& stamp : stamps) {
    if (stamp < play) continue;
    const double sincePlay = Ms(stamp - play);
    if (first) t.firstGroupMs = sincePlay;
    first = false;
    t.maxGapMs = std::max(t.maxGapMs, Ms(stamp - previous));
    previous = stamp;
    t.lastMs = sincePlay;
  }
  t.perSecond.assign(static_cast<size_t>(t.lastMs / 1000.0), 0);
  for (const auto& stamp : stamps) {
    if (stamp < play) continue;
    const auto second = static_cast<size_t>(Ms(stamp - play) / 1000.0);
    if (second < t.perSecond.size()) ++t.perSecond[second];
  }
  return t;
}

struct PlaybackResult {
  double wallSeconds = 0;
  size_t groups = 0;
  double switchGapMs = 0;
  size_t tooLate = 0;
  Timeline timeline;
  bool ok = false;
};

// Prepares at 0, plays at `rate` until COMPLETE (or until `stopAfter` groups
// after Play, then releases); the callback only stamps times.
PlaybackResult Play(const std::vector<previewprobe::ClipArg>& clips, double rate, bool software,
                    size_t stopAfter = 0) {
  PlaybackResult result;
  std::mutex mutex;
  std::vector<Clock::time_point> stamps;
  std::vector<int> clipOf;
  stamps.reserve(kPlaybackFrames + 10);
  clipOf.reserve(kPlaybackFrames + 10);
  previewprobe::SessionOptions options;
  options.readFrames = false;
  options.rate = rate;
  options.options = EngineOptions(software);
  options.renderHook = [&](const std::shared_ptr<tav::VideoSampleGroup>& group) {
    std::lock_guard<std::mutex> lock(mutex);
    stamps.push_back(Clock::now());
    clipOf.push_back(group->samples.empty() ? -1 : group->samples.front()->GetMeta()->clipIndex);
  };
  Clock::time_point play;
  zelvo::test::FdCapture out(1);
  {
    previewprobe::Session session({previewprobe::BuildVideoTrack(clips)}, options);
    session.engine().PrepareAsync(0);
    if (session.recorder().WaitNotify(Type::PREPARE, 1, 600000) && session.recorder().Notifications()[0].value == 0) {
      const size_t before = session.recorder().GroupCount();
      play = Clock::now();
      session.engine().Play();
      if (stopAfter) {
        result.ok = session.recorder().WaitGroups(before + stopAfter, 600000);
      } else {
        result.ok = session.recorder().WaitNotify(Type::COMPLETE, 1, 600000);
      }
      result.wallSeconds = std::chrono::duration<double>(Clock::now() - play).count();
    }
    session.Release();
  }
  const std::string logs = out.Stop();
  for (size_t at = logs.find("sample too late"); at != std::string::npos; at = logs.find("sample too late", at + 1))
    ++result.tooLate;
  result.groups = stamps.size();
  for (size_t i = 1; i < stamps.size(); ++i) {
    if (clipOf[i] != clipOf[i - 1]) result.switchGapMs = std::max(result.switchGapMs, Ms(stamps[i] - stamps[i - 1]));
  }
  result.timeline = MakeTimeline(play, stamps);
  return result;
}

std::vector<previewprobe::ClipArg> PlaybackClips(bool twoClips) {
  const std::string& file = PlaybackFile();
  if (!twoClips) return {{{file}, 0, kPlaybackSeconds * 1000, 0}};
  return {{{file}, 0, 5000, 500}, {{file}, 5000, kPlaybackSeconds * 1000, 0}};
}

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

// Frames per second of a whole decode of the file; 0 on failure.
double BareDecodeFps(const std::string& file, int threads) {
  BareFile bare;
  if (!bare.Open(file, threads)) return 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto start = Clock::now();
  const int64_t got = bare.DecodeUntil(INT64_MAX, packet, frame);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return got == kPlaybackFrames ? double(got) / seconds : 0;
}

// Milliseconds of each backward seek plus decode to the target; empty on failure.
std::vector<double> BareSeeks(const std::string& file, int threads, const std::vector<int64_t>& targets) {
  std::vector<double> latencies;
  BareFile bare;
  if (!bare.Open(file, threads)) return latencies;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVRational base = bare.format->streams[bare.stream]->time_base;
  for (int64_t target : targets) {
    const auto start = Clock::now();
    const int64_t pts = av_rescale_q(target, AVRational{1, 1000}, base);
    av_seek_frame(bare.format, bare.stream, pts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(bare.codec);
    bare.DecodeUntil(pts, packet, frame);
    latencies.push_back(Ms(Clock::now() - start));
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return latencies;
}

// ---- Engine

void BM_PlaybackAtRate1(benchmark::State& state) {
  const bool twoClips = state.range(0) != 0;
  const bool software = state.range(1) != 0;
  const auto clips = PlaybackClips(twoClips);
  const double duration = twoClips ? kPlaybackSeconds - 0.5 : kPlaybackSeconds;
  PlaybackResult last;
  for (auto _ : state) {
    last = Play(clips, 1.0, software);
    if (!last.ok) state.SkipWithError("playback failed");
    state.SetIterationTime(last.wallSeconds);
  }
  state.counters["realtime_ratio"] = last.wallSeconds / duration;
  state.counters["too_late_lines"] = static_cast<double>(last.tooLate);
  state.counters["first_group_ms"] = last.timeline.firstGroupMs;
  state.counters["max_gap_ms"] = last.timeline.maxGapMs;
  state.counters["first_second"] = last.timeline.FirstSecond();
  state.counters["min_second"] = last.timeline.MinSecondAfterFirst();
  state.counters["switch_gap_ms"] = last.switchGapMs;
  state.counters["groups"] = static_cast<double>(last.groups);
  state.SetLabel(last.timeline.Label());
}
BENCHMARK(BM_PlaybackAtRate1)
    ->ArgNames({"two_clips", "software"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration prepares afresh, plays the first 45 groups and releases.
void BM_StartUp(benchmark::State& state) {
  const bool software = state.range(0) != 0;
  const auto clips = PlaybackClips(false);
  double worstFirstMs = 0, worstGapMs = 0;
  int fewest = kPlaybackFrames;
  for (auto _ : state) {
    const PlaybackResult result = Play(clips, 1.0, software, 45);
    if (!result.ok) state.SkipWithError("playback failed");
    state.SetIterationTime(result.timeline.firstGroupMs / 1000);
    worstFirstMs = std::max(worstFirstMs, result.timeline.firstGroupMs);
    worstGapMs = std::max(worstGapMs, result.timeline.maxGapMs);
    fewest = std::min(fewest, result.timeline.FirstSecond());
  }
  state.counters["worst_first_group_ms"] = worstFirstMs;
  state.counters["worst_gap_ms"] = worstGapMs;
  state.counters["fewest_first_second"] = fewest;
}
BENCHMARK(BM_StartUp)
    ->ArgName("software")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kStartUps)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PlaybackAtRate8(benchmark::State& state) {
  const bool software = state.range(0) != 0;
  const auto clips = PlaybackClips(false);
  int64_t groups = 0;
  double engineSeconds = 0;
  std::vector<double> bare;
  for (auto _ : state) {
    const PlaybackResult result = Play(clips, 8.0, software);
    if (!result.ok || result.groups != kPlaybackFrames) state.SkipWithError("playback failed");
    state.SetIterationTime(result.wallSeconds);
    engineSeconds += result.wallSeconds;
    groups += static_cast<int64_t>(result.groups);
    bare.push_back(BareDecodeFps(PlaybackFile(), kAppThreads));
    if (bare.back() == 0) state.SkipWithError("bare decode failed");
  }
  state.SetItemsProcessed(groups);
  const double bareFps = Mean(bare);
  state.counters["bare_fps"] = bareFps;
  state.counters["vs_bare"] = bareFps > 0 && engineSeconds > 0 ? double(groups) / engineSeconds / bareFps : 0;
}
BENCHMARK(BM_PlaybackAtRate8)
    ->ArgName("software")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SeekLatency(benchmark::State& state) {
  const std::string& file = SeekFile();
  const auto targets = SeekTargets();
  std::vector<double> latencies, bare;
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
      const double ms = Ms(Clock::now() - start);
      latencies.push_back(ms);
      total += ms;
    }
    session.Release();
    state.SetIterationTime(total / 1000);
    const std::vector<double> bareRun = BareSeeks(file, kAppThreads, targets);
    if (bareRun.size() != targets.size()) state.SkipWithError("bare seek failed");
    bare.insert(bare.end(), bareRun.begin(), bareRun.end());
  }
  const double median = Median(latencies), bareMedian = Median(bare);
  state.counters["median_ms"] = median;
  state.counters["bare_median_ms"] = bareMedian;
  state.counters["ratio"] = bareMedian > 0 ? median / bareMedian : 0;
  state.counters["mean_ratio"] = Mean(bare) > 0 ? Mean(latencies) / Mean(bare) : 0;
}
BENCHMARK(BM_SeekLatency)
    ->ArgName("software")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
