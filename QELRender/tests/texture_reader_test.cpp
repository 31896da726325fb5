// Texture readers on Mesa's software GL (xvfb-run): a known picture in a
// pass read back in every format each reader delivers, row 0 the top of the
// picture, against libswscale's conversion of the same RGBA; the pixel-buffer
// reader's pool and cache; a reader whose set-up failed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QELRender/Media/TextureReader/TextureReader.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "readback_fixture.h"
#include "render_test_util.h"

namespace qelrender {
namespace texture_reader_test {

using test::ReadbackTest;

TEST(TextureReaderFormatTest, ResolvesTheFirstSupportedPreference) {
  PixelBufferTextureReader pixelBuffer;
  LumenTextureReader lumen;
  CudaTextureReader cuda;
  AndroidTextureReader android;
  const std::vector<int> hardware = {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12};
  const std::vector<int> software = {AV_PIX_FMT_YUV420P};
  struct Case {
    const TextureReader* reader;
    int hardware, defaultFormat;
  };
  const Case cases[] = {
      {&pixelBuffer, AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_VIDEOTOOLBOX},
      {&lumen, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
      {&cuda, AV_PIX_FMT_CUDA, AV_PIX_FMT_CUDA},
      {&android, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reader->ResolvePixelFormat(hardware), c.hardware);
    EXPECT_EQ(c.reader->ResolvePixelFormat(software), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(c.reader->ResolvePixelFormat({}), -1);
    EXPECT_EQ(c.reader->ResolvePixelFormat({AV_PIX_FMT_GRAY8, AV_PIX_FMT_RGB24}), -1);
    EXPECT_EQ(c.reader->DefaultPixelFormat(), c.defaultFormat);
  }
  EXPECT_EQ(pixelBuffer.ResolvePixelFormat({AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA}), AV_PIX_FMT_BGRA);
  EXPECT_EQ(lumen.ResolvePixelFormat({AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA}), AV_PIX_FMT_RGBA);
  EXPECT_EQ(android.Init(nullptr, 64, 32), -2);
  EXPECT_FALSE(android.ReadFrame(std::make_shared<tav::MediaSample>(tav::NewAVFrame()), nullptr));
}

// Every format of both CPU-converting readers from one picture; odd-free
// sizes as 4:2:0 needs.
TEST_F(ReadbackTest, ReadersDeliverThePictureTopRowFirst) {
  const int w = 96, h = 64;
  const std::vector<uint8_t> picture = test::GradientPicture(w, h);
  Lumen::RenderPassItem source = PicturePass(picture, w, h);
  LumenTextureReader lumen;
  ASSERT_EQ(lumen.Init(ctx, w, h), 0);
  PixelBufferTextureReader pixelBuffer;
  ASSERT_EQ(pixelBuffer.Init(ctx, w, h), 0);

  struct Case {
    const char* name;
    AVPixelFormat format;
    bool fullRange;
    int rowBytes;  // 0: a frame without buffers, which the reader allocates
    int tolerance;
  };
  const Case cases[] = {
      {"yuv420p", AV_PIX_FMT_YUV420P, false, 0, 2},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, true, 0, 2},
      {"nv12 video range", AV_PIX_FMT_NV12, false, 0, 2},
      {"nv12 full range", AV_PIX_FMT_NV12, true, 0, 2},
      {"rgba tight rows", AV_PIX_FMT_RGBA, false, w * 4, 0},
      {"rgba wide rows", AV_PIX_FMT_RGBA, false, w * 4 + 64, 0},
      {"bgra", AV_PIX_FMT_BGRA, false, 0, 0},
  };
  for (TextureReader* reader : {static_cast<TextureReader*>(&lumen),
                                static_cast<TextureReader*>(&pixelBuffer)}) {
    const bool generic = reader == &lumen;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (generic ? "generic reader, " : "pixel-buffer reader, ")
                                      << c.name);
      std::shared_ptr<AVFrame> frame;
      if (c.rowBytes > 0) {
        frame = test::NewFrame(w, h, c.format, {c.rowBytes});
        std::memset(frame->data[0], 0, static_cast<size_t>(frame->linesize[0]) * h);
      } else {
        frame = tav::NewAVFrame();
        frame->format = c.format;
      }
      frame->color_range = c.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
      auto sample = std::make_shared<tav::MediaSample>(frame);
      const bool delivered = reader->ReadFrame(sample, &source);
      if (generic && c.format == AV_PIX_FMT_BGRA) {
        EXPECT_FALSE(delivered) << "BGRA is not among the generic reader's formats";
        continue;
      }
      ASSERT_TRUE(delivered);
      ASSERT_EQ(sample->GetFrame(), frame);
      ASSERT_EQ(frame->width, w);
      ASSERT_EQ(frame->height, h);
      const auto truth = test::SwscaleFromRgba(picture, w, h, c.format, c.fullRange);
      EXPECT_LE(test::MaxPlaneDifference(frame.get(), truth.get()), c.tolerance);
      // A flipped read-back differs by about 190 levels of green at row 0.
      if (c.format == AV_PIX_FMT_RGBA) { EXPECT_EQ(frame->data[0][1], picture[1]); }
    }
  }
  gfx().CommitFrame();
}

// The zero-copy path: a sample without a frame, or with an empty frame of the
// pixel-buffer format, receives a frame wrapping a pool buffer that holds the
// picture as BGRA; buffers return to the pool when their frames go; the
// texture cache is flushed at the eleventh texture.
TEST_F(ReadbackTest, PixelBufferReaderWrapsPooledBuffers) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> picture = test::GradientPicture(w, h);
  Lumen::RenderPassItem source = PicturePass(picture, w, h);
  const long liveBefore = tav::CVPixelBufferGetLiveCount();
  {
    PixelBufferTextureReader reader;
    ASSERT_EQ(reader.Init(ctx, w, h), 0);
    for (bool withEmptyFrame : {false, true}) {
      std::shared_ptr<AVFrame> empty;
      if (withEmptyFrame) {
        empty = tav::NewAVFrame();
        empty->format = AV_PIX_FMT_VIDEOTOOLBOX;
      }
      auto sample = std::make_shared<tav::MediaSample>(empty);
      ASSERT_TRUE(reader.ReadFrame(sample, &source));
      const AVFrame* frame = sample->GetFrame().get();
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->format, AV_PIX_FMT_VIDEOTOOLBOX);
      auto buffer = reinterpret_cast<tav::CVPixelBufferRef>(frame->data[3]);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(tav::CVPixelBufferGetWidth(buffer), size_t(w));
      EXPECT_EQ(tav::CVPixelBufferGetHeight(buffer), size_t(h));
      EXPECT_EQ(tav::CVPixelBufferGetPixelFormatType(buffer), tav::kCVPixelFormatType_32BGRA);
      ASSERT_EQ(tav::CVPixelBufferLockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly), 0);
      const auto* base = static_cast<const uint8_t*>(tav::CVPixelBufferGetBaseAddress(buffer));
      const size_t stride = tav::CVPixelBufferGetBytesPerRow(buffer);
      int wrong = 0;
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          const uint8_t* got = base + y * stride + x * 4;
          const uint8_t* want = &picture[(static_cast<size_t>(y) * w + x) * 4];
          wrong += got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3];
        }
      }
      tav::CVPixelBufferUnlockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
      EXPECT_EQ(wrong, 0) << "pixels not in BGRA order, top row first";
    }
    EXPECT_EQ(reader.TexturesSinceFlush(), 2);
    long most = 0;
    for (int i = 3; i <= 100; i++) {
      auto sample = std::make_shared<tav::MediaSample>(std::shared_ptr<AVFrame>());
      ASSERT_TRUE(reader.ReadFrame(sample, &source));
      EXPECT_EQ(reader.TexturesSinceFlush(), i % 11) << "read " << i;
      most = std::max(most, tav::CVPixelBufferGetLiveCount() - liveBefore);
      gfx().CommitFrame();
    }
    EXPECT_LE(most, 2) << "buffers come back when their frames are freed";
  }
  EXPECT_EQ(tav::CVPixelBufferGetLiveCount(), liveBefore) << "the pool frees its buffers";
  gfx().CommitFrame();
}

