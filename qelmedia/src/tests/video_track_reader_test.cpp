// The video track reader on generated files under the application's decoder
// options and software decoding: dual-stream groups from a pair whose second
// file lacks a frame and ends early, clip switches with end transitions and
// decoder reuse, the seek table, image clips and the source manager's cursor,
// and failures that stay until the next seek.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <unistd.h>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_init.h"
#include "clip_reader_test_util.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"
#include "editor2/reader/media_asset_reader.h"

namespace tav {
namespace video_track_reader_test {

using audiotest::LogCapture;
using cliptest::FrameNumber;

using cliptest::CountOf;
using cliptest::FrameAt;
using cliptest::TrackOf;
using cliptest::VideoClip;

// A dual-stream recording at 30 fps: "_00_" runs 2 s; "_10_" runs 1.5 s and
// lacks frame 30 (1000 ms), the other frames keeping their times.
std::string PairFirst() {
  auto spec = cliptest::Spec30();
  spec.extension = "tavv";
  spec.container = "mp4";
  return frontends_test::Fixture("VID_20261214_000000_00_007", spec);
}

std::string PairSecond() {
  auto spec = cliptest::Spec30();
  spec.extension = "tavv";
  spec.container = "mp4";
  spec.audio = false;
  spec.seconds = 1.5;
  spec.droppedFrames = {30};
  return frontends_test::Fixture("VID_20261214_000000_10_007", spec);
}

struct GroupRecord {
  int clip;
  std::vector<int> frames;
  std::vector<int64_t> srcTimes;
  int64_t mediaTime;
};

// Reads groups up to the end of the track (or an error, kept in *error).
std::vector<GroupRecord> ReadGroups(VideoTrackReader& reader, std::shared_ptr<Error>* error = nullptr,
                                    size_t limit = 10000) {
  return cliptest::ReadSampleGroups(
      reader,
      [](const VideoSampleGroup& group) {
        GroupRecord record{group.samples.front()->GetMeta()->clipIndex, {}, {},
                           group.samples.front()->GetMeta()->mediaTimeMs};
        for (const auto& sample : group.samples) {
          record.frames.push_back(FrameNumber(sample->GetFrame().get()));
          record.srcTimes.push_back(sample->GetMeta()->srcTimeMs);
        }
        EXPECT_TRUE(group.cutsceneSamples.empty());
        return record;
      },
      error, limit);
}

class VideoTrackReaderTest : public ::testing::TestWithParam<cliptest::OptionMap> {
 protected:
  void SetUp() override { InitFFmpeg(); }
  const PreviewerOptions& options() const { return GetParam().options; }
};

TEST_P(VideoTrackReaderTest, DualStreamGroupsAcrossAMissingFrameAndAShorterFile) {
  SourceManager manager;
  auto track = TrackOf({VideoClip({PairFirst(), PairSecond()}, 0, 2000)});
  VideoTrackReader reader(&manager, track, options());
  LogCapture logs;
  std::shared_ptr<Error> error;
  auto groups = ReadGroups(reader, &error);
  const std::string text = logs.Stop();
  ASSERT_FALSE(error) << *error;

  // Frames 0..29, then 31..44: the "_10_" file ends the clip at its last frame.
  ASSERT_EQ(groups.size(), 44u);
  for (size_t i = 0; i < groups.size(); ++i) {
    const int frame = i < 30 ? int(i) : int(i) + 1;
    SCOPED_TRACE(frame);
    ASSERT_EQ(groups[i].frames, (std::vector<int>{frame, frame}));
    EXPECT_EQ(groups[i].srcTimes[0], groups[i].srcTimes[1]);
    EXPECT_EQ(FrameAt(groups[i].srcTimes[0]), frame);
  }
  EXPECT_EQ(groups[30].srcTimes, (std::vector<int64_t>{1033, 1033}));
  EXPECT_EQ(CountOf(text, "sample group, sample may lost, expect: "), 1u) << text;
  EXPECT_NE(text.find("sample group, sample may lost, expect: 1000, got: 1033"), std::string::npos) << text;

  for (int again = 0; again < 3; ++again) {
    auto group = std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>{});
    EXPECT_FALSE(reader.NextSampleGroup(&group));
    EXPECT_FALSE(group);
  }
}

// Clip 0: file A 0..1010 ms with a 500 ms end transition (main part to 510);
// clip 1: file A 1010..1810 with 500 ms (main part to 1310); clip 2: file B
// 0..1000. Timeline: 0..510, 510..810, 810..1810.
std::shared_ptr<RenderTrack> ThreeClipTrack() {
  return TrackOf({VideoClip({cliptest::Video30()}, 0, 1010, 500), VideoClip({cliptest::Video30()}, 1010, 1810, 500),
                  VideoClip({PairFirst()}, 0, 1000)});
}

TEST_P(VideoTrackReaderTest, ClipSwitchesReuseTheOpenFileAndTheDecoder) {
  SourceManager manager;
  auto track = ThreeClipTrack();
  VideoTrackReader reader(&manager, track, options());
  LogCapture logs;
  std::vector<GroupRecord> groups;
  std::map<int, std::shared_ptr<MediaAssetReaderFrameOutput>> decoders;
  for (;;) {
    std::shared_ptr<VideoSampleGroup> group;
    ASSERT_FALSE(reader.NextSampleGroup(&group));
    if (!group) break;
    const int clip = group->samples.front()->GetMeta()->clipIndex;
    if (!decoders.count(clip)) decoders[clip] = reader.GetClipState(clip).readers[0]->GetFrameOutput();
    groups.push_back({clip, {FrameNumber(group->samples[0]->GetFrame().get())}, {group->samples[0]->GetMeta()->srcTimeMs},
                      group->samples[0]->GetMeta()->mediaTimeMs});
  }
  const std::string text = logs.Stop();

  struct Range {
    int first, last;
  };
  const Range expected[] = {{0, 15}, {31, 39}, {0, 30}};
  std::vector<int> counts(3, 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    const GroupRecord& g = groups[i];
    SCOPED_TRACE(testing::Message() << "group " << i << " clip " << g.clip);
    ASSERT_GE(g.clip, 0);
    ASSERT_LT(g.clip, 3);
    EXPECT_EQ(g.frames[0], expected[g.clip].first + counts[size_t(g.clip)]++);
    EXPECT_EQ(g.frames[0], FrameAt(g.srcTimes[0]));
    double media = 0;
    ASSERT_TRUE(track->GetClip(g.clip)->AsFileClip()->AccurateMapSrcTimeToMediaTime(double(g.srcTimes[0]), &media));
    EXPECT_EQ(g.mediaTime, std::llround(media));
    if (i > 0) {
      EXPECT_GT(g.mediaTime, groups[i - 1].mediaTime);
    }
  }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(counts[size_t(c)], expected[c].last - expected[c].first + 1) << c;

  ASSERT_EQ(decoders.size(), 3u);
  EXPECT_EQ(decoders[0], decoders[1]);  // the next clip of file A
  EXPECT_NE(decoders[1], decoders[2]);
  EXPECT_EQ(CountOf(text, "FileSource prepare: load clip: " + cliptest::Video30() + "]"), 1u) << text;
  EXPECT_EQ(CountOf(text, "FileSource prepare: load clip: " + PairFirst() + "]"), 1u) << text;
}

TEST_P(VideoTrackReaderTest, SeekTable) {
  SourceManager manager;
  auto track = ThreeClipTrack();
  VideoTrackReader reader(&manager, track, options());
  struct Case {
    double t;
    int clip;
    int firstFrame;
    bool warns;
  };
  const Case cases[] = {
      {0, 0, 0, false},
      {700, 1, 36, false},   // inside clip 0's end transition: clip 1 at source 1200
      {1000, 2, 6, false},   // source 190: the first frame at or after it
      {5000, 2, 30, true},   // past the end: the last clip at its end
      {-10, 2, 30, false},   // negative: the same, without the warning
      {300, 0, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    LogCapture logs;
    EXPECT_EQ(reader.Seek(c.t), c.clip);
    const std::string text = logs.Stop();
    EXPECT_EQ(text.find("greater than track end time: 1810") != std::string::npos, c.warns) << text;
    if (c.warns) {
      EXPECT_NE(text.find("seek time: 5000 greater than track end time: 1810"), std::string::npos);
    }
    auto groups = ReadGroups(reader, nullptr, 3);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().clip, c.clip);
    EXPECT_EQ(groups.front().frames[0], c.firstFrame);
  }
  // At the end of the track: nothing and no error, again and again.
  reader.Seek(5000);
  auto groups = ReadGroups(reader);
  ASSERT_EQ(groups.size(), 1u);
  for (int again = 0; again < 3; ++again) {
    std::shared_ptr<VideoSampleGroup> group;
    EXPECT_FALSE(reader.NextSampleGroup(&group));
    EXPECT_FALSE(group);
  }
}

INSTANTIATE_TEST_SUITE_P(OptionMaps, VideoTrackReaderTest,
                         ::testing::Values(cliptest::DecoderOptionMaps()[1], cliptest::DecoderOptionMaps()[0]),
                         [](const ::testing::TestParamInfo<cliptest::OptionMap>& info) { return info.param.name; });

std::shared_ptr<ImageClip> RawImageClip(int64_t durationMs) {
  auto frame = NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
  return std::make_shared<ImageClip>(frame, durationMs, 30.0, 0);
}

TEST(VideoTrackReader, ImageClipsAndTheSourceManagerCursor) {
  InitFFmpeg();
  const auto options = cliptest::DecoderOptionMaps()[0].options;
  {
    SCOPED_TRACE("image, then file");
    SourceManager manager;
    auto track = TrackOf({RawImageClip(500), VideoClip({cliptest::Video30()}, 0, 300)});
    VideoTrackReader reader(&manager, track, options);
    EXPECT_EQ(reader.Seek(100), 0);
    EXPECT_EQ(manager.GetNextClipReader(track->GetUniqueName()), 1);
    auto groups = ReadGroups(reader);
    ASSERT_FALSE(groups.empty());
    size_t images = 0;
    while (images < groups.size() && groups[images].clip == 0) ++images;
    EXPECT_EQ(images, 12u);  // ticks at 100, 133, ... 466
    for (size_t i = 0; i < images; ++i) EXPECT_EQ(groups[i].frames.size(), 1u);
    ASSERT_EQ(groups.size() - images, 10u);  // frames 0..9 of the file
    EXPECT_EQ(groups[images].clip, 1);
    EXPECT_EQ(groups[images].frames[0], 0);
    EXPECT_EQ(groups[images].mediaTime, 500);
    // The file clip's first read moved the cursor past it.
    EXPECT_EQ(manager.GetNextClipReader(track->GetUniqueName()), INT_MAX);
  }
  {
    SCOPED_TRACE("file, then image");
    SourceManager manager;
    auto track = TrackOf({VideoClip({cliptest::Video30()}, 0, 300), RawImageClip(200)});
    VideoTrackReader reader(&manager, track, options);
    EXPECT_EQ(manager.GetNextClipReader(track->GetUniqueName()), 0);
    EXPECT_EQ(reader.Seek(350), 1);
    EXPECT_EQ(manager.GetNextClipReader(track->GetUniqueName()), INT_MAX);
    auto groups = ReadGroups(reader);
    ASSERT_EQ(groups.size(), 5u);  // ticks at 350 ... 483
    for (const auto& g : groups) EXPECT_EQ(g.clip, 1);
    EXPECT_EQ(reader.Seek(1000), 1);  // past the end: the image at its last tick
    EXPECT_EQ(ReadGroups(reader).size(), 1u);
  }
}

TEST(VideoTrackReader, FailuresStayUntilTheNextSeek) {
  InitFFmpeg();
  const auto options = cliptest::DecoderOptionMaps()[0].options;
  {
    SCOPED_TRACE("file deleted after construction");
    zelvo::test::TempDir dir;
    const std::string path = dir.File("gone.mp4");
    ASSERT_EQ(zelvo::test::RunProcess({"cp", cliptest::Video30(), path}, nullptr), 0);
    SourceManager manager;
    VideoTrackReader reader(&manager, TrackOf({VideoClip({path}, 0, 1000)}), options);
    ASSERT_EQ(unlink(path.c_str()), 0);
    LogCapture logs;
    std::shared_ptr<VideoSampleGroup> group;
    auto first = reader.NextSampleGroup(&group);
    ASSERT_TRUE(first);
    for (int again = 0; again < 3; ++again) EXPECT_EQ(reader.NextSampleGroup(&group), first);
    EXPECT_EQ(CountOf(logs.Stop(), "FileSource prepare: load clip: "), 1u);
    EXPECT_EQ(manager.ActiveSourceCount(), 0u);
    reader.Seek(0);
    auto retried = reader.NextSampleGroup(&group);
    ASSERT_TRUE(retried);
    EXPECT_NE(retried, first);  // the seek lets the switch try again
    EXPECT_EQ(retried->code, first->code);
  }
  {
    SCOPED_TRACE("file clip without uris");
    SourceManager manager;
    auto track = TrackOf({VideoClip({}, 0, 1000)});
    VideoTrackReader reader(&manager, track, options);
    std::shared_ptr<VideoSampleGroup> group;
    auto error = reader.NextSampleGroup(&group);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -2);
    EXPECT_STREQ(error->domain, kPreview2ErrorDomain);
    EXPECT_NE(error->desc.find(track->GetClip(0)->GetClipName()), std::string::npos) << error->desc;
    EXPECT_EQ(reader.NextSampleGroup(&group), error);
  }
}

}  // namespace video_track_reader_test
}  // namespace tav
