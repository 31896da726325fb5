// Every picture layout the codec library decodes, drawn as the preview and
// the export draw it (the first loader that takes the frame, the frame
// renderer's conversion, a flat model and the offscreen renderer's
// read-back; Mesa's software GL under xvfb-run), against the library's own
// conversion to RGB with the frame's matrix, range and depth; the display
// curve of wide-gamut and HDR pictures on the GPU against its C++ coding;
// SDR pictures re-expressed in HLG and PQ by the library's zscale look like
// the SDR picture; and the renderer takes exactly the pictures the media
// library lets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QELRender/ColorConvert/DisplayCurve.h"
#include "QELRender/ColorConvert/FrameConvert.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/picture_format.h"
#include "av_toolbox/video_parser.h"
#include "editor2/utils/media_sample.h"
#include "readback_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace picture_formats_test {

using test::ReadbackTest;
using zelvo::test::kPaletteColumns;
using zelvo::test::kPaletteRows;

constexpr int kW = 256, kH = 128;  // patches of 32 x 32: whole chroma blocks of every layout

int SwsMatrixOf(AVColorSpace tag) {
  switch (tag) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU601;
  }
}

// A picture made from packed RGB by the library, with the tags that say how.
std::shared_ptr<AVFrame> LibraryFrame(const std::vector<uint8_t>& rgb, int w, int h, AVPixelFormat format,
                                      AVColorSpace tag, bool fullRange) {
  auto frame = tav::NewAVFrame(w, h, format, 32);
  if (!frame) return nullptr;
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, format, SWS_POINT | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  if (sws == nullptr) return nullptr;
  const int* coefficients = sws_getCoefficients(SwsMatrixOf(tag));
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, coefficients, fullRange ? 1 : 0, 0,
                           1 << 16, 1 << 16);
  const uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int stride[4] = {w * 3, 0, 0, 0};
  sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
  sws_freeContext(sws);
  frame->colorspace = tag;
  frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (tag == AVCOL_SPC_BT2020_NCL) frame->color_primaries = AVCOL_PRI_BT2020;
  return frame;
}

// The library's conversion of a frame to packed RGB with the frame's own
// matrix and range (nearest chroma, as the renderer samples it), then the
// display curve for a wide gamut or an HDR transfer. libswscale takes 8-bit
// grey as full range whatever it is told: such a picture goes as the 16-bit
// grey of the same levels.
std::vector<uint8_t> LibraryRgb(const AVFrame* picture) {
  std::shared_ptr<AVFrame> grey;
  if (picture->format == AV_PIX_FMT_GRAY8 && picture->color_range != AVCOL_RANGE_JPEG) {
    grey = tav::NewAVFrame(picture->width, picture->height, AV_PIX_FMT_GRAY16LE, 32);
    av_frame_copy_props(grey.get(), picture);
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        reinterpret_cast<uint16_t*>(grey->data[0] + y * grey->linesize[0])[x] =
            static_cast<uint16_t>(picture->data[0][y * picture->linesize[0] + x] << 8);
      }
    }
  }
  const AVFrame* frame = grey ? grey.get() : picture;
  const int w = frame->width, h = frame->height;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const ColorTransfer transfer = ColorTransferOf(frame);
  const AVPixelFormat target = transfer == ColorTransfer::SDR ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGB48LE;
  auto out = tav::NewAVFrame(w, h, target, 32);
  SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, target,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (sws == nullptr || !out) return {};
  const bool full = frame->color_range == AVCOL_RANGE_JPEG;
  sws_setColorspaceDetails(sws, sws_getCoefficients(SwsMatrixOf(frame->colorspace)), full ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  sws_scale(sws, frame->data, frame->linesize, 0, h, out->data, out->linesize);
  sws_freeContext(sws);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (transfer == ColorTransfer::SDR) {
        for (int c = 0; c < 3; ++c) px[c] = out->data[0][y * out->linesize[0] + x * 3 + c];
        continue;
      }
      const auto* in = reinterpret_cast<const uint16_t*>(out->data[0] + y * out->linesize[0]) + 3 * x;
      const float source[3] = {in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f};
      float shown[3];
      DisplayCurve(transfer, source, shown);
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::lround(std::clamp(shown[c], 0.0f, 1.0f) * 255));
    }
  }
  return rgb;
}

