// The per-clip render component with the recording frame renderer and no
// exporter: which source frames are dropped, kept and repeated, what the
// renderer is told, and what becomes of the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "component/render_component.h"
#include "testkit/recording_frame_render.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace render_component_test {

using export_testkit::RecordingFrameRender;
using export_testkit::RenderCall;

constexpr AVRational kVideoTb{1, 30000};  // 30 fps output: one frame = 1000
// One tick is one sample, so a frame of 1024 samples lasts 1024 ticks or 21.33 ms.
constexpr AVRational kAudioTb{1, 48000};

// Builds a decoded video unit with one 64 x 32 sample per file, all at the same time. The number
// is drawn into the luma plane, so a test can read from an output frame which source frame it was
// made from.
std::shared_ptr<tav::MediaUnit> VideoUnit(int64_t timeMs, int number, int files = 1) {
  auto unit = std::make_shared<tav::MediaUnit>();
  unit->type = tav::MediaUnit::VIDEO;
  unit->timeMs = timeMs;
  for (int i = 0; i < files; ++i) {
    auto frame = tav::NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
    // Fills whole rows by linesize, which may be wider than the 64 visible pixels, over all 32
    // rows.
    std::memset(frame->data[0], 60, static_cast<size_t>(frame->linesize[0]) * 32);
    zelvo::test::BurnInFrameNumber(frame->data[0], frame->linesize[0], 64, number);
    // Square pixels mark the source's own aspect, which the tests tell apart from the aspect the
    // renderer sets.
    frame->sample_aspect_ratio = {1, 1};
    frame->pts = timeMs;
    unit->samples.push_back(std::make_shared<tav::MediaSample>(frame));
  }
  return unit;
}

// Builds the audio unit at position `index` of a gapless 48 kHz stereo track. Its time is the pts
// rounded to milliseconds: index 2 starts at 2048 samples, 42.67 ms, and gets 43.
std::shared_ptr<tav::MediaUnit> AudioUnit(int index) {
  auto frame = tav::NewAudioFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_FLTP);
  // Planar floats have one plane per channel. A single loud sample in each is enough to tell the
  // source's sound from silence later.
  for (int c = 0; c < 2; ++c) reinterpret_cast<float*>(frame->data[c])[0] = 0.5f;
  frame->pts = index * 1024;
  auto unit = std::make_shared<tav::MediaUnit>();
  unit->type = tav::MediaUnit::AUDIO;
  unit->timeMs = av_rescale_q(frame->pts, kAudioTb, AVRational{1, 1000});
  unit->samples.push_back(std::make_shared<tav::MediaSample>(frame));
  return unit;
}

// One render component over a single clip from 0 to `endMs`, set up in the order the component
// needs: InitVideo, then InitAudio if there is sound, then Init. Without InitAudio the clip counts
// as one without sound.
struct Rig {
  std::shared_ptr<tav::ExporterInfo> info = std::make_shared<tav::ExporterInfo>();
  std::shared_ptr<RecordingFrameRender> render = std::make_shared<RecordingFrameRender>(64, 32);
  std::shared_ptr<tav::RenderComponent> component;

  Rig(int64_t endMs, std::vector<tav::ExporterTimeScale> ranges, double ratio, bool audio = true, bool mute = false,
      std::vector<std::string> uris = {"clip.mp4"}) {
    info->fps = 30;
    auto clip = std::make_shared<tav::ExporterFileClip>(std::move(uris), 0, endMs, std::move(ranges));
    component = std::make_shared<tav::RenderComponent>(clip, render, info);
    component->InitVideo(kVideoTb, ratio);
    if (audio) component->InitAudio(1024, 48000, kAudioTb, mute);
    // EXPECT here and in Feed, because an ASSERT cannot return from a constructor or from a
    // function with a result.
    EXPECT_EQ(component->Init(), nullptr);
  }

  // Hands in one unit and returns only what came out for it, so a test can count outputs per
  // source frame. The component carries its pts and range state from call to call, so units have
  // to come in time order.
  std::vector<std::shared_ptr<tav::MediaUnit>> Feed(const std::shared_ptr<tav::MediaUnit>& unit) {
    std::vector<std::shared_ptr<tav::MediaUnit>> out;
    EXPECT_EQ(component->NextUnit(unit, out), nullptr);
    return out;
  }
};

