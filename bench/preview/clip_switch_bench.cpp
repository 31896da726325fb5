// A clip switch on the preview's reading path: binding the next clip of a
// track, connecting its reader and getting its first decoded sample, on a
// 1920 x 960 H.264 file with the application's decoder options. "Reused":
// the file is already open (an idle source) and the previous clip's decoder
// waits in the pool; "Fresh": a new source opens the file and a new decoder
// starts. Argument 0 runs the application's decoder options, 1 software
// decoding.
#include <benchmark/benchmark.h>

#include <memory>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/decoder_pool.h"
#include "editor2/preview2/file_clip_frame_reader.h"
#include "editor2/preview2/file_source.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kClips = 4;  // of 1000 ms each, starting on key frames

const std::string& ClipFile() {
  static zelvo::test::TempDir* dir = new zelvo::test::TempDir();
  static const std::string path = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    tav::InitFFmpeg();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = 1920;
    spec.height = 960;
    spec.fps = 30;
    spec.gop = 30;
    spec.seconds = kClips;
    spec.audio = false;
    return zelvo::test::MakeMediaFixture(dir->path(), "switch", spec);
  }();
  return path;
}

// Argument 0: the application's options (hardware, threads 0); 1: software.
tav::PreviewerOptions Options(int64_t which) {
  if (which == 1) return {{tav::PreviewerOptionKey::kEnableHwaccel, tav::any(false)}};
  return {{tav::PreviewerOptionKey::kEnableHwaccel, tav::any(true)}, {tav::PreviewerOptionKey::kThreads, tav::any(0)}};
}

// One video track of kClips clips of the file, driven as its track reader does.
struct Track {
  explicit Track(int64_t options) {
    for (int i = 0; i < kClips; ++i) {
      auto clip = std::make_shared<tav::FileClip>(ClipFile(), i * 1000, (i + 1) * 1000, tav::AVType::VIDEO,
                                                  std::vector<tav::TimeScale>(), 0, 0.0, 1.0, 0, 0);
      clip->mediaStart = i * 1000;
      clip->trackName = "vtrack";
      clip->index = i;
      auto info = std::make_shared<tav::SourceManager::ClipReaderInfo>();
      info->clipIndex = i;
      info->readers.push_back(std::make_shared<tav::FileClipFrameReader>(clip, &pool, Options(options)));
      list.push_back(info);
    }
    manager.AddFileClipReaderList("vtrack", list);
    manager.SetNextClipReader("vtrack", 0);
  }
  ~Track() {
    for (int i = 0; i < kClips; ++i) Stop(i);
    manager.RemoveFileClipReaderList("vtrack");
  }
  tav::FileClipFrameReader& Reader(int i) { return *list[size_t(i)]->readers[0]; }
  bool StartAndRead(int i) {
    const auto& clip = Reader(i).GetFileClip();
    pool.ClearAllCannotReuseWith({{clip->GetUri(), clip->GetStreamIdentity()}});
    manager.SetNextClipReader("vtrack", i);
    if (manager.BindAndPrepareSource("vtrack", i)) return false;
    Reader(i).Connect();
    std::shared_ptr<tav::MediaSample> sample;
    return !Reader(i).NextSample(sample) && sample;
  }
  void Stop(int i) {
    Reader(i).Disconnect();
    Reader(i).DetachSource();
  }

  tav::SourceManager manager;
  tav::DecoderPool pool;
  tav::SourceManager::ClipReaderList list;
};

void BM_ClipSwitchReused(benchmark::State& state) {
  ClipFile();
  Track track(state.range(0));
  state.SetLabel(state.range(0) ? "software" : "application options");
  int current = 0;
  if (!track.StartAndRead(current)) state.SkipWithError("first clip failed");
  for (auto _ : state) {
    state.PauseTiming();
    track.Stop(current);
    current = (current + 1) % kClips;
    state.ResumeTiming();
    if (!track.StartAndRead(current)) {
      state.SkipWithError("switch failed");
      break;
    }
  }
}
BENCHMARK(BM_ClipSwitchReused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipSwitchFresh(benchmark::State& state) {
  ClipFile();
  state.SetLabel(state.range(0) ? "software" : "application options");
  int current = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto track = std::make_unique<Track>(state.range(0));
    current = (current + 1) % kClips;
    state.ResumeTiming();
    if (!track->StartAndRead(current)) {
      state.SkipWithError("open failed");
      break;
    }
    state.PauseTiming();
    track.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClipSwitchFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
