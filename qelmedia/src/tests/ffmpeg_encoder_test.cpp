/*
 * Drives real libx264 and AAC encoders through FFmpegEncoder and checks the packets, codec
 * context, errors and log text that come out. The video tests start from one settings map and
 * change a key or two. A run opens an encoder, feeds it synthetic frames with EncodeFrame and then
 * drains it with SendEOF; both calls append to the same packet vector, so totals are meaningful
 * only after the drain. One test swaps in a wrapper that injects a receive failure, and the last
 * expects the process to die when a required key is missing.
 */
#include "editor2/codec/ffmpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "av_toolbox/frame_util.h"
#include "testsupport/testsupport.h"

namespace {

using tav::FFmpegEncoder;
using tav::InputSettingKey;
using Settings = std::map<InputSettingKey, tav::any>;

// A complete software H.264 setup that opens as it stands. Tests add or erase keys on the returned
// copy, so a key dropped from here would also break the tests that count on a single missing key.
Settings X264Settings(AVRational timeBase, AVRational fps, int width = 64, int height = 32) {
  return {
      {InputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
      {InputSettingKey::kTimebase, tav::any(timeBase)},
      {InputSettingKey::kVideoFramerate, tav::any(fps)},
      {InputSettingKey::kVideoPixelFormat, tav::any(AV_PIX_FMT_YUV420P)},
      {InputSettingKey::kVideoWidth, tav::any(width)},
      {InputSettingKey::kVideoHeight, tav::any(height)},
      {InputSettingKey::kVideoPreset, tav::any(std::string("ultrafast"))},
      {InputSettingKey::kEnableVideoHwaccel, tav::any(false)},
  };
}

// Fills the planes with a gradient that shifts with pts, so successive frames differ in content.
// The sum wraps to a byte: x=10, y=2, pts=3000 gives 3040, stored as 224. The loop runs over
// linesize, so row padding is written too, and the chroma planes have half the rows.
std::shared_ptr<AVFrame> VideoFrame(int width, int height, int64_t pts) {
  auto frame = tav::NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 32);
  for (int plane = 0; plane < 3; ++plane) {
    const int h = plane ? height / 2 : height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < frame->linesize[plane]; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(x * 3 + y * 5 + pts);
      }
    }
  }
  frame->pts = pts;
  return frame;
}

std::string PrivateOption(const FFmpegEncoder& encoder, const char* name) {
  uint8_t* value = nullptr;
  if (av_opt_get(encoder.GetCodecContext()->priv_data, name, 0, &value) < 0) return "<none>";
  std::string text = value ? reinterpret_cast<char*>(value) : "";
  av_free(value);
  return text;
}

TEST(FFmpegEncoderTimeBase, X264ThirtyFpsInA90kHzTimeBase) {
  for (bool bitrate : {false, true}) {
    SCOPED_TRACE(bitrate);
    Settings s = X264Settings({1, 90000}, {30, 1});
    s[InputSettingKey::kVideoBFrames] = tav::any(2);
    if (bitrate) s[InputSettingKey::kVideoBitrate] = tav::any(500000);
    FFmpegEncoder encoder;
    ASSERT_FALSE(encoder.Open(s));
    EXPECT_EQ("libx264", encoder.codecName());
    EXPECT_EQ(0, encoder.encoderKind());
    // The codec runs at one tick per frame, while callers keep the time base they asked for: a
    // frame at 30 fps lasts 90000 / 30 = 3000 ticks there, and the packets below must come back in
    // those units.
    EXPECT_EQ(0, av_cmp_q(AVRational{1, 30}, encoder.GetCodecContext()->time_base));
    EXPECT_EQ(3000, encoder.frameDuration());
    EXPECT_EQ(bitrate ? "force-cfr=1" : "", PrivateOption(encoder, "x264-params"));
    ASSERT_GT(encoder.GetCodecContext()->extradata_size, 0);  // global headers

    std::vector<std::shared_ptr<AVPacket>> packets;
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(encoder.EncodeFrame(VideoFrame(64, 32, i * 3000), packets));
    ASSERT_FALSE(encoder.SendEOF(packets));
    ASSERT_EQ(20u, packets.size());
    std::vector<int64_t> pts;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(3000, packets[i]->duration);
      if (i > 0) {
        EXPECT_LT(packets[i - 1]->dts, packets[i]->dts);
      }
      pts.push_back(packets[i]->pts);
    }
    // With B-frames, packets arrive in decoding order, so only dts has to rise from one to the
    // next. Sorting pts first checks that no timestamp was lost, repeated or rescaled wrongly.
    std::sort(pts.begin(), pts.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(i * 3000, pts[i]);
  }
}