class PictureFormatsTest : public ReadbackTest {
 protected:
  // The frame through the first loader that takes it, converted by the
  // frame renderer, drawn flat and read back: packed RGB, the top row first.
  // Empty when no loader takes it.
  std::vector<uint8_t> Drawn(const std::shared_ptr<AVFrame>& frame) {
    const auto group = Group(frame, 0);
    if (!group) return {};
    const int w = frame->width, h = frame->height;
    OffscreenRender render(w, h, true);
    render.Init(ctx, nullptr);
    render.SetRootRenderModel(std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));
    render.UpdateFrameGroup(group);
    auto sample = std::make_shared<tav::MediaSample>(tav::NewAVFrame(w, h, AV_PIX_FMT_RGBA, 32));
    if (!render.RenderToSample(sample)) return {};
    const AVFrame* rgba = sample->GetFrame().get();
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = rgba->data[0][y * rgba->linesize[0] + x * 4 + c];
      }
    }
    return rgb;
  }
};

// Largest and mean difference over the pixels at least `margin` away from a
// patch edge of the palette picture.
struct Difference {
  int largest = 0;
  double mean = 0;
};
Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h, int margin) {
  Difference d;
  if (a.size() != b.size() || a.size() != static_cast<size_t>(w) * h * 3) return {255, 255};
  const int pw = w / kPaletteColumns, ph = h / kPaletteRows;
  long count = 0;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (std::min(x % pw, pw - 1 - x % pw) < margin || std::min(y % ph, ph - 1 - y % ph) < margin) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        const int diff = std::abs(a[i] - b[i]);
        d.largest = std::max(d.largest, diff);
        sum += diff;
        ++count;
      }
    }
  }
  d.mean = count ? sum / count : 255;
  return d;
}

TEST_F(PictureFormatsTest, EveryLayoutDrawsAsTheLibraryConvertsIt) {
  struct Case {
    const char* format;
    AVColorSpace tag;
    bool fullRange;
  };
  const Case cases[] = {
      {"yuv420p", AVCOL_SPC_UNSPECIFIED, false}, {"yuv420p", AVCOL_SPC_BT709, true},
      {"yuvj420p", AVCOL_SPC_BT709, true},       {"nv12", AVCOL_SPC_BT709, false},
      {"nv21", AVCOL_SPC_BT470BG, false},        {"yuv420p10le", AVCOL_SPC_BT709, false},
      {"yuv420p10le", AVCOL_SPC_BT709, true},    {"yuv420p10be", AVCOL_SPC_BT709, false},
      {"yuv420p12le", AVCOL_SPC_SMPTE170M, false}, {"yuv420p16le", AVCOL_SPC_BT709, false},
      {"p010le", AVCOL_SPC_BT709, false},        {"p016le", AVCOL_SPC_BT709, false},
      {"yuv422p", AVCOL_SPC_BT709, false},       {"yuvj422p", AVCOL_SPC_UNSPECIFIED, true},
      {"yuv422p10le", AVCOL_SPC_BT709, false},   {"yuv422p12le", AVCOL_SPC_BT709, false},
      {"nv24", AVCOL_SPC_BT709, false},          {"yuv444p", AVCOL_SPC_BT709, false},
      {"yuvj444p", AVCOL_SPC_UNSPECIFIED, true}, {"yuv444p10le", AVCOL_SPC_BT709, false},
      {"yuv444p12le", AVCOL_SPC_BT709, true},    {"yuv440p", AVCOL_SPC_BT709, false},
      {"yuv411p", AVCOL_SPC_UNSPECIFIED, false}, {"yuv410p", AVCOL_SPC_UNSPECIFIED, false},
      {"yuva420p", AVCOL_SPC_BT709, false},      {"yuva444p10le", AVCOL_SPC_BT709, false},
      {"gray", AVCOL_SPC_BT709, false},          {"gray10le", AVCOL_SPC_BT709, false},
      {"gray12le", AVCOL_SPC_BT709, true},       {"ya8", AVCOL_SPC_BT709, true},
      {"gbrp", AVCOL_SPC_RGB, true},             {"gbrp10le", AVCOL_SPC_RGB, true},
      {"gbrp12le", AVCOL_SPC_RGB, true},         {"gbrap", AVCOL_SPC_RGB, true},
      {"bgr24", AVCOL_SPC_RGB, true},            {"bgra", AVCOL_SPC_RGB, true},
      {"argb", AVCOL_SPC_RGB, true},             {"rgb48be", AVCOL_SPC_RGB, true},
      {"rgba64le", AVCOL_SPC_RGB, true},         {"yuv420p10le", AVCOL_SPC_BT2020_NCL, false},
      {"yuv422p10le", AVCOL_SPC_BT2020_NCL, false},
  };
  const std::vector<uint8_t> picture = zelvo::test::FixturePalettePicture(kW, kH);
  for (const Case& c : cases) {
    const AVPixelFormat format = av_get_pix_fmt(c.format);
    SCOPED_TRACE(std::string(c.format) + " " + av_color_space_name(c.tag) + (c.fullRange ? " full" : " limited"));
    ASSERT_NE(format, AV_PIX_FMT_NONE);
    const auto frame = LibraryFrame(picture, kW, kH, format, c.tag, c.fullRange);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(tav::PictureDrawable(frame.get()));
    const std::vector<uint8_t> drawn = Drawn(frame);
    ASSERT_FALSE(drawn.empty()) << "no loader took it";
    const std::vector<uint8_t> library = LibraryRgb(frame.get());
    const Difference d = Compare(drawn, library, kW, kH, 3);
    std::printf("%-12s %-11s %-7s largest %d mean %.3f\n", c.format, av_color_space_name(c.tag),
                c.fullRange ? "full" : "limited", d.largest, d.mean);
    EXPECT_LE(d.largest, 2);
    EXPECT_LE(d.mean, 0.6);
  }
}