TEST(RenderComponent, VideoFramesFollowTheRebuild) {
  struct Case {
    const char* name;
    int sourceFps;
    double ratio;
    std::vector<tav::ExporterTimeScale> ranges;
    int outputs;            // total, within one
    int discards;           // UpdateDiscardUnit calls
    int rangeOutputs;       // output frames of source frames in [1000, 2000]
  };
  // For scale 2.0, frames 0 to 30 give one output each, as the border at 1000 ms belongs to the
  // range before. Frame 31 is the first inside and gives one, frames 32 to 60 give two each, and
  // 61 to 90 one each: 31 + 1 + 58 + 30 = 120. Frames 30 to 60 account for 60 of them. With 3.0
  // the middle part is 87, which makes 149 and 89.
  const std::vector<Case> cases = {
      {"equal rates", 30, 1.0, {}, 91, 0, 31},
      {"ratio 2", 60, 2.0, {}, 91, 90, 31},
      // The rebuild gives a range's first frame one output time, so a range
      // of scale s ends s - 1 frames short of s x its source frames.
      {"slow motion 2.0", 30, 1.0, {{2.0, 1000, 2000}}, 120, 0, 60},
      {"slow motion 3.0", 30, 1.0, {{3.0, 1000, 2000}}, 149, 0, 89},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(3000, c.ranges, c.ratio, false);
    rig.component->SetStartMediaTimeMs(0);
    std::vector<int64_t> pts;
    std::map<int, int> copies;  // source number -> output frames
    int rangeOutputs = 0;
    // One more than three seconds' worth, so the last frame falls on the clip's end at 3000 ms,
    // which still belongs to it.
    const int frames = 3 * c.sourceFps + 1;
    for (int n = 0; n < frames; ++n) {
      const int64_t ms = n * 1000 / c.sourceFps;
      for (const auto& out : rig.Feed(VideoUnit(ms, n))) {
        ASSERT_EQ(out->type, tav::MediaUnit::VIDEO);
        // A repeated source frame comes out as several units of one sample each, not as one unit
        // with several samples.
        ASSERT_EQ(out->samples.size(), 1u);
        const AVFrame& frame = *out->samples[0]->GetFrame();
        pts.push_back(frame.pts);
        // The unit's time follows the rebuilt pts, not the source time it came in with.
        EXPECT_EQ(out->timeMs, av_rescale_q(frame.pts, kVideoTb, AVRational{1, 1000}));
        EXPECT_EQ(zelvo::test::ReadBurntInFrameNumber(frame.data[0], frame.linesize[0], frame.width), n);
        ++copies[n];
        if (ms >= 1000 && ms <= 2000) ++rangeOutputs;
      }
    }
    EXPECT_NEAR(static_cast<int>(pts.size()), c.outputs, 1);
    EXPECT_NEAR(rangeOutputs, c.rangeOutputs, 1);
    // Output times count up one frame at a time, never skipping or repeating.
    for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(pts[i], static_cast<int64_t>(i) * 1000) << i;
    EXPECT_EQ(rig.render->Count(RenderCall::kRenderSpeedUp), 0);
    EXPECT_EQ(rig.render->Count(RenderCall::kRender), static_cast<int>(pts.size()));

    // Each output frame was drawn from its own update at its own media time.
    int discards = 0;
    // Counts the updates seen so far. The n-th update belongs to the n-th output frame, so repeats
    // of one source frame are each updated with their own, later media time.
    size_t update = 0;
    for (const auto& call : rig.render->Calls()) {
      if (call.call == RenderCall::kUpdateDiscardUnit) {
        ++discards;
        EXPECT_DOUBLE_EQ(call.scale, 1.0);
        // Only the case with ratio 2 discards anything, and its rate is the scale 1.0 over the
        // ratio 2.
        EXPECT_DOUBLE_EQ(call.rate, 0.5);
      } else if (call.call == RenderCall::kUpdateUnit) {
        // Guards the index into pts below, should there be more updates than output frames.
        ASSERT_LT(update, pts.size());
        ASSERT_EQ(call.mediaTimeMs.size(), 1u);
        EXPECT_EQ(call.mediaTimeMs[0], av_rescale_q(pts[update], kVideoTb, AVRational{1, 1000}));
        ++update;
      }
    }
    EXPECT_EQ(discards, c.discards);
    EXPECT_EQ(update, pts.size());
    // What follows reads the first range, which the cases at normal speed do not have.
    if (c.ranges.empty()) continue;
    // The stretched source frames show in order, about scale frames each.
    const double scale = c.ranges[0].scale;
    // Frame 31, at 1033 ms, is the first one that the slow range answers, and a range starts with
    // a single output.
    EXPECT_EQ(copies[31], 1);
    for (int n = 32; n < 60; ++n) EXPECT_NEAR(copies[n], scale, 1.0) << n;
  }
}

