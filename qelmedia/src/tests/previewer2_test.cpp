// The preview engine driven through the probe's code on generated files
// (320x160, 30 fps, frame numbers burnt in, a 440 Hz tone): prepare and play,
// the track errors, seek bursts, pause and the end of the track, volume and
// rate, negative times, failures on load and during playback, release at any
// moment, transitions end to end, and the probe tool itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

#include "audio_test_util.h"
#include "clip_reader_test_util.h"
#include "cutscenes_test_util.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/play_clock.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"
#include "ffcodecext/mp4/refusal.h"
#include "preview_test_util.h"
#include "testsupport/camera_clip.h"
#include "testsupport/coded_streams.h"
#include "testsupport/hostile_mp4.h"
#include "tests/probe/preview_probe.h"

namespace tav {
namespace previewer2_test {

using previewprobe::ClipArg;
using previewprobe::GroupRecord;
using previewprobe::NotifyRecord;
using previewprobe::Session;
using previewprobe::SessionOptions;
using Type = PreviewerNotifyType;

// 2 s with sound: frames 0..59 at n x 1000 / 30 ms.
std::string TwoSeconds() { return cliptest::Video30(); }

std::vector<std::shared_ptr<RenderTrack>> VideoAndAudio(const std::string& file, int64_t endMs) {
  return {previewprobe::BuildVideoTrack({{{file}, 0, endMs, 0}}), previewprobe::BuildAudioTrack({{{file}, 0, endMs, 0}})};
}

SessionOptions ManualTime(const std::shared_ptr<previewtest::ManualTimeSource>& time) {
  SessionOptions options;
  options.time = time;
  return options;
}

std::vector<NotifyRecord> OfType(const std::vector<NotifyRecord>& records, Type type) {
  std::vector<NotifyRecord> out;
  for (const auto& r : records) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// Lets the paused pacing worker poll the stopped clock `polls` more times:
// anything the engine would do while paused has had its chance.
void LetPacingPoll(previewtest::ManualTimeSource& time, size_t polls = 30) {
  const size_t start = time.WaitCount();
  EXPECT_TRUE(previewtest::WaitUntil([&] { return time.WaitCount() >= start + polls; }));
}

// Frame numbers 0..count-1 in order, each once, at its own media time.
void ExpectWholeClip(const std::vector<GroupRecord>& groups, int count) {
  ASSERT_EQ(groups.size(), size_t(count));
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(groups[size_t(n)].frames.size(), 1u);
    EXPECT_EQ(groups[size_t(n)].frames[0], n);
    EXPECT_EQ(groups[size_t(n)].mediaTimeMs, cstest::FrameTimeMs(n));
    if (n > 0) {
      EXPECT_GT(groups[size_t(n)].mediaTimeMs, groups[size_t(n - 1)].mediaTimeMs);
    }
  }
}

class Previewer2Test : public ::testing::Test {
 protected:
  void SetUp() override { InitFFmpeg(); }
  cstest::CacheRoot cache_;  // the transition cache stays out of the user's home
};

TEST_F(Previewer2Test, PrepareShowsTheFirstGroupAtOnceAndPlayPresentsEveryFrameOnce) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
  Previewer2& engine = session.engine();
  auto& recorder = session.recorder();
  EXPECT_EQ(engine.GetPlayPosition().positionMs, 0);
  EXPECT_TRUE(engine.GetPlayPosition().tracks.empty());

  engine.PrepareAsync(0);
  ASSERT_TRUE(recorder.WaitNotify(Type::PREPARE));
  // Paused: the first group is presented at once, and nothing after it.
  ASSERT_EQ(recorder.GroupCount(), 1u);
  LetPacingPoll(*time);
  EXPECT_EQ(recorder.GroupCount(), 1u);
  EXPECT_FLOAT_EQ(engine.GetVolume(), 0.4f);  // set before prepare, now the player's
  const PlayPosition position = engine.GetPlayPosition();
  EXPECT_EQ(position.positionMs, 0);
  EXPECT_EQ(position.tracks.size(), 1u);  // the video track's; no sound has played yet
  EXPECT_EQ(position.tracks.begin()->second.clipIndex, 0);

  engine.Play();
  ASSERT_TRUE(recorder.WaitNotify(Type::COMPLETE));
  const int seekSerial = engine.Seek(0);
  ASSERT_TRUE(recorder.WaitNotify(Type::SEEK));
  session.Release();

