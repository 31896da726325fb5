// The transition preloader on generated files: the first load fills the
// cache store and a second finds it (also with the clips moved), the lead-in
// option, spans limited by the clip, image clips, cancel, a failed close that
// registers nothing; and the read pipeline: where reading starts, regrouping,
// attaching transition frames and its warnings, unreadable frame files and
// replacing a pipeline whose threads wait in their puts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "av_toolbox/frame_util.h"
#include "cutscenes_test_util.h"
#include "editor2/preview2/cutscenes/cutscenes_preloader.h"
#include "preview_test_util.h"

namespace tav {
namespace cutscenes_preloader_test {

using audiotest::LogCapture;
using cstest::CacheRoot;
using cstest::CountOf;
using cstest::EncoderWatch;
using cstest::NeverCancel;
using cstest::VideoClip;
using Json = nlohmann::json;
using Caches = std::vector<std::shared_ptr<CutscenesPreloader::ClipCache>>;

class CutscenesPreloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitFFmpeg(); }
};

PreviewerOptions LeadIn(int ms) { return {{PreviewerOptionKey::kSmoothSwitchCachingDuration, any(ms)}}; }

// Every cached instant of a clip cache: the frame file exists, the metas are
// in file order, and the media time is the clip's mapping of the source time.
void ExpectInstants(const CutscenesPreloader::ClipCache& cache, RenderTrack& track, size_t files) {
  const Clip& clip = *track.GetClip(cache.clipIndex);
  for (size_t g = 0; g < cache.sampleGroups.size(); ++g) {
    const auto& metas = cache.sampleGroups[g]->metas;
    SCOPED_TRACE(testing::Message() << "clip " << cache.clipIndex << " instant " << g);
    ASSERT_EQ(metas.size(), files);
    for (size_t k = 0; k < files; ++k) {
      EXPECT_EQ(metas[k]->groupIndex, int(k));
      EXPECT_EQ(metas[k]->groupSize, int(files));
      EXPECT_EQ(metas[k]->clipIndex, cache.clipIndex);
      EXPECT_EQ(metas[k]->trackName, track.GetUniqueName());
      EXPECT_EQ(metas[k]->srcTimeMs, metas[0]->srcTimeMs);
      EXPECT_EQ(metas[k]->mediaTimeMs, cstest::MediaOf(clip, metas[k]->srcTimeMs));
      EXPECT_EQ(::access(metas[k]->path.c_str(), R_OK), 0) << metas[k]->path;
    }
    if (g > 0) {
      EXPECT_EQ(cstest::FrameAt(metas[0]->srcTimeMs), cstest::FrameAt(cache.sampleGroups[g - 1]->metas[0]->srcTimeMs) + 1);
    }
  }
}

std::vector<int64_t> SourceTimes(const CutscenesPreloader::ClipCache& cache) {
  std::vector<int64_t> times;
  for (const auto& group : cache.sampleGroups) times.push_back(group->metas.front()->srcTimeMs);
  return times;
}

// The frames of a 30 fps clip's source span; the clip readers deliver a
// frame at the end time itself too.
std::vector<int64_t> FrameTimesFrom(int64_t srcStart, int64_t srcEnd) {
  std::vector<int64_t> times;
  for (int n = 0; cstest::FrameTimeMs(n) <= srcEnd; ++n) {
    if (cstest::FrameTimeMs(n) >= srcStart) times.push_back(cstest::FrameTimeMs(n));
  }
  return times;
}

