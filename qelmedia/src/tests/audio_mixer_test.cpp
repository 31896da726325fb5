#include <gtest/gtest.h>

#include "editor2/audio/audio_mixer.h"
#include "editor2/audio/siso_filter.h"
#include "tests/audio_test_util.h"

namespace tav {
namespace {

using audiotest::Tone;
constexpr AVRational kMs = {1, 1000};

std::unique_ptr<AudioMixer> PreviewMixer(const std::vector<double>& weights) {
  auto mixer = std::make_unique<AudioMixer>(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO);
  for (size_t i = 0; i < weights.size(); ++i)
    mixer->AddTrack(static_cast<int>(i), kMs, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, weights[i]);
  return mixer;
}

std::vector<std::shared_ptr<MediaSample>> TrackSamples(const Tone& tone, double seconds, const std::string& name) {
  auto samples = audiotest::ToneSamples(tone, seconds, 480);  // 10 ms frames
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i]->meta->trackName = name;
    samples[i]->meta->clipIndex = 0;
    samples[i]->meta->srcTimeMs = static_cast<int64_t>(i) * 10;
  }
  return samples;
}

std::vector<double> MixedValues(const std::vector<std::shared_ptr<MixedAudioSample>>& mixed) {
  std::vector<double> out;
  for (const auto& m : mixed) audiotest::AppendInterleaved(m->sample->GetFrame().get(), out);
  return out;
}

TEST(AudioMixerDesc, WeightsText) {
  struct Case {
    std::vector<double> weights;
    const char* desc;
  } cases[] = {
      {{1, 0.5}, "[in0][in1]amix=inputs=2:duration=shortest:weights=1 0.5[out]"},
      {{1, 0.4, 1}, "[in0][in1][in2]amix=inputs=3:duration=shortest:weights=1 0.4 1[out]"},
      {{0.7}, "[in0]amix=inputs=1:duration=shortest:weights=0.7[out]"},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewMixer(c.weights)->GenFilterDesc(), c.desc);
}

