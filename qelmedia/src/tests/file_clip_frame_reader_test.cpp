// The file clip reader on generated files under the three decoder option
// maps: where reading starts and ends, the timing stamped on each sample
// against ffprobe, repeats in a slowed segment, silence in a fast one and in
// a slowed one up to the clip's end, sticky decoder errors and the decoder hand-back on disconnect.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_init.h"
#include "clip_reader_test_util.h"
#include "editor2/reader/media_asset_reader.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using cliptest::FrameNumber;
using cliptest::MakeFileClip;
using cliptest::ReadAll;
using cliptest::Track;

// The 30 fps fixture's sound alone, in `channels` channels.
std::string SoundOnly(int channels) {
  auto spec = cliptest::Spec30();
  spec.videoCodec.clear();
  spec.channels = channels;
  spec.extension = "m4a";
  return frontends_test::Fixture("clip_reader_sound_" + std::to_string(channels), spec);
}

class FileClipFrameReaderTest : public ::testing::TestWithParam<cliptest::OptionMap> {
 protected:
  void SetUp() override { InitFFmpeg(); }
  const PreviewerOptions& options() const { return GetParam().options; }
};

TEST_P(FileClipFrameReaderTest, ReadStartAndTimingAgainstProbe) {
  const std::string uri = cliptest::Video30();
  const auto probe = cliptest::ProbeTimesMs(uri, "v:0");
  ASSERT_EQ(probe.size(), 60u);
  struct Case {
    int64_t srcStart;
    double seekMs;  // < 0: none
    int firstFrame;
  };
  // Frame n is at n x 1000 / 30 ms.
  const Case cases[] = {{0, -1, 0}, {50, -1, 2}, {500, -1, 15}, {1010, -1, 31}, {0, 1500, 45}, {0, 1490, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.srcStart << " seek " << c.seekMs);
    auto clip = MakeFileClip(uri, c.srcStart, 2000, 3000);
    if (c.seekMs >= 0) clip->SetSeekTimeMsInSrc(c.seekMs);
    SourceManager manager;
    Track track(&manager, "vtrack", {clip}, options(), false);
    ASSERT_FALSE(track.Start(0));
    auto samples = ReadAll(track.Reader(0));
    ASSERT_EQ(samples.size(), size_t(60 - c.firstFrame));
    for (size_t i = 0; i < samples.size(); ++i) {
      const int frame = c.firstFrame + int(i);
      const MediaSampleMeta& meta = *samples[i]->GetMeta();
      ASSERT_EQ(FrameNumber(samples[i]->GetFrame().get()), frame) << i;
      EXPECT_EQ(meta.srcTimeMs, probe[size_t(frame)]);
      double media = 0;
      ASSERT_TRUE(clip->AccurateMapSrcTimeToMediaTime(double(meta.srcTimeMs), &media));
      EXPECT_EQ(meta.mediaTimeMs, std::llround(media));
      EXPECT_EQ(meta.mediaTimeMs, 3000 + meta.srcTimeMs - c.srcStart);
      EXPECT_EQ(samples[i]->GetFrame()->pts, meta.mediaTimeMs);
      EXPECT_EQ(meta.trackName, "vtrack");
      EXPECT_EQ(meta.clipIndex, 0);
      EXPECT_EQ(meta.groupIndex, 0);
      EXPECT_EQ(meta.groupSize, 1);
      EXPECT_EQ(meta.repeatOffsetMs, std::numeric_limits<int64_t>::min());
    }
  }
}

TEST_P(FileClipFrameReaderTest, EndOfClipAndEndOfFile) {
  const std::string uri = cliptest::Video30();
  struct Case {
    int64_t srcStart, srcEnd;
    int first, last;
    const char* log;
  };
  // Frame 30 lies exactly at 1000 ms: it is delivered.
  const Case cases[] = {{0, 1000, 0, 30, "reached clip end time"},
                        {500, 999, 15, 29, "reached clip end time"},
                        {1000, 3000, 30, 59, "reached clip asset end"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srcEnd);
    SourceManager manager;
    Track track(&manager, "vtrack", {MakeFileClip(uri, c.srcStart, c.srcEnd, 0)}, options(), false);
    ASSERT_FALSE(track.Start(0));
    LogCapture logs;
    auto samples = ReadAll(track.Reader(0));
    const std::string text = logs.Stop();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(FrameNumber(samples.front()->GetFrame().get()), c.first);
    EXPECT_EQ(FrameNumber(samples.back()->GetFrame().get()), c.last);
    EXPECT_EQ(samples.size(), size_t(c.last - c.first + 1));
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    for (int again = 0; again < 2; ++again) {
      std::shared_ptr<MediaSample> sample = samples.front();
      EXPECT_FALSE(track.Reader(0).NextSample(sample));
      EXPECT_FALSE(sample);
    }
  }
}

