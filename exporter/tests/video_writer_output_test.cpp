#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/ffmpeg_encoder.h"
#include "export_test_util.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"
#include "video/video_writer.h"

// x264 keeps the picture it took for a frame it then rejects (its own failure
// path, reached by the wrong-size frame below); the leak checker of address
// sanitizer builds is told so instead of failing the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:x264_malloc\n"; }

namespace {

using tav::ExporterInfo;
using tav::VideoWriter;
using zelvo::test::ProbeFlat;

constexpr int kWidth = 256;
constexpr int kHeight = 128;

std::string Tool(const std::vector<std::string>& argv) {
  std::string output;
  const int code = zelvo::test::RunProcess(argv, &output);
  return code == 0 ? output : "FAILED(" + std::to_string(code) + "): " + output;
}

// Positions of the key frames in decoding order.
std::vector<int> KeyFrameIndices(const std::string& path) {
  auto frames = ProbeFlat({"-select_streams", "v", "-show_entries", "frame=key_frame", path});
  std::vector<int> keys;
  for (int i = 0; frames.count("frames.frame." + std::to_string(i) + ".key_frame"); ++i) {
    if (frames["frames.frame." + std::to_string(i) + ".key_frame"] == "1") keys.push_back(i);
  }
  return keys;
}

// A rendered frame as the export hands it over: a gradient with the frame
// number burnt in as the fixture band.
std::shared_ptr<tav::MediaSample> RenderedFrame(AVPixelFormat format, int width, int height, int number, int64_t pts) {
  auto frame = tav::NewAVFrame(width, height, format, 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(40 + (x + y) % 160);
  }
  zelvo::test::BurnInFrameNumber(frame->data[0], frame->linesize[0], width, number);
  if (format == AV_PIX_FMT_NV12) {
    for (int y = 0; y < height / 2; ++y) std::memset(frame->data[1] + y * frame->linesize[1], 128, width);
  } else {
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < height / 2; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128, width / 2);
    }
  }
  frame->pts = pts;
  return std::make_shared<tav::MediaSample>(frame);
}

// 1024 stereo samples of a 440 Hz sine, as the mixer hands them over.
std::shared_ptr<tav::MediaSample> MixedAudio(int64_t index) {
  auto frame = tav::NewAudioFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_FLTP);
  for (int c = 0; c < 2; ++c) {
    float* samples = reinterpret_cast<float*>(frame->data[c]);
    for (int i = 0; i < 1024; ++i) samples[i] = 0.5f * std::sin(2 * M_PI * 440 * (index * 1024 + i) / 48000.0);
  }
  frame->pts = index * 1024;
  return std::make_shared<tav::MediaSample>(frame);
}

struct Written {
  int frames = 0;
  int gop = 0;
};

// Frames (two seconds' worth when not given) and sound through the writer,
// interleaved by time as the export's writer step does, with pts from the
// output rates.
Written WriteFrames(const std::shared_ptr<ExporterInfo>& info, AVPixelFormat format, int frames = 0) {
  Written written;
  const tav::ExportVideoRates rates = tav::ResolveExportVideoRates(*info);
  VideoWriter writer(info);
  writer.InitVideo(format, false, rates.timeBase, rates.frameRate);
  writer.InitAudio(AV_SAMPLE_FMT_FLTP, 48000, AV_CH_LAYOUT_STEREO, 64000, {1, 48000});
  auto error = writer.StartWriting();
  EXPECT_FALSE(error) << *error;
  if (error) return written;
  written.gop = info->fps;
  written.frames = frames > 0 ? frames : static_cast<int>(std::lround(2.0 * rates.frameRate.num / rates.frameRate.den));
  int64_t audioIndex = 0;
  for (int i = 0; i < written.frames; ++i) {
    const int64_t pts = int64_t(i) * rates.frameRate.den;
    while (av_compare_ts(audioIndex * 1024, {1, 48000}, pts, rates.timeBase) <= 0) {
      error = writer.AppendAudioSample(MixedAudio(audioIndex++));
      EXPECT_FALSE(error);
    }
    error = writer.AppendVideoSample(RenderedFrame(format, info->width, info->height, i, pts));
    EXPECT_FALSE(error) << "frame " << i << ": " << *error;
    if (error) break;
  }
  error = writer.FinishWriting();
  EXPECT_FALSE(error) << *error;
  return written;
}

