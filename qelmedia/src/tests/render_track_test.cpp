// Render tracks: layout of clips and transitions, track time <-> (clip,
// source time) both ways, validity, loop expansion and track names.
#include <gtest/gtest.h>

#include <regex>

#include "audio_test_util.h"
#include "editor2/preview2/render_track.h"

namespace tav {
namespace {

using audiotest::LogCapture;

// Builds a file clip at full volume (1.0) without fades, so a test states just the source span,
// end transition, stream kind and time scales it depends on. LoopClip passes other values in the
// same trailing positions.
std::shared_ptr<FileClip> Piece(int64_t srcStart, int64_t srcEnd, int64_t endCutscenes = 0,
                                AVType type = AVType::VIDEO, const std::vector<TimeScale>& scales = {}) {
  return std::make_shared<FileClip>("f.tavv", srcStart, srcEnd, type, scales, endCutscenes, 0.0, 1.0, 0, 0);
}

// Every track's length is the sum of its clips' main parts, and each clip
// starts at the previous one's main end.
void ExpectLayoutIdentities(RenderTrack& track) {
  // Works out each start and the total afresh from the clips' own durations, so it can be run
  // after any build to show that the stored layout still agrees with them.
  double sum = 0;
  for (int i = 0; i < track.GetClipCount(); ++i) {
    auto clip = track.GetClip(i);
    EXPECT_EQ(clip->index, i);
    EXPECT_EQ(clip->trackName, track.GetUniqueName());
    EXPECT_DOUBLE_EQ(clip->mediaStart, sum);
    // A clip's end transition overlaps the start of the next clip, so it is left out of the sum: a
    // 4000 ms clip with a 500 ms transition moves the next start on by 3500 ms.
    sum += clip->duration - clip->endCutscenesDuration;
  }
  EXPECT_DOUBLE_EQ(track.GetAccurateTotalDurationMs(), sum);
}

// Three 4000 ms clips whose first two end in 500 ms transitions.
std::shared_ptr<RenderTrack> ThreeClipTrack() {
  auto track = std::make_shared<RenderTrack>(AVType::VIDEO);
  track->AddClip(Piece(0, 4000, 500));
  // This source span starts at 10000 so that source time and track time differ clearly in the
  // mapping checks.
  track->AddClip(Piece(10000, 14000, 500));
  track->AddClip(Piece(0, 4000, 0));
  return track;
}

// The first checks run before BuildVideoRenderTrack, which shows that AddClip alone already lays
// the clips out. The build then hands each clip's end transition to its successor as the begin
// transition and corrects transitions that can't be played.
TEST(RenderTrack, LayoutAndVideoPreparation) {
  auto track = ThreeClipTrack();
  EXPECT_DOUBLE_EQ(track->GetClip(1)->mediaStart, 3500);
  EXPECT_DOUBLE_EQ(track->GetClip(2)->mediaStart, 7000);
  EXPECT_DOUBLE_EQ(track->GetAccurateTotalDurationMs(), 11000);
  EXPECT_TRUE(track->IsValid());
  track->BuildVideoRenderTrack();
  ExpectLayoutIdentities(*track);
  // The first clip has no predecessor, so its begin transition stays 0; the other two take the 500
  // ms of the clip before them.
  EXPECT_EQ(track->GetClip(0)->beginCutscenesDuration, 0);
  EXPECT_EQ(track->GetClip(1)->beginCutscenesDuration, 500);
  EXPECT_EQ(track->GetClip(2)->beginCutscenesDuration, 500);

  // A track never ends inside a transition; a begin transition never
  // outlasts its clip.
  RenderTrack tail(AVType::VIDEO);
  // The 3000 ms transition is longer than the whole 2000 ms clip that follows. Before the build
  // the total is (4000 - 3000) + (2000 - 300) = 2700.
  tail.AddClip(Piece(0, 4000, 3000));
  tail.AddClip(Piece(0, 2000, 300));
  EXPECT_DOUBLE_EQ(tail.GetAccurateTotalDurationMs(), 1000 + 1700);
  LogCapture logs;
  tail.BuildVideoRenderTrack();
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("last clip " + tail.GetUniqueName() + "[1][FILE] has cutscenes at end, cutscenes removed"),
            std::string::npos)
      << text;
  // Dropping the last clip's 300 ms end transition gives those 300 ms back to the track, so the
  // total grows from 2700 to 3000.
  EXPECT_DOUBLE_EQ(tail.GetAccurateTotalDurationMs(), 1000 + 2000);
  EXPECT_EQ(tail.GetClip(1)->endCutscenesDuration, 0);
  // The begin transition is cut from 3000 to the clip's own 2000 ms. The first clip's end
  // transition keeps its 3000 ms, as the unchanged 1000 in the total shows.
  EXPECT_EQ(tail.GetClip(1)->beginCutscenesDuration, 2000);
  ExpectLayoutIdentities(tail);

