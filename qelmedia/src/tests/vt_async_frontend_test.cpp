// Default-settings decoding of H.264 and HEVC reaches the asynchronous
// hardware decoders through the decoder front end, and gives the frames of
// software decoding in presentation order.
#include <gtest/gtest.h>

#include <map>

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
  // A VideoToolbox frame keeps its pixel buffer in data[3] and has no readable planes in data[0]
  // to data[2], so it must leave here before the loops below. Returning before the hash context is
  // allocated also leaves nothing to free.
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    return vttest::Nv12Md5(reinterpret_cast<tav::CVPixelBufferRef>(frame->data[3]));
  }
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  // Chroma of 4:2:0 is half size, rounded up: a 128x64 picture gives 64x32, and a width of 65
  // would give 33.
  const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  // Hashed row by row because linesize may be larger than the width; hashing whole lines would mix
  // padding into the digest.
  for (int r = 0; r < frame->height; ++r) av_md5_update(md5, frame->data[0] + r * frame->linesize[0], size_t(frame->width));
  if (frame->format == AV_PIX_FMT_NV12) {
    std::vector<uint8_t> row(static_cast<size_t>(cw));
    for (int plane = 0; plane < 2; ++plane) {
      for (int r = 0; r < ch; ++r) {
        // NV12 stores the two chroma planes as alternating bytes. For plane 1 and x = 3 this reads
        // byte 2 * 3 + 1 = 7, the fourth sample of the second plane.
        for (int x = 0; x < cw; ++x) row[size_t(x)] = frame->data[1][r * frame->linesize[1] + 2 * x + plane];
        av_md5_update(md5, row.data(), row.size());
      }
    }
  } else {
    // Every other format is read as three planes with one byte per sample, so digests are
    // comparable with the tool's for 8-bit 4:2:0 only. The 10-bit test therefore compares times
    // and formats, not digests.
    for (int plane = 1; plane <= 2; ++plane) {
      for (int r = 0; r < ch; ++r) av_md5_update(md5, frame->data[plane] + r * frame->linesize[plane], size_t(cw));
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return vttest::Hex(digest);
}

// Parallel vectors with one entry per picture in the order the decoder delivers them. Comparing a
// whole vector thus checks count, order and values at once.
struct Output {
  std::vector<int64_t> pts;
  std::vector<std::string> md5;
  std::vector<int> formats;
};

// One frame per call, the way the reader's frame output drives the decoder.
Output DecodeAll(FFmpegDecoder& decoder, const std::vector<vttest::PacketPtr>& packets) {
  Output out;
  // Everything needed is taken from the frame inside the callback, so no decoded picture is held
  // after it returns.
  auto take = [&](const std::shared_ptr<tav::MediaSample>& sample) {
    const AVFrame* frame = sample->GetFrame().get();
    out.pts.push_back(frame->pts);
    out.md5.push_back(FrameMd5(frame));
    out.formats.push_back(frame->format);
  };
  frontends_test::DriveDecoder(decoder, packets, 0, take);
  return out;
}

// Describes the stream only and leaves the hardware keys unset, so a decoder opened with the
// result runs on its defaults. Tests that want software decoding or copied frames add their key to
// the returned map.
Settings StreamSettings(const vttest::DemuxedStream& stream) {
  Settings s;
  s[OutputSettingKey::kCodecID] = tav::any(stream.par->codec_id);
  s[OutputSettingKey::kExtradata] = tav::any(tav::Extradata(stream.par->extradata, stream.par->extradata_size));
  s[OutputSettingKey::kVideoWidth] = tav::any(int(stream.par->width));
  s[OutputSettingKey::kVideoHeight] = tav::any(int(stream.par->height));
  return s;
}

// Each stream is decoded three times: with default settings, with hardware off, and with hardware
// frames copied to memory. The tool's times and digests are the common reference, and B-frames
// make decode order differ from presentation order, so the time comparison also checks reordering.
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
    // With keyint and min-keyint both 30 and scene cuts off, 75 frames reach into a third group of
    // pictures, so decoding has to cross later key frames too.
    spec.frames = 75;
    const std::string path = zelvo::test::MakeCodedStream(dir.path(), c.encoder, spec);
    vttest::DemuxedStream stream = vttest::Demux(path);
    ASSERT_TRUE(stream.par);
    const std::vector<int64_t> toolPts = zelvo::test::ProbeFramePts(path);
    const std::vector<std::string> toolMd5 = zelvo::test::ToolFrameMd5s(path);

    FFmpegDecoder hardware;
    // Open returns an error object, empty on success, hence the negated assertion.
    ASSERT_FALSE(hardware.Open(StreamSettings(stream)));
    EXPECT_EQ(c.expectCodec, hardware.codecName());
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, hardware.Format());
    Output ours = DecodeAll(hardware, stream.packets);
    // Asked only after the whole stream, because the switch to software can happen while packets
    // are being decoded, as the 10-bit test shows.
    EXPECT_TRUE(hardware.hardware()) << "stayed on the asynchronous decoder";
    EXPECT_FALSE(hardware.hardwareDetecting());
    // Expects one hardware format per picture the tool reports, so a missing picture or a single
    // software frame fails here.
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
    // These frames take the NV12 branch of FrameMd5, whose de-interleaving is what lets them match
    // the same tool digests.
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
  // Opening still selects the hardware decoder; the fallback shows only after packets have gone
  // in, so the name is checked before decoding and hardware() after it.
  EXPECT_EQ("hevc_videotoolboxasync", decoder.codecName());
  Output out = DecodeAll(decoder, stream.packets);
  EXPECT_FALSE(decoder.hardware());
  // The full list of times must come out, which proves that packets consumed before the switch to
  // software are not lost.
  EXPECT_EQ(zelvo::test::ProbeFramePts(path), out.pts);
  EXPECT_EQ(std::vector<int>(20, AV_PIX_FMT_YUV420P10LE), out.formats);
}

}  // namespace