// Two tracks, each through its clip filters (volume, fades), mixed with
// weights: the result matches the ffmpeg tool running the same graph.
TEST(AudioMixer, TwoTracksWithWeightsAndFadesMatchFfmpegTool) {
  zelvo::test::TempDir dir;
  const Tone toneA{48000, 2, 440.0, 0.6}, toneB{48000, 2, 660.0, 0.5};
  const auto a = TrackSamples(toneA, 3.0, "atrack_0"), b = TrackSamples(toneB, 3.0, "atrack_1");
  auto fadeA = std::make_shared<AFadeFilter>(1000, 500, 0, 3000, kMs);
  auto fadeB = std::make_shared<AFadeFilter>(0, 1000, 0, 3000, kMs);
  SisoFilterChain chainA({std::make_shared<AudioVolume>(0.8, kMs), fadeA});
  SisoFilterChain chainB({fadeB});
  auto mixer = PreviewMixer({1.0, 0.5});

  std::vector<std::shared_ptr<MixedAudioSample>> mixed;
  for (size_t i = 0; i <= a.size(); ++i) {
    const bool end = i == a.size();
    std::vector<std::shared_ptr<MediaSample>> outA, outB;
    ASSERT_EQ(chainA.Filter(end ? nullptr : a[i], outA), nullptr);
    ASSERT_EQ(chainB.Filter(end ? nullptr : b[i], outB), nullptr);
    for (const auto& s : outA) mixer->SendSample(0, s);
    for (const auto& s : outB) mixer->SendSample(1, s);
    if (end) {
      mixer->SendEOF(0);
      mixer->SendEOF(1);
    }
    ASSERT_EQ(mixer->RecvSamples(mixed), nullptr);
  }

  const std::string pathA = dir.File("a.raw"), pathB = dir.File("b.raw"), ref = dir.File("ref.raw");
  audiotest::WriteRawF32(pathA, a);
  audiotest::WriteRawF32(pathB, b);
  auto args = audiotest::RawF32Input(toneA, pathA);
  const auto inB = audiotest::RawF32Input(toneB, pathB);
  args.insert(args.end(), inB.begin(), inB.end());
  const std::string graph = "[0:a]volume=0.8," + fadeA->GenFilterDesc() + "[a];[1:a]" + fadeB->GenFilterDesc() +
                            "[b];[a][b]" + mixer->GenFilterDesc().substr(std::string("[in0][in1]").size());
  const std::string toolGraph = graph.substr(0, graph.size() - std::string("[out]").size());
  args.insert(args.end(), {"-filter_complex", toolGraph, "-f", "s16le", "-ar", "48000", "-ac", "2", ref});
  ASSERT_TRUE(audiotest::RunFfmpeg(args));

  const std::vector<double> ours = MixedValues(mixed);
  const std::vector<double> theirs = audiotest::ReadRaw<int16_t>(ref);
  ASSERT_FALSE(theirs.empty());
  const size_t expected = 3 * 48000 * 2;
  EXPECT_EQ(theirs.size(), expected);
  EXPECT_EQ(ours.size(), expected);
  const size_t common = std::min(ours.size(), theirs.size());
  const double worst = audiotest::MaxAbsDiff(ours, theirs, common);
  EXPECT_LE(worst, 1.0);
  RecordProperty("max_abs_diff_lsb", std::to_string(worst));
  // Track A fades in, track B does not: the first samples hold B alone at a
  // third of its level (weights 1 and 0.5 normalised), far below the middle.
  EXPECT_LT(audiotest::Rms(ours, 0, 96), 0.5 / 3 * 32768 / std::sqrt(2.0) * 1.05);
  EXPECT_GT(audiotest::Rms(ours, 96000 * 2, 96000 * 2 + 9600), 3000.0);

  // Every mixed frame names both tracks at its own time, in track order.
  ASSERT_FALSE(mixed.empty());
  int64_t lastPts = -1;
  for (const auto& m : mixed) {
    const AVFrame* f = m->sample->GetFrame().get();
    EXPECT_EQ(f->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(f->sample_rate, 48000);
    EXPECT_GT(f->pts, lastPts);
    lastPts = f->pts;
    if (m->metas.size() == 2) {
      EXPECT_EQ(m->metas[0]->trackName, "atrack_0");
      EXPECT_EQ(m->metas[1]->trackName, "atrack_1");
      EXPECT_EQ(m->metas[1]->mediaTimeMs, f->pts);
    }
    ASSERT_FALSE(m->metas.empty());
    EXPECT_EQ(m->metas[0]->mediaTimeMs, f->pts);
    EXPECT_EQ(m->sample->meta->trackName, m->metas[0]->trackName);
    EXPECT_EQ(m->sample->meta->mediaTimeMs, f->pts);
  }
  EXPECT_EQ(mixed.front()->sample->GetFrame()->pts, 0);
}

// The orders in which a player may hand the tracks' frames and ends to the mixer.
enum class Feed {
  kInTurn,                   // a frame of each track in turn, each ended when its frames run out
  kShortEndAfterLongFrames,  // in turn, the shorter track's end after the longer one's last frame
  kShortEndAfterLongEnd,     // in turn, the shorter track's end after the longer one's end
  kOneAfterTheOther,         // all of the first track and its end, then the second
  kBehindFirst,              // the track furthest behind first, the lower index on a tie: the preview's order
};

// The (track, frame) sequence a feed order hands over; frame == count is the track's end.
std::vector<std::pair<int, size_t>> FeedEvents(Feed feed, const std::vector<std::shared_ptr<MediaSample>>& a,
                                               const std::vector<std::shared_ptr<MediaSample>>& b) {
  const std::vector<std::shared_ptr<MediaSample>>* tracks[] = {&a, &b};
  const size_t counts[] = {a.size(), b.size()};
  std::vector<std::pair<int, size_t>> events;
  if (feed == Feed::kOneAfterTheOther) {
    for (int t = 0; t < 2; ++t)
      for (size_t i = 0; i <= counts[t]; ++i) events.emplace_back(t, i);
  } else if (feed == Feed::kBehindFirst) {
    size_t next[] = {0, 0};
    int64_t lastMs[] = {INT64_MIN, INT64_MIN};
    for (;;) {
      int t = -1;
      for (int i = 0; i < 2; ++i)
        if (next[i] <= counts[i] && (t < 0 || lastMs[i] < lastMs[t])) t = i;
      if (t < 0) break;
      events.emplace_back(t, next[t]);
      if (next[t] < counts[t]) lastMs[t] = (*tracks[t])[next[t]]->GetFrame()->pts;
      ++next[t];
    }
  } else {
    const int shorter = counts[1] < counts[0] ? 1 : 0, longer = 1 - shorter;
    const bool holdEnd = feed != Feed::kInTurn;
    // The frame of the longer track after which the shorter one's held end comes.
    const size_t after = feed == Feed::kShortEndAfterLongEnd ? counts[longer] : counts[longer] - 1;
    for (size_t i = 0; i <= std::max(counts[0], counts[1]); ++i) {
      for (int t = 0; t < 2; ++t) {
        if (i > counts[t]) continue;
        if (!(holdEnd && t == shorter && i == counts[t])) events.emplace_back(t, i);
        if (holdEnd && t == longer && i == after) events.emplace_back(shorter, counts[shorter]);
      }
    }
  }
  return events;
}

// Tracks of other rates, layouts and lengths, each through its clip filters
// and fed in the orders a player may use: the mix lasts as long as the
// shortest track, sample for sample as the ffmpeg tool mixes the same graph,
// also when the tracks end together and one of them is converted to the
// mix's rate, and whenever the shorter track's end arrives.
TEST(AudioMixer, MixLastsAsLongAsTheShortestTrackAsTheToolMixesIt) {
  struct Case {
    Tone a, b;
    double secondsA, secondsB;
    Feed feed;
    int frameMs = 10;
  } cases[] = {
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kInTurn},
      {{48000, 2, 440.0, 0.6}, {44100, 1, 660.0, 0.5}, 3.0, 2.5, Feed::kInTurn},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 3.0, Feed::kInTurn},
      {{32000, 2, 440.0, 0.6}, {22050, 1, 660.0, 0.5}, 1.0, 1.5, Feed::kInTurn},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kInTurn},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 3.0, Feed::kInTurn},
      {{48000, 1, 440.0, 0.6}, {44100, 2, 660.0, 0.5}, 2.5, 3.0, Feed::kInTurn},
      // Tracks ending together: a converted track's last samples are mixed too.
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.0, 2.0, Feed::kInTurn},
      {{48000, 2, 440.0, 0.6}, {44100, 1, 660.0, 0.5}, 2.0, 2.0, Feed::kInTurn},
      {{44100, 1, 440.0, 0.6}, {44100, 2, 660.0, 0.5}, 2.0, 2.0, Feed::kInTurn},
      {{32000, 2, 440.0, 0.6}, {22050, 1, 660.0, 0.5}, 1.5, 1.5, Feed::kInTurn},
      // 30 ms frames: a frame of the first track is longer than what the
      // shorter second track has left at its end, which waits for it.
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kInTurn, 30},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kShortEndAfterLongFrames, 30},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kShortEndAfterLongEnd, 30},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kOneAfterTheOther, 30},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 3.0, 2.5, Feed::kShortEndAfterLongEnd, 30},
      {{48000, 2, 440.0, 0.6}, {44100, 1, 660.0, 0.5}, 3.0, 2.5, Feed::kShortEndAfterLongEnd, 30},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 3.0, Feed::kShortEndAfterLongEnd, 30},
      {{44100, 1, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 3.0, Feed::kOneAfterTheOther, 30},
      // The preview's order, its tracks at the mix's format: the longer track
      // outlasting the shorter by less than a few frames, and by more.
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.52, 2.5, Feed::kBehindFirst, 30},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.56, 2.5, Feed::kBehindFirst, 30},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 2.52, Feed::kBehindFirst, 30},
      {{48000, 2, 440.0, 0.6}, {48000, 2, 660.0, 0.5}, 2.5, 2.5, Feed::kBehindFirst, 30},
  };
  zelvo::test::TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    // Frames stamped in whole milliseconds: 20 ms at 22.05 kHz, where 10 ms
    // is no whole number of samples (the fades would start from rounded times).
    auto frameSamples = [&](int rate) { return rate % 100 == 0 ? rate * c.frameMs / 1000 : rate / 50; };
    const auto a = audiotest::ToneSamples(c.a, c.secondsA, frameSamples(c.a.sampleRate));
    const auto b = audiotest::ToneSamples(c.b, c.secondsB, frameSamples(c.b.sampleRate));
    const int64_t endA = std::llround(c.secondsA * 1000), endB = std::llround(c.secondsB * 1000);
    auto fadeA = std::make_shared<AFadeFilter>(300, 500, 0, endA, kMs);
    auto fadeB = std::make_shared<AFadeFilter>(0, 400, 0, endB, kMs);
    SisoFilterChain chains[] = {SisoFilterChain({std::make_shared<AudioVolume>(0.8, kMs), fadeA}),
                                SisoFilterChain({fadeB})};
    auto mixer = std::make_unique<AudioMixer>(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO);
    auto layout = [](int channels) { return channels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO; };
    mixer->AddTrack(0, kMs, c.a.sampleRate, AV_SAMPLE_FMT_FLTP, layout(c.a.channels), 1.0);
    mixer->AddTrack(1, kMs, c.b.sampleRate, AV_SAMPLE_FMT_FLTP, layout(c.b.channels), 0.5);

    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    const std::vector<std::shared_ptr<MediaSample>>* tracks[] = {&a, &b};
    for (const auto& [t, i] : FeedEvents(c.feed, a, b)) {
      const bool end = i == tracks[t]->size();
      std::vector<std::shared_ptr<MediaSample>> out;
      ASSERT_EQ(chains[t].Filter(end ? nullptr : (*tracks[t])[i], out), nullptr);
      for (const auto& s : out) mixer->SendSample(t, s);
      if (end) mixer->SendEOF(t);
      ASSERT_EQ(mixer->RecvSamples(mixed), nullptr);
    }

    const std::string pathA = dir.File("a.raw"), pathB = dir.File("b.raw"), ref = dir.File("ref.raw");
    audiotest::WriteRawF32(pathA, a);
    audiotest::WriteRawF32(pathB, b);
    auto args = audiotest::RawF32Input(c.a, pathA);
    const auto inB = audiotest::RawF32Input(c.b, pathB);
    args.insert(args.end(), inB.begin(), inB.end());
    const std::string graph = "[0:a]volume=0.8," + fadeA->GenFilterDesc() + "[a];[1:a]" + fadeB->GenFilterDesc() +
                              "[b];[a][b]" + mixer->GenFilterDesc().substr(std::string("[in0][in1]").size());
    const std::string toolGraph = graph.substr(0, graph.size() - std::string("[out]").size());
    args.insert(args.end(), {"-filter_complex", toolGraph, "-f", "s16le", "-ar", "48000", "-ac", "2", ref});
    ASSERT_TRUE(audiotest::RunFfmpeg(args));

    const std::vector<double> ours = MixedValues(mixed);
    const std::vector<double> theirs = audiotest::ReadRaw<int16_t>(ref);
    ASSERT_FALSE(theirs.empty());
    // The shortest track's length in the mix's samples, both channels.
    const double shortest = std::min(c.secondsA, c.secondsB);
    EXPECT_NEAR(static_cast<double>(theirs.size()), shortest * 48000 * 2, 2.0 * 2);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_LE(audiotest::MaxAbsDiff(ours, theirs, std::min(ours.size(), theirs.size())), 1.0);
    ++index;
  }
}

