/*
 * Exercises the single-input audio filters by pushing generated tones through them and checking
 * the description text, the samples, the timestamps and the errors that come back. Filter takes
 * one sample per call and appends whatever is ready to the caller's vector, so a call may add no
 * frame, one frame or several. A null sample marks the end of the stream and drains what is still
 * buffered, so it has to come last. Expected audio comes from the ffmpeg tool run on the same
 * input, or from plain arithmetic on the gain.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor2/audio/siso_filter.h"
#include "tests/audio_test_util.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using audiotest::Tone;
// Time base of one millisecond: the fade times and frame pts in these tests are whole
// milliseconds.
constexpr AVRational kMs = {1, 1000};

// A filter with a caller-given description, for graph behaviour that volume
// and fades cannot show (buffering, a broken description).
class DescFilter : public SisoFilter {
 public:
  explicit DescFilter(std::string desc) : SisoFilter(kMs), desc_(std::move(desc)) {}
  std::string GenFilterDesc() override { return desc_; }

 private:
  std::string desc_;
};

// Runs the samples and the end of stream through a chain.
std::vector<std::shared_ptr<MediaSample>> RunChain(SisoFilterChain& chain,
                                                   const std::vector<std::shared_ptr<MediaSample>>& in) {
  std::vector<std::shared_ptr<MediaSample>> out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. After a failure the loop therefore goes on with the next sample.
  for (const auto& s : in) EXPECT_EQ(chain.Filter(s, out), nullptr);
  EXPECT_EQ(chain.Filter(nullptr, out), nullptr);
  return out;
}

TEST(AudioFilterDesc, VolumeAndFadeTexts) {
  struct VolumeCase {
    double gain;
    const char* desc;
  } volumes[] = {{0.4, "volume=0.4"}, {0.5, "volume=0.5"}, {1.0, "volume=1"}, {1.0 / 3, "volume=0.333333"}};
  // The gain is printed with at most six significant digits and no trailing zeros, so 1.0 / 3
  // becomes 0.333333 and 1.0 becomes 1.
  for (const auto& c : volumes) EXPECT_EQ(AudioVolume(c.gain, kMs).GenFilterDesc(), c.desc);

  // All four numbers are milliseconds: the two fade durations, then the span they apply to. The
  // fade-in is served first and the fade-out ends at the span's end. With 1000, 1500, 2000, 12000
  // the fade-out starts at 12 - 1.5 = 10.5 s. With 3000, 3000, 0, 4000 the fade-in leaves 1 s, so
  // the fade-out runs from 3 s for 1 s.
  struct FadeCase {
    int64_t in, out, start, end;
    const char* desc;
  } fades[] = {
      {3000, 3000, 0, 4000, "afade=t=in:st=0:d=3,afade=t=out:st=3:d=1"},  // fade-out cut by the fade-in
      {0, 2000, 5000, 9000, "afade=t=out:st=7:d=2"},
      {1000, 1500, 2000, 12000, "afade=t=in:st=2:d=1,afade=t=out:st=10.5:d=1.5"},
      {1000, 0, 2000, 12000, "afade=t=in:st=2:d=1"},
      {5000, 1000, 0, 2500, "afade=t=in:st=0:d=2.5"},  // fade-in fills the span
      {1000, 1000, 5000, 5000, "acopy"},                // empty span
      {0, 0, 0, 4000, "acopy"},
  };
  for (const auto& c : fades) {
    LogCapture capture;
    const std::string desc = AFadeFilter(c.in, c.out, c.start, c.end, kMs).GenFilterDesc();
    const std::string log = capture.Stop();
    EXPECT_EQ(desc, c.desc) << c.in << " " << c.out << " " << c.start << " " << c.end;
    EXPECT_NE(log.find("input start time: " + std::to_string(c.start)), std::string::npos) << log;
    // The warning is expected exactly when the result is acopy. That includes the empty span,
    // where 1000 ms fades were asked for but nothing is left of them after clipping.
    const bool warned = log.find("both fade in and fade out duration are zero, fallback to acopy filter") !=
                        std::string::npos;
    EXPECT_EQ(warned, std::string(c.desc) == "acopy") << log;
  }
}

// Volume and fades against the ffmpeg tool's own filters on the same samples.
TEST(AudioFilter, MatchesFfmpegTool) {
  zelvo::test::TempDir dir;
  const Tone tone{48000, 2, 440.0, 0.8};
  struct Case {
    std::vector<std::shared_ptr<SisoFilter>> filters;
    int64_t startMs;
    // Raw input carries no timestamps, so the tool counts from zero. A clip starting at 2 s needs
    // asetpts to shift it first, otherwise the tool's fades would fall 2 s away from ours.
    std::string toolFilter;
  };
  Case cases[] = {
      {{std::make_shared<AudioVolume>(0.5, kMs)}, 0, "volume=0.5"},
      {{std::make_shared<AFadeFilter>(1000, 500, 0, 2000, kMs)}, 0, "afade=t=in:st=0:d=1,afade=t=out:st=1.5:d=0.5"},
      // Clip placed at 2 s of media time: the fades follow the frames' pts.
      {{std::make_shared<AudioVolume>(0.4, kMs), std::make_shared<AFadeFilter>(700, 300, 2000, 4000, kMs)},
       2000,
       "asetpts=PTS+2/TB,volume=0.4,afade=t=in:st=2:d=0.7,afade=t=out:st=3.7:d=0.3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.toolFilter);
    const auto input = audiotest::ToneSamples(tone, 2.0, 480, c.startMs);  // 10 ms frames
    // Set on the input only, so finding it on the output shows that the metadata travels through
    // the graph with the frames.
    for (const auto& s : input) s->meta->trackName = "atrack_3";
    const std::string inPath = dir.File("in.raw"), refPath = dir.File("ref.raw");
    audiotest::WriteRawF32(inPath, input);
    auto args = audiotest::RawF32Input(tone, inPath);
    args.insert(args.end(), {"-af", c.toolFilter, "-f", "f32le", refPath});
    ASSERT_TRUE(audiotest::RunFfmpeg(args));

    SisoFilterChain chain(c.filters);
    const auto out = RunChain(chain, input);
    const std::vector<double> ours = audiotest::Interleaved(out);
    const std::vector<double> ref = audiotest::ReadRaw<float>(refPath);
    // Must hold before the comparison below, which walks both vectors over ref.size() values.
    ASSERT_EQ(ours.size(), ref.size());
    const double worst = audiotest::MaxAbsDiff(ours, ref, ref.size());
    // Float values just below 1 are about 6e-8 apart, so this allows a few rounding steps but not
    // a wrong gain or a shifted fade.
    EXPECT_LE(worst, 1e-6);
    // c is a reference into cases, so the pointer difference is the case's index and gives each
    // case its own property name.
    RecordProperty("max_abs_diff_" + std::to_string(&c - cases), std::to_string(worst));
    ASSERT_FALSE(out.empty());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_NE(out[i], nullptr);
      const AVFrame* f = out[i]->GetFrame().get();
      EXPECT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
      EXPECT_EQ(f->sample_rate, 48000);
      EXPECT_EQ(f->ch_layout.nb_channels, 2);
      EXPECT_EQ(out[i]->meta->trackName, "atrack_3");
    }
    // The first and last pts equal the input's, so filtering neither shifts the clip nor loses
    // time at its end.
    EXPECT_EQ(out.front()->GetFrame()->pts, c.startMs);
    EXPECT_EQ(out.back()->GetFrame()->pts, input.back()->GetFrame()->pts);
  }
}

// Half gain is -6.02 dB, the figure a sound meter reports.
TEST(AudioFilter, HalfVolumeIsMinusSixDecibels) {
  const Tone tone{48000, 2, 1000.0, 0.9};
  // 1024 samples at 48 kHz are not a whole number of milliseconds, which does not matter here
  // because a constant gain does not depend on time.
  const auto input = audiotest::ToneSamples(tone, 1.0, 1024);
  std::vector<std::shared_ptr<MediaSample>> out;
  AudioVolume volume(0.5, kMs);
  for (const auto& s : input) ASSERT_EQ(volume.Filter(s, out), nullptr);
  ASSERT_EQ(volume.Filter(nullptr, out), nullptr);
  const auto in = audiotest::Interleaved(input), res = audiotest::Interleaved(out);
  ASSERT_EQ(in.size(), res.size());
  // The ratio cancels the tone's own level and leaves the gain: 20 * log10(0.5) = -6.0206.
  const double db = 20.0 * std::log10(audiotest::Rms(res, 0, res.size()) / audiotest::Rms(in, 0, in.size()));
  EXPECT_NEAR(db, -6.0206, 0.001);
  // RMS alone could hide a distorted waveform, so each sample is checked too.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(res[i], in[i] * 0.5f);
}

TEST(AudioFilterChain, EmptyChainPassesThrough) {
  SisoFilterChain chain({});
  const auto input = audiotest::ToneSamples(Tone{}, 0.05, 480);
  std::vector<std::shared_ptr<MediaSample>> out;
  ASSERT_EQ(chain.Filter(input[0], out), nullptr);
  ASSERT_EQ(out.size(), 1u);
  // Compares pointers: the very same sample object comes out, not a copy.
  EXPECT_EQ(out[0], input[0]);
  ASSERT_EQ(chain.Filter(nullptr, out), nullptr);
  EXPECT_EQ(out.size(), 1u);
}

// Frames still buffered for the old format come out in the same call, before
// the first frames of the new format; the end of stream drains both filters.
TEST(AudioFilterChain, RateChangeFlushesOldFramesFirst) {
  // Regroups the audio into frames of 1000 samples. p=0 leaves the last frame short instead of
  // padding it with silence, so the leftover counts below are exact.
  auto buffering = std::make_shared<DescFilter>("asetnsamples=n=1000:p=0");
  SisoFilterChain chain({std::make_shared<AudioVolume>(1.0, kMs), buffering});
  std::vector<std::shared_ptr<MediaSample>> out;
  const auto slow = audiotest::ToneSamples(Tone{44100, 2, 440.0, 0.5}, 0.03, 441);  // 3 frames, 1323 samples
  for (const auto& s : slow) ASSERT_EQ(chain.Filter(s, out), nullptr);
  ASSERT_EQ(out.size(), 1u);  // 1000 out, 323 buffered
  EXPECT_EQ(out[0]->GetFrame()->nb_samples, 1000);

  // One 25 ms frame of 1200 samples, starting at 30 ms where the three 10 ms frames ended. It
  // yields 1000 samples at once and leaves 200 buffered.
  const auto fast = audiotest::ToneSamples(Tone{48000, 2, 440.0, 0.5}, 0.025, 1200, 30);
  std::vector<std::shared_ptr<MediaSample>> changed;
  LogCapture capture;
  ASSERT_EQ(chain.Filter(fast[0], changed), nullptr);
  const std::string log = capture.Stop();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0]->GetFrame()->sample_rate, 44100);
  EXPECT_EQ(changed[0]->GetFrame()->nb_samples, 323);
  EXPECT_EQ(changed[1]->GetFrame()->sample_rate, 48000);
  EXPECT_EQ(changed[1]->GetFrame()->nb_samples, 1000);
  // The new graph takes its time from the new frame, not from the 323 samples flushed just before
  // it.
  EXPECT_EQ(changed[1]->GetFrame()->pts, 30);
  EXPECT_NE(log.find("sample format changed, re-create filtersamplerate: 44100, channel layout: stereofltp -> "
                     "samplerate: 48000, channel layout: stereofltp"),
            std::string::npos)
      << log;

  std::vector<std::shared_ptr<MediaSample>> tail;
  ASSERT_EQ(chain.Filter(nullptr, tail), nullptr);
  ASSERT_EQ(tail.size(), 1u);  // the 200 samples left in the second filter
  EXPECT_EQ(tail[0]->GetFrame()->nb_samples, 200);
}

// Once a filter has failed, later calls return the same error object, whatever they are given. The
// comparisons with err are therefore on pointers, not on texts.
TEST(AudioFilter, ErrorsAreSticky) {
  // A frame after the end of stream.
  {
    AudioVolume volume(0.5, kMs);
    const auto input = audiotest::ToneSamples(Tone{}, 0.02, 480);
    std::vector<std::shared_ptr<MediaSample>> out;
    ASSERT_EQ(volume.Filter(input[0], out), nullptr);
    ASSERT_EQ(volume.Filter(nullptr, out), nullptr);
    auto err = volume.Filter(input[1], out);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->desc.find("(SisoFilter send frame)"), std::string::npos) << err->desc;
    EXPECT_EQ(volume.Filter(nullptr, out), err);
  }
  // A sample without a decoded frame.
  {
    AudioVolume volume(0.5, kMs);
    std::vector<std::shared_ptr<MediaSample>> out;
    // The sample exists but its frame pointer is null. Unlike a null sample this is an error, not
    // the end of the stream.
    auto err = volume.Filter(std::make_shared<MediaSample>(std::shared_ptr<AVFrame>()), out);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->desc.find("(SisoFilter send frame)"), std::string::npos) << err->desc;
    // A valid sample does not revive the filter, and out stays empty.
    EXPECT_EQ(volume.Filter(audiotest::ToneSamples(Tone{}, 0.01, 480)[0], out), err);
    EXPECT_TRUE(out.empty());
  }
  // A description the graph parser rejects, through a chain.
  {
    SisoFilterChain chain({std::make_shared<DescFilter>("no_such_filter=1")});
    const auto input = audiotest::ToneSamples(Tone{}, 0.02, 480);
    std::vector<std::shared_ptr<MediaSample>> out;
    // Keeps the expected parser messages out of the test's output; the captured text is not used.
    LogCapture quiet;
    // Constructing the chain reports nothing, so a bad description shows up at the first Filter
    // call.
    auto err = chain.Filter(input[0], out);
    quiet.Stop();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->domain, kFFmpegErrorDomain);
    EXPECT_NE(err->desc.find("(SisoFilter graph parse)"), std::string::npos) << err->desc;
    // The chain hands on its filter's error and repeats it for further samples and for the end of
    // the stream.
    EXPECT_EQ(chain.Filter(input[1], out), err);
    EXPECT_EQ(chain.Filter(nullptr, out), err);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace tav
