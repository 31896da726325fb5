// Timeline clips: speed segments, validation, both time mappings and their
// edge pulls, repeated samples and the description texts.
#include <gtest/gtest.h>

#include <random>

#include "audio_test_util.h"
#include "editor2/preview2/clip.h"

namespace tav {
namespace {

using audiotest::LogCapture;

// Builds a single-file clip at source range srcStart~srcEnd with no volume change or fades. The
// clip belongs to no track yet, so its mediaStart is still -1.0; a test must set mediaStart before
// it maps times, because mapping with -1.0 is a fatal check.
std::shared_ptr<FileClip> MakeClip(int64_t srcStart, int64_t srcEnd, const std::vector<TimeScale>& scales = {},
                                   AVType type = AVType::VIDEO, int64_t endCutscenes = 0) {
  return std::make_shared<FileClip>("a.tavv", srcStart, srcEnd, type, scales, endCutscenes, 0.0, 1.0, 0, 0);
}

// Writes segments as {start,end,scale} with default stream formatting, so a scale of 2.0 reads "2"
// and 0.5 stays "0.5". The repeat rate is left out, so a difference there doesn't show in the
// compared text.
std::string ScalesText(const std::vector<TimeScale>& scales) {
  std::ostringstream os;
  for (const auto& ts : scales) os << "{" << ts.scaleStartTimeMs << "," << ts.scaleEndTimeMs << "," << ts.scale << "}";
  return os.str();
}

// Checks that the given segments are completed with speed 1 pieces until they cover the whole
// source range, and that bad lists make the clip invalid. A scale multiplies media length: 1000
// source ms at 2.0 last 2000 media ms.
TEST(Clip, SegmentsAreFilledAndValidated) {
  struct Case {
    const char* what;
    std::vector<TimeScale> given;
    bool valid;
    const char* filled;
    double duration;
  };
  // The durations follow from the filled segments: "one slow" is 1000 + 1000 x 2 + 2000 = 5000,
  // and "adjacent at both edges" is 1000 x 0.5 + 3000 x 2 = 6500. Segments may touch each other or
  // the clip's edges, but not overlap, go backwards or leave the source range.
  const Case cases[] = {
      {"none", {}, true, "{1000,5000,1}", 4000},
      {"one slow", {{2000, 3000, 2.0, 0}}, true, "{1000,2000,1}{2000,3000,2}{3000,5000,1}", 5000},
      {"adjacent at both edges", {{1000, 2000, 0.5, 0}, {2000, 5000, 2.0, 0}}, true, "{1000,2000,0.5}{2000,5000,2}",
       6500},
      {"out of order", {{3000, 4000, 2.0, 0}, {1500, 2000, 2.0, 0}}, false, nullptr, 0},
      {"overlapping", {{1500, 3000, 2.0, 0}, {2500, 4000, 2.0, 0}}, false, nullptr, 0},
      {"past the end", {{4000, 5500, 2.0, 0}}, false, nullptr, 0},
      {"before the start", {{500, 2000, 2.0, 0}}, false, nullptr, 0},
      {"zero scale", {{2000, 3000, 0.0, 0}}, false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture has to start before the clip is made, since the constructor already validates
    // the segments and logs the failure.
    LogCapture logs;
    auto clip = MakeClip(1000, 5000, c.given);
    const std::string text = logs.Stop();
    EXPECT_EQ(clip->valid, c.valid);
    EXPECT_EQ(text.find("time scales invalid") != std::string::npos, !c.valid) << text;
    EXPECT_EQ(clip->index, -1);
    EXPECT_DOUBLE_EQ(clip->mediaStart, -1.0);
    if (c.valid) {
      EXPECT_EQ(ScalesText(clip->fullTimeScales), c.filled);
      EXPECT_DOUBLE_EQ(clip->duration, c.duration);
      // Running Init again starts from scratch.
      clip->Init();
      // If Init appended to the earlier result, the segments would appear twice in this text.
      EXPECT_EQ(ScalesText(clip->fullTimeScales), c.filled);
      continue;
    }
    // With a real media start the mappings fail because the clip is invalid, not through the fatal
    // check on -1.0. The -7 in out shows that a failed mapping leaves the output as it was.
    clip->mediaStart = 0;
    double out = -7;
    EXPECT_FALSE(clip->AccurateMapMediaTimeToSrcTime(1500, &out));
    EXPECT_FALSE(clip->AccurateMapSrcTimeToMediaTime(1500, &out));
    EXPECT_DOUBLE_EQ(out, -7);
  }
  LogCapture logs;
  // A source range of zero length is invalid too, even without any given segments.
  auto empty = MakeClip(2000, 2000);
  EXPECT_FALSE(empty->valid);
  EXPECT_EQ(empty->duration, 0);
}

TEST(Clip, SpeedSegmentMappingsAndEdges) {
  // The segments lie at media 0~1000, 1000~3000 and 3000~5000, as the middle one takes twice its
  // source length. Media 1500 is 500 ms into it, which is 250 source ms, hence source 2250.
  auto clip = MakeClip(1000, 5000, {{2000, 3000, 2.0, 0}});
  clip->mediaStart = 0;
  struct Pair {
    double media, src;
  };
  // Boundaries between segments map through the earlier one, with the same value.
  for (const Pair& p : {Pair{0, 1000}, Pair{1000, 2000}, Pair{1500, 2250}, Pair{2000, 2500}, Pair{3000, 3000},
                        Pair{5000, 5000}}) {
    double src = 0, media = 0;
    ASSERT_TRUE(clip->AccurateMapMediaTimeToSrcTime(p.media, &src));
    EXPECT_DOUBLE_EQ(src, p.src) << p.media;
    ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(p.src, &media));
    EXPECT_DOUBLE_EQ(media, p.media) << p.src;
  }

  // Moving mediaStart shifts the whole media range; the segments need no new Init.
  clip->mediaStart = 1000;  // media range 1000~6000
  struct Edge {
    double media;
    bool ok;
    double src;
    const char* log;
  };
  // Media times 50 ms outside the range are pulled to the nearer edge and succeed, while 150 ms
  // outside fails. Each outcome has its own log text.
  const Edge edges[] = {
      {950, true, 1000, "file clip: map media time to src time, round media time to file clip start time: 950 -> 1000"},
      {6050, true, 5000, "file clip: map media time to src time, round media time to file clip end time: 6050 -> 6000"},
      {850, false, 0, "FileClip: map media time 850 failed, clip media time range: 1000~6000"},
      {6150, false, 0, "FileClip: map media time 6150 failed, clip media time range: 1000~6000"},
  };
  for (const Edge& e : edges) {
    LogCapture logs;
    double src = 0;
    EXPECT_EQ(clip->AccurateMapMediaTimeToSrcTime(e.media, &src), e.ok) << e.media;
    const std::string text = logs.Stop();
    if (e.ok) {
      EXPECT_DOUBLE_EQ(src, e.src);
    }
    EXPECT_NE(text.find(e.log), std::string::npos) << text;
  }
  {
    // The source direction clamps much further than the media direction: 400 is 600 ms before the
    // start and 9000 is 4000 ms past the end, yet both calls succeed with the edge's media time.
    LogCapture logs;
    double media = 0;
    ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(400, &media));
    EXPECT_DOUBLE_EQ(media, 1000);
    ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(9000, &media));
    EXPECT_DOUBLE_EQ(media, 6000);
    const std::string text = logs.Stop();
    EXPECT_NE(text.find("FileClip: map src time to media time 400.000000, clip start time in src: 1000.000000, clamp "
                        "to use clip start src time to map, mapped to: 1000.000000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("FileClip: map src time to media time 9000.000000, clip end time in src: 5000.000000, clamp to "
                        "clip end src time to map, mapped to: 6000.000000"),
              std::string::npos)
        << text;
  }