TEST_F(CutscenesPreloaderTest, FirstLoadFillsTheStoreAndLaterLoadsFindIt) {
  CacheRoot root;
  auto track = cstest::FixtureTrack();
  Caches produced;
  {
    EncoderWatch watch;
    CutscenesPreloader preloader(track, root.path(), {});
    EXPECT_EQ(preloader.GetSmoothSwitchCacheMs(), 1000);
    ASSERT_FALSE(preloader.Load(NeverCancel()));
    produced = preloader.GetClipCaches();
    // The private readers decode on the hardware path and copy to NV12.
    const std::vector<int> formats = watch.Formats();
    ASSERT_EQ(formats.size(), 46u + 45 * 2);
    for (int format : formats) EXPECT_EQ(format, AV_PIX_FMT_NV12);
  }
  ASSERT_EQ(produced.size(), 2u);  // the last clip never
  const int64_t starts[] = {3500, 3510};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(produced[size_t(i)]->clipIndex, i);
    EXPECT_EQ(produced[size_t(i)]->cacheDurationMs, 1500);
    EXPECT_FALSE(produced[size_t(i)]->fromCache);
    EXPECT_EQ(SourceTimes(*produced[size_t(i)]), FrameTimesFrom(starts[i], starts[i] + 1500));
    ExpectInstants(*produced[size_t(i)], *track, size_t(i) + 1);
  }
  EXPECT_EQ(root.FrameFileCount(), 46u + 45 * 2);

  const Json index = Json::parse(zelvo::test::ReadFileText(root.Index()));
  ASSERT_EQ(index["items"].size(), 2u);
  const Json& first = index["items"][0];
  const Json& second = index["items"][1];
  EXPECT_EQ(first["uriGroup"], Json({cstest::FirstFile()}));
  EXPECT_EQ(first["srcStartTimeMs"], 3500);
  EXPECT_EQ(first["srcEndTimeMs"], 5000);
  EXPECT_EQ(second["uriGroup"], Json({cstest::FirstFile(), cstest::SecondFile()}));
  EXPECT_EQ(second["srcStartTimeMs"], 3510);
  EXPECT_EQ(second["srcEndTimeMs"], 5010);
  ASSERT_EQ(second["sampleGroupList"].size(), 45u);
  EXPECT_EQ(second["sampleGroupList"][0]["pathList"].size(), 2u);
  EXPECT_EQ(second["sampleGroupList"][0]["srcTimeMs"], produced[1]->sampleGroups[0]->metas[1]->srcTimeMs);

  // Found again by the same clips on a new track, and by the same clips in
  // the other order, placed at their new media times.
  struct Arrangement {
    const char* name;
    std::shared_ptr<RenderTrack> track;
    int firstFileClip;  // the clip of "_00_" alone; the pair is the other one
  };
  const Arrangement arrangements[] = {
      {"same places", cstest::FixtureTrack(), 0},
      {"swapped", cstest::TrackOf({VideoClip({cstest::FirstFile(), cstest::SecondFile()}, 10, 5010, 500),
                                   VideoClip({cstest::FirstFile()}, 0, 5000, 500),
                                   VideoClip({cstest::FirstFile()}, 5000, 10000)}),
       1},
  };
  for (const Arrangement& arrangement : arrangements) {
    SCOPED_TRACE(arrangement.name);
    EncoderWatch watch;
    LogCapture logs;
    CutscenesPreloader again(arrangement.track, root.path(), {});
    ASSERT_FALSE(again.Load(NeverCancel()));
    const std::string text = logs.Stop();
    EXPECT_EQ(watch.Encoded(), 0u);
    EXPECT_EQ(CountOf(text, "load clip 0 cs samples from cache"), 1u) << text;
    EXPECT_EQ(CountOf(text, "load clip 1 cs samples from cache"), 1u) << text;
    EXPECT_EQ(text.find("FileSource prepare: load clip"), std::string::npos) << text;
    EXPECT_EQ(CountOf(text, "serialize to database"), 1u) << text;
    const Caches& found = again.GetClipCaches();
    ASSERT_EQ(found.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const auto& cache = *found[size_t(i)];
      const auto& origin = *produced[size_t(i == arrangement.firstFileClip ? 0 : 1)];
      EXPECT_TRUE(cache.fromCache);
      // The store hands out the instants before the span's source end: the
      // frame at the end time itself stays behind.
      const int64_t srcEnd = i == arrangement.firstFileClip ? 5000 : 5010;
      size_t before = 0;
      for (const auto& group : origin.sampleGroups) before += group->metas[0]->srcTimeMs < srcEnd;
      ASSERT_EQ(cache.sampleGroups.size(), before);
      ExpectInstants(cache, *arrangement.track, size_t(i == arrangement.firstFileClip ? 1 : 2));
      for (size_t g = 0; g < cache.sampleGroups.size(); ++g) {
        for (size_t k = 0; k < cache.sampleGroups[g]->metas.size(); ++k) {
          EXPECT_EQ(cache.sampleGroups[g]->metas[k]->path, origin.sampleGroups[g]->metas[k]->path);
          EXPECT_EQ(cache.sampleGroups[g]->metas[k]->srcTimeMs, origin.sampleGroups[g]->metas[k]->srcTimeMs);
        }
      }
    }
  }
  EXPECT_EQ(root.Store().Items().size(), 2u);
}

