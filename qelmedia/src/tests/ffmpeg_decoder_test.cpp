/*
 * Tests FFmpegDecoder from Open through DecodePacket, SendEOF and FlushBuffer, mostly against a
 * scripted fake registered under a hardware decoder's name. The script sets when opening or a
 * packet fails, how many frames a packet gives and which pixel buffer they carry, while the fake's
 * stats show what reached it. Real streams go through the software decoder, and the number burnt
 * into each picture proves that no frame is lost, repeated or out of order. The central rule is
 * that a hardware failure before the first frame leads to a software decoder that replays the
 * packets seen so far. Later failures go to the caller.
 */
#include "editor2/codec/ffmpeg_decoder.h"

#include <gtest/gtest.h>

#include <set>

#include "av_toolbox/frame_util.h"
#include "frontends_test_util.h"
#include "testsupport/coded_streams.h"

namespace {

using tav::FFmpegDecoder;
using tav::OutputSettingKey;
using Settings = std::map<OutputSettingKey, tav::any>;
using frontends_test::StreamPackets;

using frontends_test::FakeRegistration;
using frontends_test::FakeScript;
using frontends_test::FakeStats;

// Builds the settings from the track alone. The codec comes from track->codecId, so despite its
// name the helper also serves the HEVC streams below. Width and height are cast so that the stored
// type is int whatever the track uses.
Settings H264Settings(const std::shared_ptr<tav::MediaAssetTrack>& track) {
  Settings s;
  s[OutputSettingKey::kCodecID] = tav::any(track->codecId);
  s[OutputSettingKey::kExtradata] = tav::any(tav::Extradata(track->extradata.data(), int(track->extradata.size())));
  s[OutputSettingKey::kVideoWidth] = tav::any(int(track->width));
  s[OutputSettingKey::kVideoHeight] = tav::any(int(track->height));
  return s;
}

// Drives the decoder the way the reader's frame output does: one frame per call.
std::vector<std::shared_ptr<AVFrame>> DecodeAll(FFmpegDecoder& decoder,
                                                const std::vector<std::shared_ptr<AVPacket>>& packets,
                                                size_t first = 0) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  // Feeding starts at packets[first] and goes on through the end-of-stream drain, so the decoder
  // is left draining. Feeding it again needs FlushBuffer() first.
  frontends_test::DriveDecoder(decoder, packets, first,
                               [&](const std::shared_ptr<tav::MediaSample>& s) { frames.push_back(s->GetFrame()); });
  return frames;
}

std::vector<int> FrameNumbers(const std::vector<std::shared_ptr<AVFrame>>& frames) {
  std::vector<int> numbers;
  // The number is read from the first plane, so the frames must be in memory; this does not work
  // on frames that still wrap a hardware buffer.
  for (const auto& f : frames) numbers.push_back(zelvo::test::ReadBurntInFrameNumber(f->data[0], f->linesize[0], f->width));
  return numbers;
}