  // End of the main part: with a 500 ms transition the main part ends 500 media ms early.
  auto withEnd = MakeClip(1000, 5000, {{2000, 3000, 2.0, 0}}, AVType::VIDEO, 500);
  EXPECT_DOUBLE_EQ(clip->GetAccurateEndTimeMsExcludeECSInSrc(), 5000);
  withEnd->mediaStart = 0;
  // The main part ends at media 5000 - 500 = 4500. That is 1500 ms into the last segment, which
  // starts at media 3000 and source 3000 and runs at speed 1, so the source time is 4500.
  EXPECT_DOUBLE_EQ(withEnd->GetAccurateEndTimeMsExcludeECSInSrc(), 4500);
}

TEST(Clip, EndTransitionLength) {
  struct Case {
    double ms;
    double kept;
    const char* log;
  };
  // A transition may fill the whole 4000 ms clip. A longer one is dropped to 0, not shortened to
  // the clip's duration, and logs that; a negative one becomes 0 without a log.
  const Case cases[] = {
      {500, 500, nullptr},
      {4000, 4000, nullptr},
      {-20, 0, nullptr},
      {4000.5, 0,
       "end cutscene time great than duration, clamp to 0. cs time: 4000.500000, duration: 4000.000000"},
  };
  for (const Case& c : cases) {
    auto clip = MakeClip(1000, 5000);
    // Capturing starts after construction, so the check for an empty log covers AddCutscenesAtEnd
    // alone.
    LogCapture logs;
    clip->AddCutscenesAtEnd(c.ms);
    const std::string text = logs.Stop();
    EXPECT_DOUBLE_EQ(clip->endCutscenesDuration, c.kept) << c.ms;
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// For a still image, source time is simply the time since the clip's media start: media 7500 with
// a start of 6000 gives 1500. Both directions pull times slightly outside to the edge and reject
// those further out.
TEST(Clip, ImageClipMappings) {
  ImageClip image("still.jpg", 3000, 30.0, 0);
  image.mediaStart = 6000;
  struct Case {
    double media;
    bool ok;
    double src;
  };
  for (const Case& c : {Case{7500, true, 1500}, Case{6000, true, 0}, Case{5950, true, 0}, Case{9050, true, 3000},
                        Case{5850, false, 0}, Case{9150, false, 0}}) {
    LogCapture logs;
    double src = -1;
    EXPECT_EQ(image.AccurateMapMediaTimeToSrcTime(c.media, &src), c.ok) << c.media;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(src, c.src) << c.media;
    }
  }
  struct Back {
    double src;
    bool ok;
    double media;
  };
  // Unlike a file clip, an image clip also limits how far a source time may lie outside: 80 ms
  // past the end still maps to 9000, but 101 ms past it fails.
  for (const Back& b : {Back{-50, true, 6000}, Back{1500, true, 7500}, Back{3080, true, 9000}, Back{-150, false, 0},
                        Back{3101, false, 0}}) {
    LogCapture logs;
    double media = -1;
    EXPECT_EQ(image.AccurateMapSrcTimeToMediaTime(b.src, &media), b.ok) << b.src;
    if (b.ok) {
      EXPECT_DOUBLE_EQ(media, b.media) << b.src;
      continue;
    }
    // std::fixed gives the six decimals of the logged number, and the log has no space between
    // "time" and the value.
    std::ostringstream want;
    want << std::fixed << "ImageClip: map src time" << b.src << " to media time failed";
    EXPECT_NE(logs.Stop().find(want.str()), std::string::npos) << want.str();
  }
  // The same two inputs are mapped again only for their log texts; their results were checked in
  // the loop above.
  LogCapture logs;
  double src = 0;
  image.AccurateMapMediaTimeToSrcTime(9050, &src);
  image.AccurateMapMediaTimeToSrcTime(5850, &src);
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("ImageClip: map media time, round input media time 9050.000000 to media end time: "
                      "9000.000000, mapped src time: 3000.000000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ImageClip: map media time 5850.000000 failed, clip media time range: 6000.000000~9000.000000"),
            std::string::npos)
      << text;

  // A clip made from a frame hands back that same frame pointer. Losing its overlong transition
  // doesn't make it invalid.
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  ImageClip raw(frame, 2000, 25.0, 3000);  // transition longer than the clip: dropped
  EXPECT_TRUE(raw.IsRawBufClip());
  EXPECT_EQ(raw.GetRawFrame(), frame);
  EXPECT_EQ(raw.GetUri(), "");
  EXPECT_EQ(raw.endCutscenesDuration, 0);
  EXPECT_TRUE(raw.valid);
}

