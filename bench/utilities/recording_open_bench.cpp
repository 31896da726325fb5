// The open of a long recording as the window has it made: the import's
// metadata record (read on an import worker) and the clip the player builds
// from it, on a 1-hour and a 24-hour H.264 + AAC recording and on an hour of
// a camera's recording with 500 Hz gyro data (its stabiliser built with the
// record); beside the codec library's own open of the same file, with its
// stream probe, which any player pays (the anchor). "held_MB" is what the
// process still holds after an open: no index of the file's samples.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include <QString>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"
#include "project/items/video_clip_item.h"
#include "testsupport/camera_clip.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"

namespace {

enum Recording { kHour, kDay, kCameraHour };

const std::string& RecordingPath(int which) {
  static zelvo::test::TempDir* const dir = new zelvo::test::TempDir();
  static std::string paths[3];
  std::string& path = paths[which];
  if (!path.empty()) return path;
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  if (which == kCameraHour) {
    path = dir->File("VID_20260101_120000_00_001.tavv");
    zelvo::test::WriteLongCameraRecording(path, zelvo::test::LongCameraRecordingSpec());
  } else {
    zelvo::test::LongRecordingSpec spec;
    spec.seconds = which == kHour ? 3600 : 86400;
    path = dir->File(which == kHour ? "hour.mp4" : "day.mp4");
    zelvo::test::WriteLongRecording(path, spec);
  }
  return path;
}

double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_RecordingOpen(benchmark::State& state) {
  const std::string& file = RecordingPath(static_cast<int>(state.range(0)));
  zelvo::MetadataCache* cache = zelvo::MetadataCache::singleton();
  int round = 0;
  double held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache->clearAll();
    // A name of its own each round: the stabiliser cache knows files by path.
    const std::string path = file + "." + std::to_string(round++) + ".tavv";
    if (link(file.c_str(), path.c_str()) != 0) state.SkipWithError("cannot link the recording");
    const double before = ResidentMB();
    state.ResumeTiming();
    const zelvo::TavroMetadata record = cache->resolveMetadata(QString::fromStdString(path));
    zelvo::VideoClipItem item({path}, 0, 0);
    benchmark::DoNotOptimize(item.CreateMediaClip(tav::AVType::VIDEO));
    benchmark::DoNotOptimize(item.CreateMediaClip(tav::AVType::AUDIO));
    state.PauseTiming();
    if (record.durationMs <= 0) state.SkipWithError("the recording did not open");
    held += ResidentMB() - before;
    unlink(path.c_str());
    state.ResumeTiming();
  }
  cache->clearAll();
  state.counters["held_MB"] = benchmark::Counter(held, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecordingOpen)->Arg(kHour)->Arg(kDay)->Arg(kCameraHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryOpen(benchmark::State& state) {
  const std::string& path = RecordingPath(static_cast<int>(state.range(0)));
  tav::InitFFmpeg();
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      state.SkipWithError("the library did not open the recording");
    }
    avformat_close_input(&format);
  }
}
BENCHMARK(BM_LibraryOpen)->Arg(kHour)->Arg(kDay)->Arg(kCameraHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
