/*
 * Writes small MP4 and MOV files through the asset writer and checks them with readers that do not
 * share its code, such as ffprobe and a box parser, and once with the project's own asset reader.
 * The order of calls is the same throughout: build the writer, add inputs made from a settings
 * map, StartWriting, append samples, FinishWriting. The tests cover a full decode and re-encode
 * with panorama tags, how video frames are cut into fragments, which error survives a failed
 * finish, and the misuse that aborts the process.
 */
#include "editor2/writer/media_asset_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/stream_util.h"
#include "editor2/reader/media_asset_reader.h"
#include "frontends_test_util.h"

namespace {

using tav::InputSettingKey;
using tav::MediaAssetWriter;
using tav::MediaAssetWriterFrameInput;
using Settings = std::map<InputSettingKey, tav::any>;
using frontends_test::RunTool;
using zelvo::test::ProbeFlat;

// Base settings that tests change before building an input. Dropping the tune lets the encoder
// hold frames back, dropping the hwaccel key lets the platform encoder be tried, and dropping the
// time base makes the input abort.
Settings VideoInput(int width, int height, AVRational timeBase, AVRational fps) {
  return {
      {InputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
      {InputSettingKey::kTimebase, tav::any(timeBase)},
      {InputSettingKey::kVideoFramerate, tav::any(fps)},
      {InputSettingKey::kVideoPixelFormat, tav::any(AV_PIX_FMT_YUV420P)},
      {InputSettingKey::kVideoWidth, tav::any(width)},
      {InputSettingKey::kVideoHeight, tav::any(height)},
      {InputSettingKey::kVideoPreset, tav::any(std::string("ultrafast"))},
      {InputSettingKey::kVideoTune, tav::any(std::string("zerolatency"))},  // a packet per frame, no delay
      {InputSettingKey::kEnableVideoHwaccel, tav::any(false)},
  };
}

// The time base is one sample, so audio pts count samples: at 48000 Hz a pts of 48000 is one
// second.
Settings AudioInput(int sampleRate, uint64_t layout) {
  return {
      {InputSettingKey::kCodecID, tav::any(AV_CODEC_ID_AAC)},
      {InputSettingKey::kTimebase, tav::any(AVRational{1, sampleRate})},
      {InputSettingKey::kAudioSampleFormat, tav::any(AV_SAMPLE_FMT_FLTP)},
      {InputSettingKey::kAudioSampleRate, tav::any(sampleRate)},
      {InputSettingKey::kAudioChannelLayout, tav::any(layout)},
      {InputSettingKey::kAudioBitrate, tav::any(64000)},
  };
}

// The grey level follows the pts and wraps after 50 frames: pts 0 gives 100, 49 gives 149, 50
// gives 100 again. The chroma planes have half the rows, so the height should be even. Multiplying
// by linesize fills the row padding too.
std::shared_ptr<tav::MediaSample> GreyFrame(int width, int height, int64_t pts) {
  auto frame = tav::NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 32);
  for (int plane = 0; plane < 3; ++plane) {
    std::memset(frame->data[plane], 100 + int(pts % 50), frame->linesize[plane] * (plane ? height / 2 : height));
  }
  frame->pts = pts;
  return std::make_shared<tav::MediaSample>(frame);
}

// 1024 samples are one AAC frame, so consecutive calls must raise the pts by 1024.
std::shared_ptr<tav::MediaSample> SilentAudio(int sampleRate, int64_t pts) {
  auto frame = tav::NewAudioFrame(AV_CH_LAYOUT_MONO, sampleRate, 1024, AV_SAMPLE_FMT_FLTP);
  frame->pts = pts;
  return std::make_shared<tav::MediaSample>(frame);
}

// Reads the flags back from the muxer's private options, so it sees what the writer really set
// there.
int64_t MovFlags(const AVFormatContext* ctx) {
  int64_t flags = -1;
  av_opt_get_int(ctx->priv_data, "movflags", 0, &flags);
  return flags;
}

// The value the MP4 muxer's option takes from a flag text.
int64_t MovFlags(const char* text) {
  // Lets FFmpeg parse the flag names on a throwaway context, so the tests compare bits without
  // writing the muxer's numeric values down.
  auto ctx = tav::NewOutputAVFormatContext("mp4", "x.mp4");
  av_opt_set(ctx->priv_data, "movflags", text, 0);
  return MovFlags(ctx.get());
}

// Times are in seconds, not in stream ticks, which makes the two streams comparable without their
// time bases.
struct ProbedPacket {
  int stream;
  double dts;
  double duration;
};

// Expects lines such as "0,0.040000,0.040000". A line without three readable fields, for instance
// one with N/A as its duration, is left out, and the packet counts checked by the caller then fall
// short.
std::vector<ProbedPacket> ProbePackets(const std::string& path) {
  std::string text = RunTool({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
                              "packet=stream_index,dts_time,duration_time", "-of", "csv=p=0", path});
  std::vector<ProbedPacket> packets;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedPacket p{};
    if (std::sscanf(line.c_str(), "%d,%lf,%lf", &p.stream, &p.dts, &p.duration) == 3) packets.push_back(p);
  }
  return packets;
}