// The end is excluded: Range(25, 50) gives the 25 numbers 25 to 49.
std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(FFmpegDecoderOpen, HardwareChoiceAndFallbackTable) {
  struct Case {
    const char* name;
    Settings settings;
    bool registerFake;
    // What the fake returns when it is opened: 0 for success or a negative library error. It
    // matters only with registerFake.
    int fakeOpenResult;
    int expectCode;  // 0: opens
    bool expectHardware;
    // Compared after failed opens as well. AV_PIX_FMT_NONE is itself -1, so both spellings in the
    // table mean that no format is known yet.
    int expectFormat;
  };
  // H264 falls back to software when the hardware is missing or fails to open, unless the
  // automatic switch is off. MPEG-4 has no hardware path, and with hardware left enabled it fails
  // with -1 instead of falling back; it opens once hardware is disabled. Audio ignores the
  // hardware setting altogether.
  const Case cases[] = {
      // No hardware decoder on this machine: the software one must still open.
      {"h264 defaults without hardware", {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)}}, false, 0, 0,
       false, AV_PIX_FMT_NONE},
      {"h264 without hardware, auto switch off",
       {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
        {OutputSettingKey::kAutoSwitchToSoftware, tav::any(false)}},
       false, 0, -1, false, -1},
      {"empty map is h264 with hardware", {}, true, 0, 0, true, AV_PIX_FMT_VIDEOTOOLBOX},
      {"hardware open fails", {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)}}, true, AVERROR(ENOSYS), 0,
       false, AV_PIX_FMT_NONE},
      {"mpeg4 with hardware enabled", {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_MPEG4)}}, false, 0, -1, false,
       -1},
      {"mpeg4 in software",
       {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_MPEG4)}, {OutputSettingKey::kEnableHwaccel, tav::any(false)}},
       false, 0, 0, false, AV_PIX_FMT_NONE},
      {"audio is always software",
       {{OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_AAC)}, {OutputSettingKey::kEnableHwaccel, tav::any(true)}},
       true, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript script;
    script.failOpen = c.fakeOpenResult;
    frontends_test::NoHardwareDecoders noHardware;
    std::unique_ptr<FakeRegistration> fake;
    // The decoder is declared after the registration, so it is destroyed first, while the fake it
    // may be using is still registered.
    if (c.registerFake) fake = std::make_unique<FakeRegistration>("h264_videotoolboxasync", script);
    FFmpegDecoder decoder;
    auto error = decoder.Open(c.settings);
    if (c.expectCode == 0) {
      ASSERT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(c.expectCode, error->code);
      EXPECT_STREQ(FFmpegDecoder::kFFmpegDecoderErrorDomain, error->domain);
      // Every later call returns the open error.
      std::vector<std::shared_ptr<tav::MediaSample>> out;
      EXPECT_EQ(error, decoder.DecodePacket(nullptr, out, 1));
    }
    EXPECT_EQ(c.expectFormat, decoder.Format());
    if (error) continue;
    EXPECT_EQ(c.expectHardware, decoder.hardware());
    // Right after a successful open no frame has come out, so hardware that was chosen is still on
    // trial. A software decoder has nothing to detect.
    EXPECT_EQ(c.expectHardware, decoder.hardwareDetecting());
    // Picks the H264 rows that ended up in software. The count() test has to come before at(),
    // which throws for a missing key, as in the row with an empty map.
    if (c.expectCode == 0 && !c.expectHardware && c.settings.count(OutputSettingKey::kCodecID) &&
        tav::any_cast<AVCodecID>(c.settings.at(OutputSettingKey::kCodecID)) == AV_CODEC_ID_H264) {
      // The fallback reopened with hardware switched off in its settings.
      EXPECT_FALSE(tav::any_cast<bool>(decoder.settings().at(OutputSettingKey::kEnableHwaccel)));
    }
  }
}

TEST(FFmpegDecoderOpen, OutputColourSpaceOption) {
  struct Case {
    AVCodecID codec;
    int colourSpace;  // -1: absent
    const char* expected;  // nullptr: option left alone
  };
  // A missing setting acts like AUTO. The value 5 matches none of the three named choices, so no
  // option is set, and HEVC gets none even for a value that H264 would pass on.
  const Case cases[] = {
      {AV_CODEC_ID_H264, -1, "auto"},
      {AV_CODEC_ID_H264, tav::AUTO, "auto"},
      {AV_CODEC_ID_H264, tav::VIDEO_RANGE, "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange"},
      {AV_CODEC_ID_H264, tav::FULL_RANGE, "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange"},
      {AV_CODEC_ID_H264, 5, nullptr},
      {AV_CODEC_ID_HEVC, tav::FULL_RANGE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << avcodec_get_name(c.codec) << " " << c.colourSpace);
    // The fake has to take the name that the decoder looks up for this codec, or the open would
    // not reach it and its stats would stay empty.
    FakeRegistration fake(c.codec == AV_CODEC_ID_H264 ? "h264_videotoolboxasync" : "hevc_videotoolboxasync",
                          FakeScript());
    Settings s{{OutputSettingKey::kCodecID, tav::any(c.codec)}};
    if (c.colourSpace >= 0) {
      s[OutputSettingKey::kCodecOutputColorSpace] = tav::any(static_cast<tav::CodecOutputColorSpace>(c.colourSpace));
    }
    FFmpegDecoder decoder;
    ASSERT_FALSE(decoder.Open(s));
    EXPECT_TRUE(decoder.hardware());
    if (c.expected) {
      // Exactly one option may be set. A second one, or the same one set twice, fails here before
      // the name and value are compared.
      ASSERT_EQ(1u, fake.stats().options.size());
      EXPECT_EQ("cv_pix_fmt_type", fake.stats().options[0].first);
      EXPECT_EQ(c.expected, fake.stats().options[0].second);
    } else {
      EXPECT_TRUE(fake.stats().options.empty());
    }
  }
}

