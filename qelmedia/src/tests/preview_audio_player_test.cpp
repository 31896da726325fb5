// The preview audio player: 20 ms buffers stamped with media time, the
// feeding thread's drop / play / wait rules against the clock, the suspend
// handshake, and one end-to-end run through OpenAL's wave backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>

#include "audio_test_util.h"
#include "editor2/audio/al_audio_render.h"
#include "editor2/audio/audio_mixer.h"
#include "editor2/audio/audio_render.h"
#include "editor2/preview2/play_clock.h"
#include "editor2/preview2/preview_audio_player.h"
#include "preview_test_util.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using previewtest::ManualTimeSource;
using previewtest::WaitUntil;

// Records every buffer handed to it, with the clock's time then; can hold
// the caller inside Play.
class FakeRender : public AudioRender {
 public:
  struct Played {
    std::vector<int16_t> pcm;
    int64_t clockMs;
  };
  void Configure(int c, int r) override {
    channels = c;
    rate = r;
  }
  void Start() override { ++starts; }
  void Pause() override {}
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("flush");
  }
  void Release() override { ++releases; }
  void Play(unsigned char* data, int size) override {
    std::unique_lock<std::mutex> lock(mutex);
    std::vector<int16_t> pcm(static_cast<size_t>(size) / 2);
    std::memcpy(pcm.data(), data, pcm.size() * 2);
    played.push_back({pcm, clock ? clock->GetMediaTimeMs() : 0});
    inside = true;
    cond.notify_all();
    cond.wait(lock, [this] { return !hold; });
    inside = false;
    events.push_back("played");
  }
  int GetLantencyUs() override { return 0; }
  void SetVolume(double v) override { volume = v; }
  double GetVolume() override { return volume; }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return played.size();
  }
  std::vector<Played> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return played;
  }
  void SetHold(bool h) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      hold = h;
    }
    cond.notify_all();
  }

  PlayClock* clock = nullptr;
  int channels = 0, rate = 0;
  std::atomic<int> starts{0}, releases{0};
  double volume = 1.0;
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<Played> played;
  std::vector<std::string> events;
  bool hold = false, inside = false;
};

// `count` stereo S16 samples at `mediaMs` whose left and right values are
// `first`, `first` + 1, ... (so a buffer shows where it began).
std::shared_ptr<MixedAudioSample> Mixed(int64_t mediaMs, int count, int first, int64_t srcMs = 0,
                                        const std::string& track = "atrack_0") {
  auto frame = NewAudioFrame(3, 48000, count, AV_SAMPLE_FMT_S16);
  auto* pcm = reinterpret_cast<int16_t*>(frame->data[0]);
  for (int i = 0; i < count; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(first + i);
  auto sample = std::make_shared<MediaSample>(frame);
  sample->meta->mediaTimeMs = mediaMs;
  auto meta = std::make_shared<MediaSampleMeta>();
  meta->trackName = track;
  meta->clipIndex = 1;
  meta->srcTimeMs = srcMs;
  meta->mediaTimeMs = mediaMs;
  return std::make_shared<MixedAudioSample>(sample, std::vector<std::shared_ptr<MediaSampleMeta>>{meta});
}

struct PlayerRig {
  PlayerRig() : time(std::make_shared<ManualTimeSource>()), clock(time), render(std::make_shared<FakeRender>()) {
    render->clock = &clock;
    player = std::make_unique<PreviewAudioPlayer>(&clock, render, time);
  }
  std::shared_ptr<ManualTimeSource> time;
  PlayClock clock;
  std::shared_ptr<FakeRender> render;
  std::unique_ptr<PreviewAudioPlayer> player;
};

TEST(PreviewAudioPlayer, CutsMixedSoundIntoStampedBuffers) {
  PlayerRig rig;
  EXPECT_EQ(rig.render->channels, 2);
  EXPECT_EQ(rig.render->rate, 48000);
  const auto before = rig.player->GetAudioPosition();
  EXPECT_EQ(before.positionMs, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(before.tracks.empty());

  rig.clock.Start(1000);
  rig.player->StartPlay();
  EXPECT_EQ(rig.render->starts, 1);
  // 1024 samples: one buffer at 1000 and 64 samples left over.
  rig.player->EnqueueSample(Mixed(1000, 1024, 0, 5000));
  // The position follows once Play has returned.
  ASSERT_TRUE(WaitUntil([&] { return rig.player->GetAudioPosition().positionMs == 1000; }));
  auto position = rig.player->GetAudioPosition();
  EXPECT_EQ(position.positionMs, 1000);
  ASSERT_EQ(position.tracks.count("atrack_0"), 1u);
  EXPECT_EQ(position.tracks["atrack_0"].srcTimeMs, 5000);
  EXPECT_EQ(position.tracks["atrack_0"].clipIndex, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.render->Count(), 1u);  // the remainder waits for more sound

  // The next sample completes it: it began 960 samples in, at 1020, with the
  // first sample's metas.
  EXPECT_EQ(rig.player->EnqueueSample(Mixed(1021, 896, 1024, 7000)), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return rig.player->GetAudioPosition().positionMs == 1020; }));
  position = rig.player->GetAudioPosition();
  EXPECT_EQ(position.tracks["atrack_0"].srcTimeMs, 5000);
  const auto played = rig.render->Copy();
  ASSERT_EQ(played[1].pcm.size(), 1920u);
  for (size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(played[0].pcm[2 * i], static_cast<int16_t>(i));
    ASSERT_EQ(played[1].pcm[2 * i + 1], static_cast<int16_t>(960 + i)) << i;
  }

  // Several buffers in one sample; times by integer division.
  rig.player->EnqueueSample(Mixed(2000, 3000, 0, 9000, "atrack_1"));
  ASSERT_TRUE(WaitUntil([&] { return rig.player->GetAudioPosition().positionMs == 2040; }));
  EXPECT_EQ(rig.render->Count(), 5u);
  position = rig.player->GetAudioPosition();
  EXPECT_EQ(position.tracks.size(), 2u);
}