TEST_P(FileClipFrameReaderTest, SlowedSegmentRepeatsSamples) {
  const std::string uri = cliptest::Video30();
  auto clip = MakeFileClip(uri, 0, 1000, 0, AVType::VIDEO, {{300, 600, 2.0, 60}});
  SourceManager manager;
  Track track(&manager, "vtrack", {clip}, options(), false);
  ASSERT_FALSE(track.Start(0));
  auto samples = ReadAll(track.Reader(0));

  std::vector<std::shared_ptr<MediaSample>> decoded;
  size_t repeats = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const MediaSampleMeta& meta = *samples[i]->GetMeta();
    if (meta.repeatOffsetMs == std::numeric_limits<int64_t>::min()) {
      decoded.push_back(samples[i]);
      continue;
    }
    ++repeats;
    ASSERT_FALSE(decoded.empty());
    const MediaSampleMeta& original = *decoded.back()->GetMeta();
    EXPECT_EQ(samples[i]->GetFrame(), decoded.back()->GetFrame());  // the same decoded picture
    EXPECT_EQ(meta.srcTimeMs, original.srcTimeMs);
    EXPECT_EQ(meta.repeatOffsetMs, meta.mediaTimeMs - original.mediaTimeMs);
    EXPECT_GT(meta.mediaTimeMs, samples[i - 1]->GetMeta()->mediaTimeMs);
    EXPECT_GE(meta.srcTimeMs, 300);
    EXPECT_LT(meta.srcTimeMs, 600);
  }
  ASSERT_EQ(decoded.size(), 31u);
  // Each decoded sample in the segment is followed by exactly the clip's list.
  size_t expected = 0;
  for (size_t d = 0; d + 1 < decoded.size(); ++d) {
    const MediaSampleMeta& a = *decoded[d]->GetMeta();
    const MediaSampleMeta& b = *decoded[d + 1]->GetMeta();
    expected += clip->GetRepeatedSamplesMediaTime(a.srcTimeMs, a.mediaTimeMs, b.srcTimeMs, b.mediaTimeMs).size();
  }
  EXPECT_EQ(repeats, expected);
  // 300..600 ms at half speed shown at 60 per second: each of the nine
  // frames there lasts 67 ms and is shown three times more.
  EXPECT_GE(repeats, 27u);
  EXPECT_EQ(samples.back(), decoded.back());  // the last sample gets no repeat
}

TEST_P(FileClipFrameReaderTest, DisconnectPoolsTheDecoderAndReconnectSeeksAgain) {
  const std::string uri = cliptest::Video30();
  auto clip = MakeFileClip(uri, 0, 2000, 0);
  SourceManager manager;
  Track track(&manager, "vtrack", {clip}, options(), true);
  ASSERT_FALSE(track.Start(0));
  auto some = ReadAll(track.Reader(0), nullptr, 5);
  ASSERT_EQ(some.size(), 5u);
  auto decoder = track.Reader(0).GetFrameOutput();
  track.Reader(0).Disconnect();
  track.Reader(0).Disconnect();
  EXPECT_EQ(track.pool().Size(), 1u);
  track.Reader(0).DetachSource();
  track.Reader(0).DetachSource();

  clip->SetSeekTimeMsInSrc(1000);
  ASSERT_FALSE(track.Start(0));
  EXPECT_EQ(track.Reader(0).GetFrameOutput(), decoder);
  auto rest = ReadAll(track.Reader(0));
  ASSERT_EQ(rest.size(), 30u);
  EXPECT_EQ(FrameNumber(rest.front()->GetFrame().get()), 30);
}

INSTANTIATE_TEST_SUITE_P(OptionMaps, FileClipFrameReaderTest, ::testing::ValuesIn(cliptest::DecoderOptionMaps()),
                         [](const ::testing::TestParamInfo<cliptest::OptionMap>& info) { return info.param.name; });

