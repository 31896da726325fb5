// The transition-aware video reader on the fixture track: clip tails served
// from the cache while the next clip opens on the read-ahead worker, the
// previous clip's frames attached in head transitions (also after a seek
// into one), seeks while a tail is served, a next clip whose file went away,
// and a single clip that never switches.
#include <gtest/gtest.h>

#include <unistd.h>

#include "cutscenes_test_util.h"
#include "editor2/preview2/cs_video_track_reader.h"
#include "editor2/preview2/file_source.h"

namespace tav {
namespace cs_video_track_reader_test {

using audiotest::LogCapture;
using cstest::CacheRoot;
using cstest::CountOf;
using cstest::NeverCancel;

// The live reader decodes like the preloader: hardware, copied to NV12, so
// a picture that is not NV12 came from the cache.
PreviewerOptions LiveOptions() {
  return {{PreviewerOptionKey::kEnableHwaccel, any(true)}, {PreviewerOptionKey::kCopyHwaccel, any(true)}};
}

struct Presented {
  int clip;
  int64_t media;
  std::vector<int64_t> src;
  std::vector<int> frames;
  bool cached;
  // The attached transition frames of the previous clip.
  int cutClip = -1;
  int64_t cutMedia = -1;
  std::vector<int> cutFrames;
  std::vector<int64_t> cutSrc;
};

Presented Describe(const VideoSampleGroup& group) {
  Presented p;
  const MediaSampleMeta& meta = *group.samples.at(0)->GetMeta();
  p.clip = meta.clipIndex;
  p.media = meta.mediaTimeMs;
  p.cached = group.samples[0]->GetFrame()->format != AV_PIX_FMT_NV12;
  for (const auto& sample : group.samples) {
    p.src.push_back(sample->GetMeta()->srcTimeMs);
    p.frames.push_back(cstest::FrameNumberOf(*sample));
  }
  if (!group.cutsceneSamples.empty()) {
    p.cutClip = group.cutsceneSamples[0]->GetMeta()->clipIndex;
    p.cutMedia = group.cutsceneSamples[0]->GetMeta()->mediaTimeMs;
    for (const auto& sample : group.cutsceneSamples) {
      p.cutFrames.push_back(cstest::FrameNumberOf(*sample));
      p.cutSrc.push_back(sample->GetMeta()->srcTimeMs);
    }
  }
  return p;
}

// Reads until the end, an error (kept in *error) or `limit` groups.
std::vector<Presented> ReadAll(CSVideoTrackReader& reader, std::shared_ptr<Error>* error = nullptr,
                               size_t limit = 100000) {
  return cliptest::ReadSampleGroups(reader, Describe, error, limit);
}

// The cached instant of clip cache `k` at or after media time t; null when none.
const CutscenesPreloader::CacheSampleGroup* CachedAtOrAfter(CSVideoTrackReader& reader, int k, int64_t t) {
  for (const auto& group : reader.preloader().GetClipCaches().at(size_t(k))->sampleGroups) {
    if (group->metas[0]->mediaTimeMs >= t) return group.get();
  }
  return nullptr;
}

// Checks one presented group against the track: its pictures are its own
// source frames; inside a head transition it carries the previous clip's
// cached frame at or after its time, elsewhere nothing.
void ExpectPresented(const Presented& p, RenderTrack& track, CSVideoTrackReader& reader) {
  SCOPED_TRACE(testing::Message() << "clip " << p.clip << " media " << p.media);
  for (size_t k = 0; k < p.frames.size(); ++k) EXPECT_EQ(p.frames[k], cstest::FrameAt(p.src[k]));
  EXPECT_EQ(p.src.size(), p.clip == 1 ? 2u : 1u);
  const Clip& clip = *track.GetClip(p.clip);
  const bool inHead = p.clip > 0 && double(p.media) < clip.mediaStart + clip.beginCutscenesDuration;
  if (!inHead) {
    EXPECT_EQ(p.cutClip, -1);
    return;
  }
  const CutscenesPreloader::CacheSampleGroup* expected = CachedAtOrAfter(reader, p.clip - 1, p.media);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(p.cutClip, p.clip - 1);
  EXPECT_EQ(p.cutMedia, expected->metas[0]->mediaTimeMs);
  ASSERT_EQ(p.cutFrames.size(), expected->metas.size());
  for (size_t k = 0; k < p.cutFrames.size(); ++k) {
    EXPECT_EQ(p.cutSrc[k], expected->metas[k]->srcTimeMs);
    EXPECT_EQ(p.cutFrames[k], cstest::FrameAt(expected->metas[k]->srcTimeMs));
  }
}

class CSVideoTrackReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitFFmpeg(); }
};

TEST_F(CSVideoTrackReaderTest, SingleClipNeverSwitches) {
  CacheRoot root;
  SourceManager manager;
  auto track = cstest::TrackOf({cstest::VideoClip({cstest::FirstFile()}, 0, 1000)});
  CSVideoTrackReader reader(&manager, track, root.path(), LiveOptions());
  ASSERT_FALSE(reader.Prepare(NeverCancel()));
  EXPECT_TRUE(reader.preloader().GetClipCaches().empty());
  EXPECT_NE(::access(root.Index().c_str(), F_OK), 0);
  reader.Seek(0);
  LogCapture logs;
  const auto groups = ReadAll(reader);
  const std::string text = logs.Stop();
  ASSERT_EQ(groups.size(), 31u);  // 0..1000 ms, both ends
  for (const auto& g : groups) {
    EXPECT_FALSE(g.cached);
    EXPECT_EQ(g.cutClip, -1);
  }
  EXPECT_EQ(text.find("reading from preloaded samples"), std::string::npos) << text;
}