class FFmpegDecoderHardwareWatch : public testing::Test {
 protected:
  void SetUp() override {
    packets_ = StreamPackets(frontends_test::PlainH264(), AVMEDIA_TYPE_VIDEO, &track_);
    // The tests index packets directly, up to packets_[26], and expect frame numbers up to 49. A
    // fatal failure in SetUp keeps the test body from running on a shorter list.
    ASSERT_EQ(50u, packets_.size());
  }
  std::vector<std::shared_ptr<AVPacket>> packets_;
  std::shared_ptr<tav::MediaAssetTrack> track_;
};

TEST_F(FFmpegDecoderHardwareWatch, FailureBeforeFirstFrameSwitchesToSoftwareAndReplays) {
  FakeScript script;
  // Packets are counted from 1, so the failure comes with packets_[2]. The script asks for no
  // frames, so the hardware is still unconfirmed at that point.
  script.failAtPacket = 3;
  FakeRegistration fake("h264_videotoolboxasync", script);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(H264Settings(track_)));
  ASSERT_TRUE(decoder.hardware());

  std::vector<std::shared_ptr<tav::MediaSample>> out;
  ASSERT_FALSE(decoder.DecodePacket(packets_[0], out, 0));
  ASSERT_FALSE(decoder.DecodePacket(packets_[1], out, 0));
  EXPECT_TRUE(out.empty());
  zelvo::test::FdCapture err(2);
  // The failure is handled inside this call: the caller gets no error, and the packets 0, 1 and 2
  // go through a new software decoder. The switch shows only in the log, in hardware() and in the
  // changed settings.
  auto error = decoder.DecodePacket(packets_[2], out, 0);
  std::string log = err.Stop();
  ASSERT_FALSE(error) << *error;
  EXPECT_NE(std::string::npos, log.find("hardware decoding detecting finish, it failed: ")) << log;
  EXPECT_FALSE(decoder.hardware());
  EXPECT_FALSE(tav::any_cast<bool>(decoder.settings().at(OutputSettingKey::kEnableHwaccel)));

  // The software decoder started from the first packet the hardware saw.
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (auto& s : out) frames.push_back(s->GetFrame());
  // Packets 0 to 2 were already replayed, so feeding goes on at 3. Joined with what the failing
  // call returned, the numbers must run from 0 to 49; a lost replay would leave a gap and a double
  // one would repeat frames.
  auto rest = DecodeAll(decoder, packets_, 3);
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(Range(0, 50), FrameNumbers(frames));
}

TEST_F(FFmpegDecoderHardwareWatch, ReplayStartsAtTheKeyFrameAfterAFlush) {
  FakeScript script;
  // The fake keeps counting across the flush: packets 0, 1, 25 and 26 are the first to fourth, so
  // it fails on packet 26.
  script.failAtPacket = 4;
  FakeRegistration fake("h264_videotoolboxasync", script);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(H264Settings(track_)));
  std::vector<std::shared_ptr<tav::MediaSample>> out;
  ASSERT_FALSE(decoder.DecodePacket(packets_[0], out, 0));
  ASSERT_FALSE(decoder.DecodePacket(packets_[1], out, 0));
  decoder.FlushBuffer();  // a seek to the second key frame
  ASSERT_TRUE(packets_[25]->flags & AV_PKT_FLAG_KEY);
  ASSERT_FALSE(decoder.DecodePacket(packets_[25], out, 0));
  ASSERT_FALSE(decoder.DecodePacket(packets_[26], out, 0));  // fails inside: 4th packet
  // The flush must also drop the packets kept for a replay. If 0 and 1 were still among them, the
  // frames below would start at 0 instead of 25.
  EXPECT_FALSE(decoder.hardware());
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (auto& s : out) frames.push_back(s->GetFrame());
  auto rest = DecodeAll(decoder, packets_, 27);
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(Range(25, 50), FrameNumbers(frames));
}

