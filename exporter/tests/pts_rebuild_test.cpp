/*
 * Feeds source times in rising order to the video and audio timestamp rebuilders and checks how
 * many output pts each one yields, then checks the running pts counters of the export. A rebuilder
 * is set up with its time base, rate and speed ranges before the first query, and it keeps state
 * between queries, so an answer depends on the ones before it. Table tests compare exact answers
 * through one shared helper. A randomized test adds up the answers over whole clips and compares
 * the sum with the clip's duration.
 */
#include "util/pts_rebuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "exporter/exporter_info.h"

namespace {

using tav::AudioPtsRebuild;
using tav::PtsManager;
using tav::VideoPtsRebuild;

// Arguments of one AddRange call. Both ends belong to the range. The scale is output time over
// source time: 2.0 stretches a range to twice its length, 0.5 halves it.
struct Range {
  float scale;
  int64_t startMs, endMs;
};

// One source time and what it should get: no answer, a drop (empty list) or pts.
struct Step {
  int64_t srcMs;
  // False stands for a null answer, which differs from an answer with an empty list. The pts are
  // not compared then.
  bool answered;
  std::vector<int64_t> pts;
};
const bool kNone = false;

// Steps run against one rebuilder in the given order, since each query moves its state on. The
// ASSERT leaves only this helper, so after a mismatch the rest of the case is skipped and the
// caller goes on with its next case.
template <typename Rebuild>
void Expect(Rebuild& rebuild, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.srcMs);
    auto answer = rebuild.RebuildPtsTime(s.srcMs);
    ASSERT_EQ(s.answered, answer != nullptr);
    if (answer) {
      EXPECT_EQ(s.pts, answer->pts);
    }
  }
}