  const auto notes = recorder.Notifications();
  ASSERT_EQ(OfType(notes, Type::PREPARE).size(), 1u);
  EXPECT_EQ(notes[0].type, Type::PREPARE);
  EXPECT_EQ(notes[0].value, 0);
  EXPECT_EQ(notes[0].extra, 0);
  EXPECT_TRUE(notes[0].domain.empty() && notes[0].desc.empty());
  EXPECT_EQ(OfType(notes, Type::COMPLETE).size(), 1u);
  EXPECT_TRUE(OfType(notes, Type::FAIL).empty());

  auto groups = recorder.Groups();
  ASSERT_GE(groups.size(), 61u);
  const std::vector<GroupRecord> played(groups.begin(), groups.begin() + 60);
  ExpectWholeClip(played, 60);
  // The constructor took serial c and moved the counter on; the seek takes
  // the counter's next value, c + 2.
  for (const auto& g : played) EXPECT_EQ(g.serialId, seekSerial - 2);
  EXPECT_EQ(groups[60].serialId, seekSerial);
  EXPECT_EQ(groups[60].frames[0], 0);
}

struct TrackErrorCase {
  const char* name;
  std::function<std::vector<std::shared_ptr<RenderTrack>>()> tracks;
  const char* desc;
};

TEST_F(Previewer2Test, TrackErrorsEndThePreparation) {
  const std::string file = TwoSeconds();
  auto video = [file] { return previewprobe::BuildVideoTrack({{{file}, 0, 2000, 0}}); };
  auto audio = [file] { return previewprobe::BuildAudioTrack({{{file}, 0, 2000, 0}}); };
  const std::vector<TrackErrorCase> cases = {
      {"NoVideoTrack", [&] { return std::vector<std::shared_ptr<RenderTrack>>{audio()}; },
       "unsupported video render track count: 0"},
      {"TwoVideoTracks", [&] { return std::vector<std::shared_ptr<RenderTrack>>{video(), video(), audio()}; },
       "unsupported video render track count: 2"},
      {"InvalidTrack",
       [&] {
         // A time scale of 0 makes the clip invalid.
         auto track = std::make_shared<RenderTrack>(AVType::VIDEO);
         track->AddClip(std::make_shared<FileClip>(file, 0, 2000, AVType::VIDEO,
                                                   std::vector<TimeScale>{{500, 1500, 0.0, 0}}, 0, 0.0, 1.0, 0, 0));
         return std::vector<std::shared_ptr<RenderTrack>>{track, audio()};
       },
       "some track is invalid"},
      {"InvalidAudioLoopTrack",
       [&] {
         // A looping clip that is not the track's last.
         auto loop = std::make_shared<FileClip>(file, 0, 1000, AVType::AUDIO, std::vector<TimeScale>{}, 0, 0.0, 1.0,
                                                0, 0);
         loop->SetLoopAudio(true);
         auto track = std::make_shared<RenderTrack>(AVType::AUDIO);
         track->AddClip(loop);
         track->AddClip(std::make_shared<FileClip>(file, 0, 1000, AVType::AUDIO, std::vector<TimeScale>{}, 0, 0.0,
                                                   1.0, 0, 0));
         return std::vector<std::shared_ptr<RenderTrack>>{video(), track};
       },
       "audio loop track is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(c.tracks(), SessionOptions());
    session.engine().PrepareAsync(0);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    session.engine().Play();
    session.Release();  // returns, and afterwards nothing more can arrive
    const auto notes = session.recorder().Notifications();
    ASSERT_EQ(notes.size(), 1u) << previewprobe::Describe(notes.back());
    EXPECT_EQ(notes[0].type, Type::PREPARE);
    EXPECT_EQ(notes[0].value, -2);
    EXPECT_EQ(notes[0].domain, kPreview2ErrorDomain);
    EXPECT_EQ(notes[0].desc, c.desc);
    EXPECT_EQ(session.recorder().GroupCount(), 0u);
  }
}

TEST_F(Previewer2Test, SeekBurstIsServedOnceAtTheLastTarget) {
  // The first group's render waits at a gate, so the prepare event is still
  // running while the seeks are issued.
  std::mutex gateLock;
  std::condition_variable gateCond;
  bool entered = false;
  bool open = false;
  SessionOptions options;
  options.renderHook = [&](const std::shared_ptr<VideoSampleGroup>&) {
    std::unique_lock<std::mutex> lock(gateLock);
    if (entered) return;
    entered = true;
    gateCond.notify_all();
    gateCond.wait(lock, [&] { return open; });
  };
  Session session(VideoAndAudio(TwoSeconds(), 2000), options);
  Previewer2& engine = session.engine();
  auto& recorder = session.recorder();
  EXPECT_EQ(engine.Seek(500), -1);  // not prepared

  audiotest::LogCapture logs;
  engine.PrepareAsync(0);
  {
    std::unique_lock<std::mutex> lock(gateLock);
    ASSERT_TRUE(gateCond.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
  }
  const int n = engine.Seek(1500);
  EXPECT_EQ(engine.Seek(500), n + 1);
  EXPECT_EQ(engine.Seek(1000), n + 2);
  const PlayPosition pending = engine.GetPlayPosition();
  EXPECT_EQ(pending.positionMs, 1000);
  EXPECT_TRUE(pending.tracks.empty());
  {
    std::lock_guard<std::mutex> lock(gateLock);
    open = true;
  }
  gateCond.notify_all();
  ASSERT_TRUE(recorder.WaitNotify(Type::SEEK, 3));
  engine.Play();
  ASSERT_TRUE(recorder.WaitNotify(Type::COMPLETE));
  session.Release();
  const std::string text = logs.Stop();

  const auto seeks = OfType(recorder.Notifications(), Type::SEEK);
  ASSERT_EQ(seeks.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(seeks[size_t(k)].value, 0);
    EXPECT_EQ(seeks[size_t(k)].extra, n + k);
  }
  // The video reader was sought at prepare and then once, to the last target.
  std::vector<std::string> readerSeeks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cs_video_track_reader.cpp") != std::string::npos && line.find("seek to: ") != std::string::npos)
      readerSeeks.push_back(line.substr(line.find("seek to: ")));
  }
  EXPECT_EQ(readerSeeks, (std::vector<std::string>{"seek to: 0", "seek to: 1000"})) << text;

  const auto groups = recorder.Groups();
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[0].frames[0], 0);
  EXPECT_EQ(groups[1].frames[0], 30);  // 1000 ms
  EXPECT_EQ(groups[1].mediaTimeMs, 1000);
  for (size_t i = 1; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].serialId, n);
    EXPECT_EQ(groups[i].frames[0], int(29 + i));
  }
}