TEST(Clip, RepeatedSampleTimes) {
  // At 30 repeats per second the step is 33.33 ms, so the gap between samples at 1000 and 1100
  // gets 1033.33 and 1066.67, rounded to 1033 and 1067. The next step would land on 1100, which is
  // the next real sample and is not repeated.
  auto clip = MakeClip(0, 10000, {{0, 10000, 1.0, 30.0}});
  clip->mediaStart = 0;
  EXPECT_EQ(clip->GetRepeatedSamplesMediaTime(1000, 1000, 1100, 1100), (std::vector<int64_t>{1033, 1067}));
  // The segment's end bounds the repeats: media 1050 is its end here.
  auto shortSeg = MakeClip(0, 10000, {{0, 1050, 1.0, 30.0}});
  shortSeg->mediaStart = 0;
  EXPECT_EQ(shortSeg->GetRepeatedSamplesMediaTime(1000, 1000, 1100, 1100), (std::vector<int64_t>{1033}));
  EXPECT_TRUE(clip->GetRepeatedSamplesMediaTime(1000, 1000, 1000, 1100).empty());  // next source not later
  EXPECT_TRUE(clip->GetRepeatedSamplesMediaTime(1000, 1000, 1020, 1020).empty());  // one interval or less
  // A repeat rate of 0 turns repeating off, even for a gap wide enough to need it.
  auto plain = MakeClip(0, 10000, {{0, 10000, 1.0, 0.0}});
  plain->mediaStart = 0;
  EXPECT_TRUE(plain->GetRepeatedSamplesMediaTime(1000, 1000, 1100, 1100).empty());
  // Setting a repeat rate later runs the validation again.
  ASSERT_TRUE(plain->SetRepeatFps(0, 30.0));
  EXPECT_EQ(plain->GetRepeatedSamplesMediaTime(1000, 1000, 1100, 1100), (std::vector<int64_t>{1033, 1067}));
  // There is no segment 1, so the call is refused. The single entry below also shows that
  // validating again replaced the filled list instead of adding to it.
  EXPECT_FALSE(plain->SetRepeatFps(1, 30.0));
  EXPECT_EQ(plain->fullTimeScales.size(), 1u);
}

