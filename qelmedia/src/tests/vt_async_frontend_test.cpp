// Default-settings decoding of H.264 and HEVC reaches the asynchronous
// hardware decoders through the decoder front end, and gives the frames of
// software decoding in presentation order.
#include <gtest/gtest.h>

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "ffcodecext/tests/vt_test_util.h"
#include "frontends_test_util.h"
#include "testsupport/coded_streams.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using tav::FFmpegDecoder;
using tav::OutputSettingKey;
using Settings = std::map<OutputSettingKey, tav::any>;

// MD5 of a frame's picture as the tool's framemd5 hashes yuv420p; NV12
// frames are hashed with their chroma de-interleaved.
std::string FrameMd5(const AVFrame* frame) {
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    return vttest::Nv12Md5(reinterpret_cast<tav::CVPixelBufferRef>(frame->data[3]));
  }
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  for (int r = 0; r < frame->height; ++r) av_md5_update(md5, frame->data[0] + r * frame->linesize[0], size_t(frame->width));
  if (frame->format == AV_PIX_FMT_NV12) {
    std::vector<uint8_t> row(static_cast<size_t>(cw));
    for (int plane = 0; plane < 2; ++plane) {
      for (int r = 0; r < ch; ++r) {
        for (int x = 0; x < cw; ++x) row[size_t(x)] = frame->data[1][r * frame->linesize[1] + 2 * x + plane];
        av_md5_update(md5, row.data(), row.size());
      }
    }
  } else {
    for (int plane = 1; plane <= 2; ++plane) {
      for (int r = 0; r < ch; ++r) av_md5_update(md5, frame->data[plane] + r * frame->linesize[plane], size_t(cw));
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return vttest::Hex(digest);
}

struct Output {
  std::vector<int64_t> pts;
  std::vector<std::string> md5;
  std::vector<int> formats;
};

// One frame per call, the way the reader's frame output drives the decoder.
Output DecodeAll(FFmpegDecoder& decoder, const std::vector<vttest::PacketPtr>& packets) {
  Output out;
  auto take = [&](const std::shared_ptr<tav::MediaSample>& sample) {
    const AVFrame* frame = sample->GetFrame().get();
    out.pts.push_back(frame->pts);
    out.md5.push_back(FrameMd5(frame));
    out.formats.push_back(frame->format);
  };
  frontends_test::DriveDecoder(decoder, packets, 0, take);
  return out;
}

Settings StreamSettings(const vttest::DemuxedStream& stream) {
  Settings s;
  s[OutputSettingKey::kCodecID] = tav::any(stream.par->codec_id);
  s[OutputSettingKey::kExtradata] = tav::any(tav::Extradata(stream.par->extradata, stream.par->extradata_size));
  s[OutputSettingKey::kVideoWidth] = tav::any(int(stream.par->width));
  s[OutputSettingKey::kVideoHeight] = tav::any(int(stream.par->height));
  return s;
}

TEST(VtAsyncFrontEnd, DefaultSettingsDecodeThroughTheAsyncDecoders) {
  if (!zelvo::test::ToolAvailable("ffmpeg") || !zelvo::test::ToolAvailable("ffprobe")) {
    GTEST_SKIP() << "ffmpeg tools not installed";
  }
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  struct Case {
    const char* name;
    const char* encoder;
    const char* params;
    const char* expectCodec;
  };
  const Case cases[] = {
      {"x264 B-pyramid", "libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0",
       "h264_videotoolboxasync"},
      {"x265 B-frames, open GOP", "libx265",
       "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=1",
       "hevc_videotoolboxasync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelvo::test::CodedStreamSpec spec;
    spec.encoder = c.encoder;
    spec.params = c.params;
    spec.frames = 75;
    const std::string path = zelvo::test::MakeCodedStream(dir.path(), c.encoder, spec);
    vttest::DemuxedStream stream = vttest::Demux(path);
    ASSERT_TRUE(stream.par);
    const std::vector<int64_t> toolPts = zelvo::test::ProbeFramePts(path);
    const std::vector<std::string> toolMd5 = zelvo::test::ToolFrameMd5s(path);

    FFmpegDecoder hardware;
    ASSERT_FALSE(hardware.Open(StreamSettings(stream)));
    EXPECT_EQ(c.expectCodec, hardware.codecName());
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, hardware.Format());
    Output ours = DecodeAll(hardware, stream.packets);
    EXPECT_TRUE(hardware.hardware()) << "stayed on the asynchronous decoder";
    EXPECT_FALSE(hardware.hardwareDetecting());
    EXPECT_EQ(std::vector<int>(toolPts.size(), AV_PIX_FMT_VIDEOTOOLBOX), ours.formats);
    EXPECT_EQ(toolPts, ours.pts);
    EXPECT_EQ(toolMd5, ours.md5);

    Settings software = StreamSettings(stream);
    software[OutputSettingKey::kEnableHwaccel] = tav::any(false);
    FFmpegDecoder reference;
    ASSERT_FALSE(reference.Open(software));
    Output soft = DecodeAll(reference, stream.packets);
    EXPECT_EQ(soft.md5, ours.md5);
    EXPECT_EQ(soft.pts, ours.pts);

    // Copied into memory the pictures stay the same.
    Settings copy = StreamSettings(stream);
    copy[OutputSettingKey::kCopyHwaccel] = tav::any(true);
    FFmpegDecoder copying;
    ASSERT_FALSE(copying.Open(copy));
    Output copied = DecodeAll(copying, stream.packets);
    EXPECT_EQ(std::vector<int>(toolPts.size(), AV_PIX_FMT_NV12), copied.formats);
    EXPECT_EQ(toolMd5, copied.md5);
  }
}

}  // namespace

namespace {

// Pictures the session cannot hand out (10-bit) fail the asynchronous decoder
// before its first frame; the front end then decodes the stream in software.
TEST(VtAsyncFrontEnd, UnsupportedPicturesFallBackToSoftware) {
  if (!zelvo::test::ToolAvailable("ffmpeg") || !zelvo::test::ToolAvailable("ffprobe")) {
    GTEST_SKIP() << "ffmpeg tools not installed";
  }
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::CodedStreamSpec spec;
  spec.encoder = "libx265";
  spec.params = "log-level=error:bframes=2:keyint=10";
  spec.pixelFormat = "yuv420p10le";
  spec.frames = 20;
  const std::string path = zelvo::test::MakeCodedStream(dir.path(), "ten", spec);
  vttest::DemuxedStream stream = vttest::Demux(path);
  ASSERT_TRUE(stream.par);
  FFmpegDecoder decoder;
  ASSERT_FALSE(decoder.Open(StreamSettings(stream)));
  EXPECT_EQ("hevc_videotoolboxasync", decoder.codecName());
  Output out = DecodeAll(decoder, stream.packets);
  EXPECT_FALSE(decoder.hardware());
  EXPECT_EQ(zelvo::test::ProbeFramePts(path), out.pts);
  EXPECT_EQ(std::vector<int>(20, AV_PIX_FMT_YUV420P10LE), out.formats);
}

}  // namespace
