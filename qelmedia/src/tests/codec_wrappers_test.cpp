/*
 * Runs the FFmpeg wrappers on generated clips, hand-built MP4 bytes and synthetic frames, and
 * checks picture content as well as return codes. The decoder test feeds demuxed packets through
 * alternating send and receive calls; the encoder test runs the same loop from frames to packets.
 * Fixture clips carry their frame number in the picture, so a wrong or misplaced frame shows as a
 * wrong number even when its timestamp looks right. A scaler needs Init before ScaleFrame, a
 * parser needs Open before ScreenshotAt, and both codecs need SendEOF before their last output
 * comes out.
 */
#include <gtest/gtest.h>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/decoder.h"
#include "av_toolbox/demuxer.h"
#include "av_toolbox/encoder.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/scaler.h"
#include "av_toolbox/video_parser.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using zelvo::test::MakeMediaFixture;
using zelvo::test::MediaFixtureSpec;
using zelvo::test::ReadBurntInFrameNumber;

// The stream's parameters are copied before Open because a context made from the codec id alone
// lacks the size and the parameter sets that MP4 keeps outside the packets. A failed Open is only
// recorded, so the caller still gets a decoder and goes on.
std::unique_ptr<Decoder> OpenDecoder(const AVStream* st) {
  auto ctx = NewAVDecodeContextFromID(st->codecpar->codec_id);
  avcodec_parameters_to_context(ctx.get(), st->codecpar);
  auto decoder = std::make_unique<Decoder>(ctx);
  EXPECT_EQ(decoder->Open(), 0);
  return decoder;
}

TEST(Decoder, DecodesEveryFrameInOrderAndDrainsQuietly) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 1.0;
  // B frames make decode order differ from display order, so the number check at the end also
  // tests reordering.
  spec.bFrames = true;
  spec.audio = false;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  Demuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  auto decoder = OpenDecoder(demuxer.video_stream());

  std::shared_ptr<AVFrame> frame;
  EXPECT_EQ(decoder->ReceiveFrame(frame), AVERROR(EAGAIN));  // nothing sent yet
  EXPECT_EQ(frame, nullptr);

  std::vector<int> numbers;
  std::shared_ptr<QELPacket> packet;
  while (demuxer.NextPacket(packet) == 0) {
    ASSERT_EQ(decoder->SendPacket(packet), 0);
    // FFmpeg may refuse a packet while output is waiting, so the decoder is emptied after each
    // send; that is what lets SendPacket be asserted to return 0.
    while (decoder->ReceiveFrame(frame) == 0) {
      numbers.push_back(ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width));
    }
  }
  // Both output streams are captured from before the drain until after the repeated EOF, because a
  // normal end of stream must print nothing.
  zelvo::test::FdCapture out(1), err(2);
  // With B frames the decoder holds pictures back for reordering. They come out only after EOF is
  // sent; without this second loop the count would fall short of 25.
  ASSERT_EQ(decoder->SendEOF(), 0);
  while (decoder->ReceiveFrame(frame) == 0) {
    numbers.push_back(ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width));
  }
  auto last = frame;
  EXPECT_EQ(decoder->ReceiveFrame(frame), AVERROR_EOF);
  EXPECT_EQ(frame, last);  // untouched
  EXPECT_EQ(out.Stop() + err.Stop(), "");
  ASSERT_EQ(numbers.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(numbers[i], i);

  // After a flush the decoder takes a new stream start.
  decoder->FlushBuffer();
  // A codec that has been drained takes no more packets until it is flushed. Seeking backward to 0
  // makes the next packet a key frame, where decoding can start.
  ASSERT_GE(demuxer.Seek(demuxer.video_index(), 0, AVSEEK_FLAG_BACKWARD), 0);
  ASSERT_EQ(demuxer.NextPacket(packet), 0);
  EXPECT_EQ(decoder->SendPacket(packet), 0);
}