// The curve as the converters compile it, over a grid of BT.2020 R'G'B'
// values held in 16-bit RGB planes, against DisplayCurve.
TEST_F(PictureFormatsTest, DisplayCurveOnTheGpuIsItsCppCoding) {
  constexpr int kSteps = 16, kSide = 64;  // 16^3 values, one a pixel
  for (const auto& [trc, transfer] :
       {std::pair{AVCOL_TRC_ARIB_STD_B67, ColorTransfer::HLG}, std::pair{AVCOL_TRC_SMPTE2084, ColorTransfer::PQ},
        std::pair{AVCOL_TRC_BT2020_10, ColorTransfer::WIDE_GAMUT_SDR}}) {
    SCOPED_TRACE(av_color_transfer_name(trc));
    auto frame = tav::NewAVFrame(kSide, kSide, AV_PIX_FMT_GBRP16LE, 32);
    frame->colorspace = AVCOL_SPC_RGB;
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = trc;
    frame->color_range = AVCOL_RANGE_JPEG;
    std::vector<float> values(static_cast<size_t>(kSide) * kSide * 3);
    for (int i = 0; i < kSide * kSide; ++i) {
      const int rgb[3] = {i % kSteps, (i / kSteps) % kSteps, i / (kSteps * kSteps)};
      for (int c = 0; c < 3; ++c) {
        const auto code = static_cast<uint16_t>(rgb[c] * 65535 / (kSteps - 1));
        values[static_cast<size_t>(i) * 3 + c] = code / 65535.0f;
        // gbrp: G in plane 0, B in 1, R in 2.
        const int plane = c == 0 ? 2 : c - 1;
        reinterpret_cast<uint16_t*>(frame->data[plane] + (i / kSide) * frame->linesize[plane])[i % kSide] = code;
      }
    }
    ASSERT_EQ(ColorTransferOf(frame.get()), transfer);
    const std::vector<uint8_t> drawn = Drawn(frame);
    ASSERT_EQ(drawn.size(), values.size());
    int largest = 0;
    for (size_t i = 0; i < drawn.size(); i += 3) {
      float shown[3];
      DisplayCurve(transfer, &values[i], shown);
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(drawn[i + c] - static_cast<int>(std::lround(shown[c] * 255))));
    }
    EXPECT_LE(largest, 1);
    // The CPU grab reads the same curve.
    const auto grabbed = FrameToBgr24(frame.get());
    ASSERT_TRUE(grabbed);
    int grabLargest = 0;
    for (int i = 0; i < kSide * kSide; ++i) {
      const uint8_t* bgr = grabbed->data[0] + (i / kSide) * grabbed->linesize[0] + (i % kSide) * 3;
      for (int c = 0; c < 3; ++c) grabLargest = std::max(grabLargest, std::abs(bgr[2 - c] - drawn[static_cast<size_t>(i) * 3 + c]));
    }
    EXPECT_LE(grabLargest, 1);
  }
}

