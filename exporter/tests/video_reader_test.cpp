#include "video/video_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "av_toolbox/frame_util.h"
#include "editor2/reader/media_asset.h"
#include "export_test_util.h"
#include "ffcodecext/mp4/refusal.h"
#include "testsupport/decoder_registry_override.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/testsupport.h"

namespace {

using export_test::Fixture;
using export_test::ProbeFrameMs;
using export_test::SmallSpec;
using tav::MediaUnit;

struct Unit {
  MediaUnit::Type type;
  int64_t ms;
  bool operator==(const Unit& o) const { return type == o.type && ms == o.ms; }
};
std::ostream& operator<<(std::ostream& os, const Unit& u) {
  return os << (u.type == MediaUnit::VIDEO ? "V" : "A") << u.ms;
}

// The order the readers promise, from the probed frame times: a stream is
// read while its clock is behind (video first on a tie); a stream's first
// frame is the first at or after the start and it ends past the end.
std::vector<Unit> ExpectedOrder(std::vector<int64_t> video, std::vector<int64_t> audio, int64_t start, int64_t end) {
  auto trim = [&](std::vector<int64_t>& times) {
    std::vector<int64_t> kept;
    for (int64_t t : times) {
      if (t < start) continue;
      if (t > end) break;
      kept.push_back(t);
    }
    times = kept;
  };
  trim(video);
  trim(audio);
  std::vector<Unit> order;
  size_t v = 0, a = 0;
  int64_t lastV = 0, lastA = 0;
  bool vEnded = false, aEnded = false;
  while (!(vEnded && aEnded)) {
    if (lastV > lastA || vEnded) {
      if (a < audio.size()) {
        lastA = audio[a++];
        order.push_back({MediaUnit::AUDIO, lastA});
      } else {
        aEnded = true;
        lastA = lastV + 1;
      }
    } else if (v < video.size()) {
      lastV = video[v++];
      order.push_back({MediaUnit::VIDEO, lastV});
    } else {
      vEnded = true;
      lastV = lastA + 1;
    }
  }
  return order;
}

// Pulls every unit; checks each video unit's frame numbers with `checkVideo`.
std::vector<Unit> ReadAll(tav::VideoReader& reader,
                          const std::function<void(const MediaUnit&)>& checkVideo = nullptr) {
  std::vector<Unit> units;
  for (int guard = 0; guard < 100000; ++guard) {
    std::shared_ptr<MediaUnit> unit;
    auto error = reader.NextUnit(unit);
    EXPECT_FALSE(error) << *error;
    if (error || !unit) break;
    units.push_back({unit->type, unit->timeMs});
    if (unit->type == MediaUnit::VIDEO && checkVideo) checkVideo(*unit);
  }
  return units;
}

int FrameNumber(const std::shared_ptr<tav::MediaSample>& sample) {
  std::shared_ptr<AVFrame> f = sample->GetFrame();
  if (f->format == AV_PIX_FMT_VIDEOTOOLBOX) {  // the hardware path hands out pixel buffers
    f = tav::CopyCVPixelBufferToFrame(reinterpret_cast<tav::CVPixelBufferRef>(f->data[3]), 32);
    if (!f) return -1;
  }
  return zelvo::test::ReadBurntInFrameNumber(f->data[0], f->linesize[0], f->width);
}

class ReaderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { export_test::InitCodecs(); }
  bool softwareDecoding() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Decoding, ReaderTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Software" : "Hardware"; });

TEST_P(ReaderTest, SingleVideoReaderUnits) {
  auto threeSeconds = SmallSpec(3.0);
  auto audioFirst = SmallSpec(2.0);
  audioFirst.videoStartMs = 10;
  auto silent = SmallSpec(2.0);
  silent.audio = false;
  auto soundOnly = SmallSpec(1.0);
  soundOnly.extension = "m4a";
  struct Case {
    const char* name;
    std::string path;
    bool ranged;
    int64_t start, end;
    int videoStartMs;
    int errorCode;  // 0: success
    const char* errorDomain;
    const char* log;  // expected once on standard output or error
  };
  const Case cases[] = {
      {"unranged", Fixture("three", threeSeconds), false, 0, 0, 0, 0, nullptr, nullptr},
      {"ranged with a frame exactly at the end", Fixture("three", threeSeconds), true, 1000, 2000, 0, 0, nullptr,
       nullptr},
      {"audio first", Fixture("audio_first", audioFirst), true, 0, 1000, 10, 0, nullptr, nullptr},
      {"no audio", Fixture("silent", silent), true, 0, 2000, 0, 0, nullptr, "asset can not find audio track ~~~~"},
      {"no video", Fixture("sound_only", soundOnly), true, 0, 1000, 0, 222, "SingleVideoReader",
       "asset can not find video track ~~~~"},
      {"missing file", export_test::FixtureDir() + "/missing.mp4", true, 0, 1000, 0, -1, nullptr,
       "asset load failed ~~~~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<tav::SingleVideoReader> reader =
        c.ranged ? std::make_unique<tav::SingleVideoReader>(c.path, c.start, c.end, true)
                 : std::make_unique<tav::SingleVideoReader>(c.path, true);
    zelvo::test::FdCapture out(1), err(2);
    auto error = reader->Init(softwareDecoding());
    const std::string log = out.Stop() + err.Stop();
    if (c.log) {
      const size_t at = log.find(c.log);
      EXPECT_NE(std::string::npos, at) << log;
      EXPECT_EQ(at, log.rfind(c.log)) << log;
    }
    if (c.errorCode) {
      ASSERT_TRUE(error);
      if (c.errorCode > 0) {
        EXPECT_EQ(c.errorCode, error->code);
        EXPECT_STREQ(c.errorDomain, error->domain);
        EXPECT_EQ("no video tracks", error->desc);
      }
      continue;
    }
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(reader->GetVideoTrack());
    EXPECT_EQ(std::string(c.log ? "" : "a"), reader->GetAudioTrack() ? "a" : "");

    const int64_t end = c.ranged ? c.end : INT64_MAX;
    const auto expected =
        ExpectedOrder(ProbeFrameMs(c.path, "v"), c.log ? std::vector<int64_t>{} : ProbeFrameMs(c.path, "a"),
                      c.ranged ? c.start : INT64_MIN, end);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(MediaUnit::VIDEO, expected.front().type);
    const auto units = ReadAll(*reader, [&](const MediaUnit& unit) {
      ASSERT_EQ(1u, unit.samples.size());
      EXPECT_EQ((unit.timeMs - c.videoStartMs) * 25 / 1000, FrameNumber(unit.samples[0])) << unit.timeMs;
    });
    EXPECT_EQ(expected, units);
    if (c.ranged && c.end == 2000 && c.path == Fixture("three", threeSeconds)) {
      EXPECT_TRUE(std::count(units.begin(), units.end(), Unit{MediaUnit::VIDEO, 2000}) == 1);
    }
    for (int i = 0; i < 3; ++i) {  // the end stays the end
      std::shared_ptr<MediaUnit> unit;
      EXPECT_FALSE(reader->NextUnit(unit));
      EXPECT_FALSE(unit);
    }
  }
}

// A decoder stand-in around the registered one: records the thread count the
// front end configured, and can fail after a number of packets.
class RecordingDecoder : public tav::ExternalDecoder {
 public:
  RecordingDecoder(std::unique_ptr<tav::ExternalDecoder> inner, std::vector<int>* threads, int failAfter)
      : inner_(std::move(inner)), threads_(threads), failAfter_(failAfter) {}
  int Open(AVCodecContext* context) override {
    if (threads_) threads_->push_back(context->thread_count);
    return inner_->Open(context);
  }
  int SetOption(const std::string& name, const std::string& value) override { return inner_->SetOption(name, value); }
  int SendPacket(const AVPacket* packet) override {
    if (packet && failAfter_ >= 0 && sent_++ >= failAfter_) return AVERROR_INVALIDDATA;
    return inner_->SendPacket(packet);
  }
  int ReceiveFrame(AVFrame* frame) override { return inner_->ReceiveFrame(frame); }
  void Flush() override { inner_->Flush(); }

 private:
  std::unique_ptr<tav::ExternalDecoder> inner_;
  std::vector<int>* threads_;
  int failAfter_;
  int sent_ = 0;
};

tav::ExternalDecoderFactory Recording(std::vector<int>* threads, int failAfter) {
  auto inner = tav::DecoderRegistry::Find("h264_videotoolboxasync");
  return [inner, threads, failAfter]() -> std::unique_ptr<tav::ExternalDecoder> {
    return std::make_unique<RecordingDecoder>(inner(), threads, failAfter);
  };
}

TEST_P(ReaderTest, CoupleVideoReaderPairs) {
  auto a = SmallSpec(2.0);
  auto later = SmallSpec(2.0);
  later.videoStartMs = 40;  // file 2 (plain) then has one frame before file 1's first
  auto offset = SmallSpec(2.0);
  offset.videoStartMs = 5;
  auto shorter = SmallSpec(1.0);
  struct Case {
    const char* name;
    std::string path1, path2;
    int numberShift;  // file 2's burnt-in number minus file 1's
    std::vector<int64_t> videoTimes;  // of the video units, in order
  };
  std::vector<int64_t> all, fromFortyOn, firstSecond;
  for (int64_t t = 0; t <= 1960; t += 40) all.push_back(t);
  for (int64_t t = 40; t <= 1960; t += 40) fromFortyOn.push_back(t);
  for (int64_t t = 0; t <= 960; t += 40) firstSecond.push_back(t);
  const Case cases[] = {
      {"aligned", Fixture("pair_a1", a), Fixture("pair_a2", a), 0, all},
      {"extra leading frame in file 2", Fixture("pair_later", later), Fixture("pair_a2", a), 1, fromFortyOn},
      {"constant offset", Fixture("pair_a1", a), Fixture("pair_offset", offset), 0, {}},
      {"short file 2", Fixture("pair_a1", a), Fixture("pair_short", shorter), 0, firstSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tav::CoupleVideoReader reader(c.path1, c.path2, 0, 3000, true);
    ASSERT_FALSE(reader.Init(softwareDecoding()));
    std::vector<int64_t> videoTimes;
    const auto units = ReadAll(reader, [&](const MediaUnit& unit) {
      ASSERT_EQ(2u, unit.samples.size());
      videoTimes.push_back(unit.timeMs);
      EXPECT_EQ(FrameNumber(unit.samples[0]) + c.numberShift, FrameNumber(unit.samples[1])) << unit.timeMs;
    });
    EXPECT_EQ(c.videoTimes, videoTimes);
    // The sound of file 1 runs to its own end whatever the video did.
    std::vector<int64_t> audioTimes;
    for (const Unit& u : units) {
      if (u.type == MediaUnit::AUDIO) audioTimes.push_back(u.ms);
    }
    // (The seek to the first video key frame may place the sound a frame
    // after its start when the video starts later.)
    const auto probed = ProbeFrameMs(c.path1, "a");
    ASSERT_FALSE(audioTimes.empty());
    auto first = std::find(probed.begin(), probed.end(), audioTimes.front());
    EXPECT_EQ(std::vector<int64_t>(first, probed.end()), audioTimes);
    EXPECT_LE(audioTimes.front(), c.videoTimes.empty() ? 0 : c.videoTimes.front());
    EXPECT_EQ(reader.GetAudioTrack() != nullptr, true);
  }
}

TEST_P(ReaderTest, CoupleVideoReaderDecodeSettings) {
  const std::string path = Fixture("pair_a1", SmallSpec(2.0));
  std::vector<int> threads;
  zelvo::test::RegistryOverride recording("h264_videotoolboxasync", Recording(&threads, -1));
  tav::CoupleVideoReader reader(path, path, 0, 500, false);
  int calls = 0;
  tav::VideoReader::DecodeSettings seen;
  reader.SetConfigurationVideoDecodeSettingCallBack([&](tav::VideoReader::DecodeSettings& settings) {
    ++calls;
    seen = settings;
    settings[tav::OutputSettingKey::kThreads] = 3;
  });
  ASSERT_FALSE(reader.Init(softwareDecoding()));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(2u, seen.size());
  EXPECT_EQ(!softwareDecoding(), tav::any_cast<bool>(seen.at(tav::OutputSettingKey::kEnableHwaccel)));
  EXPECT_FALSE(tav::any_cast<bool>(seen.at(tav::OutputSettingKey::kCopyHwaccel)));
  EXPECT_EQ(13u, ReadAll(reader).size());  // 0 to 480 ms
  // The hardware path opens the registered decoder once per file, each with
  // the key the callback added.
  const std::vector<int> expectedThreads = softwareDecoding() ? std::vector<int>{} : std::vector<int>{3, 3};
  EXPECT_EQ(expectedThreads, threads);
}

TEST(VideoReaderErrors, DecoderFailingMidFile) {
  export_test::InitCodecs();
  const std::string path = Fixture("three", SmallSpec(3.0));
  zelvo::test::RegistryOverride failing("h264_videotoolboxasync", Recording(nullptr, 20));
  tav::SingleVideoReader reader(path, 0, 3000, true);
  // No quiet fall-back to software once decoding has started.
  reader.SetConfigurationVideoDecodeSettingCallBack([](tav::VideoReader::DecodeSettings& settings) {
    settings[tav::OutputSettingKey::kAutoSwitchToSoftware] = false;
  });
  ASSERT_FALSE(reader.Init(false));
  std::shared_ptr<tav::Error> error;
  int videoUnits = 0;
  for (int i = 0; i < 1000 && !error; ++i) {
    std::shared_ptr<MediaUnit> unit;
    error = reader.NextUnit(unit);
    if (!error && !unit) break;
    if (unit && unit->type == MediaUnit::VIDEO) {
      ++videoUnits;
      ASSERT_EQ(1u, unit->samples.size());
      ASSERT_TRUE(unit->samples[0]->GetFrame());
    }
  }
  ASSERT_TRUE(error) << "the failure ended the stream silently after " << videoUnits << " frames";
  EXPECT_LE(videoUnits, 20);
}

// The export's clip reader over MP4s the editor's videos never are: a picture
// stored as a video (the PNG: 25 s and 2.0 GB before), a parameter set or
// sample entry above the codecs' largest picture, tables declaring 89 million
// samples. Each fails to open as a damaged file; a video of a codec no reader
// decodes (the pictures too) and a movie without a sample with the code of
// their own reason;
// the one-frame H.264 clip made by the same code reads.
TEST(VideoReaderErrors, OtherCodecsPicturesAndTablesBeyondTheFileFailToOpen) {
  export_test::InitCodecs();
  zelvo::test::TempDir dir;
  std::vector<zelvo::test::NamedMedia> files = zelvo::test::HostileMp4Files();
  // A movie without a sample, and more tracks than a recording brings (the
  // library stops at its stream bound, as out of memory).
  const std::vector<zelvo::test::NamedMedia> streams = zelvo::test::Mp4FilesRefusedForTheirStreams();
  files.insert(files.end(), streams.begin(), streams.end());
  // The control's picture reads beside a video no reader decodes, dropped.
  files.push_back({"control.mp4", zelvo::test::H264Mp4Declaring(64, 64, 64, 64)});
  files.push_back({"beside_unnamed.mp4", zelvo::test::H264Mp4BesideUnnamedVideo()});
  for (const zelvo::test::NamedMedia& file : files) {
    SCOPED_TRACE(file.name);
    zelvo::test::WriteFileText(dir.File(file.name), file.bytes);
    tav::SingleVideoReader reader(dir.File(file.name), 0, 1000, true);
    const std::shared_ptr<tav::Error> error = reader.Init(true);
    if (file.name != "control.mp4" && file.name != "beside_unnamed.mp4") {
      ASSERT_TRUE(error);
      const bool unread = zelvo::test::HostileMp4OfUnreadVideo(file.name);
      const int expected = file.name == "tracks_65.mp4"      ? AVERROR(ENOMEM)
                           : unread                          ? tav::mp4::RefusalCode(tav::mp4::Refusal::kUnreadVideo)
                           : file.name == "init_segment.mp4" ? tav::mp4::RefusalCode(tav::mp4::Refusal::kNoPicture)
                                                             : AVERROR_INVALIDDATA;
      EXPECT_EQ(error->code, expected) << *error;
      continue;
    }
    ASSERT_FALSE(error) << *error;
    std::shared_ptr<MediaUnit> unit;
    do {
      ASSERT_FALSE(reader.NextUnit(unit));
    } while (unit && unit->type != MediaUnit::VIDEO);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->samples[0]->GetFrame()->width, 64);
  }
}

// A copy cut short right after its movie box, as an interrupted copy leaves a
// file whose movie box comes first: its tables list every sample, their data
// is gone. The reader opens it, and its video ends before its first picture:
// the read fails with that reason rather than ending an export of nothing.
// The whole file reads every frame.
TEST(VideoReaderErrors, AVideoCutAfterItsMovieBoxFailsBeforeItsFirstPicture) {
  export_test::InitCodecs();
  zelvo::test::MediaFixtureSpec spec = SmallSpec(1.0);
  spec.movflags = "+faststart";  // the movie box ahead of the media data
  const std::string whole = Fixture("movie_first", spec);
  zelvo::test::TempDir dir;
  const std::string cut = dir.File("cut.mp4");
  zelvo::test::WriteFileText(cut, zelvo::test::Mp4CutAfterMovie(zelvo::test::ReadFileText(whole)));
  for (const std::string& path : {whole, cut}) {
    SCOPED_TRACE(path);
    tav::SingleVideoReader reader(path, true);
    ASSERT_FALSE(reader.Init(true));
    std::shared_ptr<tav::Error> error;
    int pictures = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      std::shared_ptr<MediaUnit> unit;
      error = reader.NextUnit(unit);
      if (error || !unit) break;
      pictures += unit->type == MediaUnit::VIDEO;
    }
    if (path == whole) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(pictures, 25);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, tav::mp4::RefusalCode(tav::mp4::Refusal::kNoPicture)) << *error;
    EXPECT_EQ(pictures, 0);
  }
}