TEST(PreviewAudioPlayer, JudgesEachBufferByTheClock) {
  PlayerRig rig;
  rig.clock.Start(500);
  rig.clock.Pause();
  rig.player->StartPlay();
  LogCapture logs;
  for (int64_t t : {300, 450, 560, 700}) rig.player->EnqueueSample(Mixed(t, 960, static_cast<int>(t)));
  // A paused clock: nothing plays and nothing is dropped.
  ASSERT_TRUE(WaitUntil([&] { return rig.time->WaitCount() >= 3; }));
  EXPECT_EQ(rig.render->Count(), 0u);
  // Resume while the player is held between waits: a wait that spanned the
  // resume would move the clock on before the first buffer is judged.
  rig.time->Hold();
  ASSERT_TRUE(WaitUntil([&] { return rig.time->HeldWaits() == 1; }));
  rig.clock.Start(0);
  rig.time->Release();
  ASSERT_TRUE(WaitUntil([&] { return rig.render->Count() == 2; }));
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("audio buffer delayed 200ms, dropped, buffer time: 300"), std::string::npos) << text;
  // After a drop nothing late is forgiven.
  EXPECT_NE(text.find("audio buffer delayed 50ms, dropped, buffer time: 450"), std::string::npos) << text;
  const auto played = rig.render->Copy();
  EXPECT_EQ(played[0].pcm[0], 560);
  EXPECT_EQ(played[0].clockMs, 500);
  EXPECT_EQ(played[1].pcm[0], 700);
  EXPECT_EQ(played[1].clockMs, 600);  // held in 10 ms steps until 100 ms ahead
  for (int64_t w : rig.time->Waits()) EXPECT_EQ(w, 10);

  // 560 restored the tolerance: 50 ms late plays again.
  rig.clock.SetMediaTimeMs(800);
  rig.player->EnqueueSample(Mixed(750, 960, 750));
  ASSERT_TRUE(WaitUntil([&] { return rig.player->GetAudioPosition().positionMs == 750; }));
  EXPECT_EQ(rig.render->Count(), 3u);
}