TEST(Encoder, SendsAClearedCloneAndReturnsPackets) {
  InitFFmpeg();
  auto ctx = NewAVEncodeContextFromName("libx264");
  ctx->width = 64;
  ctx->height = 32;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  // With a group of 250, no B frames and 10 pictures, only picture 0 has a reason to be a key
  // frame. A second one would mean that the caller's picture type reached the encoder.
  ctx->gop_size = 250;
  ctx->max_b_frames = 0;
  Encoder encoder(ctx);
  // The packet starts non-null so that the null check below proves that a failed receive resets
  // it.
  std::shared_ptr<QELPacket> packet = NewPacket();
  EXPECT_LT(encoder.ReceivePacket(packet), 0);  // not open yet
  EXPECT_EQ(packet, nullptr);
  ASSERT_EQ(encoder.Open(), 0);
  EXPECT_EQ(encoder.GetCodecContext(), ctx);

  int packets = 0, keys = 0;
  for (int i = 0; i < 10; ++i) {
    auto frame = NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
    av_frame_make_writable(frame.get());
    // Nearly still picture: no scene cut may explain a key frame.
    for (int p = 0; p < 3; ++p) memset(frame->data[p], 128, frame->linesize[p] * (p ? 16 : 32));
    // One brighter pixel moves along the top row, so the pictures differ without changing much.
    frame->data[0][i] = 200;
    // The time base is 1/25, so the picture index is also its timestamp.
    frame->pts = i;
    frame->pict_type = AV_PICTURE_TYPE_I;  // the encoder must not be forced
    ASSERT_EQ(encoder.SendFrame(frame), 0);
    EXPECT_EQ(frame->pict_type, AV_PICTURE_TYPE_I);  // caller's frame unchanged
    while (encoder.ReceivePacket(packet) == 0) {
      ++packets;
      keys += (packet->flags & AV_PKT_FLAG_KEY) != 0;
    }
    // Unlike the decoder's receive at EOF, which leaves the caller's frame alone, a failed
    // ReceivePacket clears the pointer.
    EXPECT_EQ(packet, nullptr);
  }
  ASSERT_EQ(encoder.SendEOF(), 0);
  // Capture starts after SendEOF because the warning checked below is printed by the receive call
  // that ends this loop.
  zelvo::test::FdCapture err(2);
  int ret;
  while ((ret = encoder.ReceivePacket(packet)) == 0) {
    ++packets;
    keys += (packet->flags & AV_PKT_FLAG_KEY) != 0;
  }
  EXPECT_EQ(ret, AVERROR_EOF);
  EXPECT_NE(err.Stop().find("receive pkt warning:End of file"), std::string::npos);
  EXPECT_EQ(packets, 10);
  EXPECT_EQ(keys, 1);  // only the first, though every frame was marked I
}

TEST(Scaler, ConvertsToFixedSizeAndFormatKeepingProperties) {
  auto nv12 = NewAVFrame(1920, 960, AV_PIX_FMT_NV12, 32);
  ASSERT_NE(nv12, nullptr);
  // NV12 has a full-height luma plane and a half-height plane of interleaved chroma, hence 960 and
  // 480 rows. Luma 235 with neutral chroma 128 expands to (235 - 16) * 255 / 219 = 255 in each BGR
  // channel, and the check leaves room for rounding.
  memset(nv12->data[0], 235, nv12->linesize[0] * 960);
  memset(nv12->data[1], 128, nv12->linesize[1] * 480);
  nv12->pts = 1234;
  Scaler scaler(1920, 960, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR);
  ASSERT_TRUE(scaler.Init(nv12));
  std::shared_ptr<AVFrame> bgr;
  // Success is reported as the number of rows written, not as 0.
  EXPECT_EQ(scaler.ScaleFrame(nv12, bgr), 960);
  ASSERT_NE(bgr, nullptr);
  EXPECT_EQ(bgr->width, 1920);
  EXPECT_EQ(bgr->height, 960);
  EXPECT_EQ(bgr->format, AV_PIX_FMT_BGR24);
  EXPECT_EQ(bgr->pts, 1234);
  EXPECT_GE(bgr->data[0][0], 250);  // video-range white
  EXPECT_TRUE(scaler.Init(nullptr));  // already made: unchanged
}

TEST(Scaler, RefusesToScaleBeforeInit) {
  auto frame = NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32);
  Scaler scaler(64, 32, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR);
  // The output starts out pointing at a real frame, so the null check shows that a refused call
  // clears it.
  std::shared_ptr<AVFrame> out = frame;
  EXPECT_LT(scaler.ScaleFrame(frame, out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(Scaler, ReadsHardwareFramesThroughTheirPixelBuffer) {
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_32BGRA, &buffer), kCVReturnSuccess);
  // Core Video requires the buffer to be locked while the CPU touches its base address; the lock
  // is released before the buffer is wrapped in a frame.
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* px = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  for (size_t y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Rows may be padded, so the offset uses the buffer's own bytes per row and not 64 * 4.
      uint8_t* p = px + y * CVPixelBufferGetBytesPerRow(buffer) + x * 4;
      // Bytes in memory run blue, green, red, alpha. BGR24 keeps the first three in that order, so
      // 10, 20, 30 must come back exactly.
      p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  auto hw = RefCVPixelBufferToFrame(buffer);
  ASSERT_NE(hw, nullptr);
  hw->pts = 77;
  Scaler scaler(64, 32, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR);
  ASSERT_TRUE(scaler.Init(hw));
  std::shared_ptr<AVFrame> out;
  EXPECT_EQ(scaler.ScaleFrame(hw, out), 32);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->pts, 77);
  EXPECT_EQ(out->format, AV_PIX_FMT_BGR24);
  // The last pixel is row 31, column 63, at three bytes per pixel. Checking it along with the
  // first one catches a wrong stride or a conversion that stops early.
  const uint8_t* last = out->data[0] + 31 * out->linesize[0] + 63 * 3;
  for (const uint8_t* px : {static_cast<const uint8_t*>(out->data[0]), last}) {
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 30);
  }
}

