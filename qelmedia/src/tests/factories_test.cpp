/*
 * Checks the factory functions that build codec library objects: frames, packets, codec contexts,
 * streams, bitstream filters and frames made from pixel buffers. Each test builds an object,
 * compares its fields with the arguments, and where ownership matters drops one handle and looks
 * at what is left. Clones are told from copies by comparing data pointers, since a clone shares
 * the buffer and a copy does not. Refused input must give an empty pointer, or a failed check for
 * a negative packet size. Log text is part of the contract too, so several tests capture stdout
 * (1) or stderr (2) around the call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/filter_util.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "av_toolbox/stream_util.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

TEST(FrameFactories, FramesWithPlanesAndClones) {
  // The last argument is the line alignment, so the NV12 frame must have a luma line size that is
  // a multiple of 32. NV12 has two planes, hence the checks on data[0] and data[1] only.
  auto frame = NewAVFrame(64, 32, AV_PIX_FMT_NV12, 32);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
  ASSERT_NE(frame->data[0], nullptr);
  ASSERT_NE(frame->data[1], nullptr);
  EXPECT_EQ(frame->linesize[0] % 32, 0);

  frame->pts = 42;
  // The clone is a separate AVFrame over the same planes. Its pts can change on its own, but a
  // write to its pixels would show in the original as well.
  auto clone = CloneAVFrame(frame);
  EXPECT_NE(clone.get(), frame.get());
  EXPECT_EQ(clone->data[0], frame->data[0]);  // same buffers, no copy
  EXPECT_EQ(clone->pts, 42);
  ASSERT_NE(qelmedia::NewAVFrame(), nullptr);
}

// A frame whose planes could not be allocated must not look usable.
TEST(FrameFactories, FailedPlaneAllocationGivesNoFrame) {
  EXPECT_EQ(NewAVFrame(0, 0, AV_PIX_FMT_YUV420P, 32), nullptr);
  // Each call spoils one input: first both sizes are zero, then the pixel format is missing, then
  // the width is negative.
  EXPECT_EQ(NewAVFrame(64, 32, AV_PIX_FMT_NONE, 32), nullptr);
  EXPECT_EQ(NewAVFrame(-5, 32, AV_PIX_FMT_YUV420P, 32), nullptr);
}

TEST(FrameFactories, AudioFrameIsSilence) {
  // S16 is interleaved, so both channels sit in data[0] and the loop below walks 2 * 1024 samples
  // rather than 1024.
  auto frame = NewAudioFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_S16);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->ch_layout.nb_channels, 2);
  EXPECT_EQ(frame->sample_rate, 48000);
  EXPECT_EQ(frame->nb_samples, 1024);
  const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
  for (int i = 0; i < 2 * 1024; ++i) ASSERT_EQ(samples[i], 0) << i;

  auto planar = NewAudioFrame(AV_CH_LAYOUT_MONO, 44100, 100, AV_SAMPLE_FMT_U8P);
  ASSERT_NE(planar, nullptr);
  // Unsigned 8-bit audio is centred on 128, so a buffer merely filled with zeros would be the
  // lowest level and not silence. The mono planar frame has its 100 samples in data[0].
  for (int i = 0; i < 100; ++i) ASSERT_EQ(planar->data[0][i], 0x80) << i;  // unsigned silence
}

TEST(PacketFactories, NewCloneAndFromBuffer) {
  // A new packet must carry the library's "unknown" values. Zero would be wrong for pts and dts,
  // because it is a valid timestamp.
  auto packet = NewPacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(packet->dts, AV_NOPTS_VALUE);
  EXPECT_EQ(packet->pos, -1);
  EXPECT_EQ(packet->size, 0);

  EXPECT_EQ(ClonePacket(nullptr), nullptr);
  const uint8_t bytes[] = {0, 0, 0, 1, 0x65, 0x88};
  // The arguments after the size are pts, dts, the key frame flag and the stream index, as the
  // checks below show. Distinct values 100 and 90 would reveal swapped timestamps.
  auto fromBuf = NewPacketFromBuf(bytes, sizeof(bytes), 100, 90, true, 3);
  ASSERT_NE(fromBuf, nullptr);
  EXPECT_EQ(fromBuf->size, 6);
  EXPECT_EQ(std::memcmp(fromBuf->data, bytes, 6), 0);
  EXPECT_NE(fromBuf->data, bytes);
  // Bitstream readers in the codec library may read past the end of the data, so the bytes after
  // the payload must exist and be zero. With 6 bytes of payload the padding starts at data[6].
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(fromBuf->data[6 + i], 0);
  EXPECT_EQ(fromBuf->pts, 100);
  EXPECT_EQ(fromBuf->dts, 90);
  EXPECT_EQ(fromBuf->flags, AV_PKT_FLAG_KEY);
  EXPECT_EQ(fromBuf->stream_index, 3);
  EXPECT_EQ(NewPacketFromBuf(bytes, 6, 0, 0, false, 0)->flags, 0);

  auto clone = ClonePacket(fromBuf);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->data, fromBuf->data);  // shared buffer
  EXPECT_EQ(clone->pts, 100);
  EXPECT_EQ(clone->dts, 90);
  EXPECT_EQ(clone->flags, AV_PKT_FLAG_KEY);
  EXPECT_EQ(clone->stream_index, 3);

  // Null data with size 0 is valid input. The packet still owns a buffer that holds just the
  // zeroed padding, so the padding rule holds for empty packets too.
  auto empty = NewPacketFromBuf(nullptr, 0, 0, 0, false, 0);
  EXPECT_EQ(empty->size, 0);
  ASSERT_NE(empty->buf, nullptr);
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(empty->buf->data[i], 0);
}

// The statement under EXPECT_DEATH runs in a child process, so the failed check does not end the
// test program. GoogleTest runs suites whose names end in DeathTest ahead of the others, before
// those can start threads.
TEST(PacketFactoriesDeathTest, NegativeSizeIsRefused) {
  const uint8_t bytes[4] = {};
  // Would otherwise allocate a tiny buffer and write before it.
  EXPECT_DEATH(NewPacketFromBuf(bytes, -1, 0, 0, false, 0), "Check failed");
}

TEST(PacketFactories, NaluTables) {
  EXPECT_EQ(kNaluStartPrefixLength.at(NALU_START_CODE_3), 3);
  EXPECT_EQ(kNaluStartPrefixLength.at(NALU_START_CODE_4), 4);
  EXPECT_EQ(kNaluStartPrefixLength.at(NALU_LENGTH_PREFIX_4), 4);
  ASSERT_EQ(kNaluTypeTable.size(), 12u);
  // The table maps each type from 1 to 12 to itself. Together with the size check this leaves no
  // room for other keys; 0 is checked on its own.
  for (uint8_t type = 1; type <= 12; ++type) EXPECT_EQ(kNaluTypeTable.at(type), type);
  EXPECT_EQ(kNaluTypeTable.count(0), 0u);
}

TEST(CodecFactories, SoftwareAndHardwareContexts) {
  auto decoder = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->codec_id, AV_CODEC_ID_H264);
  auto encoder = NewAVEncodeContextFromName("libx264");
  ASSERT_NE(encoder, nullptr);
  EXPECT_NE(NewAVEncodeContextFromID(AV_CODEC_ID_AAC), nullptr);
  EXPECT_NE(NewAVCodecParameters(), nullptr);

  // Both outputs are captured, since a missing hardware path must print nothing on either one.
  // Each Stop() returns the text caught so far, and the joined text must be empty.
  zelvo::test::FdCapture out(1), err(2);
  EXPECT_EQ(NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_MPEG4, true, nullptr), nullptr);
  EXPECT_EQ(NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_MPEG4), nullptr);
  EXPECT_EQ(out.Stop() + err.Stop(), "");  // silent for codecs without a hardware path

  // Unknown names, unlike codecs without a hardware path, must leave a message on stderr that
  // includes the name asked for. One capture covers both the decoder and the encoder call.
  zelvo::test::FdCapture warn(2);
  EXPECT_EQ(NewAVDecodeContextFromName("no_such_decoder", nullptr), nullptr);
  EXPECT_EQ(NewAVEncodeContextFromName("no_such_encoder"), nullptr);
  const std::string text = warn.Stop();
  EXPECT_NE(text.find("unable to find decoder:no_such_decoder"), std::string::npos) << text;
  EXPECT_NE(text.find("unable to find encoder name:no_such_encoder"), std::string::npos) << text;
}

TEST(CodecFactories, CuvidContextCarriesTheCallerPointer) {
  int marker = 0;
  auto ctx = NewAVDecodeContextFromName("h264_cuvid", &marker);
  // The decoder depends on how the codec library was built, so its absence skips the test instead
  // of failing it.
  if (!ctx) GTEST_SKIP() << "codec library built without h264_cuvid";
  ASSERT_NE(ctx->opaque, nullptr);
  // The factory wraps the caller's pointer in its own record and stores that record in opaque.
  // Code that needs the pointer has to go through userData, not cast opaque directly.
  auto* opaque = static_cast<CuvidDecodeOpaque*>(ctx->opaque);
  EXPECT_EQ(opaque->userData, &marker);
  EXPECT_EQ(opaque->bufferRef, nullptr);
  // Never opened, so its pixel format is not CUDA; the record is freed all the same.
  EXPECT_NE(ctx->pix_fmt, AV_PIX_FMT_CUDA);
  zelvo::test::FdCapture out(1);
  // Destroying the context must also free the record. The message on stdout is the evidence that
  // this happened, so changing its text breaks this check.
  ctx.reset();
  EXPECT_NE(out.Stop().find("unref cuvid decode opaque."), std::string::npos);
}

TEST(StreamFactories, OwnedAndContextStreams) {
  // This stream is made without a format context. The two rationals differ on purpose: 30/1 must
  // end up as the frame rate and 1/90000 as the time base.
  auto stream = NewVideoStream(1920, 960, AVRational{30, 1}, AVRational{1, 90000}, AV_CODEC_ID_H264,
                               AV_PIX_FMT_YUV420P);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(stream->codecpar->width, 1920);
  EXPECT_EQ(stream->codecpar->height, 960);
  EXPECT_EQ(stream->codecpar->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(stream->avg_frame_rate.num, 30);
  EXPECT_EQ(stream->time_base.den, 90000);

  auto ctx = NewOutputAVFormatContext("mp4", "out.mp4");
  ASSERT_NE(ctx, nullptr);
  // Here the format context owns the stream and the returned handle merely points at it, so
  // dropping the handle must not free the stream. The codecpar read after reset() relies on that.
  auto added = AddAVStream(ctx);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(ctx->nb_streams, 1u);
  EXPECT_EQ(ctx->streams[0], added.get());
  added.reset();  // the context still owns it
  EXPECT_NE(ctx->streams[0]->codecpar, nullptr);

  // The filter takes its input parameters and time base from the stream, so the width of 1920 and
  // the 90000 denominator set above must reappear on its input side.
  auto bsf = NewAVBSFContext("h264_mp4toannexb", stream.get());
  ASSERT_NE(bsf, nullptr);
  EXPECT_EQ(bsf->par_in->width, 1920);
  EXPECT_EQ(bsf->time_base_in.den, 90000);
}

// Fills a pixel buffer with a pattern unique to each plane, row and column.
void Fill(CVPixelBufferRef buffer) {
  // The base address may be used by the CPU only between lock and unlock, so the whole fill sits
  // between the two calls.
  CVPixelBufferLockBaseAddress(buffer, 0);
  // A packed buffer such as BGRA reports zero planes. Raising that to one lets the same loop fill
  // it through the calls that take no plane index.
  size_t planes = std::max<size_t>(1, CVPixelBufferGetPlaneCount(buffer));
  for (size_t p = 0; p < planes; ++p) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferIsPlanar(buffer) ? CVPixelBufferGetBaseAddressOfPlane(buffer, p)
                                                                     : CVPixelBufferGetBaseAddress(buffer));
    size_t stride = CVPixelBufferIsPlanar(buffer) ? CVPixelBufferGetBytesPerRowOfPlane(buffer, p)
                                                  : CVPixelBufferGetBytesPerRow(buffer);
    size_t rows = CVPixelBufferIsPlanar(buffer) ? CVPixelBufferGetHeightOfPlane(buffer, p)
                                                : CVPixelBufferGetHeight(buffer);
    for (size_t y = 0; y < rows; ++y) {
      // The value wraps at 256. For example plane 1, row 2, byte 3 gets 71 + 26 + 21 = 118. The
      // loop runs over the full stride, so bytes beyond the visible width are filled as well.
      for (size_t x = 0; x < stride; ++x) base[y * stride + x] = static_cast<uint8_t>(p * 71 + y * 13 + x * 7);
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
}

TEST(PixelBufferBridge, CopiesEverySupportedFormat) {
  struct Case {
    OSType type;
    AVPixelFormat format;
    AVColorRange range;
    int planes;
    // Visible bytes per row and rows for each plane of a 48x16 picture. NV12 chroma holds 24
    // pairs, so 48 bytes in 8 rows; BGRA takes 48 * 4 = 192; UYVY takes 48 * 2 = 96; planar chroma
    // is 24 bytes in 8 rows.
    int rowBytes[3];
    int rows[3];
  };
  const Case cases[] = {
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, 2, {48, 48}, {16, 8}},
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 2, {48, 48}, {16, 8}},
      {kCVPixelFormatType_32BGRA, AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED, 1, {192}, {16}},
      {kCVPixelFormatType_422YpCbCr8, AV_PIX_FMT_UYVY422, AVCOL_RANGE_UNSPECIFIED, 1, {96}, {16}},
      {kCVPixelFormatType_420YpCbCr8Planar, AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 3, {48, 24, 24}, {16, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(48, 16, c.type, &buffer), kCVReturnSuccess);
    Fill(buffer);
    auto frame = CopyCVPixelBufferToFrame(buffer, 32);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, c.format);
    EXPECT_EQ(frame->color_range, c.range);
    EXPECT_EQ(frame->width, 48);
    EXPECT_EQ(frame->height, 16);
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    for (int p = 0; p < c.planes; ++p) {
      const auto* src = static_cast<const uint8_t*>(CVPixelBufferIsPlanar(buffer)
                                                        ? CVPixelBufferGetBaseAddressOfPlane(buffer, p)
                                                        : CVPixelBufferGetBaseAddress(buffer));
      size_t stride = CVPixelBufferIsPlanar(buffer) ? CVPixelBufferGetBytesPerRowOfPlane(buffer, p)
                                                    : CVPixelBufferGetBytesPerRow(buffer);
      for (int y = 0; y < c.rows[p]; ++y) {
        // Rows are compared one at a time because the two sides may have different strides. Only
        // the visible bytes count; the padding after them need not match.
        ASSERT_EQ(std::memcmp(frame->data[p] + y * frame->linesize[p], src + y * stride, c.rowBytes[p]), 0)
            << "plane " << p << " row " << y;
      }
    }
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    CVPixelBufferRelease(buffer);
  }
}

TEST(PixelBufferBridge, RejectsOtherFormatsWithOneLine) {
  CVPixelBufferRef buffer = nullptr;
  // This type is one the copy does not handle. The expected message has the type as a decimal
  // number followed by a line break.
  ASSERT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_64ARGB, &buffer), kCVReturnSuccess);
  zelvo::test::FdCapture err(2);
  EXPECT_EQ(CopyCVPixelBufferToFrame(buffer, 32), nullptr);
  const std::string text = err.Stop();
  EXPECT_NE(text.find("Unsupported pixel format:" + std::to_string(kCVPixelFormatType_64ARGB) + "\n"),
            std::string::npos)
      << text;
  CVPixelBufferRelease(buffer);
}

TEST(PixelBufferBridge, WrappedBufferIsReleasedOnceWithTheLastFrame) {
  // The count is taken before the buffer exists, so the last line can show that no buffer was left
  // behind.
  const long live = CVPixelBufferGetLiveCount();
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(32, 16, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer), kCVReturnSuccess);
  // Creation gives one reference and this adds a second. RefCVPixelBufferToFrame takes over the
  // first without retaining again, which is why the count is still 2 inside the block.
  CVPixelBufferRetain(buffer);  // the test's own reference; the frame takes the other
  {
    auto frame = RefCVPixelBufferToFrame(buffer);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, AV_PIX_FMT_VIDEOTOOLBOX);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->data[3], reinterpret_cast<uint8_t*>(buffer));
    auto clone = CloneAVFrame(frame);
    // The clone still holds the shared buffer, so dropping the first frame must not release it.
    // Only when the clone goes at the end of the block does the count fall to 1.
    frame.reset();
    EXPECT_EQ(CVPixelBufferGetRetainCount(buffer), 2);
    // A hardware frame can still be read as pixels.
    auto copy = CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(clone->data[3]), 32);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->format, AV_PIX_FMT_NV12);
  }
  EXPECT_EQ(CVPixelBufferGetRetainCount(buffer), 1);
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(CVPixelBufferGetLiveCount(), live);
}

}  // namespace
}  // namespace tav