TEST(PreviewAudioPlayer, FastDropsAreSilentAndNoClockHolds) {
  PlayerRig rig;
  rig.clock.SetRate(2.0);
  rig.clock.Start(500);
  rig.player->StartPlay();
  LogCapture logs;
  rig.player->EnqueueSample(Mixed(300, 960, 300));
  rig.player->EnqueueSample(Mixed(490, 960, 490));
  rig.player->EnqueueSample(Mixed(520, 960, 520));
  ASSERT_TRUE(WaitUntil([&] { return rig.render->Count() == 1; }));
  EXPECT_EQ(logs.Stop().find("audio buffer delayed"), std::string::npos);
  EXPECT_EQ(rig.render->Copy()[0].pcm[0], 520);

  // Without a clock the queue is kept and polled (the clock stands meanwhile,
  // so the buffer is still due when it comes back).
  rig.clock.Pause();
  rig.player->SetClock(nullptr);
  rig.time->ClearWaits();
  rig.player->EnqueueSample(Mixed(540, 960 * 2, 540));
  ASSERT_TRUE(WaitUntil([&] { return rig.time->WaitCount() >= 3; }));
  EXPECT_EQ(rig.render->Count(), 1u);
  rig.player->SetClock(&rig.clock);
  rig.clock.Start(0);
  ASSERT_TRUE(WaitUntil([&] { return rig.render->Count() == 2; }));
  // The buffer in hand when the clock changed is dropped; the queue is not.
  EXPECT_EQ(rig.render->Copy()[1].pcm[0], 540 + 960);

  rig.player->SetVolume(0.25);
  EXPECT_DOUBLE_EQ(rig.player->GetVolume(), 0.25);
  rig.player->Release();
  rig.player->Release();
  EXPECT_EQ(rig.render->releases, 1);
}