struct ScreenshotCase {
  const char* name;
  const char* codec;
  bool bFrames;
  int64_t atMs;
  int64_t expectPtsMs;  // key frames every 400 ms
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const ScreenshotCase& c, std::ostream* os) { *os << c.name; }

class VideoParserScreenshot : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(VideoParserScreenshot, ReturnsTheKeyFrameAtOrBefore) {
  InitFFmpeg();
  const ScreenshotCase& c = GetParam();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.videoCodec = c.codec;
  spec.bFrames = c.bFrames;
  spec.seconds = 1.2;
  // Ten pictures of 40 ms make a group of 400 ms, so a 1.2 s clip has key frames at 0, 400 and
  // 800.
  spec.gop = 10;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  VideoParser parser(path);
  ASSERT_TRUE(parser.Open());
  std::shared_ptr<AVFrame> frame;
  ASSERT_EQ(parser.ScreenshotAt(c.atMs, frame), 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pts, c.expectPtsMs);
  // A request for 700 ms must give the key frame at 400 ms, which is picture 400 / 40 = 10. The
  // number guards against a right timestamp on a wrong picture.
  EXPECT_EQ(ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width), c.expectPtsMs / 40);
}

INSTANTIATE_TEST_SUITE_P(
    Times, VideoParserScreenshot,
    ::testing::Values(ScreenshotCase{"H264Start", "h264", false, 0, 0},
                      ScreenshotCase{"H264Between", "h264", false, 700, 400},
                      ScreenshotCase{"H264OnKey", "h264", false, 800, 800},
                      ScreenshotCase{"H264BFramesBetween", "h264", true, 1100, 800},
                      ScreenshotCase{"HEVCBetween", "hevc", false, 500, 400},
                      ScreenshotCase{"HEVCBFramesBetween", "hevc", true, 1000, 800}));

// A clip cut without re-encoding (the ffmpeg tool's -ss with stream copy)
// begins with a key frame whose picture the edit list drops: the snapshot
// is the first picture shown, frame 5 of the source at time 0.
TEST(VideoParser, TrimmedClipGivesItsFirstShownPicture) {
  InitFFmpeg();
  for (const char* codec : {"h264", "hevc"}) {
    SCOPED_TRACE(codec);
    zelvo::test::TempDir dir;
    MediaFixtureSpec spec;
    spec.videoCodec = codec;
    spec.seconds = 1.2;
    spec.gop = 10;
    const std::string source = MakeMediaFixture(dir.path(), "clip", spec);
    const std::string trimmed = dir.File("trimmed.mp4");
    std::string output;
    // The cut at 0.2 s falls on picture 5, but a stream copy has to begin at key frame 0. Pictures
    // 0 to 4 are therefore in the file yet outside the shown range.
    ASSERT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-ss", "0.2", "-i", source, "-c",
                                       "copy", trimmed},
                                      &output),
              0)
        << output;
    VideoParser parser(trimmed);
    ASSERT_TRUE(parser.Open());
    std::shared_ptr<AVFrame> frame;
    ASSERT_EQ(parser.ScreenshotAt(0, frame), 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pts, 0);
    EXPECT_EQ(ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width), 5);
  }
}

// The editor writes pictures up to 10000 x 10000, above the codecs' highest
// level: its largest reopens and its first picture decodes at its size. One
// whose parameter set in its first sample declares more is refused, whatever
// its sample entry says.
TEST(VideoParser, PicturesUpToTheEditorsLargestExport) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  // A width of 0 marks a file that Open must refuse. The avc3 sample entry type allows parameter
  // sets inside the samples, which is where the second file declares its size.
  const struct {
    std::string name, bytes;
    int width, height;
  } cases[] = {
      {"10000x10000", zelvo::test::H264Mp4Declaring(10000, 10000, 10000, 10000), 10000, 10000},
      {"10240x10256 in a sample", zelvo::test::H264Mp4WithSpsInSample("avc3", 10240, 10256), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name + ".mp4");
    zelvo::test::WriteFileText(path, c.bytes);
    VideoParser parser(path);
    if (c.width == 0) {
      // Keeps the output of the expected failure out of the test log; its text is not checked.
      zelvo::test::FdCapture err(2);
      EXPECT_FALSE(parser.Open());
      continue;
    }
    ASSERT_TRUE(parser.Open());
    std::shared_ptr<AVFrame> frame;
    ASSERT_EQ(parser.ScreenshotAt(0, frame), 0);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
  }
}

TEST(VideoParser, AudioOnlyFileHasNoScreenshot) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.extension = "m4a";
  spec.seconds = 0.5;
  VideoParser parser(MakeMediaFixture(dir.path(), "tone", spec));
  // A file without video still opens. It is the screenshot that fails, with -1 and a null frame,
  // while a missing file already fails in Open.
  ASSERT_TRUE(parser.Open());
  std::shared_ptr<AVFrame> frame;
  EXPECT_EQ(parser.ScreenshotAt(0, frame), -1);
  EXPECT_EQ(frame, nullptr);
  EXPECT_FALSE(VideoParser("/nonexistent.mp4").Open());
}

}  // namespace
}  // namespace tav