namespace {

// Size is kept per picture because it changes in the middle of the stream.
struct Picture {
  int64_t pts;
  int width, height;
  std::string md5;
};

// Decodes from packet index first to the end, which lets the seek test start at a key frame.
std::vector<Picture> Pictures(FFmpegDecoder& decoder, const std::vector<vttest::PacketPtr>& packets, size_t first) {
  std::vector<Picture> out;
  frontends_test::DriveDecoder(decoder, packets, first, [&](const std::shared_ptr<tav::MediaSample>& sample) {
    const AVFrame* frame = sample->GetFrame().get();
    out.push_back({frame->pts, frame->width, frame->height, FrameMd5(frame)});
  });
  return out;
}

// Parameter sets arriving in band with another picture size restart the
// session on them: both parts of the stream come out at their own size with
// the pixels of software decoding.
TEST(VtAsyncFrontEnd, PictureSizeChangeInBandRestartsTheSession) {
  if (!zelvo::test::ToolAvailable("ffmpeg") || !zelvo::test::ToolAvailable("ffprobe")) {
    GTEST_SKIP() << "ffmpeg tools not installed";
  }
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  struct Part {
    int width, height, frames;
  };
  struct Case {
    const char* encoder;
    const char* params;
    const char* extension;
    Part first, second;
  } cases[] = {
      {"libx264", "bframes=0:keyint=10:scenecut=0", "h264", {128, 64, 20}, {64, 32, 10}},
      {"libx264", "bframes=0:keyint=10:scenecut=0", "h264", {128, 64, 20}, {128, 96, 10}},
      {"libx265", "log-level=error:bframes=0:keyint=10:scenecut=0", "hevc", {192, 96, 20}, {128, 64, 10}},
      // The same size again: one session throughout, as before.
      {"libx264", "bframes=0:keyint=10:scenecut=0", "h264", {128, 64, 20}, {128, 64, 10}},
  };
  // Counts parts, not cases, so that every file in the shared directory gets its own name. The
  // traces therefore read case 0, 2, 4 and 6.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " case " + std::to_string(index));
    std::vector<vttest::PacketPtr> packets;
    std::vector<Picture> expected;
    // The decoder is opened with the first part's parameters alone; it can learn the second size
    // only from the packets.
    vttest::DemuxedStream firstStream;
    int64_t next = 0;
    for (const Part& part : {c.first, c.second}) {
      zelvo::test::CodedStreamSpec spec;
      spec.encoder = c.encoder;
      spec.params = c.params;
      spec.frames = part.frames;
      spec.width = part.width;
      spec.height = part.height;
      spec.extension = c.extension;
      const std::string path =
          zelvo::test::MakeCodedStream(dir.path(), "part" + std::to_string(index++), spec);
      vttest::DemuxedStream stream = vttest::Demux(path);
      ASSERT_TRUE(stream.par);
      // Times and digests are paired by index below, which holds only if each packet carries
      // exactly one picture.
      ASSERT_EQ(size_t(part.frames), stream.packets.size());
      // Raw streams carry no usable times; without B-frames the pictures are
      // numbered in decode order.
      for (size_t i = 0; i < stream.packets.size(); ++i) {
        // Numbering runs on across the parts: with 20 and 10 frames the first part gets 0 to 19
        // and the second 20 to 29.
        stream.packets[i]->pts = stream.packets[i]->dts = next + int64_t(i);
        packets.push_back(stream.packets[i]);
      }
      const std::vector<std::string> md5 = zelvo::test::ToolFrameMd5s(path);
      for (size_t i = 0; i < md5.size(); ++i) expected.push_back({next + int64_t(i), part.width, part.height, md5[i]});
      next += part.frames;
      if (!firstStream.par) firstStream = stream;
    }
    FFmpegDecoder decoder;
    ASSERT_FALSE(decoder.Open(StreamSettings(firstStream)));
    ASSERT_NE(std::string(decoder.codecName()).find("videotoolboxasync"), std::string::npos);
    const std::vector<Picture> ours = Pictures(decoder, packets, 0);
    EXPECT_TRUE(decoder.hardware());
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(expected[i].pts, ours[i].pts) << i;
      // The digest covers bytes without the dimensions, so the size needs its own checks.
      EXPECT_EQ(expected[i].width, ours[i].width) << i;
      EXPECT_EQ(expected[i].height, ours[i].height) << i;
      EXPECT_EQ(expected[i].md5, ours[i].md5) << i;
    }
  }
}