// A parameter set in the second sample grows the picture past the editor's
// largest (18 s and 1.25 GB before): the decoders refuse it, in software and
// with the hardware decoder first, and nothing larger than the clip's 64 x 64
// comes out.
TEST(VideoReaderErrors, PictureGrownByAParameterSetInASampleIsNeverDecoded) {
  export_test::InitCodecs();
  zelvo::test::TempDir dir;
  const std::string path = dir.File("grows.mp4");
  zelvo::test::WriteFileText(path, zelvo::test::H264Mp4WithSpsInSample("avc1", 16000, 16000, true));
  for (const bool software : {true, false}) {
    SCOPED_TRACE(software ? "software" : "hardware first");
    tav::SingleVideoReader reader(path, 0, 1000, true);
    zelvo::test::FdCapture err(2);
    ASSERT_FALSE(reader.Init(software));
    int frames = 0;
    for (int i = 0; i < 100; ++i) {
      std::shared_ptr<MediaUnit> unit;
      if (reader.NextUnit(unit) || !unit) break;
      for (const auto& sample : unit->samples) {
        ASSERT_TRUE(sample->GetFrame());
        EXPECT_EQ(sample->GetFrame()->width, 64);
        ++frames;
      }
    }
    EXPECT_GE(frames, 1);
  }
}