TEST(ClipDeathTest, FatalChecks) {
  // In this style the test binary is started again for each death check and runs the test from its
  // beginning up to that statement, so the setup above a check must be repeatable.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto unadded = MakeClip(0, 4000);
  double out = 0;
  EXPECT_DEATH(unadded->AccurateMapMediaTimeToSrcTime(100, &out), R"(Check failed \(!FloatEqual\(mediaStart, -1\.0\)\))");
  // A clip whose segments fail validation keeps its repeat rate but cannot
  // map the segment end.
  LogCapture logs;
  auto crafted = MakeClip(0, 4000, {{0, 5000, 1.0, 30.0}});
  logs.Stop();
  crafted->mediaStart = 0;
  // The segment ends at 5000, past the source end of 4000, so the clip is invalid and its mappings
  // return false. Here that false meets a fatal check, so repeats must not be requested from an
  // invalid clip with a repeat rate.
  EXPECT_DEATH(crafted->GetRepeatedSamplesMediaTime(1000, 1000, 1100, 1100),
               R"(Check failed \(AccurateMapSrcTimeToMediaTime\(scale\.scaleEndTimeMs, &scaleEndMediaTimeMs\)\).*map scale end time: 5000)");
}

TEST(Clip, SegmentQueries) {
  auto clip = MakeClip(1000, 5000, {{2000, 3000, 0.25, 0}, {3000, 4000, 2.0, 0}});
  clip->mediaStart = 0;
  // Scaled: only inside the given segments, end excluded.
  for (int64_t t : {2000, 2999, 3000, 3999}) EXPECT_TRUE(clip->IsSampleTimeScaled(t)) << t;
  // The pieces filled in at speed 1 don't count as scaled, and 4000 is already outside the last
  // given segment.
  for (int64_t t : {1000, 1999, 4000, 4500}) EXPECT_FALSE(clip->IsSampleTimeScaled(t)) << t;

  struct Span {
    double s, d, media;
  };
  // A span is split at segment borders and each part is multiplied by its scale: 1900~2100 gives
  // 100 x 1 + 100 x 0.25 = 125. A span that starts before the clip, runs past its end or has no
  // length gives 0, not a partial result.
  for (const Span& sp : {Span{1900, 200, 100 + 25}, Span{2900, 200, 25 + 200}, Span{1500, 3000, 500 + 250 + 2000 + 500},
                         Span{900, 200, 0}, Span{4900, 200, 0}, Span{2000, 0, 0}}) {
    EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(sp.s, sp.d), sp.media) << sp.s << "+" << sp.d;
  }

  int64_t ms = -1;
  EXPECT_FALSE(clip->GetLimitedPlayDuration(2500, 30, &ms));  // no limit factor
  clip->SetMinScale(0.5);
  ASSERT_TRUE(clip->GetLimitedPlayDuration(2500, 29.97, &ms));  // 0.25 < 0.5
  EXPECT_EQ(ms, 16);                                            // 1000 / 59.94 = 16.68, truncated
  EXPECT_FALSE(clip->GetLimitedPlayDuration(2000, 30, &ms));    // the boundary belongs to the unscaled segment
  EXPECT_FALSE(clip->GetLimitedPlayDuration(3500, 30, &ms));   // 2.0 is not below 0.5
  // Source times 1 ms outside the clip's range 1000~5000 give no limit either.
  EXPECT_FALSE(clip->GetLimitedPlayDuration(5001, 30, &ms));
  EXPECT_FALSE(clip->GetLimitedPlayDuration(999, 30, &ms));

  // Same segment lists: the other's list may be shorter, never longer.
  auto same = MakeClip(1000, 5000, {{2000, 3000, 0.25, 12}, {3000, 4000, 2.0, 0}});
  auto prefix = MakeClip(1000, 2000);
  auto longer = MakeClip(1000, 5000, {{1500, 1600, 2.0, 0}, {2000, 3000, 0.25, 0}, {3000, 4000, 2.0, 0}});
  EXPECT_TRUE(clip->IsTimeScaleListSameWith(*same));
  EXPECT_TRUE(clip->IsTimeScaleListSameWith(*prefix));
  EXPECT_FALSE(clip->IsTimeScaleListSameWith(*longer));
  // The comparison is not symmetric: the clip with the shorter list must be the argument, not the
  // one asked.
  EXPECT_FALSE(prefix->IsTimeScaleListSameWith(*clip));
}

