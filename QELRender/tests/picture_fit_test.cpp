// Pictures larger than the GL takes: the fitted size at and around the limit,
// frames of each decoded kind scaled whole in their own format, and a frame
// wider than the GL uploaded and converted on the export's road (a
// synchronous sequence source and the frame renderer), which aborted on the
// conversion pass the GL could not make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Gfx/Platform.h"
#include "QELRender/Media/PictureFit.h"
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Renderer/Renderer.h"
#include "QELRender/Source/SequenceSource.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "readback_fixture.h"

namespace qelrender {
namespace {

TEST(PictureFitTest, SizesAtAndAroundTheLimit) {
  const struct {
    int width, height, side;
    int fittedWidth, fittedHeight;
  } cases[] = {
      {16384, 1024, 16384, 16384, 1024},    // at the limit: as it is
      {16384, 16384, 16384, 16384, 16384},  //
      {16383, 1023, 16384, 16383, 1023},    // odd sides that fit stay odd
      {16385, 1024, 16384, 16384, 1024},    // one over: the ratio's nearest even height
      {16512, 1024, 16384, 16384, 1016},    // the file that aborted the preview
      {1024, 16512, 16384, 1016, 16384},    // the same, standing
      {16512, 128, 16384, 16384, 128},      //
      {16888, 6208, 16384, 16384, 6022},    // the readers' longest side
      {32768, 16384, 16384, 16384, 8192},   //
      {16386, 1, 16384, 16384, 2},          // never below 2
      {9000, 100, 8191, 8190, 92},          // an odd limit: the even side below it
      {16512, 1024, 0, 16512, 1024},        // no known limit bounds nothing
      {0, 0, 16384, 0, 0},                  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " within " << c.side);
    const PictureSize fitted = FittedPictureSize(c.width, c.height, c.side);
    EXPECT_EQ(fitted.width, c.fittedWidth);
    EXPECT_EQ(fitted.height, c.fittedHeight);
    EXPECT_EQ(PictureFits(c.width, c.height, c.side),
              fitted.width == c.width && fitted.height == c.height);
  }
}

// Six stripes of one colour each, 100 pixels wide.
constexpr int kStripes = 6;
const uint8_t kStripeColours[kStripes][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200},
                                             {220, 220, 40}, {40, 220, 220}, {120, 120, 120}};

std::vector<uint8_t> StripesRgba(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      std::memcpy(p, kStripeColours[x * kStripes / width], 3);
      p[3] = 255;
    }
  }
  return rgba;
}

// A frame's picture as RGBA, by libswscale with the format's own range.
std::shared_ptr<AVFrame> ToRgba(const AVFrame* frame) {
  auto rgba = tav::NewAVFrame(frame->width, frame->height, AV_PIX_FMT_RGBA, 32);
  SwsContext* sws = sws_getContext(frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                   nullptr);
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize);
  sws_freeContext(sws);
  return rgba;
}

// A hardware decoder's frame: the picture in a bi-planar 4:2:0 pixel buffer.
std::shared_ptr<AVFrame> PixelBufferFrame(const AVFrame* nv12) {
  tav::CVPixelBufferRef buffer = nullptr;
  if (tav::CVPixelBufferCreate(nv12->width, nv12->height,
                               tav::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                               &buffer) != tav::kCVReturnSuccess) {
    return nullptr;
  }
  tav::CVPixelBufferLockBaseAddress(buffer, 0);
  for (size_t p = 0; p < 2; p++) {
    auto* dst = static_cast<uint8_t*>(tav::CVPixelBufferGetBaseAddressOfPlane(buffer, p));
    const size_t stride = tav::CVPixelBufferGetBytesPerRowOfPlane(buffer, p);
    for (int y = 0; y < (p == 0 ? nv12->height : nv12->height / 2); y++) {
      std::memcpy(dst + y * stride, nv12->data[p] + y * nv12->linesize[p], nv12->width);
    }
  }
  tav::CVPixelBufferUnlockBaseAddress(buffer, 0);
  return tav::RefCVPixelBufferToFrame(buffer);
}