TEST(ImageToVideoReader, UnitsOfAStill) {
  struct Case {
    int fps;
    int64_t durationMs;
    size_t units;
    int64_t secondMs;
  };
  const Case cases[] = {{25, 3000, 76, 40}, {30, 1000, 31, 33}, {24, 0, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    tav::ImageToVideoReader reader(3840, 1920, c.fps, c.durationMs);
    ASSERT_FALSE(reader.Init(false));
    auto track = reader.GetVideoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(c.fps, track->frameRate.num);
    EXPECT_EQ(1, track->frameRate.den);
    EXPECT_EQ(30000, track->timeBase.den);
    EXPECT_EQ(3840, track->width);
    EXPECT_FALSE(reader.GetAudioTrack());
    std::vector<int64_t> times;
    auto unit = std::make_shared<MediaUnit>();
    while (true) {
      ASSERT_FALSE(reader.NextUnit(unit));
      if (!unit) break;  // the end empties the caller's reference
      EXPECT_EQ(MediaUnit::VIDEO, unit->type);
      EXPECT_TRUE(unit->samples.empty());
      times.push_back(unit->timeMs);
    }
    EXPECT_EQ(c.units, times.size());
    EXPECT_EQ(0, times.front());
    EXPECT_EQ(c.durationMs, times.back());
    if (c.secondMs >= 0) {
      EXPECT_EQ(c.secondMs, times[1]);
    }
  }
  tav::ImageToVideoReader noRate(64, 32, 0, 1000);
  zelvo::test::FdCapture err(2);
  auto error = noRate.Init(false);
  EXPECT_NE(std::string::npos, err.Stop().find("invalid frame rate"));
  ASSERT_TRUE(error);
  EXPECT_EQ(222, error->code);
  EXPECT_STREQ("ImageToVideoReader", error->domain);
  EXPECT_EQ("invalid frame rate", error->desc);
}

}  // namespace