// The frame numbers burnt into the decoded pictures, in order.
std::vector<int> DecodedFrameNumbers(const std::string& path) {
  std::vector<int> numbers;
  export_test::ForEachDecodedFrame(path, [&](const AVFrame& f) {
    numbers.push_back(zelvo::test::ReadBurntInFrameNumber(f.data[0], f.linesize[0], f.width));
    return true;
  });
  return numbers;
}

TEST(VideoWriterOutput, FilesOtherPlayersRead) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  struct Case {
    const char* name;
    std::function<void(ExporterInfo&)> configure;
    AVPixelFormat format;
    const char* level;
    const char* frameRate;
    bool spherical;
    std::map<std::string, std::string> tags;  // make, model, comment as written
    bool fragments;
  };
  auto rate = [](int num, int den) { return std::make_shared<AVRational>(AVRational{num, den}); };
  const Case cases[] = {
      {"30 fps NV12, nothing tagged", [](ExporterInfo& i) { i.fps = 30; }, AV_PIX_FMT_NV12, "20", "30/1", false, {}, false},
      {"24 fps YUV 4:2:0, tagged panorama",
       [](ExporterInfo& i) {
         i.fps = 24;
         i.sphericalMetadata = true;
         i.make = std::make_shared<std::string>("Tavrolux");
         i.model = std::make_shared<std::string>("TX-1");
         i.comment = std::make_shared<std::string>("exported");
       },
       AV_PIX_FMT_YUV420P, "20", "24000/1001", true,
       {{"make", "Tavrolux"}, {"model", "TX-1"}, {"comment", "exported"}}, false},
      {"30000/1001, 4K compatible",
       [&](ExporterInfo& i) {
         i.frameRate = rate(30000, 1001);
         i.compatible4K = true;
       },
       AV_PIX_FMT_NV12, "50", "30000/1001", false, {}, false},
      {"15000/1000, model only, container mode 2",
       [&](ExporterInfo& i) {
         i.frameRate = rate(15000, 1000);
         i.containerMode = 2;
         i.model = std::make_shared<std::string>("TX-2");
       },
       AV_PIX_FMT_NV12, "20", "15/1", false, {{"model", "TX-2"}}, false},
      {"40000/1000 fragmented",
       [&](ExporterInfo& i) {
         i.frameRate = rate(40000, 1000);
         i.containerMode = 1;
       },
       AV_PIX_FMT_YUV420P, "20", "40/1", false, {}, true},
  };
  zelvo::test::TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = std::make_shared<ExporterInfo>();
    info->outputPath = dir.File("out" + std::to_string(index++) + ".mp4");
    info->width = kWidth;
    info->height = kHeight;
    info->bitrate = 1000000;
    info->softwareEncoding = true;
    info->preset = std::make_shared<std::string>("ultrafast");
    c.configure(*info);
    const Written written = WriteFrames(info, c.format);
    ASSERT_GT(written.frames, 0);

    auto probe = ProbeFlat({"-count_packets", "-show_streams", "-show_format", info->outputPath});
    EXPECT_EQ("h264", probe["streams.stream.0.codec_name"]);
    EXPECT_EQ(c.level, probe["streams.stream.0.level"]);
    // A fragmented file has no sample tables: readers take its average rate
    // from the whole file's duration, so only the stream's own rate is exact.
    EXPECT_EQ(c.frameRate, probe[c.fragments ? "streams.stream.0.r_frame_rate" : "streams.stream.0.avg_frame_rate"]);
    // The writer leaves the stream's time base to the muxer.
    EXPECT_EQ("1/90000", probe["streams.stream.0.time_base"]);
    EXPECT_EQ(std::to_string(written.frames), probe["streams.stream.0.nb_read_packets"]);
    EXPECT_EQ("aac", probe["streams.stream.1.codec_name"]);
    EXPECT_EQ("48000", probe["streams.stream.1.sample_rate"]);
    EXPECT_EQ("2", probe["streams.stream.1.channels"]);
    EXPECT_NEAR(64000, std::atof(probe["streams.stream.1.bit_rate"].c_str()), 8000);
    for (const char* tag : {"make", "model", "comment"}) {
      auto it = c.tags.find(tag);
      const std::string key = std::string("format.tags.") + tag;
      if (it == c.tags.end()) {
        EXPECT_EQ(0u, probe.count(key)) << tag;
      } else {
        EXPECT_EQ(it->second, probe[key]) << tag;
      }
    }
    std::map<std::string, std::string> sideData;  // type -> projection or stereo type
    for (int i = 0; i < 4; ++i) {
      const std::string prefix = "streams.stream.0.side_data_list.side_data." + std::to_string(i) + ".";
      if (!probe.count(prefix + "side_data_type")) continue;
      const std::string type = probe[prefix + "side_data_type"];
      sideData[type] = type == "Stereo 3D" ? probe[prefix + "type"] : probe[prefix + "projection"];
    }
    if (c.spherical) {
      EXPECT_EQ("equirectangular", sideData["Spherical Mapping"]);
      EXPECT_EQ("2D", sideData["Stereo 3D"]);
      if (zelvo::test::ToolAvailable("exiftool")) {
        const std::string exif = Tool({"exiftool", "-ProjectionType", "-StereoMode", info->outputPath});
        EXPECT_NE(std::string::npos, exif.find("equirectangular")) << exif;
      }
    } else {
      EXPECT_EQ(0u, sideData.count("Spherical Mapping"));
      EXPECT_EQ(0u, sideData.count("Stereo 3D"));
    }

    // One key frame per second of output: frames 0, fps, 2 fps.
    std::vector<int> expectedKeys;
    for (int f = 0; f < written.frames; f += written.gop) expectedKeys.push_back(f);
    EXPECT_EQ(expectedKeys, KeyFrameIndices(info->outputPath));

    bool boxesOk = false;
    const auto boxes = zelvo::test::ListBoxes(info->outputPath, &boxesOk);
    EXPECT_TRUE(boxesOk);
    const bool hasFragments =
        std::any_of(boxes.begin(), boxes.end(), [](const zelvo::test::FoundBox& b) { return b.path == "moof"; });
    EXPECT_EQ(c.fragments, hasFragments);

    std::vector<int> expectedNumbers;
    for (int i = 0; i < written.frames; ++i) expectedNumbers.push_back(i);
    EXPECT_EQ(expectedNumbers, DecodedFrameNumbers(info->outputPath));
  }
}