  // Changed lengths are picked up when the track is prepared again.
  tail.GetClip(0)->AddCutscenesAtEnd(1000);
  tail.BuildVideoRenderTrack();
  // The new 1000 ms replaces the earlier 3000 ms and is not added to it: 4000 - 1000 = 3000. It
  // now fits into the second clip, so the begin transition is no longer cut.
  EXPECT_DOUBLE_EQ(tail.GetClip(1)->mediaStart, 3000);
  EXPECT_EQ(tail.GetClip(1)->beginCutscenesDuration, 1000);
  ExpectLayoutIdentities(tail);
}

// Maps track time to a clip and source time through a table of cases, then maps back the other
// way. Both directions rest on the starts 0, 3500 and 7000 and the total of 11000.
TEST(RenderTrack, MediaTimeMapping) {
  auto track = ThreeClipTrack();
  track->BuildVideoRenderTrack();
  struct Case {
    int64_t media;
    bool ok;
    int clip;
    int64_t src;
    // Text the log must contain, or nullptr where the log isn't checked.
    const char* log;
  };
  // Times slightly outside the track are pulled to its nearest end and succeed: 50 ms over or
  // under is accepted, while 200 ms over and 150 ms under are refused.
  const Case cases[] = {
      {0, true, 0, 0, nullptr},
      {3499, true, 0, 3499, nullptr},
      {3500, true, 1, 10000, nullptr},  // a boundary belongs to the later clip
      {7000, true, 2, 0, nullptr},
      {11000, true, 2, 4000, nullptr},  // the track's end belongs to the last clip
      {11050, true, 2, 4000, "map media time to src time, round media time: 11050->11000"},
      {-50, true, 0, 0, "map media time to src time, round media time: -50->0"},
      {11200, false, 0, 0, "failed map media time to src time, media time: 11200 too big"},
      {-150, false, 0, 0, "failed map media time to src time, media time: -150 too small"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    // Neither -9 is a result that the table expects, so a failing call that wrote to its outputs
    // would show up below.
    int index = -9;
    int64_t src = -9;
    EXPECT_EQ(track->MapMediaTimeToSrcTime(c.media, &index, &src), c.ok) << c.media;
    const std::string text = logs.Stop();
    if (c.ok) {
      EXPECT_EQ(index, c.clip) << c.media;
      EXPECT_EQ(src, c.src) << c.media;
    } else {
      EXPECT_EQ(index, -9);
      EXPECT_EQ(src, -9);
      // Failures log the whole track.
      EXPECT_NE(text.find(track->GetUniqueName() + ", duration: 11000, clip count: 3\n"), std::string::npos) << text;
    }
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
  }

  // Whole milliseconds round halves away from zero: media 2469 lies 1234.5 ms
  // into a half-speed clip.
  RenderTrack slow(AVType::VIDEO);
  // The scale of 2.0 stretches 4000 ms of source over 8000 ms of track, so track time is halved on
  // the way to source time and doubled on the way back.
  slow.AddClip(Piece(0, 4000, 0, AVType::VIDEO, {{0, 4000, 2.0, 0}}));
  int index = -1;
  int64_t src = 0, media = 0;
  ASSERT_TRUE(slow.MapMediaTimeToSrcTime(2469, &index, &src));
  EXPECT_EQ(src, 1235);
  ASSERT_TRUE(slow.MapSrcTimeToMediaTime(0, 1235, &media));
  // Rounding makes the round trip inexact: 2469 becomes source 1235, which maps back to 2470.
  EXPECT_EQ(media, 2470);

  ASSERT_TRUE(track->MapSrcTimeToMediaTime(1, 12000, &media));
  // 12000 lies 2000 ms into the clip's source span, and the clip starts at 3500, hence 5500.
  EXPECT_EQ(media, 5500);
  LogCapture logs;
  // Index 3 is the first one past a three-clip track.
  EXPECT_FALSE(track->MapSrcTimeToMediaTime(3, 0, &media));
  EXPECT_NE(logs.Stop().find("failed map src time to media time, clip index out range, clip index: 3 src time: 0"),
            std::string::npos);
}

// The image covers 0 to 2000, the empty clip 2000 to 3000 and the file clip 3000 to 4000 of the
// track. Each kind maps differently, and the empty one maps in one direction.
TEST(RenderTrack, MixedClipKinds) {
  RenderTrack track(AVType::VIDEO);
  track.AddClip(std::make_shared<ImageClip>("still.jpg", 2000, 30.0, 0));
  track.AddClip(std::make_shared<EmptyClip>(1000));
  track.AddClip(Piece(500, 1500));
  ASSERT_TRUE(track.IsValid());
  int index = -1;
  int64_t src = -1, media = -1;
  ASSERT_TRUE(track.MapMediaTimeToSrcTime(1500, &index, &src));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(src, 1500);
  LogCapture logs;
  ASSERT_TRUE(track.MapMediaTimeToSrcTime(2500, &index, &src));
  EXPECT_EQ(index, 1);
  // An empty clip has no source to point into, so the call succeeds with source time 0 and logs
  // it. The reverse mapping below fails, because no single track time would match.
  EXPECT_EQ(src, 0);
  EXPECT_FALSE(track.MapSrcTimeToMediaTime(1, 0, &media));
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("map media time to clip " + track.GetUniqueName() + "[1][EMPTY], media time: 2500"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("failed map src time to media time, clip type not support map, clip index: 1 src time: 0"),
            std::string::npos);
  ASSERT_TRUE(track.MapMediaTimeToSrcTime(3250, &index, &src));
  EXPECT_EQ(index, 2);
  // 250 ms into the clip, whose source starts at 500, gives 750.
  EXPECT_EQ(src, 750);
  ASSERT_TRUE(track.MapSrcTimeToMediaTime(0, 900, &media));
  EXPECT_EQ(media, 900);
}

// Three ways to be invalid: no clips at all, one bad clip beside a good one, and a video clip on
// an audio track. The mapping calls must then fail and leave their outputs as they were.
TEST(RenderTrack, InvalidTracksMapNothing) {
  LogCapture logs;
  // The time scale runs to 5000, past the clip's source end of 4000, which makes the clip invalid.
  auto bad = Piece(0, 4000, 0, AVType::VIDEO, {{3000, 5000, 2.0, 0}});
  std::vector<std::shared_ptr<RenderTrack>> tracks;
  tracks.push_back(std::make_shared<RenderTrack>(AVType::VIDEO));  // empty
  tracks.push_back(std::make_shared<RenderTrack>(AVType::VIDEO));
  tracks.back()->AddClip(Piece(0, 4000));
  tracks.back()->AddClip(bad);
  tracks.push_back(std::make_shared<RenderTrack>(AVType::AUDIO));
  tracks.back()->AddClip(Piece(0, 4000, 0, AVType::VIDEO));
  for (const auto& track : tracks) {
    EXPECT_FALSE(track->IsValid());
    int index = -1;
    int64_t src = -1, media = -1;
    double accurate = -1;
    EXPECT_FALSE(track->MapMediaTimeToSrcTime(100, &index, &src));
    EXPECT_FALSE(track->MapSrcTimeToMediaTime(0, 100, &media));
    EXPECT_FALSE(track->AccurateMapMediaTimeToSrcTimeLocked(100, &index, &accurate));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(src, -1);
    EXPECT_EQ(media, -1);
    EXPECT_EQ(accurate, -1);
  }
}

struct LoopPiece {
  double srcStart, srcEnd, fadeIn, fadeOut;
};

// Collects the clips from `first` on and checks what each piece must inherit from the loop clip:
// its volume and file. The loop mark must be gone, since the pieces are ordinary clips.
std::vector<LoopPiece> PiecesAfter(RenderTrack& track, int first) {
  std::vector<LoopPiece> pieces;
  for (int i = first; i < track.GetClipCount(); ++i) {
    const FileClip* clip = track.GetClip(i)->AsFileClip();
    pieces.push_back({clip->srcStartMs, clip->srcEndMs, clip->fadeInMs, clip->fadeOutMs});
    EXPECT_DOUBLE_EQ(clip->volume, 0.8);
    EXPECT_EQ(clip->GetUri(), "music.m4a");
    EXPECT_FALSE(clip->IsLoopAudio());
  }
  return pieces;
}

// A loop over source 1000 to 3000, so one full pass lasts 2000 ms. The offset shortens the first
// pass alone; later passes start at 1000 again.
std::shared_ptr<FileClip> LoopClip(double offset) {
  auto loop = std::make_shared<FileClip>("music.m4a", 1000, 3000, AVType::AUDIO, std::vector<TimeScale>{}, 0, 0.0, 0.8,
                                         300, 400);
  loop->SetFirstClipTimeOffsetMs(offset);
  loop->SetLoopAudio(true);
  // Set after construction with fractions on purpose: LoopExpansion expects 300 and 400 on the
  // pieces, so expansion rounds fades to whole milliseconds.
  loop->fadeInMs = 300.4;
  loop->fadeOutMs = 399.5;
  return loop;
}

TEST(RenderTrack, LoopExpansion) {
  RenderTrack track(AVType::AUDIO);
  track.AddClip(Piece(0, 3000, 0, AVType::AUDIO));
  track.AddClip(LoopClip(500));
  track.BuildAudoTrack(10000);
  ASSERT_TRUE(track.IsValid());
  const auto pieces = PiecesAfter(track, 1);
  ASSERT_EQ(pieces.size(), 4u);
  // After the 3000 ms clip, 7000 ms remain: 1500 + 2000 + 2000 + 1500. The first piece starts at
  // 1000 + 500 and the last is cut at 2500. The fade-in goes to the first piece and the fade-out
  // to the last, so the joins between passes have none.
  const LoopPiece want[] = {{1500, 3000, 300, 0}, {1000, 3000, 0, 0}, {1000, 3000, 0, 0}, {1000, 2500, 0, 400}};
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_DOUBLE_EQ(pieces[i].srcStart, want[i].srcStart) << i;
    EXPECT_DOUBLE_EQ(pieces[i].srcEnd, want[i].srcEnd) << i;
    EXPECT_DOUBLE_EQ(pieces[i].fadeIn, want[i].fadeIn) << i;
    EXPECT_DOUBLE_EQ(pieces[i].fadeOut, want[i].fadeOut) << i;
  }
  ExpectLayoutIdentities(track);
  EXPECT_DOUBLE_EQ(track.GetAccurateTotalDurationMs(), 10000);

  // Several targets: the pieces always fill the target exactly.
  for (double target : {3001.0, 4500.0, 5000.0, 5001.0, 27345.0}) {
    // The targets sit on and around the edges: 3001 leaves 1 ms to fill, 4500 takes exactly the
    // shortened first pass, and 5001 needs 501 ms of a second one.
    RenderTrack t(AVType::AUDIO);
    t.AddClip(Piece(0, 3000, 0, AVType::AUDIO));
    t.AddClip(LoopClip(500));
    t.BuildAudoTrack(target);
    ASSERT_TRUE(t.IsValid()) << target;
    EXPECT_DOUBLE_EQ(t.GetAccurateTotalDurationMs(), target);
    ExpectLayoutIdentities(t);
  }
  // An offset at the very end of the loop adds no empty first piece.
  RenderTrack edge(AVType::AUDIO);
  edge.AddClip(LoopClip(2000));
  edge.BuildAudoTrack(4500);
  ASSERT_TRUE(edge.IsValid());
  EXPECT_DOUBLE_EQ(edge.GetAccurateTotalDurationMs(), 4500);
  // 4500 is filled by 2000 + 2000 + 500; an empty first piece would make it four clips.
  EXPECT_EQ(edge.GetClipCount(), 3);
}

// Covers the tracks for which BuildAudoTrack adds no pieces, and what happens to a loop clip in
// each case.
TEST(RenderTrack, LoopClipPlacement) {
  // Already filled: the loop clip goes and nothing comes.
  RenderTrack filled(AVType::AUDIO);
  filled.AddClip(Piece(0, 3000, 0, AVType::AUDIO));
  filled.AddClip(LoopClip(0));
  filled.BuildAudoTrack(3000);
  EXPECT_EQ(filled.GetClipCount(), 1);
  EXPECT_TRUE(filled.IsValid());

  // Not last: the track turns invalid and keeps its clips.
  RenderTrack misplaced(AVType::AUDIO);
  misplaced.AddClip(LoopClip(0));
  misplaced.AddClip(Piece(0, 3000, 0, AVType::AUDIO));
  LogCapture logs;
  misplaced.BuildAudoTrack(10000);
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("the loop clip is not the last one! track info: \n"), std::string::npos) << text;
  EXPECT_FALSE(misplaced.IsValid());
  EXPECT_EQ(misplaced.GetClipCount(), 2);