TEST(Clip, GroupsIdentitiesAndLoopChecks) {
  FileClip pair(std::vector<std::string>{"a_00.tavv", "a_10.tavv"}, 0, 4000, AVType::VIDEO, {}, 0, 0.0, 1.0, 0, 0);
  EXPECT_TRUE(pair.IsGroup());
  EXPECT_EQ(pair.GetUri(), "a_00.tavv");
  // Splitting a group gives one clip per file, in file order. Each part remembers the size of its
  // group, but with a single file it is no longer a group itself.
  const auto parts = pair.DecompressGroup();
  ASSERT_EQ(parts.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(parts[i]->GetUriGroup(), std::vector<std::string>{pair.uris[i]});
    EXPECT_EQ(parts[i]->groupIndex, i);
    EXPECT_EQ(parts[i]->groupSize, 2);
    EXPECT_FALSE(parts[i]->IsGroup());
    EXPECT_DOUBLE_EQ(parts[i]->duration, 4000);
  }
  EXPECT_EQ(pair.GetStreamIdentity(), "v:0");
  EXPECT_EQ(MakeClip(0, 10, {}, AVType::AUDIO)->GetStreamIdentity(), "a:0");
  // Any type other than video seems to need no entry of its own here: the value 7 gets the audio
  // identity as well.
  EXPECT_EQ(MakeClip(0, 10, {}, static_cast<AVType>(7))->GetStreamIdentity(), "a:0");

  // A seek time replaces the source start as the place to read from until it is reset; then
  // reading starts at the source start, 0, again.
  pair.SetSeekTimeMsInSrc(1200);
  EXPECT_DOUBLE_EQ(pair.GetAccurateReadStartTimeMsInSrc(), 1200);
  pair.ResetSeekTimeMsInSrc();
  EXPECT_FALSE(pair.hasSeekTime);
  EXPECT_DOUBLE_EQ(pair.GetAccurateReadStartTimeMsInSrc(), 0);

  struct Case {
    const char* what;
    std::vector<TimeScale> scales;
    int64_t endCutscenes;
    double offset;
    const char* log;
  };
  // The looped source is 2000 ms long, 1000~3000, so an offset of 2001 lies past its end while 500
  // is inside.
  const Case cases[] = {
      {"plain", {}, 0, 500, nullptr},
      {"segments", {{1000, 1100, 2.0, 0}}, 0, 0, "loop audio clip can't have timesacles"},
      {"transition", {}, 200, 0, "loop audio clip can't have set cutscenes"},
      {"negative offset", {}, 0, -1, "loop audio clip, first clip time offset invalid"},
      {"offset past end", {}, 0, 2001, "loop audio clip, first clip time offset invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    auto loop = MakeClip(1000, 3000, c.scales, AVType::AUDIO, c.endCutscenes);
    // The offset must be set before looping is switched on. Setting it checks nothing by itself,
    // as the clip is still valid afterwards; SetLoopAudio(true) does the checks, and
    // SetLoopAudio(false) makes the clip valid again.
    loop->SetFirstClipTimeOffsetMs(c.offset);
    EXPECT_TRUE(loop->valid);
    loop->SetLoopAudio(true);
    const std::string text = logs.Stop();
    EXPECT_TRUE(loop->IsLoopAudio());
    EXPECT_EQ(loop->valid, c.log == nullptr);
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
    loop->SetLoopAudio(false);
    EXPECT_TRUE(loop->valid);
  }
}

// The texts are compared whole, so spacing, brackets and number formats all count. A clip with a
// track name starts with track, index and kind, while one given a name starts with that name.
// Volume, fades and loop appear for the audio clip but not the video one.
TEST(Clip, DescriptionTexts) {
  FileClip video(std::vector<std::string>{"a_00.tavv", "a_10.tavv"}, 1000, 5000, AVType::VIDEO,
                 {{2000, 3000, 2.0, 0}}, 500, 0.0, 1.0, 0, 0);
  video.trackName = "vtrack_0";
  video.index = 0;
  video.mediaStart = 0;
  EXPECT_EQ(video.GetDesc(),
            "vtrack_0[0][FILE]{media: 0.000000~5000.000000},{media excluded end cutscenes: 0.000000~4500.000000},"
            "{src: 1000.000000~5000.000000},{scale: 2000.000000~3000.000000@2.000000x, },"
            "{end cutscenes duration: 500.000000},{min scale: 0.000000},{uri: a_00.tavv, a_10.tavv }");
  FileClip audio("b.mp4", 0, 1500, AVType::AUDIO, {}, 0, 0.0, 0.5, 100, 200);
  audio.SetName("music");
  audio.mediaStart = 250;
  EXPECT_EQ(audio.GetDesc(),
            "music{media: 250.000000~1750.000000},{media excluded end cutscenes: 250.000000~1750.000000},"
            "{src: 0.000000~1500.000000},{scale: },{end cutscenes duration: 0.000000},{min scale: 0.000000},"
            "{volume: 0.500000},{afade in: 100.000000, out: 200.000000},{loop: 0}{uri: b.mp4 }");
  ImageClip image("still.jpg", 3000, 29.97, 1000);
  image.trackName = "vtrack_0";
  image.index = 1;
  image.mediaStart = 4500;
  // The image lasts from 4500 to 7500, and its 1000 ms transition ends the main part at 6500.
  EXPECT_EQ(image.GetDesc(),
            "vtrack_0[1][IMAGE]{media: 4500.000000~7500.000000},{media excluded end cutscenes: "
            "4500.000000~6500.000000},{end cutscenes duration: 1000.000000},{fps: 29.970000}");
  EmptyClip gap(800);
  gap.trackName = "atrack_3";
  gap.index = 2;
  gap.mediaStart = 0.5;
  // The empty clip prints its times in short form, without the six fixed decimals of the other
  // kinds.
  EXPECT_EQ(gap.GetDesc(), "atrack_3[2][EMPTY]{media: 0.5~800.5}");
}

// Random valid segment lists: both mappings are monotonic, inverse to each
// other inside the clip, and the duration is the scaled source length.
TEST(Clip, RandomSegmentsRoundTrip) {
  // The fixed seed makes a failing round repeatable with the same standard library; the round
  // number is in the failure message.
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> scaleDist(0.25, 4.0);
  std::uniform_int_distribution<int> len(1, 2000);
  std::uniform_int_distribution<int> coin(0, 2);
  for (int round = 0; round < 200; ++round) {
    const int64_t srcStart = len(rng) * 3;
    std::vector<TimeScale> scales;
    double cursor = static_cast<double>(srcStart);
    // This gives one to five segments. Each is at least 1 ms long and starts at or after the end
    // of the one before, so the list meets the validation rules.
    const int count = coin(rng) + coin(rng) + 1;
    for (int i = 0; i < count; ++i) {
      if (coin(rng) != 0) cursor += len(rng);  // a gap, or adjacent
      const double end = cursor + len(rng);
      scales.push_back({cursor, end, scaleDist(rng), 0});
      cursor = end;
    }
    const int64_t srcEnd = static_cast<int64_t>(std::ceil(cursor)) + (coin(rng) ? len(rng) : 0);
    auto clip = MakeClip(srcStart, srcEnd, scales);
    ASSERT_TRUE(clip->valid) << round;
    clip->mediaStart = len(rng) * 7.5;
    double expected = static_cast<double>(srcEnd - srcStart);
    // Each segment changes the plain source length by its own length times (scale - 1): 1000 ms at
    // 2.0 add 1000 ms, and at 0.25 they take away 750 ms.
    for (const auto& ts : scales) expected += (ts.scaleEndTimeMs - ts.scaleStartTimeMs) * (ts.scale - 1.0);
    ASSERT_NEAR(clip->duration, expected, 1e-6) << round;

    // Both start below any time that can occur, as source times begin at 3 or more and media times
    // at 7.5 or more, so the first comparison passes.
    double lastSrc = -1, lastMedia = -1;
    for (int i = 0; i <= 400; ++i) {
      const double media = clip->mediaStart + clip->duration * i / 400;
      double src = 0, back = 0;
      ASSERT_TRUE(clip->AccurateMapMediaTimeToSrcTime(media, &src));
      ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(src, &back));
      ASSERT_NEAR(back, media, 1e-6) << round << " media " << media;
      ASSERT_GE(src, lastSrc);
      lastSrc = src;

      // The second half walks the source range in the same 400 steps, both edges included, to
      // check the inverse the other way round. The small tolerance allows for floating-point
      // rounding at segment borders.
      const double s = srcStart + (srcEnd - srcStart) * (i / 400.0);
      double m = 0, s2 = 0;
      ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(s, &m));
      ASSERT_TRUE(clip->AccurateMapMediaTimeToSrcTime(m, &s2));
      ASSERT_NEAR(s2, s, 1e-6) << round << " src " << s;
      ASSERT_GE(m, lastMedia);
      lastMedia = m;
    }
  }
}

}  // namespace
}  // namespace tav