TEST_F(FFmpegDecoderHardwareWatch, WithoutAutoSwitchTheErrorIsReturned) {
  FakeScript script;
  script.failAtPacket = 3;
  FakeRegistration fake("h264_videotoolboxasync", script);
  Settings s = H264Settings(track_);
  s[OutputSettingKey::kAutoSwitchToSoftware] = tav::any(false);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(s));
  // With the switch off there is no trial period, even though the hardware was opened and no frame
  // has been seen.
  EXPECT_FALSE(decoder.hardwareDetecting());
  std::vector<std::shared_ptr<tav::MediaSample>> out;
  ASSERT_FALSE(decoder.DecodePacket(packets_[0], out, 0));
  ASSERT_FALSE(decoder.DecodePacket(packets_[1], out, 0));
  auto error = decoder.DecodePacket(packets_[2], out, 0);
  ASSERT_TRUE(error);
  // The library's own error code is passed through, and the text names the step that failed. A
  // single instance in the stats shows that the fake was not opened again after the failure.
  EXPECT_EQ(AVERROR_INVALIDDATA, error->code);
  EXPECT_NE(std::string::npos, error->desc.find("(Send Packet)"));
  EXPECT_TRUE(decoder.hardware());
  EXPECT_EQ(1, fake.stats().instances);
}

TEST_F(FFmpegDecoderHardwareWatch, FirstFrameConfirmsTheHardware) {
  FakeScript script;
  script.framesPerPacket = 1;
  // The fifth packet is packets_[4]. By then the first packet has produced a frame and ended the
  // trial, so the same kind of failure that would cause a switch earlier is now returned, and the
  // decoder stays on hardware.
  script.failAtPacket = 5;  // after the first frame: reported, no switch
  FakeRegistration fake("h264_videotoolboxasync", script);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(H264Settings(track_)));
  std::vector<std::shared_ptr<tav::MediaSample>> out;
  ASSERT_FALSE(decoder.DecodePacket(packets_[0], out, 0));
  EXPECT_FALSE(decoder.hardwareDetecting());
  for (int i = 1; i < 4; ++i) ASSERT_FALSE(decoder.DecodePacket(packets_[i], out, 0));
  EXPECT_TRUE(decoder.DecodePacket(packets_[4], out, 0));
  EXPECT_TRUE(decoder.hardware());
}

