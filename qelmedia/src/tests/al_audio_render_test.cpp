#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "editor2/audio/al_audio_render.h"
#include "tests/audio_test_util.h"
#include "tests/preview_test_util.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

// OpenAL reads its driver list once, at the first call: every test here runs
// on the null backend (no sound card) unless a test started this process as a
// child with another backend.
const bool kDriversChosen = [] {
  const char* child = std::getenv("ZELVO_TEST_ALSOFT_DRIVERS");
  setenv("ALSOFT_DRIVERS", child ? child : "null", 1);
  return true;
}();

using audiotest::LogCapture;
using audiotest::RunChild;
using previewtest::WaitUntil;
using Clock = std::chrono::steady_clock;

double ElapsedMs(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// 16-bit interleaved sine, `ms` long.
std::vector<unsigned char> Pcm(int channels, int ms, double hz = 1000.0, double amplitude = 0.5) {
  const int frames = 48000 * ms / 1000;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 48000)));
  std::vector<unsigned char> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ALAudioRender, LatencyFlushAndRelease) {
  ALAudioRender render;
  render.Configure(2, 48000);
  ASSERT_TRUE(render.IsConfigured());
  EXPECT_EQ(render.GetLantencyUs(), 0);
  // Five-second buffers: none finishes between the two calls and the pause,
  // however busy the machine.
  auto pcm = Pcm(2, 5000);
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Pause();
  EXPECT_EQ(render.GetLantencyUs(), 10000000);
  render.Flush();
  EXPECT_EQ(render.GetLantencyUs(), 0);
  LogCapture capture;
  render.Release();
  render.Release();
  const std::string log = capture.Stop();
  EXPECT_EQ(Count(log, "released"), 1u) << log;
  EXPECT_FALSE(render.IsConfigured());
  EXPECT_EQ(render.GetLantencyUs(), 0);
}

// The first buffer fixes the size: a shorter one is padded and played, a
// longer one is dropped.
TEST(ALAudioRender, BufferSizeChanges) {
  {
    ALAudioRender render;
    render.Configure(2, 48000);
    auto first = Pcm(2, 20), longer = std::vector<unsigned char>(4000), shorter = Pcm(2, 10);
    LogCapture capture;
    render.Play(first.data(), static_cast<int>(first.size()));
    render.Play(longer.data(), static_cast<int>(longer.size()));
    render.Play(shorter.data(), static_cast<int>(shorter.size()));
    render.Release();
    const std::string log = capture.Stop();
    EXPECT_EQ(first.size(), 3840u);
    EXPECT_NE(log.find("buffer duration 20000 microseconds"), std::string::npos) << log;
    EXPECT_NE(log.find("buffer size changed: 3840=>4000"), std::string::npos) << log;
    EXPECT_NE(log.find("buffer size smaller than first one, assume it's the last buffer"), std::string::npos) << log;
  }
  {
    ALAudioRender render;
    render.Configure(2, 48000);
    auto first = Pcm(2, 5000), shorter = Pcm(2, 2500), longer = Pcm(2, 6000);
    LogCapture quiet;
    render.Play(first.data(), static_cast<int>(first.size()));
    render.Play(shorter.data(), static_cast<int>(shorter.size()));  // queued as a whole buffer
    render.Play(longer.data(), static_cast<int>(longer.size()));    // not queued
    render.Pause();
    EXPECT_EQ(render.GetLantencyUs(), 2 * 5000000);
    EXPECT_TRUE(render.IsConfigured());
    render.Release();
    quiet.Stop();
  }
}

TEST(ALAudioRender, VolumeIsKeptAcrossConfiguration) {
  ALAudioRender render;
  render.Configure(2, 48000);
  render.Release();
  render.SetVolume(0.4);
  EXPECT_DOUBLE_EQ(render.GetVolume(), 0.4);
  render.Start();  // remembered, applied when the first Play configures
  auto pcm = Pcm(2, 20);
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_TRUE(render.IsConfigured());
  EXPECT_FLOAT_EQ(static_cast<float>(render.GetVolume()), 0.4f);  // read back from the source
  render.SetVolume(0.8);
  EXPECT_FLOAT_EQ(static_cast<float>(render.GetVolume()), 0.8f);
  render.Release();
  EXPECT_DOUBLE_EQ(render.GetVolume(), 0.8);
}