// The whole road: a 2:1 camera clip decodes into samples and is written again
// as an H.264/AAC panorama MP4 that independent tools recognise.
TEST(MediaAssetWriterChain, ReencodesA21ClipAsATaggedPanorama) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  const std::string source = frontends_test::PlainH264();
  auto asset = std::make_shared<tav::MediaAsset>(source);
  ASSERT_FALSE(asset->Load());
  auto reader = std::make_shared<tav::MediaAssetReader>(asset);
  auto videoTrack = asset->TrackWithMediaType(AVMEDIA_TYPE_VIDEO).at(0);
  auto audioTrack = asset->TrackWithMediaType(AVMEDIA_TYPE_AUDIO).at(0);
  ASSERT_EQ(2 * videoTrack->height, videoTrack->width);
  // Software frames: the encoder takes no hardware ones.
  auto video = std::make_shared<tav::MediaAssetReaderFrameOutput>(
      videoTrack, std::map<tav::OutputSettingKey, tav::any>{{tav::OutputSettingKey::kEnableHwaccel, tav::any(false)}});
  auto audio = std::make_shared<tav::MediaAssetReaderFrameOutput>(audioTrack, std::map<tav::OutputSettingKey, tav::any>());
  reader->AddOutput(video);
  reader->AddOutput(audio);
  ASSERT_FALSE(reader->StartReading());

  zelvo::test::TempDir dir;
  const std::string path = dir.File("panorama.mp4");
  Settings container{{InputSettingKey::kMetadata, tav::any(std::map<std::string, std::string>{
                                                      {"make", "Tavrolux"}, {"model", "TX-1"}, {"comment", "chain"}})}};
  // Capturing starts before the writer is built and ends after StartWriting, so it does not matter
  // which of these steps logs the metadata.
  zelvo::test::FdCapture stdoutCapture(1);
  auto writer = std::make_shared<MediaAssetWriter>(path, "mp4", container);
  // The input takes the track's own time base because decoded samples are appended with their pts
  // unchanged.
  Settings videoSettings = VideoInput(videoTrack->width, videoTrack->height, videoTrack->timeBase, {25, 1});
  // The zero-delay tune works against the two B frames asked for below, which need frames to be
  // held back and reordered.
  videoSettings.erase(InputSettingKey::kVideoTune);
  videoSettings[InputSettingKey::kVideoBitrate] = tav::any(2000000);
  videoSettings[InputSettingKey::kVideoBFrames] = tav::any(2);
  videoSettings[InputSettingKey::kSphericalProjection] = tav::any(std::string("equirectangular"));
  videoSettings[InputSettingKey::kStereoType] = tav::any(std::string("mono"));
  auto videoInput = std::make_shared<MediaAssetWriterFrameInput>(videoSettings);
  auto audioInput = std::make_shared<MediaAssetWriterFrameInput>(AudioInput(audioTrack->sampleRate, AV_CH_LAYOUT_MONO));
  writer->AddInput(videoInput);
  writer->AddInput(audioInput);
  ASSERT_FALSE(writer->StartWriting());
  std::string log = stdoutCapture.Stop();
  EXPECT_NE(std::string::npos,
            log.find("set metadata: comment=chain"))
      << log;
  // The settings list make first, but a std::map walks its keys in sorted order: comment, make,
  // model.
  EXPECT_LT(log.find("set metadata: comment=chain"), log.find("set metadata: make=Tavrolux"));
  EXPECT_LT(log.find("set metadata: make=Tavrolux"), log.find("set metadata: model=TX-1"));
  // Given to the input, used by its encoder, reported once as not the input's own.
  const std::string ignored = "MediaAssetWriterFrameInput ignore unsuported setting: kVideoBitrate";
  EXPECT_NE(std::string::npos, log.find(ignored));
  // The first and the last match at the same place mean the line was logged once.
  EXPECT_EQ(log.find(ignored), log.rfind(ignored));

  // Interleave by time as the exporter does.
  std::shared_ptr<tav::MediaSample> v, a;
  // One sample per stream is kept pending, so the loop can compare the next video time with the
  // next audio time. A null sample marks a finished stream, and the loop runs until both are null.
  ASSERT_FALSE(video->NextSample(v));
  ASSERT_FALSE(audio->NextSample(a));
  int videoFrames = 0;
  while (v || a) {
    // av_compare_ts compares across the two time bases. With audio at 48000 Hz, the video frame at
    // 0.040 s goes before the audio frame at 2048 samples, 0.0427 s. Equal times go to video, and
    // once one stream has ended the other is taken without comparing.
    const bool takeVideo =
        v && (!a || av_compare_ts(v->GetFrame()->pts, videoTrack->timeBase, a->GetFrame()->pts, audioTrack->timeBase) <= 0);
    if (takeVideo) {
      ASSERT_FALSE(videoInput->AppendSample(v));
      ++videoFrames;
      ASSERT_FALSE(video->NextSample(v));
    } else {
      ASSERT_FALSE(audioInput->AppendSample(a));
      ASSERT_FALSE(audio->NextSample(a));
    }
  }
  EXPECT_EQ(50, videoFrames);
  ASSERT_FALSE(writer->FinishWriting());

  auto probe = ProbeFlat({"-show_streams", "-show_format", path});
  EXPECT_EQ("h264", probe["streams.stream.0.codec_name"]);
  EXPECT_EQ("640", probe["streams.stream.0.width"]);
  EXPECT_EQ("320", probe["streams.stream.0.height"]);
  EXPECT_EQ("50", probe["streams.stream.0.nb_frames"]);
  std::map<std::string, std::string> sideData;  // type -> projection or stereo type
  // Side data is collected by type, so the checks below do not depend on the order ffprobe lists
  // it in.
  for (int i = 0; i < 4; ++i) {
    const std::string prefix = "streams.stream.0.side_data_list.side_data." + std::to_string(i) + ".";
    const std::string type = probe[prefix + "side_data_type"];
    sideData[type] = type == "Stereo 3D" ? probe[prefix + "type"] : probe[prefix + "projection"];
  }
  EXPECT_EQ("equirectangular", sideData["Spherical Mapping"]);
  EXPECT_EQ("2D", sideData["Stereo 3D"]);
  EXPECT_EQ("aac", probe["streams.stream.1.codec_name"]);
  EXPECT_EQ("Tavrolux", probe["format.tags.make"]);
  EXPECT_EQ("TX-1", probe["format.tags.model"]);
  EXPECT_EQ("chain", probe["format.tags.comment"]);

  // Strictly increasing decode times and the expected durations per stream.
  auto packets = ProbePackets(path);
  // Starts far below zero because the first decode times may be negative when frames are
  // reordered.
  double lastDts[2] = {-1e9, -1e9};
  int counts[2] = {0, 0};
  for (size_t i = 0; i < packets.size(); ++i) {
    const ProbedPacket& p = packets[i];
    ASSERT_TRUE(p.stream == 0 || p.stream == 1);
    EXPECT_LT(lastDts[p.stream], p.dts) << "packet " << i;
    lastDts[p.stream] = p.dts;
    ++counts[p.stream];
    if (p.stream == 0) {
      // One frame at 25 frames per second lasts 0.04 s.
      EXPECT_NEAR(0.04, p.duration, 1e-4) << "packet " << i;
    } else if (i + 1 < packets.size()) {  // the last AAC packet carries only the samples left
      EXPECT_NEAR(1024.0 / audioTrack->sampleRate, p.duration, 1e-4) << "packet " << i;
    }
  }
  EXPECT_EQ(50, counts[0]);
  // 50 frames are two seconds; at 48000 Hz that is 93.75 packets of 1024 samples, so 90 leaves
  // room for small differences at the ends.
  EXPECT_GE(counts[1], 90);

  if (zelvo::test::ToolAvailable("exiftool")) {
    std::string exif = RunTool({"exiftool", "-ProjectionType", "-StereoMode", path});
    EXPECT_NE(std::string::npos, exif.find("equirectangular")) << exif;
  } else {
    std::cout << "exiftool not installed: spherical XML check skipped\n";
  }

  // The burnt-in frame numbers survive the re-encode, in order.
  auto again = std::make_shared<tav::MediaAsset>(path);
  ASSERT_FALSE(again->Load());
  auto againReader = std::make_shared<tav::MediaAssetReader>(again);
  auto againVideo = std::make_shared<tav::MediaAssetReaderFrameOutput>(
      again->TrackWithMediaType(AVMEDIA_TYPE_VIDEO).at(0),
      std::map<tav::OutputSettingKey, tav::any>{{tav::OutputSettingKey::kEnableHwaccel, tav::any(false)}});
  againReader->AddOutput(againVideo);
  int expected = 0;
  std::shared_ptr<tav::MediaSample> frame;
  while (!againVideo->NextSample(frame) && frame) {
    const AVFrame* f = frame->GetFrame().get();
    EXPECT_EQ(expected++, zelvo::test::ReadBurntInFrameNumber(f->data[0], f->linesize[0], f->width));
  }
  // The loop above also ends on a decode error, so the total shows that it really reached the last
  // frame.
  EXPECT_EQ(50, expected);
}