// The platform decoder takes 8-bit 4:2:0 pictures only and fails every other
// picture. Its decoder holds the first pictures back, so a file of fewer
// frames than it holds meets those failures only while it drains, with no
// picture out yet: the software decoder takes over there as it does on the
// first packets of a longer file, and every frame comes out as the tool
// decodes it.
TEST(FFmpegDecoderFallback, PicturesThePlatformRefusesAreDecodedInSoftwareAlsoWhenMetWhileDraining) {
  if (!zelvo::test::ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg tool not installed";
  struct Case {
    const char* encoder;
    const char* pixelFormat;
    int frames;
  };
  // The short clips have one to three frames and the last has 40, so the failure is met both while
  // draining and while packets are still being fed.
  const Case cases[] = {
      {"libx264", "yuv420p10le", 3}, {"libx264", "yuv422p", 3},      {"libx264", "yuv444p", 2},
      {"libx264", "yuv422p10le", 1}, {"libx265", "yuv420p10le", 3}, {"libx265", "yuv444p", 3},
      {"libx264", "yuv420p10le", 40},
  };
  zelvo::test::TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::string(c.encoder) + "_" + c.pixelFormat + "_" + std::to_string(c.frames);
    SCOPED_TRACE(name);
    zelvo::test::CodedStreamSpec spec;
    spec.encoder = c.encoder;
    spec.pixelFormat = c.pixelFormat;
    spec.frames = c.frames;
    const std::string path = zelvo::test::MakeCodedStream(dir.path(), name, spec);
    std::shared_ptr<tav::MediaAssetTrack> track;
    const auto packets = StreamPackets(path, AVMEDIA_TYPE_VIDEO, &track);
    // One packet per frame is needed, since the frame count decides whether the failure comes
    // during feeding or draining.
    ASSERT_EQ(size_t(c.frames), packets.size());
    FFmpegDecoder decoder;
    ASSERT_FALSE(decoder.Open(H264Settings(track)));
    // The open must succeed on hardware even for these formats, as the refusal comes with the
    // pictures. Starting in software would pass the frame checks without any takeover.
    ASSERT_TRUE(decoder.hardware());
    std::vector<std::string> ours;
    for (const auto& frame : DecodeAll(decoder, packets)) {
      // The format must be the one the clip was encoded in. A conversion to 8-bit 4:2:0 on the way
      // would show here.
      EXPECT_EQ(av_get_pix_fmt(c.pixelFormat), frame->format);
      ours.push_back(frontends_test::FrameMd5(frame.get()));
    }
    EXPECT_FALSE(decoder.hardware());
    EXPECT_EQ(frontends_test::ToolFrameMd5(path), ours);
  }
}

TEST(FFmpegDecoderBounds, TwoFramesPerPacketWithLimitOne) {
  FakeScript script;
  script.framesPerPacket = 2;
  FakeRegistration fake("h264_videotoolboxasync", script);
  // The size is passed explicitly because the data holds zero bytes, at which a string length
  // would stop. The pts of 7 matters below: the fake numbers its frames from pts * 10, so this
  // packet gives 70 and 71.
  auto packet = tav::NewPacketFromBuf(reinterpret_cast<const uint8_t*>("\0\0\1\x65"), 4, 7, 7, true, 0);

  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open({}));
  std::vector<std::shared_ptr<tav::MediaSample>> out;
  ASSERT_FALSE(decoder.DecodePacket(packet, out, 1));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(70, out[0]->GetFrame()->pts);
  // One of the two frames is still waiting, so the decoder must not ask for input yet. The caller
  // collects it by passing a null packet.
  EXPECT_FALSE(decoder.NeedSendInput());
  out.clear();
  ASSERT_FALSE(decoder.DecodePacket(nullptr, out, 1));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(71, out[0]->GetFrame()->pts);
  EXPECT_FALSE(decoder.NeedSendInput());
  out.clear();
  // Only a call that finds nothing turns NeedSendInput() back on. After frame 71 it was still
  // false, because the decoder could not yet know that the fake was empty.
  ASSERT_FALSE(decoder.DecodePacket(nullptr, out, 1));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.NeedSendInput());

  // A vector already at the limit: the packet is only queued.
  out.resize(1);
  // The limit counts what is already in the vector, so there is no room for a frame and the packet
  // waits inside the decoder. The fake's count stays at 1, from the first packet, and
  // NeedSendInput() stays false while this one is queued.
  ASSERT_FALSE(decoder.DecodePacket(packet, out, 1));
  EXPECT_EQ(1u, out.size());
  EXPECT_FALSE(decoder.NeedSendInput());
  EXPECT_EQ(1, fake.stats().packetsSent);
}