// Without a format there is nothing to open: the buffer is dropped.
TEST(ALAudioRender, PlayBeforeConfigureIsDropped) {
  ALAudioRender render;
  auto pcm = Pcm(2, 20);
  LogCapture capture;
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  const std::string log = capture.Stop();
  EXPECT_FALSE(render.IsConfigured());
  EXPECT_EQ(Count(log, "no output format: 0 channels, 0 Hz"), 1u) << log;
  render.Configure(2, 48000);
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  EXPECT_TRUE(render.IsConfigured());
  render.Release();
}

// Past four queued buffers each Play waits for the source to finish one, so
// feeding paces itself to real time.
TEST(ALAudioRender, PlaysInRealTimeOnTheRing) {
  ALAudioRender render;
  render.Configure(2, 48000);
  auto pcm = Pcm(2, 20);
  const auto start = Clock::now();
  for (int i = 0; i < 30; ++i) {
    render.Play(pcm.data(), static_cast<int>(pcm.size()));
    ASSERT_TRUE(render.IsConfigured()) << i;
    ASSERT_LE(render.GetLantencyUs(), 4 * 20000);
  }
  // 26 of the 30 buffers had to wait for one to be played: at least ~520 ms.
  EXPECT_GE(ElapsedMs(start), 450.0);
  render.Release();
}

// A stalled source frees no buffer: the fifth Play gives up after about
// 500 ms and releases the output; the next Play opens it again. The buffers
// are long enough that the reopened output cannot play one out before the
// test looks.
TEST(ALAudioRender, StalledSourceTimesOut) {
  ALAudioRender render;
  render.Configure(2, 48000);
  auto pcm = Pcm(2, 5000);
  for (int i = 0; i < 4; ++i) render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Pause();
  LogCapture capture;
  const auto start = Clock::now();
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  const double waited = ElapsedMs(start);
  const std::string log = capture.Stop();
  EXPECT_GE(waited, 500.0);
  EXPECT_LT(waited, 10000.0);  // only a hang: a starved thread wakes late
  EXPECT_NE(log.find("timed out to wait processed buffer"), std::string::npos) << log;
  EXPECT_NE(log.find("released"), std::string::npos) << log;
  EXPECT_FALSE(render.IsConfigured());

  LogCapture again;
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  const std::string log2 = again.Stop();
  EXPECT_TRUE(render.IsConfigured());
  EXPECT_EQ(log2.find("buffer duration"), std::string::npos) << log2;  // the size survived the release
  EXPECT_EQ(render.GetLantencyUs(), 5000000);
  render.Release();
}

// No output device at all: playing drops the buffers, one error line says
// why, and nothing else changes for the caller.
TEST(ALAudioRender, NoDeviceFailsCleanly) {
  int code = -1;
  const std::string output = RunChild("ALAudioRenderChild.DISABLED_NoDevice", "no-such-driver", "", &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("open-device-failed-lines=1"), std::string::npos) << output;
}

// What the source actually played, recorded by OpenAL's wave-file backend:
// 5 full 100 ms buffers of a 1 kHz tone and a 50 ms one padded with silence.
TEST(ALAudioRender, WaveBackendRecordsWhatWasPlayed) {
  zelvo::test::TempDir dir;
  const std::string wav = dir.File("out.wav"), conf = dir.File("alsoft.conf");
  audiotest::WriteWaveConf(conf, wav);
  int code = -1;
  const std::string output = audiotest::RunPlayingChild("ALAudioRenderChild.DISABLED_PlayToWave", conf, &code);
  ASSERT_EQ(code, 0) << output;

  const std::vector<int16_t> wave = audiotest::ReadWavPcm16(wav);
  ASSERT_FALSE(wave.empty());
  // Left and right are the same centred mono source.
  for (size_t i = 0; i < wave.size() / 2; ++i) ASSERT_NEAR(wave[2 * i], wave[2 * i + 1], 2) << i;

  // Length and pitch of what sounded; where the output ran dry on a starved
  // machine is its timing, recorded apart.
  const audiotest::RecordedSound sound = audiotest::CutOutUnderruns(wave);
  const std::vector<int16_t>& pcm = sound.pcm;
  const size_t frames = pcm.size() / 2;
  ASSERT_GT(frames, 0u);
  const double soundingMs = static_cast<double>(frames) * 1000.0 / 48000;
  EXPECT_NEAR(soundingMs, 550.0, 5.0);
  EXPECT_EQ(audiotest::SoundingMs(pcm), static_cast<int>(frames / 48));
  int crossings = 0;
  for (size_t i = 1; i < frames; ++i)
    if ((pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0)) ++crossings;
  EXPECT_NEAR(crossings / 2.0 / (soundingMs / 1000.0), 1000.0, 5.0);
  RecordProperty("sounding_ms", std::to_string(soundingMs));
  RecordProperty("gaps", sound.gaps);
}