TEST(VideoPtsRebuild, AnswersPerSourceFrame) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    double frameRatio;
    std::vector<Step> steps;
  };
  // One output frame is 1000 units of 1/30000 s. In the slow range, the 33 ms from the first to
  // the second source frame stretch to about 67 ms, room for two output frames, hence 1000 and
  // 2000. The first frame gets a single pts whatever the scale. Pts count from 0 even if the first
  // source time is later, as with 67 ms in the last case.
  const Case cases[] = {
      {"ratio 1", {{1.0f, 0, 10000}}, 1.0, {{0, true, {0}}, {33, true, {1000}}, {67, true, {2000}}, {100, true, {3000}}}},
      {"ratio 2 drops every other frame",
       {{1.0f, 0, 10000}},
       2.0,
       {{0, true, {0}}, {17, true, {}}, {33, true, {1000}}, {50, true, {}}, {67, true, {2000}}}},
      {"slow range repeats",
       {{2.0f, 0, 10000}},
       1.0,
       {{0, true, {0}}, {33, true, {1000, 2000}}, {67, true, {3000, 4000}}}},
      // However far behind, a sped-up range gives one pts per frame.
      {"fast range after a long gap",
       {{0.5f, 0, 10000}},
       1.0,
       {{0, true, {0}}, {33, true, {}}, {1000, true, {1000}}, {1033, true, {2000}}, {5000, true, {3000}}}},
      {"outside every range", {{1.0f, 0, 1000}}, 1.0, {{-5, kNone, {}}, {1500, kNone, {}}, {500, true, {0}}}},
      // The border belongs to the earlier range, even when it drops the frame there.
      {"border of adjacent ranges",
       {{0.5f, 0, 100}, {2.0f, 100, 200}},
       1.0,
       {{0, true, {0}}, {33, true, {}}, {67, true, {1000}}, {100, true, {}}, {133, true, {2000}},
        {167, true, {3000, 4000}}}},
      // Same range ends at a range change: each change hands out exactly one pts.
      {"range changes",
       {{1.0f, 0, 99}, {3.0f, 100, 199}, {1.0f, 200, 300}},
       1.0,
       {{67, true, {0}}, {133, true, {1000}}, {167, true, {2000, 3000, 4000}}, {200, true, {5000}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rebuilder per case, because the pts counter and the current range carry over between
    // queries.
    VideoPtsRebuild rebuild;
    rebuild.SetTimebase({1, 30000});
    rebuild.SetFps(30);
    rebuild.SetExporterScale(c.frameRatio);
    // 30000 / 30 = 1000. The frame ratio has no part in the step: the case with ratio 2 expects
    // the same value.
    EXPECT_EQ(1000, rebuild.ptsStep);
    for (const Range& r : c.ranges) rebuild.AddRange(r.scale, r.startMs, r.endMs);
    Expect(rebuild, c.steps);
  }
}

TEST(VideoPtsRebuild, StepRateAndScale) {
  struct Case {
    AVRational timeBase;
    float fps;
    int step;
  };
  // The step is the length of one frame in time base units, rounded: 30000 / 29.97 = 1001.0 gives
  // 1001, and with a numerator of 2 it is 60000 / (2 x 30) = 1000.
  const Case cases[] = {{{1, 30000}, 30, 1000}, {{1, 24000}, 24, 1000}, {{1, 30000}, 29.97f, 1001},
                        {{1, 15000}, 15, 1000}, {{1, 40000}, 40, 1000}, {{2, 60000}, 30, 1000}};
  for (const Case& c : cases) {
    VideoPtsRebuild rebuild;
    rebuild.SetTimebase(c.timeBase);
    rebuild.SetFps(c.fps);
    EXPECT_EQ(c.step, rebuild.ptsStep) << c.timeBase.num << "/" << c.timeBase.den << " at " << c.fps;
  }
  VideoPtsRebuild rebuild;
  rebuild.SetExporterScale(2.0);
  rebuild.AddRange(1.0f, 0, 1000);
  auto answer = rebuild.RebuildPtsTime(0);
  ASSERT_TRUE(answer);
  // The rate is the range's scale divided by the exporter scale, 1.0 / 2.0, while the scale itself
  // is reported unchanged.
  EXPECT_FLOAT_EQ(0.5f, answer->rate);
  EXPECT_FLOAT_EQ(1.0f, answer->scale);
}

// Unlike the video rebuilder, this one answers a dropped frame with null instead of an empty list,
// so its caller sees no difference between a drop and a time outside every range.
TEST(AudioPtsRebuild, AnswersPerSourceFrame) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"half speed drops every other frame",
       {{0.5f, 0, 10000}},
       {{0, true, {0}}, {21, kNone, {}}, {43, true, {1024}}, {64, kNone, {}}, {85, true, {2048}}}},
      {"normal speed ignores source times",
       {{1.0f, 0, 10000}},
       {{0, true, {0}}, {5, true, {1024}}, {50, true, {2048}}, {51, true, {3072}}, {4000, true, {4096}}}},
      {"double speed repeats", {{2.0f, 0, 10000}}, {{0, true, {0}}, {21, true, {1024, 2048}}, {43, true, {3072, 4096}}}},
      {"outside every range", {{1.0f, 100, 200}}, {{0, kNone, {}}, {300, kNone, {}}}},
      // Where the earlier range would drop it, the later range takes the
      // border frame and starts with a range change.
      {"border of adjacent ranges",
       {{0.5f, 0, 100}, {2.0f, 100, 200}},
       {{0, true, {0}},
        {21, kNone, {}},
        {43, true, {1024}},
        {64, kNone, {}},
        {85, true, {2048}},
        {100, true, {3072}},
        {107, true, {4096}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPtsRebuild rebuild;
    rebuild.SetTimebase({1, 48000});
    // 1024 samples at 48000 Hz in a time base of 1/48000 make a step of 1024, or 21.33 ms, which
    // is the spacing of the source times above.
    rebuild.SetValue(1024, 48000);
    for (const Range& r : c.ranges) rebuild.AddRange(r.scale, r.startMs, r.endMs);
    Expect(rebuild, c.steps);
  }
}

TEST(AudioPtsRebuild, StepAndFrameDuration) {
  AudioPtsRebuild rebuild;
  // A zero argument keeps the value already held. Here both stay at their defaults of 1024 and
  // 48000, and the next calls change one of the two at a time.
  rebuild.SetValue(0, 0);
  EXPECT_EQ(1024, rebuild.ptsStep);
  EXPECT_DOUBLE_EQ(1024 * 1000.0 / 48000, rebuild.frameDurationMs);
  rebuild.SetValue(2048, 0);
  EXPECT_EQ(2048, rebuild.ptsStep);
  rebuild.SetValue(0, 44100);
  EXPECT_EQ(2229, rebuild.ptsStep);  // 48000 x 2048 / 44100 = 2229.1
  EXPECT_DOUBLE_EQ(2048 * 1000.0 / 44100, rebuild.frameDurationMs);
  // A new time base recomputes the step from the values held: 1000 x 2048 / 44100 = 46.4.
  rebuild.SetTimebase({1, 1000});
  EXPECT_EQ(46, rebuild.ptsStep);

  rebuild = AudioPtsRebuild();
  rebuild.AddRange(2.0f, 0, 100);
  rebuild.AddRange(0.5f, 101, 200);
  // 150 ms falls into the second range, so its scale is reported. The first query of a range is
  // answered even at 0.5, where later frames may be dropped.
  auto answer = rebuild.RebuildPtsTime(150);
  ASSERT_TRUE(answer);
  EXPECT_FLOAT_EQ(0.5f, answer->rate);
  EXPECT_FLOAT_EQ(0.5f, answer->scale);
}

// Random speed ranges over a whole clip: the output time handed out matches
// the clip's duration within a bounded error per range, so nothing drifts
// however long the ranges are.
TEST(PtsRebuildTimeKept, OutputMatchesClipDuration) {
  // The fixed seed makes a failing trial repeat on the next run with the same standard library.
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> scaleDist(0.25, 4.0);
  std::uniform_int_distribution<int> lengthDist(300, 6000);
  std::uniform_int_distribution<int> countDist(1, 5);
  const int fps = 30;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<tav::ExporterTimeScale> given;
    int64_t at = std::uniform_int_distribution<int>(0, 2000)(rng);
    const int64_t clipStart = 0;
    const int count = countDist(rng);
    for (int i = 0; i < count; ++i) {
      const int64_t length = lengthDist(rng);
      // Scales that float represents exactly, as the rebuilders hold them.
      const double scale = std::round(scaleDist(rng) * 64) / 64;
      given.push_back({scale, at, at + length});
      // A factor of 0 lets the next range share a border with this one, a factor of 1 leaves a gap
      // of 300 to 6000 ms.
      at += length + std::uniform_int_distribution<int>(0, 1)(rng) * lengthDist(rng);
    }
    const int64_t clipEnd = at + std::uniform_int_distribution<int>(0, 1500)(rng);
    tav::ExporterFileClip clip({"clip.tavv"}, clipStart, clipEnd, given);
    // The rebuilders get the clip's own list, not the given ranges. It has to cover the gaps as
    // well, since a time in no range gets no answer and its frames would be missing from the sum.
    const auto ranges = clip.GetAllTimeScales();
    const double duration = static_cast<double>(clip.GetDuration());

    for (int ratio = 1; ratio <= 4; ++ratio) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " ratio " << ratio);
      VideoPtsRebuild video;
      video.SetTimebase({1, fps * 1000});
      video.SetFps(fps);
      video.SetExporterScale(ratio);
      for (const auto& r : ranges) video.AddRange(static_cast<float>(r.scale), r.startMs, r.endMs);
      // Every range's output may be off by a frame, plus the stretched length
      // of one source frame at its borders.
      double tolerance = 0;
      const double sourceFrameMs = 1000.0 / (fps * ratio);
      // At ratio 1 a range of scale 2.0 allows 33.3 + 2 x 33.3 = 100 ms.
      for (const auto& r : ranges) tolerance += 1000.0 / fps + r.scale * sourceFrameMs;
      int64_t frames = 0;
      // The extra one is the frame at time 0. The division is cut down to whole frames, so no
      // source time lies beyond the clip's end.
      const int64_t sourceFrames = static_cast<int64_t>((clipEnd - clipStart) / sourceFrameMs) + 1;
      for (int64_t i = 0; i < sourceFrames; ++i) {
        auto answer = video.RebuildPtsTime(clipStart + static_cast<int64_t>(std::llround(i * sourceFrameMs)));
        if (answer) frames += static_cast<int64_t>(answer->pts.size());
      }
      EXPECT_NEAR(duration, frames * 1000.0 / fps, tolerance);
    }

    AudioPtsRebuild audio;
    audio.SetTimebase({1, 48000});
    audio.SetValue(1024, 48000);
    for (const auto& r : ranges) audio.AddRange(static_cast<float>(r.scale), r.startMs, r.endMs);
    const double frameMs = 1024 * 1000.0 / 48000;
    double tolerance = 0;
    for (const auto& r : ranges) tolerance += frameMs + r.scale * frameMs;
    int64_t frames = 0;
    // The end itself is included, and times are cut to whole milliseconds here where the video
    // loop rounds them.
    for (int64_t i = 0; clipStart + i * frameMs <= clipEnd; ++i) {
      auto answer = audio.RebuildPtsTime(clipStart + static_cast<int64_t>(i * frameMs));
      if (answer) frames += static_cast<int64_t>(answer->pts.size());
    }
    EXPECT_NEAR(duration, frames * frameMs, tolerance) << "trial " << trial << " audio";
  }
}