// At scale 1.0 an unmuted unit goes through untouched. Muting or any other tested scale replaces
// it with silent frames, whose number follows the audio rebuild. The video frame ratio has no
// influence on this.
TEST(RenderComponent, SoundPassesOrTurnsSilent) {
  struct Case {
    const char* name;
    std::vector<tav::ExporterTimeScale> ranges;
    double ratio;
    bool mute;
    bool silent;
    double perUnit;  // output frames per source unit
  };
  const std::vector<Case> cases = {
      {"normal speed", {}, 1.0, false, false, 1.0},
      {"ratio 2 keeps the sound", {}, 2.0, false, false, 1.0},
      {"muted", {}, 1.0, true, true, 1.0},
      {"scale 0.5", {{0.5, 0, 2000}}, 1.0, false, true, 0.5},
      {"scale 2.0", {{2.0, 0, 2000}}, 1.0, false, true, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(2000, c.ranges, c.ratio, true, c.mute);
    // All units start before the clip's end at 2000 ms, so none is left out for lying in no range.
    const int units = 90;  // 1.92 s
    std::vector<int64_t> pts;
    for (int i = 0; i < units; ++i) {
      const auto unit = AudioUnit(i);
      for (const auto& out : rig.Feed(unit)) {
        ASSERT_EQ(out->type, tav::MediaUnit::AUDIO);
        ASSERT_EQ(out->samples.size(), 1u);
        const AVFrame& frame = *out->samples[0]->GetFrame();
        EXPECT_EQ(out->timeMs, av_rescale_q(frame.pts, kAudioTb, AVRational{1, 1000}));
        pts.push_back(frame.pts);
        if (!c.silent) {
          // The same sample object comes out, so the sound is passed on and not copied.
          EXPECT_EQ(out->samples[0], unit->samples[0]);
          continue;
        }
        // A new frame has to be made here. It keeps the source's format, rate, channel layout and
        // length, so what comes after it sees no change of format.
        EXPECT_NE(out->samples[0], unit->samples[0]);
        EXPECT_EQ(frame.nb_samples, 1024);
        EXPECT_EQ(frame.sample_rate, 48000);
        EXPECT_EQ(frame.format, AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(frame.ch_layout.nb_channels, 2);
        EXPECT_EQ(frame.ch_layout.u.mask, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));
        // AudioUnit put 0.5 at this place in both planes, so sound copied from the source would
        // show here.
        EXPECT_EQ(reinterpret_cast<const float*>(frame.data[1])[0], 0.0f);
      }
    }
    // The margin of 2 covers the start of a range: at scale 2.0 the first unit gives one frame and
    // the other 89 two each, 179 instead of 180.
    EXPECT_NEAR(static_cast<double>(pts.size()), units * c.perUnit, 2.0);
    // Silent frames follow each other without a gap even at scale 0.5, where every other source
    // unit is dropped and the source pts of the kept ones lie 2048 apart.
    for (size_t i = 1; i < pts.size() && c.silent; ++i) EXPECT_EQ(pts[i], pts[i - 1] + 1024);
  }
  // A clip without sound emits none, and video units never become audio.
  Rig rig(2000, {}, 1.0, false);
  EXPECT_TRUE(rig.Feed(AudioUnit(0)).empty());
}

TEST(RenderComponent, BlankUnitsStartTimeAndEmptyRenders) {
  {
    SCOPED_TRACE("blank unit");
    // No files at all make this a blank clip, whose units carry a time but no samples.
    Rig rig(1000, {}, 1.0, false, false, {});
    auto blank = std::make_shared<tav::MediaUnit>();
    blank->timeMs = 0;
    const auto out = rig.Feed(blank);
    ASSERT_EQ(out.size(), 1u);
    // Without samples there is nothing to update, yet the frame is still rendered.
    EXPECT_EQ(rig.render->Count(RenderCall::kUpdateUnit), 0);
    const AVFrame& frame = *out[0]->samples[0]->GetFrame();
    // With no source frame to take properties from, the renderer's own aspect stays.
    EXPECT_EQ(av_cmp_q(frame.sample_aspect_ratio, RecordingFrameRender::kOwnAspect), 0);
    EXPECT_EQ(frame.pts, 0);
  }
  {
    SCOPED_TRACE("clip starting at 5000 ms, frame properties from the source");
    Rig rig(1000, {}, 1.0, false);
    rig.component->SetStartMediaTimeMs(5000);
    // Two files give two samples in the unit, and the renderer is told one media time for each.
    const auto out = rig.Feed(VideoUnit(0, 0, 2));
    ASSERT_EQ(out.size(), 1u);
    const auto calls = rig.render->Calls();
    // The update is the second call recorded and the render follows it, so the next unit's update
    // is found at index 3.
    ASSERT_EQ(calls[1].call, RenderCall::kUpdateUnit);
    EXPECT_EQ(calls[1].mediaTimeMs, (std::vector<int64_t>{5000, 5000}));
    // The aspect of the source frame replaces the one the renderer had set.
    EXPECT_EQ(av_cmp_q(out[0]->samples[0]->GetFrame()->sample_aspect_ratio, AVRational{1, 1}), 0);
    rig.Feed(VideoUnit(33, 1, 2));
    EXPECT_EQ(rig.render->Calls().back().call, RenderCall::kRender);
    EXPECT_EQ(rig.render->Calls()[3].mediaTimeMs, (std::vector<int64_t>{5033, 5033}));
  }
  {
    SCOPED_TRACE("render without a sample");
    Rig rig(1000, {}, 1.0, false);
    rig.render->SetRenderNothing(true);
    // A render that yields no sample is not an error: the unit gives no output and the next one is
    // rendered as usual.
    EXPECT_TRUE(rig.Feed(VideoUnit(0, 0)).empty());
    EXPECT_TRUE(rig.Feed(VideoUnit(33, 1)).empty());
    EXPECT_EQ(rig.render->Count(RenderCall::kRender), 2);
  }
  {
    SCOPED_TRACE("a time in no range");
    Rig rig(1000, {}, 1.0, true);
    EXPECT_TRUE(rig.Feed(VideoUnit(5000, 0)).empty());
    EXPECT_EQ(rig.render->Count(RenderCall::kRender), 0);
  }
}

// An error from the renderer has to stop the very unit it occurs in. Failed updates are reported
// under the component's own domain and code 225, while a failed render passes on the renderer's
// own error.
TEST(RenderComponent, FailingRendererCalls) {
  struct Case {
    const char* name;
    double ratio;
    std::vector<tav::ExporterTimeScale> ranges;
    RenderCall failing;
    int index;
    int code;
    const char* domain;
    const char* desc;
    const char* line;
    int failingFrame;  // the source frame whose unit fails
  };
  // The index counts calls of one kind from 0. At ratio 2 the discards fall on source frames 1, 3,
  // 5 and 7, so index 3 is frame 7. In slow motion frame 0 is updated once and frames 1 and 2
  // twice each, calls 0 to 4, so index 5 is the first update of frame 3.
  const std::vector<Case> cases = {
      {"discard", 2.0, {}, RenderCall::kUpdateDiscardUnit, 3, 225, "RenderComponent", "update discard unit",
       "update discard unit failed ~~~~", 7},
      {"update", 1.0, {}, RenderCall::kUpdateUnit, 10, 225, "RenderComponent", "update unit", "update unit failed ~~~~",
       10},
      {"update in slow motion", 1.0, {{2.0, 0, 1000}}, RenderCall::kUpdateUnit, 5, 225, "RenderComponent",
       "update unit", "update unit failed ~~~~", 3},
      {"render", 1.0, {}, RenderCall::kRender, 4, RecordingFrameRender::kFailCode, "RecordingFrameRender",
       "render failed", nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(1000, c.ranges, c.ratio, false);
    rig.render->FailAt(c.failing, c.index);
    zelvo::test::FdCapture out(1);
    std::shared_ptr<tav::Error> error;
    int failedAt = -1;
    // Stops at the first error, so failedAt names the frame that caused it. Twenty frames reach
    // beyond the highest failing frame, 10.
    for (int n = 0; n < 20 && !error; ++n) {
      std::vector<std::shared_ptr<tav::MediaUnit>> units;
      // Calls NextUnit directly, as Feed takes an error for a test failure. At ratio 2 the source
      // runs at 60 fps, so frame 7 is at 116 ms.
      error = rig.component->NextUnit(VideoUnit(n * 1000 / static_cast<int>(30 * c.ratio), n), units);
      if (error) failedAt = n;
    }
    // Ends the capture before the checks, whose own messages go to standard output as well.
    const std::string log = out.Stop();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(failedAt, c.failingFrame);
    EXPECT_EQ(error->code, c.code);
    EXPECT_STREQ(error->domain, c.domain);
    EXPECT_EQ(error->desc, c.desc);
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
  }
}

}  // namespace render_component_test