// A source that runs dry plays only what comes after: the buffers it had
// already played are not heard again, whether it ran dry with buffers to
// spare or while the feeder waited for one to be processed. The output mixes
// 4096 frames (85 ms) at a time, so a ring of four 10 ms buffers plays out
// between two of the feeder's looks at it, as it does when a loaded machine
// wakes the feeder late.
TEST(ALAudioRender, RunningDryReplaysNothing) {
  const struct {
    const char* child;
    int soundingMs;
  } cases[] = {
      {"ALAudioRenderChild.DISABLED_RunDryThenPlay", 150},     // three 50 ms buffers
      {"ALAudioRenderChild.DISABLED_RunDryWhileWaiting", 50},  // five 10 ms buffers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    zelvo::test::TempDir dir;
    const std::string wav = dir.File("out.wav"), conf = dir.File("alsoft.conf");
    audiotest::WriteWaveConf(conf, wav, "period_size=4096\n");
    int code = -1;
    const std::string output = audiotest::RunPlayingChild(c.child, conf, &code);
    ASSERT_EQ(code, 0) << output;
    const std::vector<int16_t> wave = audiotest::ReadWavPcm16(wav);
    ASSERT_FALSE(wave.empty());
    // What sounded, without the silence between (the source stood stopped).
    const std::vector<int16_t> pcm = audiotest::CutOutUnderruns(wave).pcm;
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 96, c.soundingMs, 3) << output;
    EXPECT_EQ(audiotest::SoundingMs(pcm), static_cast<int>(pcm.size() / 96)) << output;
  }
}

TEST(ALAudioRenderChild, DISABLED_RunDryThenPlay) {
  ALAudioRender render;
  render.Configure(1, 48000);
  ASSERT_TRUE(render.IsConfigured());
  auto pcm = Pcm(1, 50);
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_TRUE(WaitUntil([&] { return render.GetLantencyUs() == 0; }));  // ran dry and stopped
  render.Play(pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_TRUE(WaitUntil([&] { return render.GetLantencyUs() == 0; }));
  render.Release();
}

// The ring is full when the fifth buffer comes, so its Play waits for a
// processed buffer; the next mixing pass plays all four and the source stops.
TEST(ALAudioRenderChild, DISABLED_RunDryWhileWaiting) {
  ALAudioRender render;
  render.Configure(1, 48000);
  ASSERT_TRUE(render.IsConfigured());
  auto pcm = Pcm(1, 10);
  for (int i = 0; i < 5; ++i) render.Play(pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_TRUE(WaitUntil([&] { return render.GetLantencyUs() == 0; }));
  render.Release();
}

TEST(ALAudioRenderChild, DISABLED_NoDevice) {
  ALAudioRender render;
  render.SetVolume(0.5);
  auto pcm = Pcm(2, 20);
  zelvo::test::FdCapture err(2);
  render.Configure(2, 48000);
  for (int i = 0; i < 3; ++i) render.Play(pcm.data(), static_cast<int>(pcm.size()));
  render.Start();
  render.Flush();
  render.Pause();
  const std::string log = err.Stop();
  EXPECT_FALSE(render.IsConfigured());
  EXPECT_EQ(render.GetLantencyUs(), 0);
  EXPECT_DOUBLE_EQ(render.GetVolume(), 0.5);
  render.Release();
  std::printf("open-device-failed-lines=%zu\n", Count(log, "Open device failed"));
  std::fflush(stdout);
}

TEST(ALAudioRenderChild, DISABLED_PlayToWave) {
  ALAudioRender render;
  render.Configure(1, 48000);
  ASSERT_TRUE(render.IsConfigured());
  auto full = Pcm(1, 100), part = Pcm(1, 50);
  for (int i = 0; i < 5; ++i) render.Play(full.data(), static_cast<int>(full.size()));
  render.Play(part.data(), static_cast<int>(part.size()));
  // Played out: everything is mixed into the file, the padding too.
  ASSERT_TRUE(WaitUntil([&] { return render.GetLantencyUs() == 0; }));
  render.Release();
}

}  // namespace
}  // namespace tav