// One track: the input converted to the output format (48000 Hz s16 stereo).
TEST(AudioMixer, SingleTrackIsTheInputConverted) {
  auto mixer = std::make_unique<AudioMixer>(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO);
  const Tone tone{44100, 1, 440.0, 0.5};
  mixer->AddTrack(7, kMs, 44100, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_MONO, 0.7);
  EXPECT_EQ(mixer->GenFilterDesc(), "[in0]amix=inputs=1:duration=shortest:weights=0.7[out]");
  const auto in = audiotest::ToneSamples(tone, 1.0, 441);
  for (const auto& s : in) mixer->SendSample(7, s);
  mixer->SendEOF(7);
  std::vector<std::shared_ptr<MixedAudioSample>> mixed;
  ASSERT_EQ(mixer->RecvSamples(mixed), nullptr);
  const auto values = MixedValues(mixed);
  EXPECT_NEAR(static_cast<double>(values.size()), 48000.0 * 2, 2.0 * 64);
  // One input: its weight normalises to 1. Mono spreads to both channels at
  // -3 dB each, so the sine of amplitude 0.5 has an RMS of 0.5 * 0.7071 / sqrt(2).
  const double rms = audiotest::Rms(values, 4800, values.size() - 4800);
  EXPECT_NEAR(rms, 0.5 * M_SQRT1_2 * 32768 / std::sqrt(2.0), 20.0);
  for (size_t i = 0; i + 1 < values.size(); i += 2) ASSERT_EQ(values[i], values[i + 1]);
  EXPECT_EQ(mixed.back()->metas.size(), 1u);  // the last frames come after the end: the sender's meta
}