TEST_F(CutscenesPreloaderTest, LeadInOption) {
  CacheRoot root;
  auto track = cstest::TrackOf({VideoClip({cstest::FirstFile()}, 0, 2000, 500),
                                VideoClip({cstest::FirstFile()}, 2000, 3000), VideoClip({cstest::FirstFile()}, 3000, 4000)});
  struct Case {
    const char* name;
    PreviewerOptions options;
    int64_t leadIn;
    const char* line;
  };
  const Case cases[] = {
      {"absent", {}, 1000, "use default smooth switch caching duration: 1000ms"},
      {"250", LeadIn(250), 250, "smooth switch caching duration: 250ms"},
      {"0", LeadIn(0), 0, "smooth switch caching duration: 0ms"},
      {"negative", LeadIn(-300), 0, "smooth switch caching duration: 0ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    CutscenesPreloader preloader(track, root.path(), c.options);
    EXPECT_EQ(preloader.GetSmoothSwitchCacheMs(), c.leadIn);
    EXPECT_NE(logs.Stop().find(c.line), std::string::npos);
  }
  {
    LogCapture logs;
    const PreviewerOptions text = {{PreviewerOptionKey::kSmoothSwitchCachingDuration, any(std::string("500"))}};
    EXPECT_THROW(CutscenesPreloader(track, root.path(), text), std::bad_cast);
    EXPECT_NE(logs.Stop().find("any_cast badcast. name: "), std::string::npos);
  }

  // Lead-in 0: the transition alone; a clip without one gets an empty entry.
  CutscenesPreloader preloader(track, root.path(), LeadIn(0));
  ASSERT_FALSE(preloader.Load(NeverCancel()));
  const Caches& caches = preloader.GetClipCaches();
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(caches[0]->cacheDurationMs, 500);
  EXPECT_EQ(SourceTimes(*caches[0]), FrameTimesFrom(1500, 2000));
  EXPECT_EQ(caches[1]->clipIndex, 1);
  EXPECT_EQ(caches[1]->cacheDurationMs, 0);
  EXPECT_TRUE(caches[1]->sampleGroups.empty());
  EXPECT_EQ(root.Store().Items().size(), 1u);
}

TEST_F(CutscenesPreloaderTest, SpansLimitedByTheClip) {
  CacheRoot root;
  // Clip 1's transition is longer than the clip: set past the clip's own check.
  auto tooLong = VideoClip({cstest::FirstFile()}, 1000, 1800);
  tooLong->endCutscenesDuration = 900;
  auto track = cstest::TrackOf({VideoClip({cstest::FirstFile()}, 0, 800, 300), tooLong,
                                VideoClip({cstest::FirstFile()}, 2000, 3000), VideoClip({cstest::FirstFile()}, 3000, 4000)});
  LogCapture logs;
  CutscenesPreloader preloader(track, root.path(), {});
  auto error = preloader.Load(NeverCancel());
  const std::string text = logs.Stop();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -2);
  EXPECT_STREQ(error->domain, kPreview2ErrorDomain);
  EXPECT_EQ(error->desc, "CutscenesPreloader: clip cutscenes too long, cutscenes: 900ms, clip duration: 800");
  EXPECT_NE(text.find("smooth switch cache too long, clip duration: 800, cutscenes end duration: 300, smooth switch "
                      "cache duration: 1000"),
            std::string::npos)
      << text;

  // Clip 0 is cached whole; no later clip has an entry and nothing is registered.
  const Caches& caches = preloader.GetClipCaches();
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0]->cacheDurationMs, 800);
  EXPECT_EQ(SourceTimes(*caches[0]), FrameTimesFrom(0, 800));
  EXPECT_TRUE(root.Store().Items().empty());
  EXPECT_NE(::access(root.Index().c_str(), F_OK), 0);
  // A failed load fails every read.
  preloader.SetCurrentReadingClip(0, 0);
  std::shared_ptr<VideoSampleGroup> group;
  EXPECT_EQ(preloader.PeekPreloadSample(&group), error);
}

std::string MakeStill(const std::string& name) {
  const std::string path = frontends_test::FixtureDir() + "/" + name;
  std::string out = frontends_test::RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=size=64x32", "-frames:v", "1", "-pix_fmt", "yuvj420p", path});
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  return path;
}