TEST_F(Previewer2Test, PauseFreezesTheClockAndThePicture) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
  Previewer2& engine = session.engine();
  auto& recorder = session.recorder();
  engine.PrepareAsync(0);
  ASSERT_TRUE(recorder.WaitNotify(Type::PREPARE));
  engine.Play();
  ASSERT_TRUE(recorder.WaitGroups(10));
  engine.Pause();
  const std::shared_ptr<PlayClock> clock = engine.GetClockForTesting();
  ASSERT_TRUE(clock);
  const int64_t frozen = clock->GetMediaTimeMs();
  const size_t shown = recorder.GroupCount();
  LetPacingPoll(*time);
  EXPECT_EQ(clock->GetMediaTimeMs(), frozen);
  // A group whose wait ended as the pause came may still show; no later one.
  EXPECT_LE(recorder.GroupCount(), shown + 1);
  const size_t held = recorder.GroupCount();
  LetPacingPoll(*time);
  EXPECT_EQ(recorder.GroupCount(), held);
  EXPECT_FALSE(clock->IsRunning());

  engine.Play();
  EXPECT_GE(clock->GetMediaTimeMs(), frozen);
  ASSERT_TRUE(recorder.WaitNotify(Type::COMPLETE));
  session.Release();
  // Continued from the frozen picture: every frame once, in order.
  ExpectWholeClip(recorder.Groups(), 60);
}