// Flush waits until the feeding thread has left Play and stands still, and
// only then flushes the output.
TEST(PreviewAudioPlayer, FlushWaitsForPlayToReturn) {
  PlayerRig rig;
  rig.clock.Start(0);
  rig.player->StartPlay();
  rig.render->SetHold(true);
  rig.player->EnqueueSample(Mixed(0, 960 * 3, 0));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(rig.render->mutex);
    return rig.render->inside;
  }));
  auto flushed = std::async(std::launch::async, [&] { rig.player->Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  rig.render->SetHold(false);
  flushed.get();
  {
    std::lock_guard<std::mutex> lock(rig.render->mutex);
    EXPECT_EQ(rig.render->events, (std::vector<std::string>{"played", "flush"}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.render->Count(), 1u);  // the two queued buffers went with the flush
  rig.player->EnqueueSample(Mixed(100, 960, 100));
  ASSERT_TRUE(WaitUntil([&] { return rig.render->Count() == 2; }));
}

TEST(PreviewAudioPlayerDeathTest, ContractChecks) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto render = std::make_shared<FakeRender>();
  EXPECT_DEATH(
      {
        PreviewAudioPlayer player(nullptr, render);
        player.StartPlay();
        player.StartPlay();
      },
      R"(CHECK_NE\(started_, true\) failed<1, 1>)");
  struct Case {
    int layout, rate;
    AVSampleFormat format;
    const char* check;
  };
  for (const Case& c : {Case{3, 44100, AV_SAMPLE_FMT_S16, R"(frame->sample_rate == sampleRate_)"},
                        Case{4, 48000, AV_SAMPLE_FMT_S16, R"(frame->channels == channels_)"},
                        Case{3, 48000, AV_SAMPLE_FMT_FLT, R"(frame->format == AV_SAMPLE_FMT_S16)"}}) {
    auto frame = NewAudioFrame(static_cast<uint64_t>(c.layout), c.rate, 960, c.format);
    auto mixed = std::make_shared<MixedAudioSample>(std::make_shared<MediaSample>(frame),
                                                    std::vector<std::shared_ptr<MediaSampleMeta>>{});
    EXPECT_DEATH(
        {
          PreviewAudioPlayer player(nullptr, render);
          player.EnqueueSample(mixed);
        },
        c.check);
  }
}

// Goertzel power at `hz` over one channel of an interleaved window, as a
// share of the window's energy (1 for a pure tone at that pitch).
double ToneShare(const std::vector<int16_t>& pcm, size_t firstFrame, size_t frames, int channel, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double x = pcm[2 * (firstFrame + i) + static_cast<size_t>(channel)];
    const double s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += x * x;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy > 0 ? power / (energy * frames / 2.0) : 0;
}

// The tone as played, underruns cut out (they are the output's timing).
struct WaveCheck {
  audiotest::RecordedSound sound;
  int soundingMs = 0;     // 1 ms blocks of it that sound
  double worstShare = 0;  // of its 20 ms windows, at their own pitch
  double worstCross = 1;  // the left channel at the right channel's pitch
  std::string where;
};

WaveCheck CheckToneWave(const std::vector<int16_t>& pcm) {
  WaveCheck check;
  check.sound = audiotest::CutOutUnderruns(pcm);
  const std::vector<int16_t>& tone = check.sound.pcm;
  check.soundingMs = audiotest::SoundingMs(tone);
  check.worstShare = 1.0;
  check.worstCross = 0.0;
  // Windows cover every frame: the last one ends flush with the sound.
  const size_t frames = tone.size() / 2;
  std::vector<size_t> windows;
  for (size_t frame = 0; frame + 960 <= frames; frame += 960) windows.push_back(frame);
  if (frames >= 960 && frames % 960 != 0) windows.push_back(frames - 960);
  for (size_t frame : windows) {
    const double share = std::min(ToneShare(tone, frame, 960, 0, 440), ToneShare(tone, frame, 960, 1, 880));
    if (share < check.worstShare) {
      check.worstShare = share;
      check.where = "window at " + std::to_string(frame / 48) + " ms";
    }
    check.worstCross = std::max(check.worstCross, ToneShare(tone, frame, 960, 0, 880));
  }
  return check;
}

// Two seconds of a stereo tone (440 Hz left, 880 Hz right) through the player
// into OpenAL's wave backend: all of it sounds, at its pitch, on its channel.
// How it was spread over the output's real time (underruns on a starved
// machine) is recorded, not judged.
TEST(PreviewAudioPlayer, PlaysToneThroughOpenAL) {
  zelvo::test::TempDir dir;
  const std::string wav = dir.File("out.wav"), conf = dir.File("alsoft.conf");
  audiotest::WriteWaveConf(conf, wav);
  int code = -1;
  int timedOut = 0;
  const std::string output =
      audiotest::RunPlayingChild("PreviewAudioPlayerChild.DISABLED_PlayToneToWave", conf, &code, &timedOut);
  RecordProperty("output_timeouts", timedOut);
  ASSERT_EQ(code, 0) << output;
  const WaveCheck check = CheckToneWave(audiotest::ReadWavPcm16(wav));
  const size_t toneFrames = check.sound.pcm.size() / 2;
  // All of it, and every millisecond of it sounds.
  EXPECT_NEAR(static_cast<double>(toneFrames), 2 * 48000, 3 * 48) << output;
  EXPECT_EQ(check.soundingMs, static_cast<int>(toneFrames / 48)) << output;
  EXPECT_GT(check.worstShare, 0.9) << check.where;
  EXPECT_LT(check.worstCross, 0.1);
  if (check.sound.gaps == 0) {
    EXPECT_NEAR(static_cast<double>(check.sound.spanFrames) / 48, 2000.0, 20.0);
  }
  RecordProperty("gaps", check.sound.gaps);
  RecordProperty("sounding_ms", check.soundingMs);
  RecordProperty("gap_ms", std::to_string(static_cast<double>(check.sound.gapFrames) / 48));
  RecordProperty("span_ms", std::to_string(static_cast<double>(check.sound.spanFrames) / 48));
  RecordProperty("worst_tone_share", std::to_string(check.worstShare));
  if (check.sound.gaps > 0)
    std::printf("the output ran dry %d times (%.1f ms of silence in all)\n", check.sound.gaps,
                static_cast<double>(check.sound.gapFrames) / 48);
}

TEST(PreviewAudioPlayerChild, DISABLED_PlayToneToWave) {
  auto time = std::make_shared<ManualTimeSource>();
  PlayClock clock(time);  // moves only while the player waits: no buffer is ever late
  clock.Start(0);
  auto render = std::make_shared<ALAudioRender>();
  PreviewAudioPlayer player(&clock, render, time);
  player.StartPlay();
  audiotest::Tone tone;
  tone.hz = 440.0;
  const int total = 2 * 48000;
  for (int first = 0; first < total; first += 1024) {
    const int count = std::min(1024, total - first);
    auto sample = std::make_shared<MediaSample>(
        audiotest::ToneFrame(tone, AV_SAMPLE_FMT_S16, first, count, first * 1000LL / 48000));
    sample->meta->mediaTimeMs = first * 1000LL / 48000;
    player.EnqueueSample(std::make_shared<MixedAudioSample>(sample, std::vector<std::shared_ptr<MediaSampleMeta>>{}));
  }
  // The last buffer (stamped about 1980) has been handed over; the feeder
  // stands still, and the output plays out what it holds.
  ASSERT_TRUE(WaitUntil([&] { return player.GetAudioPosition().positionMs >= 1970; }));
  ASSERT_TRUE(WaitUntil([&] { return render->GetLantencyUs() == 0; }));
  player.Release();
}

}  // namespace
}  // namespace tav