TEST_F(CutscenesPreloaderTest, ImageClipsAreEncodedOnce) {
  CacheRoot root;
  const std::string still = MakeStill("still.jpg");
  // 7 fps: the span of 1500 ms holds trunc(10.5) instants when rebuilt.
  auto trackOf = [&still] {
    return cstest::TrackOf({std::make_shared<ImageClip>(still, 3000, 7.0, 500), VideoClip({cstest::FirstFile()}, 0, 1000)});
  };
  {
    EncoderWatch watch;
    LogCapture logs;
    auto track = trackOf();
    CutscenesPreloader preloader(track, root.path(), {});
    ASSERT_FALSE(preloader.Load(NeverCancel()));
    const std::string text = logs.Stop();
    EXPECT_EQ(watch.Encoded(), 1u);
    EXPECT_EQ(CountOf(text, "image sample cache: "), 1u) << text;
    const auto& groups = preloader.GetClipCaches().at(0)->sampleGroups;
    ASSERT_GE(groups.size(), 10u);
    for (const auto& group : groups) EXPECT_EQ(group->metas.at(0)->path, groups[0]->metas[0]->path);
    EXPECT_EQ(root.FrameFileCount(), 1u);
    const std::vector<CacheItem> items = root.Store().Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].uriGroup, std::vector<std::string>{still});
    EXPECT_EQ(items[0].srcStartTimeMs, 0);
    EXPECT_EQ(items[0].srcEndTimeMs, 0);
    ASSERT_EQ(items[0].sampleGroupList.size(), 1u);
    EXPECT_EQ(items[0].sampleGroupList[0].srcTimeMs, 0);
    EXPECT_EQ(items[0].sampleGroupList[0].pathList, std::vector<std::string>{groups[0]->metas[0]->path});
  }
  {
    EncoderWatch watch;
    auto track = trackOf();
    CutscenesPreloader preloader(track, root.path(), {});
    ASSERT_FALSE(preloader.Load(NeverCancel()));
    EXPECT_EQ(watch.Encoded(), 0u);
    const auto& cache = *preloader.GetClipCaches().at(0);
    EXPECT_TRUE(cache.fromCache);
    ASSERT_EQ(cache.sampleGroups.size(), 10u);
    for (int g = 0; g < 10; ++g) {
      const auto& meta = *cache.sampleGroups[size_t(g)]->metas.at(0);
      EXPECT_EQ(meta.mediaTimeMs, std::llround(g * 1000 / 7.0 + 1500)) << g;
      EXPECT_EQ(meta.srcTimeMs, meta.mediaTimeMs);
      EXPECT_EQ(meta.groupSize, 1);
    }
  }

  // A clip made from a decoded frame is produced on every load and never stored.
  auto frame = NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
  for (int load = 0; load < 2; ++load) {
    EncoderWatch watch;
    auto track = cstest::TrackOf({std::make_shared<ImageClip>(frame, 3000, 10.0, 500), VideoClip({cstest::FirstFile()}, 0, 1000)});
    CutscenesPreloader preloader(track, root.path(), {});
    ASSERT_FALSE(preloader.Load(NeverCancel()));
    EXPECT_EQ(watch.Encoded(), 1u) << load;
    EXPECT_FALSE(preloader.GetClipCaches().at(0)->fromCache);
    EXPECT_EQ(preloader.GetClipCaches().at(0)->sampleGroups.size(), 15u);
    EXPECT_EQ(root.Store().Items().size(), 1u);  // the still's only
  }
}

TEST_F(CutscenesPreloaderTest, CancelWhileProducingRegistersNothing) {
  CacheRoot root;
  EncoderWatch watch(false, 20);  // slow frames: the cancel comes early in clip 0
  CutscenesPreloader preloader(cstest::FixtureTrack(), root.path(), {});
  std::atomic<size_t> atCancel{0};
  auto error = preloader.Load([&] {
    if (watch.Encoded() < 5) return false;
    if (!atCancel) atCancel = watch.Encoded();
    return true;
  });
  EXPECT_FALSE(error);
  // The task stops at its next group read: the frame under way when the
  // cancel was seen may still be finished.
  EXPECT_LE(watch.Encoded(), atCancel + 2);
  EXPECT_LT(watch.Encoded(), 45u);
  EXPECT_TRUE(root.Store().Items().empty());
  EXPECT_NE(::access(root.Index().c_str(), F_OK), 0);
  ASSERT_EQ(preloader.GetClipCaches().size(), 1u);
}