TEST_F(Previewer2Test, TheEndOfTheTrackCompletesOnceAndOnlyWhilePlaying) {
  using previewtest::ManualTimeSource;
  // A seek at or past the end shows the last frame (the readers' rule), so
  // the end is read by the pump after SEEK: while paused COMPLETE waits for
  // Play, while playing it follows at once.
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "seek to the end while paused" : "seek to the end while playing");
    auto time = std::make_shared<ManualTimeSource>();
    Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
    session.engine().PrepareAsync(0);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    if (!paused) session.engine().Play();
    const int serial = session.engine().Seek(2000);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::SEEK));
    if (paused) {
      // Nothing paces here, so the check for an absence has to take a while.
      EXPECT_FALSE(session.recorder().WaitNotify(Type::COMPLETE, 1, 300));
      session.engine().Play();
    }
    ASSERT_TRUE(session.recorder().WaitNotify(Type::COMPLETE));
    session.Release();
    const auto notes = session.recorder().Notifications();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].type, Type::SEEK);
    EXPECT_EQ(notes[1].value, 0);
    EXPECT_EQ(notes[1].extra, serial);
    EXPECT_EQ(notes[2].type, Type::COMPLETE);
    const auto groups = session.recorder().Groups();
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups.back().frames[0], 59);
    EXPECT_EQ(groups.back().serialId, serial);
    if (paused) {
      EXPECT_EQ(groups.size(), 2u);
    }
  }
  // The end read while paused: the last group waits for the clock, COMPLETE
  // follows Play at once.
  {
    SCOPED_TRACE("end read while paused");
    auto time = std::make_shared<ManualTimeSource>();
    Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
    session.engine().PrepareAsync(0);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    session.engine().Seek(cstest::FrameTimeMs(58));
    ASSERT_TRUE(session.recorder().WaitNotify(Type::SEEK));
    LetPacingPoll(*time);
    EXPECT_EQ(session.recorder().CountOf(Type::COMPLETE), 0u);
    EXPECT_EQ(session.recorder().GroupCount(), 2u);
    session.engine().Play();
    ASSERT_TRUE(session.recorder().WaitNotify(Type::COMPLETE));
    session.Release();
    const auto groups = session.recorder().Groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].frames[0], 58);
    EXPECT_EQ(groups[2].frames[0], 59);
    EXPECT_EQ(session.recorder().CountOf(Type::COMPLETE), 1u);
  }
}

TEST_F(Previewer2Test, VolumeAndRateReachThePlayerAndTheClock) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  Session session(VideoAndAudio(TwoSeconds(), 1000), ManualTime(time));
  Previewer2& engine = session.engine();
  engine.SetVolume(0.7);
  EXPECT_FLOAT_EQ(engine.GetVolume(), 0.7f);
  engine.SetPlayRate(2);
  // Refused rates keep the rate, with an E line each.
  audiotest::LogCapture logs;
  for (double bad : {0.0, -1.0, std::nan("")}) engine.SetPlayRate(bad);
  const std::string text = logs.Stop();
  EXPECT_EQ(cstest::CountOf(text, "invalid play rate: "), 3u) << text;
  engine.PrepareAsync(0);
  ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
  EXPECT_FLOAT_EQ(engine.GetVolume(), 0.7f);
  engine.Play();
  ASSERT_TRUE(session.recorder().WaitNotify(Type::COMPLETE));
  const std::shared_ptr<PlayClock> clock = engine.GetClockForTesting();
  ASSERT_TRUE(clock);
  EXPECT_DOUBLE_EQ(clock->GetRate(), 2.0);
  // Nothing paces any more, so only the test moves the time.
  int64_t before = clock->GetMediaTimeMs();
  time->Advance(500);
  EXPECT_EQ(clock->GetMediaTimeMs() - before, 1000);
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) engine.SetPlayRate(bad);
  EXPECT_DOUBLE_EQ(clock->GetRate(), 2.0);
  before = clock->GetMediaTimeMs();
  time->Advance(100);
  EXPECT_EQ(clock->GetMediaTimeMs() - before, 200);
  engine.SetPlayRate(0.5);
  EXPECT_DOUBLE_EQ(clock->GetRate(), 0.5);
  session.Release();
}

TEST_F(Previewer2Test, NegativeTimesMeanTheStart) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
  Previewer2& engine = session.engine();
  auto& recorder = session.recorder();
  audiotest::LogCapture logs;
  engine.PrepareAsync(-10);
  ASSERT_TRUE(recorder.WaitNotify(Type::PREPARE));
  ASSERT_EQ(recorder.Notifications()[0].value, 0);
  size_t seeks = 0;
  for (int64_t target : {int64_t{-1}, int64_t{-500}}) {
    SCOPED_TRACE(target);
    engine.Seek(1000);
    const int serial = engine.Seek(target);
    seeks += 2;
    ASSERT_TRUE(recorder.WaitNotify(Type::SEEK, seeks));
    const auto last = OfType(recorder.Notifications(), Type::SEEK).back();
    EXPECT_EQ(last.value, 0);
    EXPECT_EQ(last.extra, serial);
    EXPECT_EQ(engine.GetPlayPosition().positionMs, 0);
    EXPECT_EQ(recorder.Groups().back().frames[0], 0);
  }
  session.Release();
  const std::string text = logs.Stop();
  EXPECT_EQ(cstest::CountOf(text, "negative time: "), 3u) << text;
  const auto groups = recorder.Groups();
  EXPECT_EQ(groups.front().mediaTimeMs, 0);
  EXPECT_EQ(groups.front().frames[0], 0);
}

