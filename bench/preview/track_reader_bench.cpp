// Reading a dual-stream recording (two 1920 x 1920 H.264 files at 30 fps) as
// sample groups through the video track reader with the application's
// decoder options, beside two bare loops on the same files, one thread per
// file, each demuxing and decoding with the same decoder settings. Both
// report pairs of frames per second ("items_per_second"); the reader's goal
// is within 5% of the bare loops.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"
#include "editor2/reader/media_asset.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

// Both benchmarks take their input from PairFiles before their loops start, so encoding the files
// is never timed. One pulls groups from a VideoTrackReader until a null group marks the end; the
// other runs DecodeFile on a thread per file and joins them. A pass that does not give kFrames
// pairs is reported as an error, so a short read cannot pass for a fast one. One pair is one item
// in both, which makes the two rates comparable.
constexpr int kFrames = 90;

const std::vector<std::string>& PairFiles() {
  // The directory object is never deleted, so its destructor cannot run while the static list of
  // paths below is still in use.
  static zelvo::test::TempDir* dir = new zelvo::test::TempDir();
  static const std::vector<std::string> files = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    tav::InitFFmpeg();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = 1920;
    spec.height = 1920;
    spec.fps = 30;
    spec.gop = 30;
    // 90 / 30.0 gives 3.0 seconds. The literal 30 has to follow spec.fps, here and in the clip
    // duration further down, or the frame counts checked by both benchmarks stop matching.
    spec.seconds = kFrames / 30.0;
    spec.audio = false;
    spec.extension = "tavv";
    spec.container = "mp4";
    return std::vector<std::string>{zelvo::test::MakeMediaFixture(dir->path(), "VID_20261214_000000_00_001", spec),
                                    zelvo::test::MakeMediaFixture(dir->path(), "VID_20261214_000000_10_001", spec)};
  }();
  return files;
}

const tav::PreviewerOptions& AppOptions() {
  // DecodeFile passes the same two values to its decoder; changing them on one side only would
  // make the comparison meaningless.
  static const tav::PreviewerOptions options = {{tav::PreviewerOptionKey::kEnableHwaccel, tav::any(true)},
                                                {tav::PreviewerOptionKey::kThreads, tav::any(0)}};
  return options;
}

void BM_TrackReaderGroups(benchmark::State& state) {
  const auto& files = PairFiles();
  int64_t groups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tav::SourceManager manager;
    auto track = std::make_shared<tav::RenderTrack>(tav::AVType::VIDEO);
    // Both files go into one clip, so a group stands for a pair. The duration is 90 * 1000 / 30 =
    // 3000 ms, the whole length of the files.
    track->AddClip(std::make_shared<tav::FileClip>(files, 0, kFrames * 1000 / 30, tav::AVType::VIDEO,
                                                   std::vector<tav::TimeScale>{}, 0, 0.0, 1.0, 0, 0));
    auto reader = std::make_unique<tav::VideoTrackReader>(&manager, track, AppOptions());
    state.ResumeTiming();
    int64_t read = 0;
    for (;;) {
      std::shared_ptr<tav::VideoSampleGroup> group;
      // A true result is an error; success with an empty group is the normal end, so the error has
      // to be tested first.
      if (reader->NextSampleGroup(&group)) {
        state.SkipWithError("read failed");
        break;
      }
      if (!group) break;
      ++read;
    }
    state.PauseTiming();
    // The reader holds a pointer to the manager, so it goes first, with the clock stopped to keep
    // its teardown out of the rate.
    reader.reset();
    state.ResumeTiming();
    if (read != kFrames) state.SkipWithError("wrong group count");
    groups += read;
  }
  state.SetItemsProcessed(groups);
}
BENCHMARK(BM_TrackReaderGroups)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// Demuxes and decodes one file as the frame output would, counting frames.
int64_t DecodeFile(const std::string& path) {
  tav::MediaAsset asset(path);
  // Failures return -1, which never equals kFrames, so the caller's count check catches them.
  if (asset.Load()) return -1;
  auto track = asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO).front();
  std::map<tav::OutputSettingKey, tav::any> settings = {
      {tav::OutputSettingKey::kCodecID, tav::any(track->codecId)},
      {tav::OutputSettingKey::kExtradata,
       tav::any(tav::Extradata(track->extradata.data(), static_cast<int>(track->extradata.size())))},
      {tav::OutputSettingKey::kVideoWidth, tav::any(static_cast<int>(track->width))},
      {tav::OutputSettingKey::kVideoHeight, tav::any(static_cast<int>(track->height))},
      {tav::OutputSettingKey::kVideoFramerate, tav::any(track->frameRate)},
      {tav::OutputSettingKey::kEnableHwaccel, tav::any(true)},
      {tav::OutputSettingKey::kThreads, tav::any(0)}};
  tav::FFmpegDecoder decoder;
  if (decoder.Open(settings)) return -1;
  int64_t frames = 0;
  std::shared_ptr<tav::MediaSample> packet;
  bool input = true;
  while (true) {
    std::vector<std::shared_ptr<tav::MediaSample>> got;
    if (decoder.NeedSendInput()) {
      // The decoder wants more but the file is finished: go on to the flush below.
      if (!input) break;
      // A read error ends the input just as the end of the file does; lost frames then show up in
      // the count.
      if (asset.NextSample(packet) || !packet) {
        input = false;
        continue;
      }
      if (packet->GetPacket()->stream_index != track->index) continue;
      if (decoder.DecodePacket(packet->GetPacket(), got, 1)) return -1;
    } else if (decoder.DecodePacket(nullptr, got, 1)) {
      return -1;
    }
    frames += static_cast<int64_t>(got.size());
  }
  for (;;) {
    std::shared_ptr<tav::MediaSample> sample;
    // Each call hands out at most one frame the decoder still held; without this loop the total
    // could fall short of 90.
    if (decoder.SendEOF(&sample) || !sample) break;
    ++frames;
  }
  return frames;
}

void BM_BareDecodeLoops(benchmark::State& state) {
  const auto& files = PairFiles();
  int64_t pairs = 0;
  for (auto _ : state) {
    std::vector<int64_t> frames(files.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
      // Each thread writes only its own element of a vector already at full size, so no lock is
      // needed; i is copied because the loop goes on changing it.
      threads.emplace_back([&frames, &files, i] { frames[i] = DecodeFile(files[i]); });
    }
    for (auto& t : threads) t.join();
    if (frames[0] != kFrames || frames[1] != kFrames) state.SkipWithError("wrong frame count");
    pairs += kFrames;
  }
  state.SetItemsProcessed(pairs);
}
// The calling thread mostly waits in join, so its CPU time says little and the rate has to use
// wall time.
BENCHMARK(BM_BareDecodeLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