// Frame files still held by the encoder are written at its close; when that
// fails, the spans must not be registered, or the next preview would find
// them and fail reading the missing files.
TEST_F(CutscenesPreloaderTest, FailedCloseRegistersNothing) {
  CacheRoot root;
  {
    CutscenesPreloader earlier(
        cstest::TrackOf({VideoClip({cstest::FirstFile()}, 0, 1000), VideoClip({cstest::FirstFile()}, 1000, 2000)}),
        root.path(), LeadIn(300));
    ASSERT_FALSE(earlier.Load(NeverCancel()));
  }
  const std::string before = zelvo::test::ReadFileText(root.Index());
  ASSERT_FALSE(before.empty());

  EncoderWatch failing(true);
  CutscenesPreloader preloader(cstest::FixtureTrack(), root.path(), {});
  auto error = preloader.Load(NeverCancel());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->desc, "test: disk full");
  EXPECT_GT(failing.FailedWrites(), 0);
  EXPECT_EQ(root.Store().Items().size(), 1u);
  EXPECT_EQ(zelvo::test::ReadFileText(root.Index()), before);

  // The next preview finds nothing of those clips and produces them again.
  CutscenesPreloader next(cstest::FixtureTrack(), root.path(), {});
  LogCapture logs;
  auto nextError = next.Load(NeverCancel());
  EXPECT_EQ(logs.Stop().find("cs samples from cache"), std::string::npos);
  ASSERT_TRUE(nextError);  // the hook still fails the close
  EXPECT_EQ(nextError->desc, error->desc);
}

// Pipeline tests on a short track: seven clips of 600 ms, 200 ms
// transitions, lead-in 100 ms: 300 ms spans of 10 instants.
std::shared_ptr<RenderTrack> SevenClips() {
  std::vector<std::shared_ptr<Clip>> clips;
  for (int i = 0; i < 7; ++i) {
    clips.push_back(VideoClip({cstest::FirstFile()}, i * 600, i * 600 + 600, i < 6 ? 200 : 0));
  }
  return cstest::TrackOf(clips);
}

size_t ThreadCount() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

// A joined thread may still be listed for a moment: the kernel wakes the
// joiner before it takes the thread's entry away. One that is left waiting
// is listed for good.
bool BackTo(size_t idle) {
  return previewtest::WaitUntil([&] { return ThreadCount() == idle; });
}

TEST_F(CutscenesPreloaderTest, ReadingStartsAtTheClipBeforeAndReplacesWaitingThreads) {
  CacheRoot root;
  auto track = SevenClips();
  CutscenesPreloader preloader(track, root.path(), LeadIn(100));
  ASSERT_FALSE(preloader.Load(NeverCancel()));
  ASSERT_EQ(preloader.GetClipCaches().size(), 6u);
  const size_t idle = ThreadCount();

  struct Case {
    int clip;
    int firstCache;
    int64_t firstTime;
  };
  // Clip 0 from its span's start; clips 1 and 5 from the previous clip's
  // transition frame at their start.
  for (const Case& c : {Case{0, 0, 300}, Case{1, 0, 400}, Case{5, 4, 2000}}) {
    SCOPED_TRACE(c.clip);
    const double start = track->GetClip(c.clip)->mediaStart;
    preloader.SetCurrentReadingClip(c.clip, start);
    EXPECT_TRUE(BackTo(idle));  // nothing starts before the first read
    std::shared_ptr<VideoSampleGroup> group;
    ASSERT_FALSE(preloader.PeekPreloadSample(&group));
    ASSERT_TRUE(group);
    const MediaSampleMeta& meta = *group->samples.at(0)->GetMeta();
    EXPECT_EQ(meta.clipIndex, c.firstCache);
    // Earlier instants went as empty groups and were not passed on.
    EXPECT_EQ(meta.mediaTimeMs, c.firstTime);
    EXPECT_TRUE(group->cutsceneSamples.empty());
    // Both producers now wait in their puts; replacing the pipeline joins them.
    EXPECT_TRUE(previewtest::WaitUntil([&] { return ThreadCount() >= idle + 2; }));
  }
  preloader.SetCurrentReadingClip(0, 0);
  EXPECT_TRUE(BackTo(idle));

  // All instants of the pipeline in order: 6 x 10, media times increasing.
  std::vector<int64_t> times;
  for (;;) {
    std::shared_ptr<VideoSampleGroup> group;
    ASSERT_FALSE(preloader.NextPreloadSample(&group));
    if (!group) break;
    times.push_back(group->samples.at(0)->GetMeta()->mediaTimeMs);
    EXPECT_EQ(cstest::FrameNumberOf(*group->samples[0]), cstest::FrameAt(group->samples[0]->GetMeta()->srcTimeMs));
  }
  EXPECT_EQ(times.size(), 60u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

  // After every cached frame: the pipeline drains and groups pass through.
  preloader.SetCurrentReadingClip(6, 10000);
  std::shared_ptr<VideoSampleGroup> none;
  ASSERT_FALSE(preloader.PeekPreloadSample(&none));
  EXPECT_FALSE(none);
  auto main = std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>{
      std::make_shared<MediaSample>(std::shared_ptr<AVFrame>())});
  main->samples[0]->meta->clipIndex = 6;
  main->samples[0]->meta->mediaTimeMs = 3010;
  std::shared_ptr<VideoSampleGroup> out;
  ASSERT_FALSE(preloader.MixCutsceneForSample(main, &out));
  EXPECT_EQ(out, main);
}