// A reader whose texture cannot be made (wider than the GL limit) reports
// every read as failed instead of delivering pixels read from nothing; so
// does the pixel-buffer reader, whose cache cannot make the texture.
TEST_F(ReadbackTest, FailedSetUpFailsEveryRead) {
  const int w = 20000, h = 100;
  LumenTextureReader lumen;
  std::string log = test::CapturedLog([&] { EXPECT_EQ(lumen.Init(ctx, w, h), -1); });
  EXPECT_NE(log.find("read-back texture"), std::string::npos) << log;
  auto frame = tav::NewAVFrame(8, 8, AV_PIX_FMT_YUV420P, 0);
  auto sample = std::make_shared<tav::MediaSample>(frame);
  log = test::CapturedLog([&] { EXPECT_FALSE(lumen.ReadFrame(sample, nullptr)); });
  EXPECT_NE(log.find("was never made"), std::string::npos) << log;
  EXPECT_EQ(sample->GetFrame(), frame) << "the sample is left as it was";

  PixelBufferTextureReader pixelBuffer;
  ASSERT_EQ(pixelBuffer.Init(ctx, w, h), 0);
  auto empty = std::make_shared<tav::MediaSample>(std::shared_ptr<AVFrame>());
  log = test::CapturedLog([&] { EXPECT_FALSE(pixelBuffer.ReadFrame(empty, nullptr)); });
  EXPECT_NE(log.find("CreateTextureFromImage failed with err"), std::string::npos) << log;
  EXPECT_EQ(empty->GetFrame(), nullptr);

  // A frame of another size than the reader's is refused, not overrun.
  LumenTextureReader small;
  ASSERT_EQ(small.Init(ctx, 32, 16), 0);
  log = test::CapturedLog([&] { EXPECT_FALSE(small.ReadFrame(sample, nullptr)); });
  EXPECT_NE(log.find("cannot take a picture of 32x16"), std::string::npos) << log;
  gfx().CommitFrame();
}

}  // namespace texture_reader_test
}  // namespace qelrender