TEST(FFmpegDecoderBounds, MaxOutFrameCountSetting) {
  struct Case {
    int setting;
    size_t expected;
  };
  // Three packets with two frames each give 6 at most. Zero and negative settings mean no limit.
  // With 4, the first two packets fill the vector and the third adds nothing; with 1, a single
  // frame comes out in all.
  const Case cases[] = {{0, 6}, {-3, 6}, {1, 1}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    FakeScript script;
    script.framesPerPacket = 2;
    FakeRegistration fake("h264_videotoolboxasync", script);
    FFmpegDecoder decoder;
    ASSERT_FALSE(decoder.Open({{OutputSettingKey::kMaxOutFrameCount, tav::any(c.setting)}}));
    std::vector<std::shared_ptr<tav::MediaSample>> out;
    for (int pts = 0; pts < 3; ++pts) {
      auto packet = tav::NewPacketFromBuf(reinterpret_cast<const uint8_t*>("\0\0\1\x65"), 4, pts, pts, true, 0);
      // The limit argument of 0 leaves the choice to the setting. The vector is not cleared
      // between calls, so the setting bounds the total and not the frames of one call.
      ASSERT_FALSE(decoder.DecodePacket(packet, out, 0));
    }
    EXPECT_EQ(c.expected, out.size());
  }
}

TEST(FFmpegDecoderEof, DrainsEachFrameOnceThenRefusesPacketsUntilFlush) {
  std::shared_ptr<tav::MediaAssetTrack> track;
  auto packets = StreamPackets(frontends_test::BFramesH264(), AVMEDIA_TYPE_VIDEO, &track);
  ASSERT_EQ(50u, packets.size());
  frontends_test::NoHardwareDecoders noHardware;
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(H264Settings(track)));
  auto frames = DecodeAll(decoder, packets);  // ends with SendEOF until empty
  // With B-frames the packets are not in display order and the decoder holds some pictures back.
  // The numbers must still come out sorted, the last ones during the drain.
  EXPECT_EQ(Range(0, 50), FrameNumbers(frames));
  std::shared_ptr<tav::MediaSample> sample;
  // Asking again after the drain is not an error; it simply gives no sample.
  EXPECT_FALSE(decoder.SendEOF(&sample));
  EXPECT_FALSE(sample);

  std::vector<std::shared_ptr<tav::MediaSample>> out;
  zelvo::test::FdCapture err(2);
  // Once draining has begun, a packet is refused with the decoder's own code -3 and a log line. It
  // is not queued for later.
  auto error = decoder.DecodePacket(packets[0], out, 1);
  std::string log = err.Stop();
  ASSERT_TRUE(error);
  EXPECT_EQ(-3, error->code);
  EXPECT_STREQ(FFmpegDecoder::kFFmpegDecoderErrorDomain, error->domain);
  EXPECT_NE(std::string::npos, log.find("Draining output buffer, can't feed packet any more")) << log;

  // The flush ends the draining state, and the same decoder then gives all 50 frames again from
  // the first packet.
  decoder.FlushBuffer();
  EXPECT_EQ(Range(0, 50), FrameNumbers(DecodeAll(decoder, packets)));
}

// Frame threads (as the preview asks for): a flush while the workers still
// hold frames (a seek during playback) leaves nothing behind, and decoding
// resumes at the next key frame with exactly its frames. Also run under
// ThreadSanitizer.
TEST(FFmpegDecoderThreads, FlushWithFramesInFlightThenTheNextKeyFrame) {
  std::shared_ptr<tav::MediaAssetTrack> track;
  auto packets = StreamPackets(frontends_test::PlainH264(), AVMEDIA_TYPE_VIDEO, &track);
  ASSERT_EQ(50u, packets.size());
  ASSERT_TRUE(packets[25]->flags & AV_PKT_FLAG_KEY);
  Settings settings = H264Settings(track);
  // Hardware is turned off so that the open goes straight to the software decoder, the one that
  // makes use of the thread setting.
  settings[OutputSettingKey::kEnableHwaccel] = tav::any(false);
  settings[OutputSettingKey::kThreads] = tav::any(4);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(settings));
  // Different amounts are fed so that the flush meets the four workers at different fill levels,
  // with 1 and 3 packets below their number and 10 above it.
  for (size_t fed : {1, 3, 10}) {
    SCOPED_TRACE(fed);
    std::vector<std::shared_ptr<tav::MediaSample>> out;
    for (size_t i = 0; i < fed; i++) ASSERT_FALSE(decoder.DecodePacket(packets[i], out, 0));
    decoder.FlushBuffer();
    // A frame left over from packets 0 to 9 would appear here with a number below 25.
    EXPECT_EQ(Range(25, 50), FrameNumbers(DecodeAll(decoder, packets, 25)));
    // DecodeAll ended by draining, so without this flush the next round's first packet would be
    // refused.
    decoder.FlushBuffer();
  }
}