std::shared_ptr<VideoSampleGroup> MainGroup(int clip, int64_t mediaMs) {
  auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
  sample->meta->clipIndex = clip;
  sample->meta->mediaTimeMs = mediaMs;
  return std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>{sample});
}

TEST_F(CutscenesPreloaderTest, MixAttachesTheEarlierClipsFrames) {
  CacheRoot root;
  // Lead-in 0: clip 0 caches 1500..2000 (its transition), clip 1 2300..2500.
  auto track = cstest::TrackOf({VideoClip({cstest::FirstFile()}, 0, 2000, 500),
                                VideoClip({cstest::FirstFile()}, 2000, 3000, 200),
                                VideoClip({cstest::FirstFile()}, 3000, 3500)});
  CutscenesPreloader preloader(track, root.path(), LeadIn(0));
  ASSERT_FALSE(preloader.Load(NeverCancel()));

  struct Case {
    const char* name;
    double start;         // reading position (clip 1)
    int clip;             // of the main group
    int64_t main;         // its media time
    int64_t attached;     // media time of the attached clip 0 frame; -1: passed through
    const char* warning;  // expected W line, or null for none
  };
  const Case cases[] = {
      {"500 ms ahead", 1500, 1, 1000, 1500, nullptr},
      {"501 ms ahead", 1500, 1, 999, 1500,
       "cutscenes msample far away from main sample, delta: 501, cutscenes sample time: 1500, main sample time: 999"},
      {"older ones discarded", 1500, 1, 1700, 1700, nullptr},
      {"not in the head", 1500, 1, 2000, -1, nullptr},
      {"only later clips left", 2001, 1, 1995, -1, "no enough cutscenes frame(1), sample time: 1995, clip index: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preloader.SetCurrentReadingClip(1, c.start);
    auto main = MainGroup(c.clip, c.main);
    std::shared_ptr<VideoSampleGroup> out;
    LogCapture logs;
    ASSERT_FALSE(preloader.MixCutsceneForSample(main, &out));
    const std::string text = logs.Stop();
    ASSERT_TRUE(out);
    if (c.attached < 0) {
      EXPECT_EQ(out, main);
    } else {
      ASSERT_NE(out, main);
      EXPECT_EQ(out->samples, main->samples);
      ASSERT_EQ(out->cutsceneSamples.size(), 1u);
      const MediaSampleMeta& cached = *out->cutsceneSamples[0]->GetMeta();
      EXPECT_EQ(cached.clipIndex, 0);
      EXPECT_EQ(cached.mediaTimeMs, c.attached);
      EXPECT_EQ(cstest::FrameNumberOf(*out->cutsceneSamples[0]), cstest::FrameAt(c.attached));
    }
    if (c.warning) {
      EXPECT_EQ(CountOf(text, c.warning), 1u) << text;
    } else {
      EXPECT_EQ(text.find(" W "), std::string::npos) << text;
    }
  }

  // One cached frame serves every main group up to its own time.
  preloader.SetCurrentReadingClip(1, 1500);
  std::shared_ptr<VideoSampleGroup> a, b;
  ASSERT_FALSE(preloader.MixCutsceneForSample(MainGroup(1, 1490), &a));
  ASSERT_FALSE(preloader.MixCutsceneForSample(MainGroup(1, 1495), &b));
  ASSERT_EQ(a->cutsceneSamples.size(), 1u);
  EXPECT_EQ(a->cutsceneSamples, b->cutsceneSamples);

  // A frame file that became unreadable ends the pipeline with its -5 error:
  // every peek answers it, a take once.
  const std::string path = preloader.GetClipCaches()[0]->sampleGroups[2]->metas[0]->path;
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  preloader.SetCurrentReadingClip(0, 0);
  std::vector<int64_t> times;
  std::shared_ptr<Error> error;
  for (int i = 0; i < 5 && !error; ++i) {
    std::shared_ptr<VideoSampleGroup> group;
    error = preloader.NextPreloadSample(&group);
    if (!error) times.push_back(group->samples[0]->GetMeta()->mediaTimeMs);
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -5);
  EXPECT_EQ(times, (std::vector<int64_t>{1500, 1533}));
  preloader.SetCurrentReadingClip(0, 0);
  std::shared_ptr<VideoSampleGroup> group;
  ASSERT_FALSE(preloader.NextPreloadSample(&group));
  ASSERT_FALSE(preloader.NextPreloadSample(&group));
  for (int i = 0; i < 2; ++i) {
    error = preloader.PeekPreloadSample(&group);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -5);
  }
  std::shared_ptr<VideoSampleGroup> mixed;
  EXPECT_EQ(preloader.MixCutsceneForSample(MainGroup(1, 1600), &mixed), error);
  EXPECT_EQ(preloader.NextPreloadSample(&group), error);
  EXPECT_FALSE(preloader.PeekPreloadSample(&group));
  EXPECT_FALSE(group);
}