// A track that ends without ever having a sample has no meta: it must never
// appear as an empty entry, and the other tracks' metas stay in track order.
TEST(AudioMixer, MetasSkipEndedAndSamplelessTracks) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    auto mixer = PreviewMixer({1.0, 1.0, 1.0});
    const auto t0 = TrackSamples(Tone{}, 0.3, "atrack_0"), t2 = TrackSamples(Tone{}, 0.5, "atrack_2");
    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    if (order == 0) mixer->SendEOF(1);
    for (size_t i = 0; i < t2.size(); ++i) {
      if (i < t0.size()) mixer->SendSample(0, t0[i]);
      mixer->SendSample(2, t2[i]);
    }
    mixer->SendEOF(0);
    mixer->SendEOF(0);  // a second end of the same track changes nothing
    mixer->SendEOF(2);
    if (order == 1) mixer->SendEOF(1);
    ASSERT_EQ(mixer->RecvSamples(mixed), nullptr);
    for (const auto& m : mixed)
      for (const auto& meta : m->metas) ASSERT_NE(meta, nullptr);
    // With the shortest duration, a track of no length makes a mix of no length.
    EXPECT_TRUE(mixed.empty());
  }

  // Tracks that all had samples: each frame lists the tracks not yet ended.
  auto mixer = PreviewMixer({1.0, 1.0});
  const auto t0 = TrackSamples(Tone{}, 0.5, "atrack_0"), t1 = TrackSamples(Tone{}, 0.5, "atrack_1");
  std::vector<std::shared_ptr<MixedAudioSample>> mixed;
  for (size_t i = 0; i < t0.size(); ++i) {
    mixer->SendSample(0, t0[i]);
    mixer->SendSample(1, t1[i]);
  }
  ASSERT_EQ(mixer->RecvSamples(mixed), nullptr);
  ASSERT_FALSE(mixed.empty());
  for (const auto& m : mixed) {
    ASSERT_EQ(m->metas.size(), 2u);
    EXPECT_EQ(m->metas[0]->trackName, "atrack_0");
    EXPECT_EQ(m->metas[1]->trackName, "atrack_1");
    // The copy carries the track's latest source time, stamped with the mixed time.
    EXPECT_GE(m->metas[0]->srcTimeMs, 0);
    EXPECT_EQ(m->metas[0]->mediaTimeMs, m->sample->GetFrame()->pts);
  }
}