// The first picture of a file, decoded by the library as the CPU grab does.
std::shared_ptr<AVFrame> FirstPicture(const std::string& path) {
  tav::VideoParser parser(path);
  std::shared_ptr<AVFrame> frame;
  if (!parser.Open() || parser.ScreenshotAt(0, frame) != 0) return nullptr;
  return frame;
}

// Files as phones, cameras and screen recorders write them: each decoded
// frame draws as the library converts it, and a picture made in SDR and
// re-expressed in HLG or PQ keeps its colours on screen.
TEST_F(PictureFormatsTest, DecodedPicturesOfEveryKindDrawInTheirColours) {
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  struct Case {
    const char* name;
    const char* codec;
    const char* pixelFormat;
    const char* matrix;
    bool fullRange;
    const char* transfer;
    const char* decodedAs;
    double paletteShare;  // of the SDR picture's nearest colours kept; 0: not asked
  };
  const Case cases[] = {
      {"hevc_main10", "hevc", "yuv420p10le", "bt709", false, "", "yuv420p10le", 0},
      {"h264_high10", "h264", "yuv420p10le", "bt709", false, "", "yuv420p10le", 0},
      {"hevc_full_range", "hevc", "yuv420p", "bt709", true, "", "yuvj420p", 0},
      {"h264_422", "h264", "yuv422p", "bt709", false, "", "yuv422p", 0},
      {"hevc_422_10", "hevc", "yuv422p10le", "bt709", false, "", "yuv422p10le", 0},
      {"h264_422_10", "h264", "yuv422p10le", "smpte170m", false, "", "yuv422p10le", 0},
      {"h264_444", "h264", "yuv444p", "bt709", false, "", "yuv444p", 0},
      {"h264_444_full", "h264", "yuv444p", "smpte170m", true, "", "yuvj444p", 0},
      {"hevc_444_10", "hevc", "yuv444p10le", "bt709", false, "", "yuv444p10le", 0},
      {"h264_rgb", "h264", "gbrp", "", true, "", "gbrp", 0},
      {"hevc_mono", "hevc", "gray", "bt709", false, "", "gray", 0},
      {"hevc_mono10", "hevc", "gray10le", "bt709", false, "", "gray10le", 0},
      {"hevc_2020_sdr", "hevc", "yuv420p10le", "", false, "bt2020-10", "yuv420p10le", 0.95},
      {"h264_hlg_8bit", "h264", "yuv420p", "", false, "arib-std-b67", "yuv420p", 0.80},
      {"hevc_hlg", "hevc", "yuv420p10le", "", false, "arib-std-b67", "yuv420p10le", 0.80},
      {"hevc_pq", "hevc", "yuv420p10le", "", false, "smpte2084", "yuv420p10le", 0.50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelvo::test::MediaFixtureSpec spec;
    spec.width = kW;
    spec.height = kH;
    spec.seconds = 0.2;
    spec.audio = false;
    spec.palettePicture = true;
    spec.videoCodec = c.codec;
    spec.pixelFormat = c.pixelFormat;
    spec.matrix = c.matrix;
    spec.fullRange = c.fullRange;
    spec.transfer = c.transfer;
    const std::string path = zelvo::test::MakeMediaFixture(dir.path(), c.name, spec);
    const auto frame = FirstPicture(path);
    ASSERT_TRUE(frame);
    EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)), c.decodedAs);
    const std::vector<uint8_t> drawn = Drawn(frame);
    ASSERT_FALSE(drawn.empty());
    const Difference d = Compare(drawn, LibraryRgb(frame.get()), kW, kH, 3);
    std::printf("%-16s as the library converts it: largest %d mean %.3f", c.name, d.largest, d.mean);
    if (std::string(c.transfer).empty()) {
      EXPECT_LE(d.largest, 2);
    } else {
      // The curve's steep foot turns the library's and the GPU's rounding
      // of a component near black into a few levels.
      EXPECT_LE(d.mean, 1.0);
    }
    if (c.paletteShare > 0) {
      const std::vector<uint8_t> sdr = zelvo::test::FixturePalettePicture(kW, kH);
      const double share = zelvo::test::PaletteMatch(drawn.data(), kW * 3, kW, kH);
      const Difference fromSdr = Compare(drawn, sdr, kW, kH, 3);
      std::printf("; nearest colour kept %.1f %%, from the SDR picture mean %.2f", 100 * share, fromSdr.mean);
      EXPECT_GE(share, c.paletteShare);
      // Below the tone map's knee the SDR colours come back within coding
      // noise; above it SDR white lands 11 levels down.
      EXPECT_LE(fromSdr.mean, std::string(c.transfer) == "bt2020-10" ? 2.0 : 5.0);
    }
    std::printf("\n");
  }
}