TEST_F(Previewer2Test, AFileMissingAtPrepareFailsThePreparationWithTheLoadError) {
  zelvo::test::TempDir dir;
  const std::string gone = dir.File("gone.mp4");
  {
    std::ifstream in(TwoSeconds(), std::ios::binary);
    std::ofstream out(gone, std::ios::binary);
    out << in.rdbuf();
  }
  auto tracks = VideoAndAudio(gone, 2000);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  // What the track's own reader meets on that file.
  std::shared_ptr<Error> expected;
  {
    SourceManager manager;
    VideoTrackReader reader(&manager, previewprobe::BuildVideoTrack({{{gone}, 0, 2000, 0}}), previewprobe::AppOptions());
    reader.Seek(0);
    std::shared_ptr<VideoSampleGroup> group;
    expected = reader.NextSampleGroup(&group);
    ASSERT_TRUE(expected);
  }
  Session session(tracks, SessionOptions());
  session.engine().PrepareAsync(0);
  ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
  session.Release();
  const auto notes = session.recorder().Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].value, expected->code);
  EXPECT_NE(notes[0].value, 0);
  EXPECT_EQ(notes[0].domain, expected->domain);
  EXPECT_EQ(notes[0].desc, expected->desc);
}

// A copy cut right after its movie box (an interrupted copy or download of a
// file made for streaming) opens: its tables list every sample, their data is
// gone. Its video ends before its first picture, and the preparation fails
// with that reason; before, it reported success and showed nothing for ever.
TEST_F(Previewer2Test, AVideoThatEndsBeforeItsFirstPictureFailsThePreparation) {
  zelvo::test::MediaFixtureSpec spec = cliptest::Spec30();
  spec.movflags = "+faststart";  // the movie box ahead of the media data
  const std::string whole = frontends_test::Fixture("clip_reader_30fps_movie_first", spec);
  zelvo::test::TempDir dir;
  const std::string cut = dir.File("cut.mp4");
  zelvo::test::WriteFileText(cut, zelvo::test::Mp4CutAfterMovie(zelvo::test::ReadFileText(whole)));
  for (const std::string& file : {whole, cut}) {
    SCOPED_TRACE(file);
    Session session(VideoAndAudio(file, 2000), SessionOptions());
    session.engine().PrepareAsync(0);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    session.Release();
    const auto prepared = OfType(session.recorder().Notifications(), Type::PREPARE);
    ASSERT_EQ(prepared.size(), 1u);
    if (file == whole) {
      EXPECT_EQ(prepared[0].value, 0);
      EXPECT_EQ(session.recorder().GroupCount(), 1u);
      continue;
    }
    EXPECT_EQ(prepared[0].value, tav::mp4::RefusalCode(tav::mp4::Refusal::kNoPicture)) << prepared[0].desc;
    EXPECT_EQ(session.recorder().GroupCount(), 0u);
  }
}

// A short clip in a picture format the platform decoder refuses (10 bits,
// 4:2:2, 4:4:4) meets that refusal only while the decoder drains: the
// preparation goes on in software and shows the first picture, in its own
// format. Before, it failed as a video that ends before its first picture.
TEST_F(Previewer2Test, AShortClipThePlatformDecoderRefusesIsPreparedInSoftware) {
  struct Case {
    const char* encoder;
    const char* pixelFormat;
  };
  const Case cases[] = {{"libx265", "yuv420p10le"}, {"libx264", "yuv422p10le"}, {"libx264", "yuv444p"}};
  zelvo::test::TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::string(c.encoder) + "_" + c.pixelFormat;
    SCOPED_TRACE(name);
    zelvo::test::CodedStreamSpec spec;
    spec.encoder = c.encoder;
    spec.pixelFormat = c.pixelFormat;
    spec.frames = 3;
    const std::string path = zelvo::test::MakeCodedStream(dir.path(), name, spec);
    std::mutex lock;
    std::vector<int> formats;
    SessionOptions options;
    options.readFrames = false;
    options.renderHook = [&](const std::shared_ptr<VideoSampleGroup>& group) {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& sample : group->samples) formats.push_back(sample->GetFrame()->format);
    };
    Session session({previewprobe::BuildVideoTrack({{{path}, 0, 100, 0}})}, options);
    session.engine().PrepareAsync(0);
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    const auto prepared = OfType(session.recorder().Notifications(), Type::PREPARE);
    ASSERT_EQ(prepared.size(), 1u);
    ASSERT_EQ(prepared[0].value, 0) << prepared[0].desc;
    ASSERT_TRUE(session.recorder().WaitGroups(1));
    session.Release();
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats[0], av_get_pix_fmt(c.pixelFormat));
  }
}