TEST(PtsManager, CountsAcrossTheExport) {
  PtsManager manager(1001, {1, 30000}, 1024, {1, 48000});
  // Asking for the current time hands nothing out, so the first pts is still 0.
  EXPECT_EQ(0, manager.GetCurrentVideoPtsMs());
  EXPECT_EQ(0, manager.NewCurrentVideoPts());
  EXPECT_EQ(1001, manager.NewCurrentVideoPts());
  EXPECT_EQ(2002, manager.NewCurrentVideoPts());
  // The current time is that of the pts handed out last, not of the next one: 2002 / 30 = 66.7 ms.
  EXPECT_EQ(67, manager.GetCurrentVideoPtsMs());
  EXPECT_EQ(33, manager.GetVideoDurationMs());
  EXPECT_EQ(0, manager.NewCurrentAudioPts());
  EXPECT_EQ(1024, manager.NewCurrentAudioPts());
  EXPECT_EQ(21, manager.GetCurrentAudioPtsMs());  // 21.33
  EXPECT_EQ(2048, manager.NewCurrentAudioPts());
  EXPECT_EQ(43, manager.GetCurrentAudioPtsMs());  // 42.67 rounds up
  EXPECT_EQ(67, manager.GetCurrentVideoPtsMs());  // the counters are independent
  // Halves round away from zero: 1 unit of 1/2000 s is 0.5 ms.
  PtsManager halves(1, {1, 2000}, 1, {1, 2000});
  halves.NewCurrentVideoPts();
  // The first call hands out 0, so it takes a second one to reach 1 unit.
  halves.NewCurrentVideoPts();
  EXPECT_EQ(1, halves.GetCurrentVideoPtsMs());
  EXPECT_EQ(1, halves.GetVideoDurationMs());
}

}  // namespace