  // No loop clip: nothing changes; an invalid track is not expanded.
  RenderTrack plain(AVType::AUDIO);
  plain.AddClip(Piece(0, 3000, 0, AVType::AUDIO));
  plain.BuildAudoTrack(10000);
  // Without a loop clip the target length has no effect: the track stays at 3000 ms and isn't
  // padded to 10000.
  EXPECT_EQ(plain.GetClipCount(), 1);
  RenderTrack wrongKind(AVType::AUDIO);
  // A video clip makes this audio track invalid before the build, so the loop clip is left in
  // place and the count stays 2.
  wrongKind.AddClip(Piece(0, 3000, 0, AVType::VIDEO));
  wrongKind.AddClip(LoopClip(0));
  LogCapture logs2;
  wrongKind.BuildAudoTrack(10000);
  EXPECT_NE(logs2.Stop().find("invalid track ,can't build, track desc: \n"), std::string::npos);
  EXPECT_EQ(wrongKind.GetClipCount(), 2);
}

TEST(RenderTrack, NamesAndDescription) {
  RenderTrack video(AVType::VIDEO);
  RenderTrack audio(AVType::AUDIO);
  RenderTrack named(AVType::VIDEO, "vtrack_shadow");
  RenderTrack video2(AVType::VIDEO);
  std::smatch m1, m2, m3;
  // The names are kept in locals because a std::smatch points into the string it matched, which
  // must outlive it.
  const std::string n1 = video.GetUniqueName(), n2 = audio.GetUniqueName(), n3 = video2.GetUniqueName();
  ASSERT_TRUE(std::regex_match(n1, m1, std::regex("vtrack_([0-9]+)")));
  ASSERT_TRUE(std::regex_match(n2, m2, std::regex("atrack_([0-9]+)")));
  ASSERT_TRUE(std::regex_match(n3, m3, std::regex("vtrack_([0-9]+)")));
  // Video and audio tracks draw from one counter, so these checks need the three unnamed tracks to
  // be built with no other unnamed track in between.
  EXPECT_EQ(std::stoi(m2[1]), std::stoi(m1[1]) + 1);
  EXPECT_EQ(std::stoi(m3[1]), std::stoi(m2[1]) + 1);  // a given name takes no number
  EXPECT_EQ(named.GetUniqueName(), "vtrack_shadow");
  EXPECT_DOUBLE_EQ(named.GetAudioWeight(), 1.0);

  named.AddClip(Piece(0, 1000, 250));
  named.AddClip(std::make_shared<ImageClip>("still.jpg", 500, 30.0, 0));
  // Changing the field directly, without a build, still shows in the description: 1000.5 - 250 +
  // 500 = 1250.5.
  named.GetClip(0)->duration += 0.5;
  EXPECT_EQ(named.GetDesc(),
            "vtrack_shadow, duration: 1250.5, clip count: 2\n"
            "    " + named.GetClip(0)->GetDesc() + "\n    " + named.GetClip(1)->GetDesc() + "\n");
  LogCapture logs;
  named.DumpDesc();
  EXPECT_NE(logs.Stop().find(":  \n" + named.GetDesc() + "\n"), std::string::npos);
}

TEST(RenderTrackDeathTest, BadClipIndex) {
  // In this style the child process runs the test binary anew up to the death statement, which
  // avoids forking a process that may have other threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  RenderTrack track(AVType::VIDEO);
  track.AddClip(Piece(0, 1000));
  EXPECT_DEATH(track.GetClip(1),
               R"(Check failed \(index < static_cast<int>\(clips_\.size\(\)\)\).*GetClip, bad index: 1, total clip count: 1)");
  // The check compares signed values and tests the upper bound, so -1 passes it and ends in an
  // exception instead of an abort.
  EXPECT_THROW(track.GetClip(-1), std::out_of_range);
}

}  // namespace
}  // namespace tav