TEST(FFmpegEncoderLevelCap, SpsLevelIsCappedAtFive) {
  struct Case {
    int level;
    bool cap;
    int expected;
    bool logged;
  };
  // Above the cap with it on, below the cap with it on, and above it with it off: only the first
  // may change the level and log.
  const Case cases[] = {{51, true, 50, true}, {42, true, 42, false}, {51, false, 51, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " cap " << c.cap);
    Settings s = X264Settings({1, 1000}, {25, 1});
    s[InputSettingKey::kVideoLevel] = tav::any(c.level);
    s[InputSettingKey::kForceVideotoolbox4KAlbumCompatible] = tav::any(c.cap);
    FFmpegEncoder encoder;
    zelvo::test::FdCapture out(1);
    auto error = encoder.Open(s);
    // The capture stops before the assertions, because gtest prints failures to standard output as
    // well.
    std::string log = out.Stop();
    ASSERT_FALSE(error) << *error;
    const AVCodecContext* ctx = encoder.GetCodecContext().get();
    ASSERT_GT(ctx->extradata_size, 8);
    // The extradata starts with the four-byte start code 0 0 0 1. Byte 4 is the NAL header, whose
    // low five bits are the type, 7 for an SPS; profile and constraint flags follow in bytes 5 and
    // 6, and byte 7 is level_idc, ten times the level, so 50 means 5.0.
    ASSERT_EQ(0, ctx->extradata[0] | ctx->extradata[1] | ctx->extradata[2]);
    ASSERT_EQ(1, ctx->extradata[3]);
    ASSERT_EQ(7, ctx->extradata[4] & 0x1f);  // the SPS comes first
    EXPECT_EQ(c.expected, ctx->extradata[7]);
    EXPECT_EQ(c.logged, log.find("force change videotoolbox sps level from 51 to 50") != std::string::npos) << log;
  }
}

TEST(FFmpegEncoderQscale, FixedQuantiserReachesEveryFrame) {
  Settings s = X264Settings({1, 25}, {25, 1});
  s[InputSettingKey::kVideoQscale] = tav::any(2);
  FFmpegEncoder encoder;
  ASSERT_FALSE(encoder.Open(s));
  // FFmpeg's quality scale has 118 lambda units per quantiser step (FF_QP2LAMBDA), so 2 becomes
  // 236.
  EXPECT_EQ(236, encoder.GetCodecContext()->global_quality);
  EXPECT_TRUE(encoder.GetCodecContext()->flags & AV_CODEC_FLAG_QSCALE);
  std::vector<std::shared_ptr<AVPacket>> packets;
  auto frame = VideoFrame(64, 32, 0);
  ASSERT_FALSE(encoder.EncodeFrame(frame, packets));
  // EncodeFrame sets the quality on the caller's own frame, which is why the frame is kept in a
  // variable here.
  EXPECT_EQ(236, frame->quality);
}