TEST_F(CSVideoTrackReaderTest, FixtureTrackPlaysTailsFromTheCacheAndTransitionsWithBothClips) {
  CacheRoot root;
  SourceManager manager;
  auto track = cstest::FixtureTrack();
  CSVideoTrackReader reader(&manager, track, root.path(), LiveOptions());
  ASSERT_FALSE(reader.Prepare(NeverCancel()));
  ASSERT_EQ(reader.preloader().GetClipCaches().size(), 2u);
  reader.Seek(0);
  LogCapture logs;
  std::shared_ptr<Error> error;
  const auto groups = ReadAll(reader, &error);
  const std::string text = logs.Stop();
  ASSERT_FALSE(error) << *error;

  // Where each clip's cached tail starts, and its first instant at or after
  // the clip's playable end, where the tail stops.
  int64_t tailStart[2], tailStop[2];
  for (int k = 0; k < 2; ++k) {
    tailStart[k] = reader.preloader().GetClipCaches()[size_t(k)]->sampleGroups[0]->metas[0]->mediaTimeMs;
    tailStop[k] = CachedAtOrAfter(reader, k, std::llround(track->GetClip(k)->GetMainEnd()))->metas[0]->mediaTimeMs;
    EXPECT_EQ(CountOf(text, "start reading from preloaded samples, clip index: " + std::to_string(k) +
                                ", media time: " + std::to_string(tailStart[k])),
              1u)
        << text;
    EXPECT_EQ(CountOf(text, "stop reading from preloaded samples, clip index: " + std::to_string(k) +
                                ", media time: " + std::to_string(tailStop[k])),
              1u)
        << text;
  }
  EXPECT_EQ(CountOf(text, "start reading from preloaded samples"), 2u) << text;  // never the last clip

  std::vector<int> counts(3, 0);
  std::vector<int> attached(3, 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    const Presented& g = groups[i];
    ASSERT_GE(g.clip, 0);
    ASSERT_LT(g.clip, 3);
    ++counts[size_t(g.clip)];
    attached[size_t(g.clip)] += g.cutClip >= 0;
    if (i > 0) {
      EXPECT_GT(g.media, groups[i - 1].media);
    }
    const bool tail = g.clip < 2 && g.media >= tailStart[g.clip] && double(g.media) < track->GetClip(g.clip)->GetMainEnd();
    EXPECT_EQ(g.cached, tail) << "clip " << g.clip << " media " << g.media;
    ExpectPresented(g, *track, reader);
  }
  // Every instant of the timeline once: 0..4466, then the pair from source
  // 33 (4523) to 9000, then clip 2 from source 5000 (9000) to 13966.
  EXPECT_EQ(counts, (std::vector<int>{135, 135, 150}));
  EXPECT_EQ(attached, (std::vector<int>{0, 15, 15}));

  // The next clip's file was opened by the read-ahead worker, not here.
  const long opener = cstest::LogThreadOf(text, "FileSource prepare: load clip: " + cstest::SecondFile());
  EXPECT_NE(opener, 0) << text;
  EXPECT_NE(opener, long(cstest::ThreadId()));

  // A seek into clip 1's head transition: from its first group on, the
  // cached frames of clip 0 at or after each group's time.
  reader.Seek(4600);
  const auto head = ReadAll(reader, &error, 20);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(head.size(), 20u);
  EXPECT_EQ(head[0].media, 4623);
  int inHead = 0;
  for (const auto& g : head) {
    ExpectPresented(g, *track, reader);
    inHead += g.cutClip == 0;
  }
  EXPECT_EQ(inHead, 12);  // 4623..4990

  // A seek while a tail is served waits for the read-ahead and plays live.
  reader.Seek(3400);
  const auto before = ReadAll(reader, &error, 6);
  ASSERT_EQ(before.size(), 6u);
  EXPECT_FALSE(before[2].cached);
  EXPECT_TRUE(before[3].cached);  // 3500
  reader.Seek(1000);
  const auto after = ReadAll(reader, &error, 5);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].media, 1000);
  for (const auto& g : after) {
    EXPECT_EQ(g.clip, 0);
    EXPECT_FALSE(g.cached);
  }
}

TEST_F(CSVideoTrackReaderTest, NextClipsFileGoneAfterPrepare) {
  CacheRoot root;
  SourceManager manager;
  auto track = cstest::FixtureTrack();
  CSVideoTrackReader reader(&manager, track, root.path(), LiveOptions());
  ASSERT_FALSE(reader.Prepare(NeverCancel()));
  ASSERT_EQ(::unlink(cstest::SecondFile().c_str()), 0);

  reader.Seek(0);
  std::shared_ptr<Error> error;
  const auto groups = ReadAll(reader, &error);
  ASSERT_TRUE(error);
  // Clip 0 to its playable end, the tail from the cache.
  ASSERT_EQ(groups.size(), 135u);
  EXPECT_EQ(groups.back().media, 4467);
  EXPECT_TRUE(groups.back().cached);
  for (int again = 0; again < 2; ++again) {
    std::shared_ptr<VideoSampleGroup> group;
    EXPECT_EQ(reader.NextSampleGroup(&group), error);
    EXPECT_FALSE(group);
  }
  reader.Seek(0);
  const auto replay = ReadAll(reader, &error, 3);
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(replay[0].media, 0);
}

}  // namespace cs_video_track_reader_test
}  // namespace tav