// Each size, rate and bit rate the export dialogs offer is labelled with the
// smallest level (ITU-T H.264 Table A-1) whose limits its stream meets, in the
// export's own encoder settings (x264 "veryfast": High profile, four pictures
// kept), and x264 finds nothing in the stream above that level. The level is
// in the stream's header: two frames a case are enough.
TEST(VideoWriterLevel, IsTheSmallestTheStreamMeets) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  // The codec library's messages reach the log through the bridge, as in an export.
  tav::InitFFmpeg();
  struct Case {
    const char* name;
    int width, height;
    AVRational frameRate;
    int mbps;
    const char* level;
  };
  const Case cases[] = {
      // Sizes: the 4K and 3K choices and the original dual-stream panorama.
      {"4K at 30: 864000 macroblocks/s", 3840, 1920, {30, 1}, 40, "51"},
      {"4K at 60", 3840, 1920, {60, 1}, 75, "52"},
      {"4K at 100: over 5.2's macroblock rate", 3840, 1920, {100, 1}, 150, "60"},
      {"5.7K at 29.97: over 5.2's frame size", 5760, 2880, {30000, 1001}, 150, "60"},
      {"5.7K at 119.88", 5760, 2880, {120000, 1001}, 150, "61"},
      {"5.7K at 60, 1000 Mbit/s: over 6.1's bit rate", 5760, 2880, {60, 1}, 1000, "62"},
      {"3K at 60: over 5.0's macroblock rate", 2880, 1440, {60, 1}, 75, "51"},
      {"3K at 25", 2880, 1440, {25, 1}, 30, "50"},
      // The framed views' sizes, bullet time's quarter rate, custom sizes.
      {"16:9 at 30, 20 Mbit/s", 1920, 1080, {30, 1}, 20, "40"},
      {"16:9 at 29.97, 30 Mbit/s: over 4.0's bit rate", 1920, 1080, {30000, 1001}, 30, "41"},
      {"16:9 at 60, 150 Mbit/s: within 5.0's High bit rate", 1920, 1080, {60, 1}, 150, "50"},
      {"1:1 at 30, 75 Mbit/s", 1440, 1440, {30, 1}, 75, "50"},
      {"9:16 at 25, 18 Mbit/s", 1008, 1792, {25, 1}, 18, "40"},
      {"2.35:1 at 23.976: over 4.2's frame size", 2544, 1080, {24000, 1001}, 30, "50"},
      {"bullet time at 7.5, 2 Mbit/s", 1920, 1080, {7500, 1000}, 2, "40"},
      {"custom 1024 x 512 at 119.88: just within 4.0's macroblock rate", 1024, 512, {120000, 1001}, 10, "40"},
      {"custom 640 x 320 at 25, 2 Mbit/s", 640, 320, {25, 1}, 2, "22"},
  };
  zelvo::test::TempDir dir;
  int index = 0;
  // Writes a case's file, checks the profile and level read back from it and
  // returns what the log took meanwhile.
  auto write = [&](const Case& c, bool compatible4K) {
    auto info = std::make_shared<ExporterInfo>();
    info->outputPath = dir.File("level" + std::to_string(index++) + ".mp4");
    info->width = c.width;
    info->height = c.height;
    info->bitrate = c.mbps * 1000000;
    info->frameRate = std::make_shared<AVRational>(c.frameRate);
    info->softwareEncoding = true;
    info->compatible4K = compatible4K;
    zelvo::test::FdCapture log(2);
    WriteFrames(info, AV_PIX_FMT_NV12, 2);
    const std::string logged = log.Stop();
    auto probe = ProbeFlat({"-show_streams", info->outputPath});
    EXPECT_EQ("High", probe["streams.stream.0.profile"]);
    EXPECT_EQ(c.level, probe["streams.stream.0.level"]);
    return logged;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = write(c, false);
    EXPECT_EQ(std::string::npos, logged.find("level limit")) << logged;
  }

  // The log does carry x264's level warnings: the compatibility mode labels
  // every stream 5.0, which a 4K stream at 30 exceeds.
  const std::string logged = write({"compatible", 3840, 1920, {30, 1}, 40, "50"}, true);
  EXPECT_NE(std::string::npos, logged.find("MB rate (864000) > level limit (589824)")) << logged;
}