TEST(AudioMixer, ErrorsAreStickyAndReportedOnReceive) {
  // A sample the track's resampler cannot convert.
  {
    auto mixer = PreviewMixer({1.0});
    auto bad = TrackSamples(Tone{}, 0.02, "atrack_0");
    bad[0]->GetFrame()->sample_rate = 0;
    zelvo::test::FdCapture quietErr(2), quietOut(1);
    mixer->SendSample(0, bad[0]);
    quietErr.Stop();
    quietOut.Stop();
    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    auto err = mixer->RecvSamples(mixed);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->desc.find("(AudioMixer convert)"), std::string::npos) << err->desc;
    mixer->SendSample(0, bad[1]);
    EXPECT_EQ(mixer->RecvSamples(mixed), err);
    EXPECT_TRUE(mixed.empty());
  }
  // A sample fed to a track that has ended.
  {
    auto mixer = PreviewMixer({1.0, 1.0});
    const auto t0 = TrackSamples(Tone{}, 0.05, "atrack_0");
    mixer->SendSample(0, t0[0]);
    mixer->SendEOF(0);
    mixer->SendSample(0, t0[1]);
    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    auto err = mixer->RecvSamples(mixed);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->domain, kFFmpegErrorDomain);
    EXPECT_NE(err->desc.find("(AudioMixer add frame)"), std::string::npos) << err->desc;
    mixer->SendSample(1, t0[2]);
    EXPECT_EQ(mixer->RecvSamples(mixed), err);
    EXPECT_TRUE(mixed.empty());
  }
  // A track added once the graph is built cannot join the mix.
  {
    auto mixer = PreviewMixer({1.0});
    const auto t0 = TrackSamples(Tone{}, 0.02, "atrack_0");
    mixer->SendSample(0, t0[0]);
    zelvo::test::FdCapture quiet(2);
    mixer->AddTrack(1, kMs, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 1.0);
    quiet.Stop();
    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    auto err = mixer->RecvSamples(mixed);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->desc.find("(AudioMixer add track after start)"), std::string::npos) << err->desc;
    mixer->SendSample(1, t0[1]);  // ignored, not a fatal unknown track
    EXPECT_EQ(mixer->RecvSamples(mixed), err);
  }
}

}  // namespace
}  // namespace tav