TEST(FFmpegEncoderOpen, ErrorTexts) {
  struct Case {
    const char* name;
    Settings settings;
    const char* desc;
    bool stored;  // returned again by EncodeFrame
  };
  Settings noHardwareFlag = X264Settings({1, 25}, {25, 1});
  // Erased rather than set to true, so that the default itself is tested.
  noHardwareFlag.erase(InputSettingKey::kEnableVideoHwaccel);
  Settings badSize = X264Settings({1, 25}, {25, 1}, 0, 0);
  const Case cases[] = {
      // No platform encoder here: the hardware default finds no encoder.
      {"hardware default", noHardwareFlag, "open encoder failed while init context()", true},
      {"codec refuses to open", badSize, "open encoder failed(Invalid argument)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FFmpegEncoder encoder;
    zelvo::test::FdCapture err(2);
    auto error = encoder.Open(c.settings);
    std::string log = err.Stop();
    ASSERT_TRUE(error);
    EXPECT_EQ(-3, error->code);
    EXPECT_STREQ(FFmpegEncoder::kFFmpegEncoderErrorDomain, error->domain);
    EXPECT_EQ(c.desc, error->desc);
    EXPECT_NE(std::string::npos, log.find("err:")) << log;
    std::vector<std::shared_ptr<AVPacket>> packets;
    auto later = encoder.EncodeFrame(VideoFrame(64, 32, 0), packets);
    ASSERT_TRUE(later);
    // Encoding after a failed Open must fail in both cases, but only a stored error comes back
    // equal to the one Open gave.
    EXPECT_EQ(c.stored, later == error);
  }
}

// Passes everything through to the real wrapper but fails the drain after
// `okDrained` packets.
class FailingDrain : public tav::AbstractEncoder {
 public:
  FailingDrain(std::shared_ptr<AVCodecContext> ctx, int okDrained) : inner_(ctx), okDrained_(okDrained) {}
  int Open() override { return inner_.Open(); }
  int SendFrame(std::shared_ptr<AVFrame> frame) override { return inner_.SendFrame(frame); }
  int SendEOF() override {
    // Set before the inner call, so that receives made from here on count as draining.
    draining_ = true;
    return inner_.SendEOF();
  }
  int ReceivePacket(std::shared_ptr<tav::QELPacket>& packet) override {
    // Counts receive calls, and only while draining. With okDrained 2, the calls that see 0 and 1
    // pass through and the third, seeing 2, fails; later calls pass again.
    if (draining_ && drained_++ == okDrained_) return AVERROR(EIO);
    return inner_.ReceivePacket(packet);
  }
  std::shared_ptr<AVCodecContext> GetCodecContext() override { return inner_.GetCodecContext(); }

 private:
  tav::Encoder inner_;
  int okDrained_;
  bool draining_ = false;
  int drained_ = 0;
};

TEST(FFmpegEncoderDrain, ReceiveFailureWhileDrainingIsReported) {
  FFmpegEncoder encoder([](std::shared_ptr<AVCodecContext> ctx) { return std::make_unique<FailingDrain>(ctx, 2); });
  Settings s = X264Settings({1, 25}, {25, 1});
  s[InputSettingKey::kVideoPreset] = tav::any(std::string("medium"));  // keeps frames back until the drain
  ASSERT_FALSE(encoder.Open(s));
  std::vector<std::shared_ptr<AVPacket>> packets;
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(encoder.EncodeFrame(VideoFrame(64, 32, i), packets));
  const size_t beforeDrain = packets.size();
  // At most 7 of the 10 packets are out, so at least three remain: two to pass through and one for
  // the failing call.
  ASSERT_LT(beforeDrain, 8u);
  auto error = encoder.SendEOF(packets);
  ASSERT_TRUE(error);
  EXPECT_EQ(AVERROR(EIO), error->code);
  EXPECT_NE(std::string::npos, error->desc.find("(receive packet)"));
  EXPECT_EQ(beforeDrain + 2, packets.size());  // what came before the failure is kept
}

TEST(FFmpegEncoderFrameSize, AFrameOfAnotherSizeIsRefusedAndTheStreamStillDrains) {
  FFmpegEncoder encoder;
  ASSERT_FALSE(encoder.Open(X264Settings({1, 25}, {25, 1})));
  std::vector<std::shared_ptr<AVPacket>> packets;
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(encoder.EncodeFrame(VideoFrame(64, 32, i), packets));
  // Narrower only, shorter only, and larger both ways. The refused frames use pts 3, which the
  // valid frame after them uses again, so the total must be 3 + 1 packets.
  for (auto size : {std::pair<int, int>{32, 32}, {64, 16}, {128, 64}}) {
    auto error = encoder.EncodeFrame(VideoFrame(size.first, size.second, 3), packets);
    ASSERT_TRUE(error) << size.first << "x" << size.second;
    EXPECT_EQ(AVERROR(EINVAL), error->code);
  }
  ASSERT_FALSE(encoder.EncodeFrame(VideoFrame(64, 32, 3), packets));
  ASSERT_FALSE(encoder.SendEOF(packets));
  EXPECT_EQ(4u, packets.size());
}

TEST(FFmpegEncoderAudio, AacKeepsItsOwnPacketDurations) {
  Settings s{
      {InputSettingKey::kCodecID, tav::any(AV_CODEC_ID_AAC)},
      {InputSettingKey::kTimebase, tav::any(AVRational{1, 48000})},
      {InputSettingKey::kAudioSampleFormat, tav::any(AV_SAMPLE_FMT_FLTP)},
      {InputSettingKey::kAudioSampleRate, tav::any(48000)},
      {InputSettingKey::kAudioChannelLayout, tav::any(uint64_t(AV_CH_LAYOUT_STEREO))},
      {InputSettingKey::kAudioBitrate, tav::any(128000)},
  };
  FFmpegEncoder encoder;
  ASSERT_FALSE(encoder.Open(s));
  EXPECT_EQ(2, encoder.GetCodecContext()->ch_layout.nb_channels);
  std::vector<std::shared_ptr<AVPacket>> packets;
  for (int i = 0; i < 10; ++i) {
    auto frame = tav::NewAudioFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_FLTP);
    // The time base is one sample, so pts advances by the 1024 samples of an AAC frame, and the
    // packet durations are expected in the same unit.
    frame->pts = i * 1024;
    ASSERT_FALSE(encoder.EncodeFrame(frame, packets));
  }
  ASSERT_FALSE(encoder.SendEOF(packets));
  // A lower bound, since the encoder's delay can add a packet beyond the ten frames sent.
  ASSERT_GE(packets.size(), 10u);
  for (const auto& p : packets) EXPECT_EQ(1024, p->duration);
}

TEST(FFmpegEncoderDeathTest, RequiredKeys) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters once threads may exist.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    InputSettingKey missing;
    const char* message;
  };
  const Case cases[] = {
      {InputSettingKey::kTimebase, "FFmpegEncoder: timebase must be set in setting."},
      {InputSettingKey::kVideoFramerate, "FFmpegEncoder: framerate must be set."},
      {InputSettingKey::kVideoWidth, "FFmpegEncoder: width must be set"},
  };
  for (const Case& c : cases) {
    Settings s = X264Settings({1, 25}, {25, 1});
    // Just one key is missing at a time, so the message matched on the child's standard error
    // belongs to that key.
    s.erase(c.missing);
    EXPECT_DEATH(
        {
          FFmpegEncoder encoder;
          encoder.Open(s);
        },
        c.message);
  }
}

}  // namespace