// The encode callback sees the finished video map once and its changes
// reach the encoder; the mux callback runs before the media writer is made.
TEST(VideoWriterOutput, CallbacksRunOnceOnTheirMaps) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  zelvo::test::TempDir dir;
  auto info = std::make_shared<ExporterInfo>();
  info->outputPath = dir.File("callbacks.mp4");
  info->width = 64;
  info->height = 32;
  info->bitrate = 200000;
  info->fps = 25;
  info->softwareEncoding = true;
  info->sphericalMetadata = true;
  VideoWriter writer(info);
  int encodeCalls = 0, muxCalls = 0;
  writer.SetConfigurationVideoEncodeSettingCallBack([&](VideoWriter::Settings& s) {
    ++encodeCalls;
    EXPECT_EQ(1u, s.count(tav::InputSettingKey::kSphericalProjection));  // the finished map
    EXPECT_EQ(0u, s.count(tav::InputSettingKey::kAudioSampleRate));
    s[tav::InputSettingKey::kVideoGopSize] = 5;
    s[tav::InputSettingKey::kVideoPreset] = std::string("ultrafast");
  });
  writer.SetConfigurationVideoMuxSettingCallBack([&](VideoWriter::Settings& s) {
    ++muxCalls;
    s[tav::InputSettingKey::kMetadata] = std::map<std::string, std::string>{{"comment", "from callback"}};
  });
  writer.InitVideo(AV_PIX_FMT_YUV420P, false, {1, 25000}, {25000, 1000});
  writer.InitAudio(AV_SAMPLE_FMT_FLTP, 48000, AV_CH_LAYOUT_STEREO, 64000, {1, 48000});
  EXPECT_EQ(1, encodeCalls);
  EXPECT_EQ(0, muxCalls);
  EXPECT_EQ(5, tav::any_cast<int>(writer.videoSettings().at(tav::InputSettingKey::kVideoGopSize)));
  ASSERT_FALSE(writer.StartWriting());
  EXPECT_EQ(1, encodeCalls);
  EXPECT_EQ(1, muxCalls);
  for (int i = 0; i < 10; ++i) {
    auto frame = tav::NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
    for (int p = 0; p < 3; ++p) std::memset(frame->data[p], 128, frame->linesize[p] * (p ? 16 : 32));
    frame->pts = i * 1000;
    ASSERT_FALSE(writer.AppendVideoSample(std::make_shared<tav::MediaSample>(frame)));
  }
  ASSERT_FALSE(writer.FinishWriting());
  EXPECT_EQ("from callback", ProbeFlat({"-show_format", info->outputPath})["format.tags.comment"]);
  EXPECT_EQ((std::vector<int>{0, 5}), KeyFrameIndices(info->outputPath));
}