TEST(PictureFitTest, FramesScaleWholeInTheirOwnFormat) {
  const int w = 600, h = 40, side = 300;
  const std::vector<uint8_t> stripes = StripesRgba(w, h);
  const struct {
    const char* name;
    int format;       // made from the stripes
    bool pixelBuffer;  // then moved into a hardware decoder's pixel buffer
    int fittedFormat;
  } cases[] = {
      {"yuv420p", AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUVJ420P},
      {"nv12", AV_PIX_FMT_NV12, false, AV_PIX_FMT_NV12},
      {"rgb24", AV_PIX_FMT_RGB24, false, AV_PIX_FMT_RGB24},
      {"rgba", AV_PIX_FMT_RGBA, false, AV_PIX_FMT_RGBA},
      {"pixel buffer", AV_PIX_FMT_NV12, true, AV_PIX_FMT_NV12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AVFrame> frame =
        test::SwscaleFromRgba(stripes, w, h, c.format, c.format == AV_PIX_FMT_YUVJ420P);
    if (c.pixelBuffer) frame = PixelBufferFrame(frame.get());
    ASSERT_TRUE(frame);
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = c.format == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->pts = 1234;

    PictureFitter fitter;
    EXPECT_EQ(fitter.Fit(frame, w), frame);  // fits: the frame itself
    const std::shared_ptr<AVFrame> fitted = fitter.Fit(frame, side);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->format, c.fittedFormat);
    EXPECT_EQ(fitted->width, 300);
    EXPECT_EQ(fitted->height, 20);
    EXPECT_EQ(fitted->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(fitted->color_range, frame->color_range);
    EXPECT_EQ(fitted->pts, 1234);
    // Every stripe, at its scaled place: the whole picture, not a part of it.
    const std::shared_ptr<AVFrame> rgba = ToRgba(fitted.get());
    for (int s = 0; s < kStripes; s++) {
      const int x = (2 * s + 1) * fitted->width / (2 * kStripes);
      const uint8_t* p = rgba->data[0] + (fitted->height / 2) * rgba->linesize[0] + x * 4;
      for (int ch = 0; ch < 3; ch++) {
        EXPECT_NEAR(p[ch], kStripeColours[s][ch], 4) << "stripe " << s << ", channel " << ch;
      }
    }
  }
  // Pixels on a device have nothing to scale in memory.
  auto device = tav::NewAVFrame();
  device->format = AV_PIX_FMT_CUDA;
  device->width = w;
  device->height = h;
  EXPECT_EQ(PictureFitter().Fit(device, side), nullptr);
}

class WidePictureTest : public test::ReadbackTest {};

TEST_F(WidePictureTest, WiderThanTheGLUploadsAndConvertsFitted) {
  const int limit = Lumen::LargestFramebufferSide();
  ASSERT_GT(limit, 0);
  const int w = limit + 128, h = 32;
  const std::shared_ptr<AVFrame> frame =
      test::SwscaleFromRgba(StripesRgba(w, h), w, h, AV_PIX_FMT_YUV420P, false);
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  sample->meta->rotate = 90.0;
  auto group = std::make_shared<tav::VideoSampleGroup>(
      std::vector<std::shared_ptr<tav::MediaSample>>{sample});

  // As the export puts each group and draws it at once.
  SequenceSource source(false);
  source.SetAppContext(ctx);
  source.Init();
  source.PutSample(group);
  ASSERT_TRUE(source.PrepareAndCheckUpdate());
  source.Update();
  const std::shared_ptr<RenderFrameGroup> presented = source.GetPresentingFrameGroup();
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->GetSampleGroup(), group);  // the producer's own group
  const std::shared_ptr<TextureFrame> texture = presented->GetFrames().front()->GetTexture();
  auto* yuv = dynamic_cast<OpenGLYuv420pTextureFrame*>(texture.get());
  ASSERT_NE(yuv, nullptr);
  const PictureSize fitted = FittedPictureSize(w, h, limit);
  ASSERT_EQ(yuv->GetWidth(), fitted.width);
  ASSERT_EQ(yuv->GetHeight(), fitted.height);
  EXPECT_EQ(yuv->GetRotation(), 90.0);

  // Each stripe's luma at its scaled place in the uploaded plane.
  const std::vector<uint8_t> luma =
      test::ReadGLTexture(yuv->GLTextures()[0], false, fitted.width, fitted.height, 1);
  for (int s = 0; s < kStripes; s++) {
    const int x = (2 * s + 1) * w / (2 * kStripes);
    const int fx = (2 * s + 1) * fitted.width / (2 * kStripes);
    EXPECT_NEAR(luma[static_cast<size_t>(fitted.height / 2) * fitted.width + fx],
                frame->data[0][(h / 2) * frame->linesize[0] + x], 1)
        << "stripe " << s;
  }

  // The colour conversion draws it into a pass of the fitted size.
  Renderer renderer;
  renderer.Init(ctx, nullptr);
  PlaneRenderModel model(RenderModelType(RenderModelType::PLANE));
  model.Init(ctx);
  renderer.UpdateFrameGroup(&model, presented);
  ASSERT_TRUE(presented->GetConverted());
  const RgbFrames rgb = presented->GetRgbFrames();
  ASSERT_EQ(rgb.size(), 1u);
  EXPECT_TRUE(rgb.front()->GetLumenTexture().IsValid());
  EXPECT_EQ(rgb.front()->GetWidth(), fitted.width);
  EXPECT_EQ(rgb.front()->GetHeight(), fitted.height);
  gfx().CommitFrame();
  source.Destroy();
}

}  // namespace
}  // namespace qelrender