// Every pixel format of the library: the renderer's loaders take a frame
// exactly when the media library lets it through, so nothing it lets through
// draws black and nothing it refuses could have been drawn.
TEST_F(PictureFormatsTest, LoadersTakeExactlyThePicturesTheReaderLetsThrough) {
  const std::vector<std::string> mustDraw = {"yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuv420p10le",
                                             "yuv422p10le", "yuv444p12le", "yuv420p14le", "gbrp", "gbrp10le",
                                             "gray", "gray10le", "gray12le", "nv12", "p010le", "nv16"};
  const std::vector<std::string> refused = {"yuyv422", "uyvy422", "pal8", "monob", "bayer_rggb8",
                                            "xyz12le", "rgb565le", "grayf32le", "videotoolbox_vld", "cuda"};
  int drawable = 0, formats = 0;
  const AVPixFmtDescriptor* d = nullptr;
  while ((d = av_pix_fmt_desc_next(d)) != nullptr) {
    const AVPixelFormat format = av_pix_fmt_desc_get_id(d);
    SCOPED_TRACE(d->name);
    std::shared_ptr<AVFrame> frame;
    if ((d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) frame = tav::NewAVFrame(16, 16, format, 32);
    if (!frame) {
      frame = tav::NewAVFrame();
      frame->format = format;
      frame->width = frame->height = 16;
    }
    ++formats;
    auto sample = std::make_shared<tav::MediaSample>(frame);
    bool taken = false;
    for (const auto& loader : loaders) taken = taken || loader->CanLoadFrame(sample);
    EXPECT_EQ(taken, tav::PictureDrawable(frame.get()));
    drawable += taken;
    const bool must = std::find(mustDraw.begin(), mustDraw.end(), d->name) != mustDraw.end();
    const bool mustNot = std::find(refused.begin(), refused.end(), d->name) != refused.end();
    if (must) {
      EXPECT_TRUE(taken);
    }
    if (mustNot) {
      EXPECT_FALSE(taken);
    }
    // The refusal names the format it met.
    EXPECT_EQ(tav::RefusedPictureFormat(tav::PictureFormatRefusalCode(format)), format);
  }
  std::printf("%d of %d pixel formats drawn\n", drawable, formats);
  for (int code : {0, AVERROR_INVALIDDATA, AVERROR(EAGAIN), AVERROR_EOF, FFERRTAG('Z', 'N', 'P', 'C')}) {
    EXPECT_EQ(tav::RefusedPictureFormat(code), -1) << code;
  }
}

}  // namespace picture_formats_test
}  // namespace qelrender