// The media writer aborts when dropped while writing: the export writer
// closes its file on every path, and errors come back to the caller.
TEST(VideoWriterFailures, ErrorsReturnedFilesClosed) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  zelvo::test::TempDir dir;

  {  // An append failure, then the writer is dropped without FinishWriting.
    const std::string path = dir.File("append_failure.mp4");
    {
      VideoWriter writer(export_test::SoftwareExport(path, kWidth, kHeight));
      writer.InitVideo(AV_PIX_FMT_YUV420P, false, {1, 25000}, {25000, 1000});
      ASSERT_FALSE(writer.StartWriting());
      for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(writer.AppendVideoSample(RenderedFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, i, i * 1000)));
      }
      auto wrongSize = RenderedFrame(AV_PIX_FMT_YUV420P, kWidth / 2, kHeight / 2, 5, 5000);
      EXPECT_TRUE(writer.AppendVideoSample(wrongSize));
      // No audio input: success without writing.
      EXPECT_FALSE(writer.AppendAudioSample(MixedAudio(0)));
    }
    auto probe = ProbeFlat({"-show_streams", path});
    EXPECT_EQ("h264", probe["streams.stream.0.codec_name"]);
    EXPECT_EQ(0u, probe.count("streams.stream.1.codec_name"));
    // The encoder loses some of the frames it held when it failed.
    const std::vector<int> numbers = DecodedFrameNumbers(path);
    ASSERT_FALSE(numbers.empty());
    EXPECT_LE(numbers.size(), 5u);
    EXPECT_EQ(0, numbers[0]);
  }

  {  // A folder that does not exist: the muxer's error, no file.
    const std::string path = dir.File("missing/out.mp4");
    VideoWriter writer(export_test::SoftwareExport(path, kWidth, kHeight));
    writer.InitVideo(AV_PIX_FMT_YUV420P, false, {1, 25000}, {25000, 1000});
    writer.InitAudio(AV_SAMPLE_FMT_FLTP, 48000, AV_CH_LAYOUT_STEREO, 64000, {1, 48000});
    auto error = writer.StartWriting();
    ASSERT_TRUE(error);
    EXPECT_EQ(AVERROR(ENOENT), error->code) << *error;
    EXPECT_FALSE(writer.FinishWriting());
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
  }

  {  // The hardware map: no hardware H.264 encoder here; the front end says so.
    const std::string path = dir.File("hardware.mp4");
    auto info = export_test::SoftwareExport(path, kWidth, kHeight);
    info->softwareEncoding = false;
    VideoWriter writer(info);
    writer.InitVideo(AV_PIX_FMT_VIDEOTOOLBOX, true, {1, 25000}, {25000, 1000});
    auto error = writer.StartWriting();
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(tav::FFmpegEncoder::kFFmpegEncoderErrorDomain), error->domain);
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
  }
}

}  // namespace