TEST(FileClipFrameReader, DecoderErrorIsStickyAndNotPooled) {
  InitFFmpeg();
  const std::string uri = cliptest::Video30();
  frontends_test::FakeScript script;
  script.failAtPacket = 10;
  script.framesPerPacket = 1;
  script.ptsScale = 1;
  for (const auto& map : cliptest::DecoderOptionMaps()) {
    if (!any_cast<bool>(map.options.at(PreviewerOptionKey::kEnableHwaccel))) continue;  // the fake is hardware
    SCOPED_TRACE(map.name);
    frontends_test::FakeRegistration fake("h264_videotoolboxasync", script);
    SourceManager manager;
    Track track(&manager, "vtrack", {MakeFileClip(uri, 0, 2000, 0)}, map.options, true);
    ASSERT_FALSE(track.Start(0));
    std::shared_ptr<Error> error;
    auto samples = ReadAll(track.Reader(0), &error);
    ASSERT_TRUE(error);
    EXPECT_GT(samples.size(), 0u);
    EXPECT_LT(samples.size(), 10u);
    EXPECT_EQ(error->code, AVERROR_INVALIDDATA);
    for (int again = 0; again < 3; ++again) {
      std::shared_ptr<MediaSample> sample;
      EXPECT_EQ(track.Reader(0).NextSample(sample), error);
    }
    track.Stop(0);
    EXPECT_TRUE(track.pool().IsEmpty());
    EXPECT_EQ(fake.stats().instances, 1);
  }
}

TEST(FileClipFrameReader, FastSoundBecomesSilenceOfThePlayedLength) {
  InitFFmpeg();
  // Six planar channels: the silent frame has a fifth plane of its own.
  for (int channels : {1, 6}) {
    SCOPED_TRACE(channels);
    const std::string uri = SoundOnly(channels);
    auto clip = MakeFileClip(uri, 0, 2000, 0, AVType::AUDIO, {{500, 1500, 0.25, 0}}, "atrack");
    SourceManager manager;
    Track track(&manager, "atrack", {clip}, {}, false);
    ASSERT_FALSE(track.Start(0));
    auto samples = ReadAll(track.Reader(0));
    ASSERT_GT(samples.size(), 80u);
    size_t silent = 0;
    for (const auto& sample : samples) {
      const AVFrame* frame = sample->GetFrame().get();
      const MediaSampleMeta& meta = *sample->GetMeta();
      ASSERT_EQ(frame->ch_layout.nb_channels, channels);
      float peak = 0;
      for (int c = 0; c < channels; ++c) {
        const float* data = reinterpret_cast<const float*>(frame->extended_data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) peak = std::max(peak, std::fabs(data[i]));
      }
      EXPECT_EQ(frame->pts, meta.mediaTimeMs);
      if (clip->IsSampleTimeScaled(meta.srcTimeMs)) {
        ++silent;
        const double played = clip->GetScaledSampleDuration(double(meta.srcTimeMs), 1024 * 1000.0 / 48000);
        EXPECT_EQ(frame->nb_samples, std::lround(played * 48000 / 1000));
        // A quarter of the 1024 decoded, unless the frame runs past the segment.
        if (meta.srcTimeMs + 22 < 1500) {
          EXPECT_EQ(frame->nb_samples, 256);
        }
        EXPECT_EQ(peak, 0.0f);
      } else if (meta.srcTimeMs > 100) {
        EXPECT_EQ(frame->nb_samples, 1024);
        EXPECT_GT(peak, 0.1f);
      }
    }
    EXPECT_GE(silent, 45u);  // 1000 ms of 21.3 ms frames
  }
}

// Sound slowed up to the clip's end, as in a bullet-time clip: the decoded
// frame that runs past the end plays only its part inside the clip, and no
// frame comes out empty. The silence adds up to the clip's slowed length.
TEST(FileClipFrameReader, SlowedSoundEndsWithTheClip) {
  InitFFmpeg();
  const std::string uri = SoundOnly(1);
  // 1024-sample frames start at 0, 21.3 ... 1962.7 and 1984 ms: the clip
  // ends 16, 6 and 1 ms into the last one.
  for (int64_t end : {2000, 1990, 1985}) {
    SCOPED_TRACE(end);
    auto clip = MakeFileClip(uri, 0, end, 0, AVType::AUDIO, {{0, double(end), 4.0, 0}}, "atrack");
    SourceManager manager;
    Track track(&manager, "atrack", {clip}, {}, false);
    ASSERT_FALSE(track.Start(0));
    std::shared_ptr<Error> error;
    auto samples = ReadAll(track.Reader(0), &error);
    ASSERT_FALSE(error) << *error;
    ASSERT_FALSE(samples.empty());
    int64_t total = 0;
    for (const auto& sample : samples) {
      const AVFrame* frame = sample->GetFrame().get();
      ASSERT_GT(frame->nb_samples, 0) << sample->GetMeta()->srcTimeMs;
      ASSERT_NE(frame->buf[0], nullptr) << sample->GetMeta()->srcTimeMs;
      total += frame->nb_samples;
    }
    EXPECT_EQ(total, 4 * end * 48);
    // The sound ends with the clip (media times are whole ms).
    const auto& last = samples.back();
    EXPECT_NEAR(last->GetMeta()->mediaTimeMs + last->GetFrame()->nb_samples / 48.0, 4 * end, 1.0);
  }
}

