/*
 * Checks how an export's sound is mixed, from single filter strings up to music read from files.
 * Helpers make sine signals, music fixtures and clips. The tests first drive AudioSampleMixer
 * directly: inputs are added, the graph is initialised, samples go in by input index and mixed
 * samples are collected. BgmReader is then read on its own for the order, timing and errors of its
 * units, and BgmMixer joins the two by feeding music alongside silent clip sound. Calls that can
 * fail return an error object, so a null result is success and ASSERT_FALSE passes on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "audio/audio_reader.h"
#include "audio/audio_sample_mixer.h"
#include "av_toolbox/frame_util.h"
#include "editor2/reader/media_asset.h"
#include "export_test_util.h"

namespace {

using export_test::Fixture;
using export_test::SmallSpec;
using tav::AudioSampleMixer;
using tav::BgmMixer;
using tav::MediaUnit;

constexpr uint64_t kStereo = AV_CH_LAYOUT_STEREO;
// One tick is one sample at 48000 Hz, so a pts in this base is also a sample index.
constexpr AVRational kAudioTb{1, 48000};

// Start and end are in milliseconds of the source. An empty path leaves the list of files empty
// instead of holding an empty name, which is what the "no path" case relies on.
std::shared_ptr<tav::ExporterFileClip> MusicClip(const std::string& path, int64_t start, int64_t end) {
  std::vector<std::string> uris;
  if (!path.empty()) uris.push_back(path);
  return std::make_shared<tav::ExporterFileClip>(uris, start, end, std::vector<tav::ExporterTimeScale>());
}

// Fixture keeps one file per name for the whole process and ignores the spec on later calls, so a
// name shared between tests, such as music_a, must be asked for with the same length and pitch
// each time.
zelvo::test::MediaFixtureSpec Music(double seconds, int hz) {
  auto spec = SmallSpec(seconds);
  spec.extension = "m4a";
  spec.sineHz = hz;
  return spec;
}

// Stereo planar float frame of `count` samples of f(i), i counting from `first`.
std::shared_ptr<tav::MediaSample> Signal(int64_t first, int count, const std::function<float(int64_t)>& f) {
  auto frame = tav::NewAudioFrame(kStereo, 48000, count, AV_SAMPLE_FMT_FLTP);
  for (int c = 0; c < 2; ++c) {
    // Planar audio has a separate buffer for each channel; both get the same values here.
    float* samples = reinterpret_cast<float*>(frame->data[c]);
    for (int i = 0; i < count; ++i) samples[i] = f(first + i);
  }
  // The position doubles as the timestamp, so a caller that sends several frames must start each
  // one where the previous one stopped.
  frame->pts = first;
  return std::make_shared<tav::MediaSample>(frame);
}

// Counts per channel: a stereo frame of 1024 samples adds 1024, not 2048.
int64_t SampleCount(const std::vector<std::shared_ptr<tav::MediaSample>>& samples) {
  int64_t n = 0;
  for (const auto& s : samples) n += s->GetFrame()->nb_samples;
  return n;
}

// The description is generated from the inputs and the fade alone, so no Init is needed. Weights
// are printed with up to six significant digits and no trailing zeros: 1.0 becomes 1 and 1/3
// becomes 0.333333. The fade follows the mix in the same chain, so it acts on the music and the
// clip sound together.
TEST(AudioSampleMixer, FilterDescriptions) {
  struct Case {
    std::vector<double> weights;
    int64_t fadeStart;  // < 0: no fade
    const char* desc;
  };
  const Case cases[] = {
      {{1.0}, -1, "[input0]amix=inputs=1:duration=shortest:weights=1[out]"},
      {{1.0}, 1, "[input0]amix=inputs=1:duration=shortest:weights=1, afade=t=out:st=1:d=2:curve=tri[out]"},
      {{0.25, 0.75}, 9,
       "[input0][input1]amix=inputs=2:duration=shortest:weights=0.25 0.75, afade=t=out:st=9:d=2:curve=tri[out]"},
      {{0.0, 1.0}, -1, "[input0][input1]amix=inputs=2:duration=shortest:weights=0 1[out]"},
      {{0.4, 0.6}, -1, "[input0][input1]amix=inputs=2:duration=shortest:weights=0.4 0.6[out]"},
      {{1.0 / 3, 2.0 / 3}, -1, "[input0][input1]amix=inputs=2:duration=shortest:weights=0.333333 0.666667[out]"},
  };
  for (const Case& c : cases) {
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
    for (size_t i = 0; i < c.weights.size(); ++i) {
      // AddInput returns the index that SendSample later takes, counted from 0 in the order of
      // adding.
      EXPECT_EQ(int(i), mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, c.weights[i]));
    }
    // Both values are in seconds and land in the filter's st and d.
    if (c.fadeStart >= 0) mixer.SetAfade(c.fadeStart, 2);
    EXPECT_EQ(c.desc, mixer.GenFilterDesc());
  }
}

// Each input is cut into 1024-sample frames, and one is handed on only while
// more than 1024 samples wait.
TEST(AudioSampleMixer, HoldsBackOneFrame) {
  export_test::InitCodecs();
  struct Case {
    int firstFrame;
    int64_t mixed;
  };
  // With 1500 samples one frame leaves and 476 wait. Exactly 1024 is not more than a frame, so
  // nothing leaves. With 2049 the first frame leaves 1025 waiting, still enough for a second, and
  // one sample stays.
  for (const Case& c : {Case{1500, 1024}, Case{1024, 0}, Case{2049, 2048}}) {
    SCOPED_TRACE(c.firstFrame);
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
    mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, 1.0);
    ASSERT_FALSE(mixer.Init());
    ASSERT_FALSE(mixer.SendSample(0, Signal(0, c.firstFrame, [](int64_t) { return 0.1f; })));
    std::vector<std::shared_ptr<tav::MediaSample>> mixed;
    mixer.GetMixedSample(mixed);
    EXPECT_EQ(c.mixed, SampleCount(mixed));
    // GetMixedSample appends to the vector, so it has to be emptied before the second call can
    // show that nothing new came.
    mixed.clear();
    mixer.GetMixedSample(mixed);
    EXPECT_TRUE(mixed.empty());  // handed out once
  }

  // A clip without sound: the first silent frame stays in the resampler.
  BgmMixer bgm(AV_SAMPLE_FMT_FLTP, 48000, kStereo, kAudioTb);
  // Without music clips there is a single input, and it gets weight 1 whatever music weight was
  // passed.
  ASSERT_FALSE(bgm.Init({}, 0.0));
  EXPECT_EQ("[input0]amix=inputs=1:duration=shortest:weights=1[out]", bgm.GetMixer()->GenFilterDesc());
  std::vector<std::shared_ptr<tav::MediaSample>> mixed;
  ASSERT_FALSE(bgm.MixSilentSample(0));
  bgm.GetMixedSample(mixed);
  EXPECT_TRUE(mixed.empty());
  // The time is in milliseconds: 1024 samples last 21.33 ms. The second silent frame brings the
  // waiting samples to 2048, which releases the first.
  ASSERT_FALSE(bgm.MixSilentSample(21));
  bgm.GetMixedSample(mixed);
  EXPECT_EQ(1024, SampleCount(mixed));
  for (const auto& s : mixed) {
    for (int i = 0; i < s->GetFrame()->nb_samples; ++i) EXPECT_EQ(0.f, reinterpret_cast<float*>(s->GetFrame()->data[0])[i]);
  }
}

// Ending an input hands on every sample it was given, padded with silence
// to a whole frame, whether its frames were whole or not and with music
// alongside.
TEST(AudioSampleMixer, EndingAnInputHandsOnWhatItHeldBack) {
  export_test::InitCodecs();
  struct Case {
    const char* name;
    std::vector<int> frames;  // samples per frame sent
    bool twoInputs;
  };
  const Case cases[] = {
      {"whole frames", std::vector<int>(10, 1024), false},
      {"uneven frames", {1000, 1500, 700, 1024, 333}, false},
      {"one short frame", {500}, false},
      {"music alongside", {1024, 1024, 1024, 600}, true},
  };
  // The small offset makes sample 0 equal 0.001 rather than 0, so silence in its place would
  // exceed the 1e-6 tolerance below.
  auto signal = [](int64_t i) { return 0.25f * float(std::sin(2 * M_PI * 440 * i / 48000.0)) + 0.001f; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
    const int inputs = c.twoInputs ? 2 : 1;
    // Both inputs carry the same signal at weights that add up to 1, so the mix equals the signal
    // itself and one comparison serves one input or two.
    for (int k = 0; k < inputs; ++k) mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, 1.0 / inputs);
    ASSERT_FALSE(mixer.Init());
    int64_t total = 0;
    for (int count : c.frames) {
      for (int k = 0; k < inputs; ++k) ASSERT_FALSE(mixer.SendSample(k, Signal(total, count, signal)));
      total += count;
    }
    // A null sample marks the end of an input. Each input has to be ended, since the graph mixes
    // only as far as its shortest input reaches.
    for (int k = inputs - 1; k >= 0; --k) ASSERT_FALSE(mixer.SendSample(k, nullptr));
    std::vector<std::shared_ptr<tav::MediaSample>> mixed;
    mixer.GetMixedSample(mixed);
    std::vector<float> got;
    for (const auto& sample : mixed) {
      const AVFrame* f = sample->GetFrame().get();
      for (int i = 0; i < f->nb_samples; ++i) got.push_back(reinterpret_cast<const float*>(f->data[0])[i]);
    }
    // The uneven frames add up to 4557 samples, which fill four whole frames and part of a fifth:
    // 5120 come out, the last 563 of them silent. A total that is already whole, such as 10240,
    // needs no padding.
    ASSERT_GE(int64_t(got.size()), total);
    EXPECT_LT(int64_t(got.size()), total + 1024);
    double worst = 0;
    for (int64_t i = 0; i < total; ++i) worst = std::max(worst, double(std::fabs(got[i] - signal(i))));
    EXPECT_LT(worst, 1e-6);
    for (size_t i = total; i < got.size(); ++i) ASSERT_EQ(got[i], 0.f) << i;
  }
}

// Writes headerless stereo floats, left and right in turn, with the same value in both. The count
// is per channel, so the file holds twice as many floats.
void WriteInterleaved(const std::string& path, int64_t count, const std::function<float(int64_t)>& f) {
  std::vector<float> data(count * 2);
  for (int64_t i = 0; i < count; ++i) data[2 * i] = data[2 * i + 1] = f(i);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float));
}

// The same two signals mixed and faded by our graph and by the ffmpeg tool.
TEST(AudioSampleMixer, MatchesTheToolsMix) {
  if (!zelvo::test::ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  export_test::InitCodecs();
  auto low = [](int64_t i) { return 0.5f * float(std::sin(2 * M_PI * 440 * i / 48000.0)); };
  auto high = [](int64_t i) { return 0.4f * float(std::sin(2 * M_PI * 1000 * i / 48000.0 + 0.3)); };
  const int frames = 141;  // just over 3 s
  const int64_t total = int64_t(frames) * 1024;

  AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
  mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, 0.25);
  mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, 0.75);
  mixer.SetAfade(1, 2);
  ASSERT_FALSE(mixer.Init());
  std::vector<std::shared_ptr<tav::MediaSample>> mixed;
  // Both inputs advance by the same span in each round. Neither is ended, so the last frame of
  // each stays inside the mixer.
  for (int k = 0; k < frames; ++k) {
    ASSERT_FALSE(mixer.SendSample(0, Signal(int64_t(k) * 1024, 1024, low)));
    ASSERT_FALSE(mixer.SendSample(1, Signal(int64_t(k) * 1024, 1024, high)));
  }
  mixer.GetMixedSample(mixed);
  std::vector<float> ours;
  for (const auto& s : mixed) {
    const AVFrame* f = s->GetFrame().get();
    ASSERT_EQ(AV_SAMPLE_FMT_FLTP, f->format);
    // Takes the second channel, to be set against the second float of each pair in the tool's
    // output.
    for (int i = 0; i < f->nb_samples; ++i) ours.push_back(reinterpret_cast<const float*>(f->data[1])[i]);
  }
  // Everything but the frame each input holds back.
  EXPECT_EQ(total - 1024, int64_t(ours.size()));
  EXPECT_EQ(0, mixed.front()->GetFrame()->pts);

  zelvo::test::TempDir dir;
  WriteInterleaved(dir.File("low.raw"), total, low);
  WriteInterleaved(dir.File("high.raw"), total, high);
  std::string output;
  // The raw files carry no header, so format, rate and channels are spelled out before each input.
  // The filter text has to keep the weights and fade given to the mixer above.
  ASSERT_EQ(0, zelvo::test::RunProcess(
                   {"ffmpeg", "-v", "error", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", dir.File("low.raw"), "-f",
                    "f32le", "-ar", "48000", "-ac", "2", "-i", dir.File("high.raw"), "-filter_complex",
                    "amix=inputs=2:duration=shortest:weights=0.25 0.75,afade=t=out:st=1:d=2:curve=tri", "-f", "f32le",
                    "-c:a", "pcm_f32le", dir.File("tool.raw")},
                   &output))
      << output;
  std::ifstream in(dir.File("tool.raw"), std::ios::binary);
  std::vector<float> tool;
  float pair[2];
  while (in.read(reinterpret_cast<char*>(pair), sizeof(pair))) tool.push_back(pair[1]);
  // The tool reaches the end of its files and holds nothing back, so its output may be longer;
  // only the part both have is compared.
  ASSERT_GE(tool.size(), ours.size());
  double worst = 0, energy = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    worst = std::max(worst, double(std::fabs(ours[i] - tool[i])));
    energy += ours[i] * ours[i];
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_GT(energy, 1000.0);  // not two silences agreeing
  // The fade reaches silence at 3 s.
  EXPECT_LT(std::fabs(ours[3 * 48000 + 10]), 1e-3);
}

TEST(AudioSampleMixer, InitFailuresAreReportedAndReleased) {
  export_test::InitCodecs();
  {
    // Each block ends its mixer's life, so the destructor runs after a failed Init, after no Init
    // at all and on a graph without inputs.
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
    mixer.AddInput(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb, 0.5);
    // 99 is not a sample format of the library, so creating the source for this second input fails
    // after the first was made. Sending to the valid first input must then fail too.
    mixer.AddInput(48000, static_cast<AVSampleFormat>(99), kStereo, kAudioTb, 0.5);
    auto error = mixer.Init();
    ASSERT_TRUE(error);
    EXPECT_NE(std::string::npos, error->desc.find("AudioMixer create abuffer")) << error->desc;
    EXPECT_TRUE(mixer.SendSample(0, Signal(0, 1024, [](int64_t) { return 0.f; })));
  }
  {  // never initialised, no input
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
  }
  {  // no input: the graph does not parse
    AudioSampleMixer mixer(48000, AV_SAMPLE_FMT_FLTP, kStereo, kAudioTb);
    EXPECT_TRUE(mixer.Init());
  }
}

TEST(BgmReader, MusicRunsGaplessIntoSilence) {
  export_test::InitCodecs();
  const std::string first = Fixture("music_a", Music(2.0, 440));
  const std::string second = Fixture("music_b", Music(2.0, 880));
  tav::BgmReader reader({MusicClip(first, 0, 1500), MusicClip(second, 0, 1500)});
  ASSERT_FALSE(reader.Init());
  ASSERT_TRUE(reader.GetAudioTrack());
  size_t musicFrames = 0;
  for (const auto& path : {first, second}) {
    // Clips end at 1500 ms, and a frame that starts exactly there still counts. With frames of
    // 1024 samples from 0, frame 70 starts at 1493 ms and is in, frame 71 at 1515 ms is out.
    for (int64_t ms : export_test::ProbeFrameMs(path, "a")) musicFrames += ms <= 1500;
  }
  int64_t n = 0;
  size_t silent = 0;
  std::shared_ptr<MediaUnit> unit;
  while (true) {
    ASSERT_FALSE(reader.NextUnit(unit));
    ASSERT_TRUE(unit);  // never ends
    // The only way out of the loop, as the reader goes on giving silence after the last clip.
    if (unit->timeMs > 5000) break;
    ASSERT_EQ(MediaUnit::AUDIO, unit->type);
    ASSERT_EQ(1u, unit->samples.size());
    const AVFrame* f = unit->samples[0]->GetFrame().get();
    // Timestamps run on by 1024 across the join of the two clips and into the silence, without a
    // gap or a restart.
    EXPECT_EQ(n * 1024, f->pts) << "unit " << n;
    EXPECT_EQ(av_rescale_q(n * 1024, kAudioTb, AVRational{1, 1000}), unit->timeMs);
    EXPECT_EQ(1024, f->nb_samples);
    float peak = 0;
    for (int i = 0; i < f->nb_samples; ++i) peak = std::max(peak, std::fabs(reinterpret_cast<const float*>(f->data[0])[i]));
    if (size_t(n) < musicFrames) {
      EXPECT_GT(peak, 0.1f) << "unit " << n;
    } else {
      EXPECT_EQ(0.f, peak) << "unit " << n;
      ++silent;
    }
    ++n;
  }
  // Units 0 to 234 start within 5000 ms. About 3 s of them, some 140, are music, which leaves
  // around 90 silent ones.
  EXPECT_GT(silent, 60u);
  EXPECT_FALSE(reader.GetAudioTrack());  // every clip done
}

TEST(BgmReader, ClipsWithoutSound) {
  export_test::InitCodecs();
  auto videoOnly = SmallSpec(1.0);
  videoOnly.audio = false;
  const std::string silent = Fixture("video_only", videoOnly);
  const std::string music = Fixture("music_short", Music(0.5, 440));
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<tav::ExporterFileClip>> clips;
    bool initFails;
    const char* desc;
  };
  const Case cases[] = {
      {"first clip", {MusicClip(silent, 0, 1000)}, true, "no audio tracks"},
      {"no path", {MusicClip("", 0, 1000)}, true, "no file"},
      {"later clip", {MusicClip(music, 0, 500), MusicClip(silent, 0, 1000)}, false, "no audio tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tav::BgmReader reader(c.clips);
    std::shared_ptr<tav::Error> error = reader.Init();
    EXPECT_EQ(c.initFails, error != nullptr);
    // Half a second of music is about 24 units, so 100 reads get well past it to the clip without
    // sound. When Init has already failed, the loop is skipped and its error is checked instead.
    for (int i = 0; i < 100 && !error; ++i) {
      std::shared_ptr<MediaUnit> unit;
      error = reader.NextUnit(unit);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(222, error->code);
    EXPECT_STREQ("AudioReader", error->domain);
    EXPECT_EQ(c.desc, error->desc);
    if (!c.initFails) {  // and it stays failed
      std::shared_ptr<MediaUnit> unit;
      EXPECT_TRUE(reader.NextUnit(unit));
    }
  }
  // Through the mixer the first clip's failure comes from Init.
  BgmMixer bgm(AV_SAMPLE_FMT_FLTP, 48000, kStereo, kAudioTb);
  EXPECT_TRUE(bgm.Init({MusicClip(silent, 0, 1000)}, 0.5));
}

// Music is decoded and fed with the clip sound: weight 1 gives the music
// alone, weight 0 (what the application passes) silences it.
TEST(BgmMixer, MusicWeight) {
  export_test::InitCodecs();
  const std::string music = Fixture("music_a", Music(2.0, 440));
  for (double weight : {1.0, 0.0}) {
    SCOPED_TRACE(weight);
    BgmMixer bgm(AV_SAMPLE_FMT_FLTP, 48000, kStereo, kAudioTb);
    ASSERT_FALSE(bgm.Init({MusicClip(music, 0, 2000)}, weight));
    // The music is input 0 with the given weight, and the clip sound is input 1 with the
    // remainder.
    EXPECT_NE(std::string::npos,
              bgm.GetMixer()->GenFilterDesc().find(weight == 1.0 ? ":weights=1 0[" : ":weights=0 1["));
    std::vector<std::shared_ptr<tav::MediaSample>> mixed;
    // Forty frames last about 0.85 s, so the 2 s of music cannot run out during the test.
    for (int k = 0; k < 40; ++k) {
      const int64_t ms = av_rescale_q(int64_t(k) * 1024, kAudioTb, AVRational{1, 1000});
      ASSERT_FALSE(bgm.MixSilentSample(ms));
      bgm.GetMixedSample(mixed);
    }
    // The vector is not cleared between rounds, so it gathers the whole run: 40 frames in, one
    // held back.
    EXPECT_EQ(39 * 1024, SampleCount(mixed));
    double energy = 0;
    int64_t count = 0;
    for (const auto& s : mixed) {
      for (int i = 0; i < s->GetFrame()->nb_samples; ++i, ++count) {
        const float v = reinterpret_cast<const float*>(s->GetFrame()->data[0])[i];
        energy += v * v;
      }
    }
    // For the music alone, 0.125 at -3 dB is a peak of 0.0884, and a sine's rms is its peak times
    // 0.7071, which gives 0.0625.
    const double rms = std::sqrt(energy / count);
    if (weight == 1.0) {
      // The fixture's sine has amplitude 1/8; mono spread to stereo at -3 dB.
      EXPECT_NEAR(0.125 / std::sqrt(2.0) * std::sqrt(0.5), rms, 0.004);
    } else {
      EXPECT_EQ(0.0, rms);
    }
  }
}

}  // namespace
