#include <gtest/gtest.h>

#include "editor2/audio/audio_resampler.h"
#include "tests/audio_test_util.h"

namespace tav {
namespace {

using audiotest::Tone;

std::vector<double> Values(const std::vector<std::shared_ptr<AVFrame>>& frames) {
  std::vector<double> out;
  for (const auto& f : frames) audiotest::AppendInterleaved(f.get(), out);
  return out;
}

TEST(AudioResampler, PassThroughConvertsFormatAndKeepsPts) {
  const Tone tone{48000, 2, 440.0, 0.5};
  AudioResampler resampler(AudioResampler::MILLISECONDS);
  resampler.SetOutFormat(AV_SAMPLE_FMT_S16);
  resampler.SetOutSampleRate(48000);
  resampler.SetOutChannel(2, AV_CH_LAYOUT_STEREO);
  auto in = audiotest::ToneFrame(tone, AV_SAMPLE_FMT_FLTP, 0, 1024, 1234);
  std::vector<std::shared_ptr<AVFrame>> out;
  ASSERT_EQ(resampler.Convert(in.get(), out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->nb_samples, 1024);
  EXPECT_EQ(out[0]->pts, 1234);
  EXPECT_EQ(out[0]->format, AV_SAMPLE_FMT_S16);
  const auto res = Values(out);
  std::vector<double> expected;
  audiotest::AppendInterleaved(in.get(), expected);
  ASSERT_EQ(res.size(), expected.size());
  for (size_t i = 0; i < res.size(); ++i) ASSERT_NEAR(res[i], expected[i] * 32768.0, 1.0) << i;
}

TEST(AudioResampler, WithoutSettersOutputIsTheInput) {
  const Tone tone{44100, 1, 300.0, 0.7};
  AudioResampler resampler(AudioResampler::MILLISECONDS);
  auto in = audiotest::ToneFrame(tone, AV_SAMPLE_FMT_S16, 0, 700, 5);
  std::vector<std::shared_ptr<AVFrame>> out;
  ASSERT_EQ(resampler.Convert(in.get(), out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->format, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(out[0]->sample_rate, 44100);
  EXPECT_EQ(out[0]->ch_layout.nb_channels, 1);
  std::vector<double> expected;
  audiotest::AppendInterleaved(in.get(), expected);
  EXPECT_EQ(Values(out), expected);
}

// Fixed-size frames: emitted only past one frame's worth of pending samples,
// each stamped with the time of its first sample; the samples are the input's,
// in order, for packed and planar layouts.
TEST(AudioResampler, FixedSizeFramesCarryTheirFirstSampleTime) {
  struct Case {
    AVSampleFormat format;
    int channels;
    AudioResampler::TimeBase timeBase;
  } cases[] = {
      {AV_SAMPLE_FMT_FLTP, 2, AudioResampler::MILLISECONDS},
      {AV_SAMPLE_FMT_S16, 2, AudioResampler::MILLISECONDS},
      {AV_SAMPLE_FMT_S16P, 2, AudioResampler::MICROSECONDS},
      {AV_SAMPLE_FMT_FLT, 1, AudioResampler::MICROSECONDS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(av_get_sample_fmt_name(c.format));
    const Tone tone{48000, c.channels, 500.0, 0.5};
    const int64_t tps = c.timeBase == AudioResampler::MILLISECONDS ? 1000 : 1000000;
    AudioResampler resampler(c.timeBase);
    resampler.SetSampleCountEveryOutFrame(1024);
    // 512 samples, then 1024-sample frames; pts in the resampler's unit.
    struct In {
      int64_t first, count, pts;
    } inputs[] = {{0, 512, 0}, {512, 1024, 1 * tps}, {1536, 1024, 2 * tps}, {2560, 1024, 3 * tps}};
    std::vector<std::shared_ptr<AVFrame>> all;
    std::vector<double> fed;
    size_t expectedCounts[] = {0, 1, 2, 3};  // 512, 1536, 2560, 3584 pending before cutting
    for (size_t i = 0; i < 4; ++i) {
      auto in = audiotest::ToneFrame(tone, c.format, inputs[i].first, static_cast<int>(inputs[i].count), inputs[i].pts);
      audiotest::AppendInterleaved(in.get(), fed);
      ASSERT_EQ(resampler.Convert(in.get(), all), 0);
      ASSERT_EQ(all.size(), expectedCounts[i]);
    }
    // Exactly 1024 pending after the fourth input wait for the next one.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->pts, 0);
    EXPECT_EQ(all[1]->pts, tps + 512 * tps / 48000);  // 1010 ms: 512 samples into the second input
    EXPECT_EQ(all[2]->pts, 2 * tps + 512 * tps / 48000);
    for (const auto& f : all) {
      EXPECT_EQ(f->nb_samples, 1024);
      EXPECT_EQ(f->format, c.format);
    }
    const auto res = Values(all);
    ASSERT_EQ(res.size(), 3u * 1024 * c.channels);
    for (size_t i = 0; i < res.size(); ++i) ASSERT_EQ(res[i], fed[i]) << i;
  }
}

// A rate change rebuilds the converter; with the converter's delay taken off,
// consecutive output frames join up in time.
TEST(AudioResampler, RateChangeRebuildsAndPtsFollowDelay) {
  AudioResampler resampler(AudioResampler::MICROSECONDS);
  resampler.SetOutFormat(AV_SAMPLE_FMT_FLTP);
  resampler.SetOutSampleRate(48000);
  resampler.SetOutChannel(2, AV_CH_LAYOUT_STEREO);
  const Tone slow{44100, 2, 440.0, 0.5};
  std::vector<std::shared_ptr<AVFrame>> out;
  int64_t first = 0;
  for (int i = 0; i < 5; ++i, first += 1024) {
    auto in = audiotest::ToneFrame(slow, AV_SAMPLE_FMT_FLTP, first, 1024, first * 1000000 / 44100);
    ASSERT_EQ(resampler.Convert(in.get(), out), 0);
  }
  ASSERT_GE(out.size(), 4u);
  for (size_t i = 1; i < out.size(); ++i) {
    const int64_t end = out[i - 1]->pts + int64_t{out[i - 1]->nb_samples} * 1000000 / 48000;
    EXPECT_NEAR(static_cast<double>(out[i]->pts), static_cast<double>(end), 25.0) << i;  // within a sample
  }
  // The same rate as the output now: a fresh converter, no delay, same length and pts.
  const Tone fast{48000, 2, 440.0, 0.5};
  auto in = audiotest::ToneFrame(fast, AV_SAMPLE_FMT_FLTP, 0, 960, 777777);
  std::vector<std::shared_ptr<AVFrame>> after;
  ASSERT_EQ(resampler.Convert(in.get(), after), 0);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]->nb_samples, 960);
  EXPECT_EQ(after[0]->pts, 777777);
  std::vector<double> expected;
  audiotest::AppendInterleaved(in.get(), expected);
  EXPECT_EQ(Values(after), expected);
}

// A converter that cannot be built must not pass for silence.
TEST(AudioResampler, ConverterFailureIsReturned) {
  AudioResampler resampler(AudioResampler::MILLISECONDS);
  resampler.SetOutFormat(AV_SAMPLE_FMT_S16);
  resampler.SetOutSampleRate(48000);
  resampler.SetOutChannel(2, AV_CH_LAYOUT_STEREO);
  const Tone tone{48000, 2, 440.0, 0.5};
  auto bad = audiotest::ToneFrame(tone, AV_SAMPLE_FMT_FLTP, 0, 480, 0);
  bad->sample_rate = 0;
  std::vector<std::shared_ptr<AVFrame>> out;
  zelvo::test::FdCapture err(2), log(1);
  const int ret = resampler.Convert(bad.get(), out);
  const std::string text = err.Stop() + log.Stop();
  EXPECT_LT(ret, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(text.find("init resampler failed"), std::string::npos) << text;
  // A good frame afterwards builds a working converter.
  auto good = audiotest::ToneFrame(tone, AV_SAMPLE_FMT_FLTP, 0, 480, 10);
  ASSERT_EQ(resampler.Convert(good.get(), out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->nb_samples, 480);
}

}  // namespace
}  // namespace tav