// AAC overlaps each frame with the one before it, and the encoder primes the
// stream with a frame the decoder drops: a clip's sound from any start decodes
// to the very samples of the ffmpeg tool's decode of the whole file, first
// frame included (a start on a frame boundary, inside a frame, at the file's
// start; sound alone and beside video).
TEST(FileClipFrameReader, SoundFromAnyStartDecodesAsTheToolDoes) {
  InitFFmpeg();
  const std::string soundOnly = SoundOnly(2);
  struct Case {
    const char* what;
    std::string uri;
    int64_t srcStart;
  } cases[] = {
      {"file start", soundOnly, 0},
      {"frame boundary (frame 3 at 64 ms)", soundOnly, 64},
      {"inside a frame", soundOnly, 500},
      {"file start, file with video", cliptest::Video30(), 0},
  };
  zelvo::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ref = dir.File("ref.raw");
    ASSERT_TRUE(audiotest::RunFfmpeg({"-i", c.uri, "-vn", "-f", "f32le", "-ar", "48000", ref}));
    const std::vector<double> whole = audiotest::ReadRaw<float>(ref);
    const int channels = c.uri == soundOnly ? 2 : 1;

    auto clip = MakeFileClip(c.uri, c.srcStart, 1500, 0, AVType::AUDIO, {}, "atrack");
    SourceManager manager;
    Track track(&manager, "atrack", {clip}, {}, false);
    ASSERT_FALSE(track.Start(0));
    auto samples = ReadAll(track.Reader(0));
    ASSERT_GT(samples.size(), 40u);
    // The first frame at or after the start, then every frame in order.
    const int64_t firstFrame = (c.srcStart * 48 + 1023) / 1024;
    double worst = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
      const AVFrame* frame = samples[k]->GetFrame().get();
      ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      ASSERT_EQ(frame->ch_layout.nb_channels, channels);
      ASSERT_EQ(frame->nb_samples, 1024);
      const int64_t first = (firstFrame + static_cast<int64_t>(k)) * 1024;
      ASSERT_NEAR(static_cast<double>(samples[k]->GetMeta()->srcTimeMs), first / 48.0, 1.0);
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
          const size_t at = static_cast<size_t>((first + i) * channels + ch);
          ASSERT_LT(at, whole.size());
          const float ours = reinterpret_cast<const float*>(frame->extended_data[ch])[i];
          worst = std::max(worst, std::fabs(ours - whole[at]));
        }
      }
    }
    // Within one 16-bit step: after a seek only the last bits may differ.
    EXPECT_LE(worst, 1.0 / 32768);
  }
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// A camera-style name holding MP4, with the frame at 1000 ms left out: the
// reader goes from frame 29 straight to frame 31 at their own times.
TEST(FileClipFrameReader, GappedCameraStyleFile) {
  InitFFmpeg();
  auto spec = cliptest::Spec30();
  spec.extension = "tavv";
  spec.container = "mp4";
  spec.droppedFrames = {30};
  const std::string uri = frontends_test::Fixture("VID_20261214_000000_00_001", spec);
  EXPECT_EQ(uri.substr(uri.size() - 5), ".tavv");
  const auto probe = cliptest::ProbeTimesMs(uri, "v:0");
  ASSERT_EQ(probe.size(), 59u);
  EXPECT_EQ(probe[29], 967);
  EXPECT_EQ(probe[30], 1033);

  SourceManager manager;
  Track track(&manager, "vtrack", {MakeFileClip(uri, 900, 1200, 0)}, cliptest::DecoderOptionMaps()[0].options, false);
  ASSERT_FALSE(track.Start(0));
  auto samples = ReadAll(track.Reader(0));
  std::vector<int> frames;
  std::vector<int64_t> times;
  for (const auto& sample : samples) {
    frames.push_back(FrameNumber(sample->GetFrame().get()));
    times.push_back(sample->GetMeta()->srcTimeMs);
  }
  EXPECT_EQ(frames, (std::vector<int>{27, 28, 29, 31, 32, 33, 34, 35, 36}));
  EXPECT_EQ(times, (std::vector<int64_t>{900, 933, 967, 1033, 1067, 1100, 1133, 1167, 1200}));
}

}  // namespace
}  // namespace tav