TEST(MediaAssetWriterFragments, FragmentSizes) {
  // The muxer descriptor is read-only in this library version; the flags the
  // fragments need must already be there.
  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  ASSERT_TRUE(mp4);
  EXPECT_EQ(AVFMT_ALLOW_FLUSH | AVFMT_GLOBALHEADER, mp4->flags & (AVFMT_ALLOW_FLUSH | AVFMT_GLOBALHEADER));

  // Each case writes 200 video frames. The default size of 90 gives 90 + 90 + 20; a size of 30
  // gives six full fragments and a last one of 20. The remainder still becomes a fragment, written
  // when the file is finished.
  struct Case {
    const char* name;
    std::string format;
    bool fragmented;
    int framesPerFragment;  // 0: not given
    bool audio;
    std::vector<uint32_t> videoPerFragment;  // empty: no fragments at all
    const char* log;  // expected on standard output; nullptr: no fragment lines at all
  };
  const Case cases[] = {
      {"default size", "mp4", true, 0, false, {90, 90, 20}, "use default fragment size: 90 video frames"},
      {"30 frames", "mp4", true, 30, false, {30, 30, 30, 30, 30, 30, 20}, "output fragmented mp4: yes"},
      {"audio never cuts", "mp4", true, 0, true, {90, 90, 20}, "output fragmented mp4: yes"},
      {"not fragmented", "mp4", false, 30, false, {}, nullptr},
      {"mov is never fragmented", "mov", true, 0, false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelvo::test::TempDir dir;
    const std::string path = dir.File("out." + c.format);
    zelvo::test::FdCapture out(1);
    auto writer = std::make_shared<MediaAssetWriter>(
        path, c.format, Settings{{InputSettingKey::kFragmentedMP4, tav::any(c.fragmented)}});
    Settings vs = VideoInput(64, 32, {1, 25}, {25, 1});
    // Zero leaves the key out altogether, which is what brings the default size into play.
    if (c.framesPerFragment) vs[InputSettingKey::kFramesPerFragment] = tav::any(c.framesPerFragment);
    auto videoInput = std::make_shared<MediaAssetWriterFrameInput>(vs);
    auto audioInput = std::make_shared<MediaAssetWriterFrameInput>(AudioInput(48000, AV_CH_LAYOUT_MONO));
    writer->AddInput(videoInput);
    if (c.audio) writer->AddInput(audioInput);
    ASSERT_FALSE(writer->StartWriting());
    std::string log = out.Stop();
    if (c.log) {
      EXPECT_NE(std::string::npos, log.find(c.log)) << log;
      // Both bits must be set, while others may be set as well; the branch for plain files asks
      // that neither is.
      const int64_t wanted = MovFlags("frag_custom+empty_moov");
      EXPECT_EQ(wanted, MovFlags(writer->GetFormatContext().get()) & wanted);
    } else {
      EXPECT_EQ(std::string::npos, log.find("output fragmented mp4")) << log;
      EXPECT_EQ(std::string::npos, log.find("default fragment size")) << log;
      EXPECT_EQ(0, MovFlags(writer->GetFormatContext().get()) & MovFlags("frag_custom+empty_moov"));
      // Holds even in the case that asks for 30 frames per fragment: without fragmenting, the
      // input reports 0.
      EXPECT_EQ(0, videoInput->GetFramesPerFragment());
    }
    int64_t audioPts = 0;
    for (int i = 0; i < 200; ++i) {
      auto appendError = videoInput->AppendSample(GreyFrame(64, 32, i));
      ASSERT_FALSE(appendError) << "frame " << i << ": " << *appendError;
      // Feeds audio up to the end of video frame i, in integers to avoid rounding. Frame 0 ends at
      // 1920 samples, so pts 0 and 1024 are appended and 2048 waits. Over 200 frames this makes
      // 384000 samples, or 375 audio frames.
      while (c.audio && audioPts * 25 < (i + 1) * int64_t(48000)) {
        ASSERT_FALSE(audioInput->AppendSample(SilentAudio(48000, audioPts)));
        audioPts += 1024;
      }
    }
    ASSERT_FALSE(writer->FinishWriting());

    const std::string data = frontends_test::ReadBinary(path);
    auto boxes = frontends_test::ParseBoxes(data, 0, data.size());
    // Fatal, because boxes[0] and boxes[1] are read below.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ("ftyp", boxes[0].type);
    if (c.videoPerFragment.empty()) {
      EXPECT_TRUE(frontends_test::FragmentSampleCounts(data, 1).empty());
      continue;
    }
    // An empty movie box first, then the fragments.
    EXPECT_EQ("moov", boxes[1].type);
    std::string moovChildren;
    for (const auto& child : boxes[1].children) moovChildren += child.type + " ";
    // An mvex box inside moov announces that movie fragments follow.
    EXPECT_NE(std::string::npos, moovChildren.find("mvex")) << moovChildren;
    // Video is track 1 and audio track 2, the order in which the inputs were added.
    const auto videoCounts = frontends_test::FragmentSampleCounts(data, 1);
    if (!c.audio) {
      EXPECT_EQ(c.videoPerFragment, videoCounts);
    } else {
      // Only video cuts; the muxer's interleaving may hold one video packet
      // back across a cut, never more.
      ASSERT_EQ(c.videoPerFragment.size(), videoCounts.size());
      // A packet held back at one cut must turn up in the next fragment, so the sum stays at 200
      // although single counts may be off by one.
      uint32_t total = 0;
      for (size_t i = 0; i < videoCounts.size(); ++i) {
        EXPECT_NEAR(c.videoPerFragment[i], videoCounts[i], 1) << "fragment " << i;
        total += videoCounts[i];
      }
      EXPECT_EQ(200u, total);
      uint32_t audioSamples = 0;
      for (uint32_t n : frontends_test::FragmentSampleCounts(data, 2)) audioSamples += n;
      EXPECT_GE(audioSamples, 187u);
    }
  }
}

// An input whose flush fails with a given code, to see what FinishWriting makes of it.
class FailingFlushInput : public tav::AbstractMediaAssetWriterInput {
 public:
  // Init succeeds, so StartWriting passes and the failure first appears in the flush. The input
  // writes no stream of its own; the frames in the file come from the real video input beside it.
  explicit FailingFlushInput(int code) : code_(code) {}
  std::shared_ptr<tav::Error> Init(const std::shared_ptr<tav::Muxer>&) override { return nullptr; }
  std::shared_ptr<tav::Error> Flush() override {
    ++flushes;
    return tav::NewAVError(code_, "flush");
  }
  // Lets the test see that the flush was attempted, and how often.
  int flushes = 0;

 private:
  int code_;
};

TEST(MediaAssetWriterFinish, ReportsTheLastInputFailureAndStillClosesTheFile) {
  if (!zelvo::test::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  struct Case {
    bool failFirst;
    bool failLast;
    int expectedCode;
  };
  // With one failure, EIO survives the successful video flush that comes after it. With two,
  // ENOSPC from the later input replaces EIO. The third case shows that a clean finish returns
  // null.
  const Case cases[] = {{true, false, AVERROR(EIO)}, {true, true, AVERROR(ENOSPC)}, {false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failFirst << c.failLast);
    zelvo::test::TempDir dir;
    const std::string path = dir.File("out.mp4");
    auto writer = std::make_shared<MediaAssetWriter>(path, "mp4", Settings());
    auto first = std::make_shared<FailingFlushInput>(AVERROR(EIO));
    auto last = std::make_shared<FailingFlushInput>(AVERROR(ENOSPC));
    Settings vs = VideoInput(64, 32, {1, 25}, {25, 1});
    vs.erase(InputSettingKey::kVideoTune);  // frames held back until the drain
    auto video = std::make_shared<MediaAssetWriterFrameInput>(vs);
    // The order of adding matters: the failing input goes before the video input, so the video is
    // drained after an error has already occurred.
    if (c.failFirst) writer->AddInput(first);
    writer->AddInput(video);
    if (c.failLast) writer->AddInput(last);
    ASSERT_FALSE(writer->StartWriting());
    for (int i = 0; i < 30; ++i) ASSERT_FALSE(video->AppendSample(GreyFrame(64, 32, i)));
    auto error = writer->FinishWriting();
    if (c.expectedCode) {
      ASSERT_TRUE(error);
      EXPECT_EQ(c.expectedCode, error->code);
    } else {
      EXPECT_FALSE(error);
    }
    EXPECT_EQ(c.failFirst ? 1 : 0, first->flushes);
    // Every input was flushed and the file was closed with all its frames.
    auto probe = ProbeFlat({"-show_streams", path});
    // The encoder still held frames when FinishWriting began, so 30 frames in the file mean the
    // drain ran despite the earlier failure, and nb_frames can be read because the file was closed
    // properly.
    EXPECT_EQ("30", probe["streams.stream.0.nb_frames"]);

    // A drain that cannot run (here: a second one) is an error, not a quiet success.
    auto again = video->Flush();
    // FinishWriting has already drained this encoder; a drained encoder takes no further input and
    // answers AVERROR_EOF.
    ASSERT_TRUE(again);
    EXPECT_EQ(AVERROR_EOF, again->code);
  }
}

TEST(MediaAssetWriterStart, EncoderOpenFailureIsReturnedAndTheWriterMayGo) {
  zelvo::test::TempDir dir;
  auto writer = std::make_shared<MediaAssetWriter>(dir.File("out.mp4"), "mp4", Settings());
  Settings vs = VideoInput(64, 32, {1, 25}, {25, 1});
  vs.erase(InputSettingKey::kEnableVideoHwaccel);  // the platform encoder is absent here
  writer->AddInput(std::make_shared<MediaAssetWriterFrameInput>(vs));
  auto error = writer->StartWriting();
  ASSERT_TRUE(error);
  EXPECT_EQ(-3, error->code);
  writer.reset();  // no fatal check: writing never started
}

TEST(MediaAssetWriterDeathTest, MisuseAborts) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  zelvo::test::TempDir dir;
  const std::string path = dir.File("out.mp4");
  // The block runs in a child process. The writer is destroyed there just when StartWriting
  // succeeded; if the start failed, the expected message does not appear and the test fails
  // instead of passing for another reason.
  EXPECT_DEATH(
      {
        auto writer = std::make_shared<MediaAssetWriter>(path, "mp4", Settings());
        writer->AddInput(std::make_shared<MediaAssetWriterFrameInput>(VideoInput(64, 32, {1, 25}, {25, 1})));
        if (!writer->StartWriting()) writer.reset();
      },
      "You must FinishWriting if you have started writing.");
  // The time base is checked in the constructor, before the input meets a writer.
  Settings noTimeBase = VideoInput(64, 32, {1, 25}, {25, 1});
  noTimeBase.erase(InputSettingKey::kTimebase);
  EXPECT_DEATH(MediaAssetWriterFrameInput input(noTimeBase),
               "MediaAssetWriterFrameInput: timebase must be set in setting.");
}

TEST(MediaAssetWriter, UnknownContainerKeyIsLoggedAsInvalid) {
  zelvo::test::TempDir dir;
  zelvo::test::FdCapture err(2);
  // The bitrate belongs to a video input, not to the container. The constructor logs the key to
  // standard error and carries on; since writing is not started, the writer may be destroyed
  // without FinishWriting.
  MediaAssetWriter writer(dir.File("out.mp4"), "mp4", Settings{{InputSettingKey::kVideoBitrate, tav::any(1)}});
  std::string log = err.Stop();
  EXPECT_NE(std::string::npos, log.find("invalid key: kVideoBitrate")) << log;
}

}  // namespace