TEST(FFmpegDecoderCopy, HardwareFramesAreCopiedIntoMemory) {
  struct Case {
    tav::OSType buffer;
    bool copy;
    // The sentinel -100 is not a pixel format. It marks the row whose buffer type the copy does
    // not support.
    int expectFormat;  // -100: decode fails with -2
    AVColorRange range;
  };
  const Case cases[] = {
      {tav::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, true, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG},
      {tav::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, true, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG},
      {tav::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, false, AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_RANGE_UNSPECIFIED},
      {tav::kCVPixelFormatType_64ARGB, true, -100, AVCOL_RANGE_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << " copy " << c.copy);
    FakeScript script;
    script.framesPerPacket = 1;
    script.pixelBuffer = c.buffer;
    FakeRegistration fake("h264_videotoolboxasync", script);
    FFmpegDecoder decoder;
    // Without the switch a copy failure is not mistaken for a failing hardware decoder.
    ASSERT_FALSE(decoder.Open({{OutputSettingKey::kCopyHwaccel, tav::any(c.copy)},
                               {OutputSettingKey::kAutoSwitchToSoftware, tav::any(false)}}));
    auto packet = tav::NewPacketFromBuf(reinterpret_cast<const uint8_t*>("\0\0\1\x65"), 4, 3, 3, true, 0);
    std::vector<std::shared_ptr<tav::MediaSample>> out;
    auto error = decoder.DecodePacket(packet, out, 1);
    // Format() reports what the decoder puts out, so it stays VIDEOTOOLBOX even when the frame
    // handed to the caller was copied to NV12 or the copy failed.
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, decoder.Format());
    if (c.expectFormat == -100) {
      ASSERT_TRUE(error);
      // A failed copy has its own code, -2, which tells it apart from library errors and from the
      // -3 given for packets sent while draining.
      EXPECT_EQ(-2, error->code);
      continue;
    }
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(1u, out.size());
    const AVFrame* frame = out[0]->GetFrame().get();
    EXPECT_EQ(c.expectFormat, frame->format);
    // The packet's pts of 3 becomes 30 in the fake. Seeing it on the copied frame shows that the
    // copy keeps the timestamp and not just the pixels.
    EXPECT_EQ(30, frame->pts);
    if (c.copy) {
      // The full-range and video-range buffers both become NV12, so the colour range is all that
      // still tells them apart after the copy.
      EXPECT_EQ(c.range, frame->color_range);
    }
  }
}

// Our frames against the ffmpeg tool decoding the same file.
TEST(FFmpegDecoderCrossCheck, FramesEqualToolFramemd5) {
  if (!zelvo::test::ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg tool not installed";
  for (const std::string& path : {frontends_test::PlainH264(), frontends_test::BFramesH264(), frontends_test::Hevc()}) {
    SCOPED_TRACE(path);
    std::shared_ptr<tav::MediaAssetTrack> track;
    auto packets = StreamPackets(path, AVMEDIA_TYPE_VIDEO, &track);
    Settings s = H264Settings(track);
    frontends_test::NoHardwareDecoders noHardware;
    FFmpegDecoder decoder;  // default settings: hardware missing, software fallback
    ASSERT_FALSE(decoder.Open(s));
    std::vector<std::string> ours;
    for (const auto& frame : DecodeAll(decoder, packets)) ours.push_back(frontends_test::FrameMd5(frame.get()));
    auto tool = frontends_test::ToolFrameMd5(path);
    // The count is checked separately because two empty lists would also compare equal. The
    // comparison after it covers content and order of the frames.
    EXPECT_EQ(50u, ours.size());
    EXPECT_EQ(tool, ours);
  }
}

}  // namespace