// Preparing also reads the group after the first, so what that read meets is
// reported after PREPARE: a read error as FAIL at once, the end of a
// one-frame track as COMPLETE once playing.
TEST_F(Previewer2Test, WhatThePreparationReadsAheadIsReportedAfterIt) {
  struct Case {
    const char* name;
    int failAtPacket;  // of the fake platform decoder; 0: the real one
    int64_t endMs;
    bool playBeforePrepared;
    std::vector<Type> expected;
  };
  const Case cases[] = {
      {"the second group fails", 3, 2000, false, {Type::PREPARE, Type::FAIL}},
      {"one frame, paused", 0, 20, false, {Type::PREPARE, Type::COMPLETE}},
      {"one frame, played before prepared", 0, 20, true, {Type::PREPARE, Type::COMPLETE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frontends_test::FakeScript script;
    script.failAtPacket = c.failAtPacket;
    script.framesPerPacket = 1;
    script.ptsScale = 1;
    std::unique_ptr<frontends_test::FakeRegistration> fake;
    if (c.failAtPacket) fake = std::make_unique<frontends_test::FakeRegistration>("h264_videotoolboxasync", script);
    auto time = std::make_shared<previewtest::ManualTimeSource>();
    Session session({previewprobe::BuildVideoTrack({{{TwoSeconds()}, 0, c.endMs, 0}})}, ManualTime(time));
    session.engine().PrepareAsync(0);
    if (c.playBeforePrepared) session.engine().Play();
    ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
    if (!c.failAtPacket && !c.playBeforePrepared) {
      // The end was met before PREPARE: had it been reported while paused,
      // it would have come first.
      EXPECT_EQ(session.recorder().CountOf(Type::COMPLETE), 0u) << "not while paused";
      session.engine().Play();
    }
    ASSERT_TRUE(session.recorder().WaitNotify(c.expected.back()));
    // Released, the engine reports nothing more: the list is complete.
    session.Release();
    std::vector<Type> types;
    for (const auto& note : session.recorder().Notifications()) types.push_back(note.type);
    EXPECT_EQ(c.expected, types);
    EXPECT_EQ(session.recorder().Notifications()[0].value, 0);
    EXPECT_EQ(session.recorder().GroupCount(), 1u);
  }
}

TEST_F(Previewer2Test, AReadErrorDuringPlaybackFailsAndASeekRestartsThePump) {
  frontends_test::FakeScript script;
  script.failAtPacket = 10;
  script.framesPerPacket = 1;
  script.ptsScale = 1;
  frontends_test::FakeRegistration fake("h264_videotoolboxasync", script);
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  Session session(VideoAndAudio(TwoSeconds(), 2000), ManualTime(time));
  Previewer2& engine = session.engine();
  auto& recorder = session.recorder();
  engine.PrepareAsync(0);
  ASSERT_TRUE(recorder.WaitNotify(Type::PREPARE));
  ASSERT_EQ(recorder.Notifications()[0].value, 0);
  engine.Play();
  ASSERT_TRUE(recorder.WaitNotify(Type::FAIL));
  const NotifyRecord fail = OfType(recorder.Notifications(), Type::FAIL)[0];
  EXPECT_EQ(fail.value, AVERROR_INVALIDDATA);
  EXPECT_EQ(fail.extra, 0);
  EXPECT_FALSE(fail.domain.empty());
  const size_t beforeSeek = recorder.GroupCount();
  EXPECT_GT(beforeSeek, 0u);
  EXPECT_LT(beforeSeek, 10u);

  const int serial = engine.Seek(0);
  ASSERT_TRUE(recorder.WaitNotify(Type::SEEK));
  EXPECT_EQ(OfType(recorder.Notifications(), Type::SEEK)[0].value, 0);
  // The pump runs again: groups of the seek beyond the one it presented.
  ASSERT_TRUE(recorder.WaitGroups(beforeSeek + 5));
  session.Release();
  const auto groups = recorder.Groups();
  EXPECT_EQ(groups.back().serialId, serial);
  EXPECT_EQ(OfType(recorder.Notifications(), Type::FAIL).size(), 1u);
}

TEST_F(Previewer2Test, ReleaseWhileThePumpWaitsInsideTheQueueReturns) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  std::atomic<bool> released{false};
  std::atomic<int> lateCalls{0};
  SessionOptions options = ManualTime(time);
  options.print = [&](const std::string&) { lateCalls += released.load(); };
  Session session(VideoAndAudio(TwoSeconds(), 2000), options);
  session.engine().PrepareAsync(0);
  ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
  // Paused: the second group waits for the clock and the pump waits to queue
  // the third behind it.
  LetPacingPoll(*time);
  auto done = std::async(std::launch::async, [&] {
    session.Release();
    released = true;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_EQ(session.recorder().GroupCount(), 1u);
  // Refused or without effect from now on.
  session.engine().Play();
  session.engine().Pause();
  EXPECT_EQ(session.engine().Seek(0), -1);
  session.Release();
  EXPECT_EQ(lateCalls.load(), 0);
}

TEST_F(Previewer2Test, TransitionsCarryThePreviousClipsFramesAndSwitchesLoseNothing) {
  auto time = std::make_shared<previewtest::ManualTimeSource>();
  auto track = cstest::FixtureTrack();
  Session session({track}, ManualTime(time));
  session.engine().PrepareAsync(0);
  ASSERT_TRUE(session.recorder().WaitNotify(Type::PREPARE));
  ASSERT_EQ(session.recorder().Notifications()[0].value, 0) << session.recorder().Notifications()[0].desc;
  session.engine().Play();
  ASSERT_TRUE(session.recorder().WaitNotify(Type::COMPLETE, 1, 300000));
  session.Release();
  const auto groups = session.recorder().Groups();
  std::vector<int> counts(3, 0);
  std::vector<int> attached(3, 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    const GroupRecord& g = groups[i];
    SCOPED_TRACE(previewprobe::Describe(g));
    ASSERT_GE(g.clipIndex, 0);
    ASSERT_LT(g.clipIndex, 3);
    ++counts[size_t(g.clipIndex)];
    for (size_t k = 0; k < g.frames.size(); ++k) EXPECT_EQ(g.frames[k], cstest::FrameAt(g.srcTimesMs[k]));
    if (i > 0) {
      EXPECT_GT(g.mediaTimeMs, groups[i - 1].mediaTimeMs);
      // Within a clip each next source frame, across a switch the next clip's first.
      if (g.clipIndex == groups[i - 1].clipIndex) {
        EXPECT_EQ(g.frames[0], groups[i - 1].frames[0] + 1);
      }
    }
    const Clip& clip = *track->GetClip(g.clipIndex);
    const bool inHead = g.clipIndex > 0 && double(g.mediaTimeMs) < clip.mediaStart + clip.beginCutscenesDuration;
    if (!inHead) {
      EXPECT_EQ(g.transitionCount, 0);
      continue;
    }
    ++attached[size_t(g.clipIndex)];
    ASSERT_EQ(g.transitionCount, g.clipIndex == 2 ? 2 : 1);  // clip 1 is the pair
    for (int k = 0; k < g.transitionCount; ++k) {
      EXPECT_EQ(g.transitionClips[size_t(k)], g.clipIndex - 1);
      EXPECT_EQ(g.transitionFrames[size_t(k)], cstest::FrameAt(g.transitionSrcTimesMs[size_t(k)]));
    }
  }
  EXPECT_EQ(counts, (std::vector<int>{135, 135, 150}));
  EXPECT_EQ(attached, (std::vector<int>{0, 15, 15}));
  EXPECT_EQ(groups.front().frames[0], 0);
  EXPECT_EQ(groups.back().frames[0], 299);
}

// A camera's dual-stream recording (two square files, the sound in the first)
// opened, prepared and closed again and again, as a user flipping through
// recordings does: closed right after the prepare starts, once prepared, and
// while playing; with software decoding (the editor's default) and with the
// platform decoder. Stress runs repeat it (--gtest_repeat) under the
// sanitizers.
TEST_F(Previewer2Test, ADualStreamRecordingPreparesAndClosesAgainAndAgain) {
  static const zelvo::test::CameraClip clip = [] {
    zelvo::test::CameraClipSpec spec;
    spec.name = "VID_20261214_090000_00_013";
    spec.width = 320;
    spec.dualStream = true;
    spec.frames = 10;
    spec.audio = true;
    return zelvo::test::MakeCameraClip(frontends_test::FixtureDir(), spec);
  }();
  ASSERT_EQ(clip.files.size(), 2u);
  const int64_t endMs = 10 * 1000 / 30;
  enum class Close { kWhilePreparing, kPrepared, kPlaying };
  // Software and the application's; the copy to NV12 adds nothing here.
  std::vector<cliptest::OptionMap> decodings = cliptest::DecoderOptionMaps();
  decodings.resize(2);
  int rounds = 0;
  for (const cliptest::OptionMap& decoding : decodings) {
    for (const Close close : {Close::kWhilePreparing, Close::kPrepared, Close::kPlaying}) {
      SCOPED_TRACE(std::string(decoding.name) + " close " + std::to_string(static_cast<int>(close)));
      ++rounds;
      SessionOptions options;
      options.options = decoding.options;
      options.readFrames = false;
      Session session({previewprobe::BuildVideoTrack({{clip.files, 0, endMs, 0}}),
                       previewprobe::BuildAudioTrack({{{clip.files.front()}, 0, endMs, 0}})},
                      options);
      Previewer2& engine = session.engine();
      auto& recorder = session.recorder();
      engine.PrepareAsync(0);
      if (close == Close::kWhilePreparing) {
        session.Release();
        // Whatever it reached before the release was a success.
        for (const NotifyRecord& note : recorder.Notifications()) EXPECT_EQ(note.value, 0) << note.desc;
        continue;
      }
      ASSERT_TRUE(recorder.WaitNotify(Type::PREPARE));
      const NotifyRecord prepared = recorder.Notifications().front();
      ASSERT_EQ(prepared.value, 0) << prepared.desc;
      if (close == Close::kPlaying) {
        engine.Play();
        ASSERT_TRUE(recorder.WaitGroups(3));
      }
      session.Release();
      const auto groups = recorder.Groups();
      ASSERT_FALSE(groups.empty());
      for (const GroupRecord& group : groups) {
        ASSERT_EQ(group.fileCount, 2) << previewprobe::Describe(group);
        EXPECT_EQ(group.srcTimesMs[0], group.srcTimesMs[1]) << previewprobe::Describe(group);
      }
    }
  }
  EXPECT_EQ(rounds, 6);
}

// The tool on a 3 s file with sound to a wave file, and on a transition track.
TEST_F(Previewer2Test, ProbeToolPlaysAFileAndATransitionTrack) {
  auto spec = cliptest::Spec30();
  spec.seconds = 3;
  const std::string file = frontends_test::Fixture("previewer2_probe_3s", spec);
  zelvo::test::TempDir dir;
  const std::string wav = dir.File("sound.wav");
  std::string output;
  // The probe plays in real time: on a starved machine the player drops late
  // buffers and the output gives up on a stalled source, both by design. Such
  // a run is of the machine's timing; it is reported and played again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    output.clear();
    ASSERT_EQ(zelvo::test::RunProcess({ZELVO_PREVIEW_PROBE, "--video", file + ":0:3000", "--audio",
                                       file + ":0:3000", "--wave", wav},
                                      &output),
              0)
        << output;
    if (output.find("audio buffer delayed") == std::string::npos &&
        output.find("timed out to wait processed buffer") == std::string::npos)
      break;
    std::printf("the sound fell behind real time; playing again\n");
  }
  std::vector<int64_t> times;
  std::vector<std::string> notes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    long long media = 0;
    if (std::sscanf(line.c_str(), "group media=%lld", &media) == 1) times.push_back(media);
    if (line.rfind("notify ", 0) == 0) notes.push_back(line.substr(0, line.find(" extra")));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"notify PREPARE value=0", "notify COMPLETE value=0"})) << output;
  ASSERT_EQ(times.size(), 90u) << output;
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
  // The tone reached the wave backend.
  const std::vector<int16_t> pcm = audiotest::ReadWavPcm16(wav);
  ASSERT_GT(pcm.size(), 48000u);
  int peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 1000);

  output.clear();
  ASSERT_EQ(zelvo::test::RunProcess({ZELVO_PREVIEW_PROBE, "--video", cstest::FirstFile() + ":0:1500:500", "--video",
                                     cstest::FirstFile() + ":5000:6500", "--rate", "4"},
                                    &output),
            0)
      << output;
  EXPECT_NE(output.find("notify COMPLETE"), std::string::npos) << output;
  EXPECT_EQ(cstest::CountOf(output, "transitions=1"), 15u) << output;
}

using Previewer2DeathTest = Previewer2Test;

TEST_F(Previewer2DeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto engine = std::make_shared<Previewer2>();
        engine.reset();
      },
      "Previewer2 MUST release before destruct");
  EXPECT_DEATH(
      {
        auto engine = std::make_shared<Previewer2>();
        engine->PrepareAsync(0);
        engine->PrepareAsync(0);
      },
      "prepare multiple times");
}

}  // namespace previewer2_test
}  // namespace tav