std::shared_ptr<MediaSample> MetaOnly(int groupIndex, int groupSize) {
  auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
  sample->meta->groupIndex = groupIndex;
  sample->meta->groupSize = groupSize;
  return sample;
}

TEST(CutscenesPreloaderRegroup, WholeInstantsOrTheTwoErrors) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> metas;  // groupIndex, groupSize
    bool ended;
    std::vector<size_t> groups;  // sizes of the instants formed
    size_t left;
    const char* error;
  };
  const Case cases[] = {
      {"singles and a pair", {{0, 1}, {0, 2}, {1, 2}, {0, 1}}, false, {1, 2, 1}, 0, nullptr},
      {"half a pair waits", {{0, 2}, {1, 2}, {0, 2}}, false, {2}, 1, nullptr},
      {"half a pair at the end", {{0, 2}, {1, 2}, {0, 2}}, true, {2}, 1,
       "bad sample sequence, some meta may incorrect, count: 1"},
      {"a file too many", {{0, 2}, {0, 2}, {1, 2}}, false, {}, 3,
       "bad sample sequence, some meta may incorrect, expect continuous samples: 2, have: 3"},
      {"a file missing", {{1, 2}}, false, {}, 1,
       "bad sample sequence, some meta may incorrect, expect continuous samples: 2, have: 1"},
      {"nothing at the end", {}, true, {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<MediaSample>> pending;
    for (const auto& m : c.metas) pending.push_back(MetaOnly(m.first, m.second));
    const auto all = pending;
    std::vector<std::shared_ptr<VideoSampleGroup>> groups;
    LogCapture logs;
    auto error = RegroupCutsceneSamples(&pending, c.ended, &groups);
    const std::string text = logs.Stop();
    std::vector<size_t> sizes;
    size_t at = 0;
    for (const auto& group : groups) {
      sizes.push_back(group->samples.size());
      for (const auto& sample : group->samples) EXPECT_EQ(sample, all[at++]);
    }
    EXPECT_EQ(sizes, c.groups);
    EXPECT_EQ(pending.size(), c.left);
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, -6);
      EXPECT_EQ(error->desc, c.error);
      EXPECT_NE(text.find(c.error), std::string::npos);
    } else {
      EXPECT_FALSE(error);
    }
  }
}

}  // namespace cutscenes_preloader_test
}  // namespace tav