// Feeds packets [from, to) without draining, one frame per call.
void Feed(FFmpegDecoder& decoder, const std::vector<vttest::PacketPtr>& packets, size_t from, size_t to) {
  size_t next = from;
  while (next < to) {
    std::vector<std::shared_ptr<tav::MediaSample>> got;
    // A packet is consumed only when the decoder asks for input; otherwise null collects pending
    // output, at most one frame. The loop ends once the last packet is handed over, so pictures
    // may still be inside the decoder.
    auto error = decoder.DecodePacket(decoder.NeedSendInput() ? packets[next++] : nullptr, got, 1);
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_FALSE(error) << *error;
  }
}

// A seek in open-GOP HEVC: the leading pictures of the clean random-access
// point reference pictures from before the seek. After the flush the first
// picture out is the key frame, and every picture equals the tool's.
TEST(VtAsyncFrontEnd, SeekToOpenGopKeyFrameSkipsItsLeadingPictures) {
  if (!zelvo::test::ToolAvailable("ffmpeg") || !zelvo::test::ToolAvailable("ffprobe")) {
    GTEST_SKIP() << "ffmpeg tools not installed";
  }
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  const char* params[] = {"log-level=error:keyint=5", "log-level=error:keyint=20:bframes=8:b-pyramid=1:open-gop=1",
                          "log-level=error:keyint=10:bframes=4:open-gop=0"};
  int index = 0;
  for (const char* p : params) {
    SCOPED_TRACE(p);
    zelvo::test::CodedStreamSpec spec;
    spec.encoder = "libx265";
    spec.params = p;
    spec.frames = 80;
    const std::string path = zelvo::test::MakeCodedStream(dir.path(), "seek" + std::to_string(index++), spec);
    vttest::DemuxedStream stream = vttest::Demux(path);
    ASSERT_TRUE(stream.par);
    const std::vector<int64_t> toolPts = zelvo::test::ProbeFramePts(path);
    const std::vector<std::string> toolMd5 = zelvo::test::ToolFrameMd5s(path);
    ASSERT_EQ(toolPts.size(), toolMd5.size());
    std::map<int64_t, std::string> md5ByPts;
    // Output after the seek starts in mid-stream, so digests are looked up by time rather than by
    // position.
    for (size_t i = 0; i < toolPts.size(); ++i) md5ByPts[toolPts[i]] = toolMd5[i];
    // The search starts after the five packets fed before the seek, so the target is a key frame
    // the decoder has not seen.
    size_t key = 5;
    while (key < stream.packets.size() && !(stream.packets[key]->flags & AV_PKT_FLAG_KEY)) ++key;
    ASSERT_LT(key, stream.packets.size());
    const int64_t keyPts = stream.packets[key]->pts;

    // Indexed by the loop variable: 0 is the software run, 1 the hardware run.
    std::vector<Picture> runs[2];
    for (int hardware = 0; hardware < 2; ++hardware) {
      Settings settings = StreamSettings(stream);
      if (!hardware) settings[OutputSettingKey::kEnableHwaccel] = tav::any(false);
      FFmpegDecoder decoder;
      ASSERT_FALSE(decoder.Open(settings));
      Feed(decoder, stream.packets, 0, 5);
      // The flush must come between the two feeds. Without it, pictures held from packets 0 to 4
      // could come out ahead of the key frame.
      decoder.FlushBuffer();
      runs[hardware] = Pictures(decoder, stream.packets, key);
      if (hardware) {
        EXPECT_TRUE(decoder.hardware());
      }
    }
    const std::vector<Picture>& ours = runs[1];
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(keyPts, ours.front().pts);
    // Software decoding sets how many pictures should survive the seek, so a hardware run that
    // drops more than the leading ones fails here.
    ASSERT_EQ(runs[0].size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      // Leading pictures follow the key frame in decode order but precede it in time, so one that
      // slipped through would show a smaller pts.
      EXPECT_GE(ours[i].pts, keyPts) << i;
      EXPECT_EQ(runs[0][i].pts, ours[i].pts) << i;
      EXPECT_EQ(md5ByPts[ours[i].pts], ours[i].md5) << "pts " << ours[i].pts;
    }
  }
}

}  // namespace
