// Loaders, texture frames, colour conversion and render frames on Mesa's
// software GL (xvfb-run): frames are uploaded, converted into a pooled pass
// and read back (rows bottom first, which is the frame's memory order since
// every loaded frame is stored upside down), then compared with libswscale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "QELRender/ColorConvert/ColorConverter.h"
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/codec/decoder_registry.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "ffcodecext/tests/vt_test_util.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "gpu_test_support.h"
#include "render_test_util.h"
#include "testsupport/coded_streams.h"
#include "tests/frontends_test_util.h"

namespace qelrender {
namespace {

// The value of GL_TEXTURE_RECTANGLE; the tests' direct GL calls live in gl_readback.cpp.
constexpr int kGLTextureRectangle = 0x84F5;

// Gives each test its own offscreen environment, loaders and pass pool. A typical test takes a
// frame through Upload and Convert and compares the returned bytes with a reference computed on
// the CPU.
class GpuFramesTest : public ::testing::Test {
 protected:
  // The environment comes first because the loaders and the pass pool are built on its context.
  // When the display is missing the skip leaves the members empty; the test body does not run, but
  // TearDown does, and resetting empty members is harmless.
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
    ctx = env->appContext;
    loaders = MakeTextureLoaders(ctx);
    passes = std::make_unique<Lumen::RenderPassPool>(ctx, 4);
  }
  // Releases in reverse order: passes and loaders were made from the environment's context, so the
  // environment has to go last.
  void TearDown() override {
    passes.reset();
    loaders.clear();
    env.reset();
  }
  Lumen::Gfx& gfx() { return env->gfx(); }

  // Makes and fills a texture frame through the first loader that takes it.
  std::shared_ptr<TextureFrame> Upload(const std::shared_ptr<AVFrame>& frame,
                                       std::shared_ptr<TextureLoader>* used = nullptr) {
    auto sample = std::make_shared<tav::MediaSample>(frame);
    for (const auto& loader : loaders) {
      // The first loader that accepts the sample wins, so the order of the list decides when
      // several could.
      if (!loader->CanLoadFrame(sample)) continue;
      auto texture = loader->CreateTextureFrame(sample);
      // These are EXPECT checks because the fatal ASSERT forms cannot be used in a function that
      // returns a value.
      EXPECT_TRUE(texture);
      EXPECT_TRUE(loader->LoadFrame(sample, texture));
      if (used != nullptr) *used = loader;
      return texture;
    }
    // Null means that no loader takes the frame, which the pixel buffer test uses as its expected
    // result for BGRA.
    return nullptr;
  }

  // Converts as the frame renderer does and reads the pass back.
  std::vector<uint8_t> Convert(TextureFrame* frame, ColorConvertCache& cache,
                               std::shared_ptr<ColorConverter>* kept = nullptr) {
    std::shared_ptr<ColorConverter> converter = cache.FetchColorConverter(frame);
    EXPECT_TRUE(converter);
    if (!converter) return {};
    // Resources that ConfigConverter creates fall under this label, so they can be destroyed
    // together once the draw and the readback are done.
    gfx().PushResourceLabel();
    EXPECT_EQ(frame->ConfigConverter(converter.get()), 0);
    const Lumen::ResourceLabel wrappers = gfx().PopResourceLabel();
    const int w = frame->GetWidth(), h = frame->GetHeight();
    // The pass has the size of the frame, so one output pixel stands for one source pixel and the
    // result can be compared byte by byte.
    Lumen::RenderPassItem item = passes->FetchRenderPass(w, h, false, false);
    // Magenta with zero alpha is no valid output for these opaque frames, so any pixel the quad
    // misses shows up in the comparison.
    gfx().BeginPass(item.pass, Lumen::PassAction::Clear(Lumen::ColorF{1, 0, 1, 0}));
    converter->Draw();
    gfx().EndPass();
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    // The readback comes before the pass goes back to the pool, which may hand it to the next
    // caller.
    gfx().ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, rgba.data(), item.pass, 0);
    passes->ReturnRenderPass(item);
    gfx().DestroyResources(wrappers);
    // Destroyed resources stay valid until the commit, as the render frame test below shows, so
    // each conversion ends with one.
    gfx().CommitFrame();
    // A caller that passes no pointer gives up the converter, and it does not return to the cache.
    // To see it reused, the caller has to keep it and hand it to ReturnColorConvert.
    if (kept != nullptr) *kept = converter;
    return rgba;
  }

  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  TextureLoaderList loaders;
  std::unique_ptr<Lumen::RenderPassPool> passes;
};

// Builds a test picture whose rows are pad bytes longer than needed. An NV12 chroma row holds w /
// 2 pairs and is therefore as long as a luma row. With w = 256 and pad = 40 the rows are 296 and
// 296 bytes for NV12, and 296, 168 and 168 for planar frames.
std::shared_ptr<AVFrame> PatternFrame(int w, int h, AVPixelFormat format, AVColorSpace tag,
                                      AVColorRange range, int pad) {
  std::vector<int> lines;
  if (format == AV_PIX_FMT_NV12) {
    lines = {w + pad, w + pad};
  } else {
    lines = {w + pad, w / 2 + pad, w / 2 + pad};
  }
  auto f = test::NewFrame(w, h, format, lines);
  f->colorspace = tag;
  f->color_range = range;
  // YUVJ420P means full range by its format alone, so the pattern uses full range for it whatever
  // the tag says.
  test::FillPattern(f.get(), format == AV_PIX_FMT_YUVJ420P || range == AVCOL_RANGE_JPEG);
  return f;
}

// Covers both 4:2:0 layouts in both ranges and with both matrices. The untagged frames and those
// tagged SMPTE170M or BT470BG are expected to use BT601.
TEST_F(GpuFramesTest, ColourConversionMatchesSwscaleForBothMatrices) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    AVColorSpace tag;
    AVColorRange range;
    ColorFormat expectedFormat;
    ColorSpace expectedSpace;
  };
  const Case cases[] = {
      {"nv12 bt601", AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
       ColorFormat::NV12_VIDEO_RANGE, ColorSpace::BT601},
      {"nv12 bt709", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG,
       ColorFormat::NV12_VIDEO_RANGE, ColorSpace::BT709},
      {"nv12 full bt601", AV_PIX_FMT_NV12, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG,
       ColorFormat::NV12_FULL_RANGE, ColorSpace::BT601},
      {"nv12 full bt709", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG,
       ColorFormat::NV12_FULL_RANGE, ColorSpace::BT709},
      {"yuv420p bt601", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG,
       ColorFormat::YUV420P_VIDEO_RANGE, ColorSpace::BT601},
      {"yuv420p bt709", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG,
       ColorFormat::YUV420P_VIDEO_RANGE, ColorSpace::BT709},
      {"yuvj420p bt601", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG,
       ColorFormat::YUV420P_FULL_RANGE, ColorSpace::BT601},
      {"yuvj420p bt709", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG,
       ColorFormat::YUV420P_FULL_RANGE, ColorSpace::BT709},
  };
  ColorConvertCache cache(ctx);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 40 padding bytes make the line size differ from the width, so a loader that took one for
    // the other would shear the picture.
    auto frame = PatternFrame(256, 64, c.format, c.tag, c.range, 40);
    auto texture = Upload(frame);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->GetColorFormat(), c.expectedFormat);
    EXPECT_EQ(texture->GetColorSpace(), c.expectedSpace);
    const std::vector<uint8_t> gpu = Convert(texture.get(), cache);
    const std::vector<uint8_t> cpu = test::SwscaleToRgba(frame.get());
    const int worst = test::MaxDifference(gpu, cpu);
    // Two steps out of 255 leave room for the different rounding of shader and libswscale.
    EXPECT_LE(worst, 2);
    std::printf("%s: largest difference to libswscale %d\n", c.name, worst);
    // The other matrix is visibly off on the saturated stripes.
    auto retagged = PatternFrame(256, 64, c.format,
                                 c.tag == AVCOL_SPC_BT709 ? AVCOL_SPC_UNSPECIFIED : AVCOL_SPC_BT709,
                                 c.range, 0);
    EXPECT_GT(test::MaxDifference(gpu, test::SwscaleToRgba(retagged.get())), 10);
  }
}

// In video range luma 16 is black and 235 is white, since (235 - 16) * 255 / 219 = 255; in full
// range they are 0 and 255. Chroma is held at 128, which is neutral, so red, green and blue must
// all equal the expected level.
TEST_F(GpuFramesTest, BlackAndWhiteLevels) {
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    uint8_t luma;
    uint8_t expected;
  };
  const Case cases[] = {{AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 16, 0},
                        {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 235, 255},
                        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 0},
                        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235, 255},
                        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 255, 255},
                        {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, 255, 255},
                        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 0, 0}};
  ColorConvertCache cache(ctx);
  for (const Case& c : cases) {
    auto f = tav::NewAVFrame(16, 8, c.format, 32);
    f->color_range = c.range;
    // NV12 keeps its chroma in one interleaved plane, the planar formats in two.
    for (int p = 0; p < (c.format == AV_PIX_FMT_NV12 ? 2 : 3); p++) {
      std::memset(f->data[p], p == 0 ? c.luma : 128, static_cast<size_t>(f->linesize[p]) * 8);
    }
    auto texture = Upload(f);
    const std::vector<uint8_t> rgba = Convert(texture.get(), cache);
    int worst = 0;
    for (size_t i = 0; i < rgba.size(); i++) {
      // Every fourth byte is alpha and must be opaque, whatever the luma.
      const int expected = i % 4 == 3 ? 255 : c.expected;
      worst = std::max(worst, std::abs(rgba[i] - expected));
    }
    EXPECT_LE(worst, 1) << av_get_pix_fmt_name(c.format) << " luma " << int(c.luma);
  }
}

// Follows the cache through four groups: two NV12 groups that share converters, a planar group
// that displaces them, and a mixed group in which two planar frames differ only in their matrix.
TEST_F(GpuFramesTest, ConverterCacheReusesPurgesAndKeepsMatricesApart) {
  ColorConvertCache cache(ctx);
  auto nv12 = Upload(PatternFrame(64, 32, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  auto nv12b = Upload(PatternFrame(64, 32, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  // Runs one group as the frame renderer does and gives back its converters.
  auto group = [&](std::vector<TextureFrame*> frames) {
    std::vector<std::shared_ptr<ColorConverter>> used;
    for (TextureFrame* f : frames) {
      std::shared_ptr<ColorConverter> c;
      Convert(f, cache, &c);
      used.push_back(c);
    }
    // The purge has to come before the return. It drops the converters that lie idle, which at
    // this point are those the group did not use; returning first would make the group's own
    // converters idle and lose them too.
    cache.PurgeUnusedColorConverts();
    for (const auto& c : used) cache.ReturnColorConvert(c);
    return used;
  };
  // Weak pointers watch the converters without keeping them alive. The inner block ends the life
  // of the shared pointers in first and second, without which the expiry checks below would fail.
  std::weak_ptr<ColorConverter> nv12Converters[2];
  {
    const auto first = group({nv12.get(), nv12b.get()});
    // The first converter is still in use when the second frame asks for one, so two frames of the
    // same kind in one group get two converters.
    EXPECT_NE(first[0], first[1]);
    const auto second = group({nv12.get(), nv12b.get()});
    // Compared as sets, because the test does not care which of the two idle converters each frame
    // gets.
    EXPECT_EQ(std::set<ColorConverter*>({first[0].get(), first[1].get()}),
              std::set<ColorConverter*>({second[0].get(), second[1].get()}));
    nv12Converters[0] = first[0];
    nv12Converters[1] = first[1];
  }
  // The first planar group purges the NV12 converters at its end.
  auto planar = Upload(PatternFrame(64, 32, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  const auto third = group({planar.get()});
  // Only the planar converter is left idle; the two NV12 ones went in the purge at the end of this
  // group.
  EXPECT_EQ(cache.NumIdle(), 1u);
  EXPECT_EQ(third[0]->GetSrcColor(), ColorFormat::YUV420P_VIDEO_RANGE);
  EXPECT_TRUE(nv12Converters[0].expired());
  EXPECT_TRUE(nv12Converters[1].expired());

  auto bt709 = Upload(PatternFrame(64, 32, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0));
  // The untagged frame gets the converter that the previous group returned. The BT709 frame needs
  // a new one, because a converter is tied to its matrix as well as to its format.
  const auto fourth = group({planar.get(), bt709.get()});
  EXPECT_EQ(fourth[0], third[0]);
  EXPECT_NE(fourth[1], third[0]);
  EXPECT_EQ(fourth[1]->GetSrcColorSpace(), ColorSpace::BT709);
  // An RGB frame has no factory.
  auto rgb = RgbTextureFrame::InvalidRgbFrame();
  // The result is a null pointer, which callers have to check before use, as Convert does.
  EXPECT_FALSE(cache.FetchColorConverter(rgb.get()));
}

TEST_F(GpuFramesTest, PurgedConvertersReleaseTheirResources) {
  ColorConvertCache cache(ctx);
  auto nv12 = Upload(PatternFrame(32, 16, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  std::shared_ptr<ColorConverter> c;
  Convert(nv12.get(), cache, &c);
  std::weak_ptr<ColorConverter> weak = c;
  // After the return and the reset the cache holds the last reference, so the converter lives on
  // until the purge and no longer.
  cache.ReturnColorConvert(c);
  c.reset();
  EXPECT_FALSE(weak.expired());
  cache.PurgeUnusedColorConverts();
  EXPECT_TRUE(weak.expired());
}

// Rectangle textures are addressed in pixels rather than from 0 to 1, so this converter needs a
// quad that depends on the frame's size.
TEST_F(GpuFramesTest, RectangleConverterSamplesInPixels) {
  const int w = 3840, h = 1920;
  // No padding here: NewRectTexture passes the plane to GL as tight rows and has no way to be told
  // a line size.
  auto frame = PatternFrame(w, h, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0);
  std::vector<uint32_t> textures{test::NewRectTexture(w, h, 1, frame->data[0]),
                                 test::NewRectTexture(w / 2, h / 2, 2, frame->data[1])};
  // The textures were bound by direct GL calls that the framework did not see. Without the reset
  // it could rely on remembered bindings that are no longer true.
  gfx().ResetStateCache();
  OpenGLNv12TextureFrame rect(w, h, textures, true, kGLTextureRectangle,
                              ColorFormat::NV12_VIDEO_RANGE, ColorSpace::BT601);
  EXPECT_EQ(rect.GetSampleType(), TextureSampleType::TEXTURE_RECTANGLE);
  ColorConvertCache cache(ctx);
  std::shared_ptr<ColorConverter> converter;
  const std::vector<uint8_t> gpu = Convert(&rect, cache, &converter);
  // A borrowed pointer; it stays valid further down because the converter variable keeps its
  // reference even after the return to the cache.
  auto* rc = dynamic_cast<OpenGLTextureRectNV12ToRgbConverter*>(converter.get());
  ASSERT_NE(rc, nullptr);
  EXPECT_LE(test::MaxDifference(gpu, test::SwscaleToRgba(frame.get())), 2);
  // Same size again: the quad is not rewritten.
  cache.ReturnColorConvert(converter);
  Convert(&rect, cache);
  EXPECT_EQ(rc->VertexUploads(), 1);
  // A converter of the wrong kind is refused.
  YuvToRgbConverter wrong(ColorFormat::NV12_VIDEO_RANGE, ColorSpace::BT601, false);
  // The frame reports the mismatch by a log line and -1. The converter needs no Init for this;
  // that follows only below.
  EXPECT_NE(test::CapturedLog([&] { EXPECT_EQ(rect.ConfigConverter(&wrong), -1); })
                .find("converter not match!!"),
            std::string::npos);
  // A planar frame refuses a converter built for NV12, and the reverse.
  auto planar = Upload(PatternFrame(32, 16, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  auto nv12 = Upload(PatternFrame(32, 16, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0));
  wrong.Init(ctx);
  YuvToRgbConverter planarConverter(ColorFormat::YUV420P_VIDEO_RANGE, ColorSpace::BT601, false);
  planarConverter.Init(ctx);
  // Both converters here are of the same class, so the class alone cannot tell them apart and the
  // source format has to be checked too. A null converter gives -1 as well.
  EXPECT_EQ(planar->ConfigConverter(&wrong), -1);
  EXPECT_EQ(nv12->ConfigConverter(&planarConverter), -1);
  EXPECT_EQ(planar->ConfigConverter(nullptr), -1);
}

// Uploaded planes read back equal to the source planes, padding never shows.
TEST_F(GpuFramesTest, LoadersUploadEveryPlaneLayout) {
  struct PlaneCase {
    const char* name;
    std::shared_ptr<AVFrame> frame;
  };
  // Each row carries 4096 - 3840 = 256 bytes of padding.
  auto nv12 = test::NewFrame(3840, 1920, AV_PIX_FMT_NV12, {4096, 4096});
  test::FillPattern(nv12.get(), false);
  // The three line sizes are odd and the two chroma planes differ, so neither GL's default row
  // alignment nor one shared chroma stride would upload this frame correctly.
  auto planar = test::NewFrame(250, 66, AV_PIX_FMT_YUV420P, {259, 131, 133});
  test::FillPattern(planar.get(), false);
  // A row is 104 bytes, which is not a whole number of three-byte pixels, so the padding cannot be
  // described to GL as a row length in pixels.
  auto rgb24 = test::NewFrame(33, 7, AV_PIX_FMT_RGB24, {33 * 3 + 5});
  auto rgba = test::NewFrame(31, 5, AV_PIX_FMT_RGBA, {31 * 4 + 12});
  // Tight rows of 15 bytes, not a multiple of 4, catch an upload that leaves GL's default
  // alignment in place.
  auto rgbTight = test::NewFrame(5, 3, AV_PIX_FMT_RGB24, {15});
  for (auto* f : {rgb24.get(), rgba.get(), rgbTight.get()}) {
    // The values wrap at 256 and neighbouring bytes always differ, so a shift by a single byte is
    // noticed. The padding is filled too and would be seen if it were uploaded.
    for (int i = 0; i < f->linesize[0] * f->height; i++) f->data[0][i] = static_cast<uint8_t>(i * 7);
  }
  for (const PlaneCase& c : {PlaneCase{"nv12 4096", nv12}, PlaneCase{"yuv420p padded", planar},
                             PlaneCase{"rgb24 padded", rgb24}, PlaneCase{"rgba padded", rgba},
                             PlaneCase{"rgb24 tight odd", rgbTight}}) {
    SCOPED_TRACE(c.name);
    const AVFrame* f = c.frame.get();
    auto texture = Upload(c.frame);
    ASSERT_TRUE(texture);
    // Rows are uploaded in memory order, so the picture's top row lands at GL's bottom, and the
    // flag tells later stages to turn it over.
    EXPECT_TRUE(texture->GetUpsideDown());
    EXPECT_EQ(texture->GetWidth(), f->width);
    const int w = f->width, h = f->height;
    if (auto* n = dynamic_cast<OpenGLNv12TextureFrame*>(texture.get())) {
      EXPECT_EQ(test::ReadGLTexture(n->GLTextures()[0], false, w, h, 1),
                test::PlaneBytes(f->data[0], f->linesize[0], w, h));
      // The chroma texture has w / 2 texels of two bytes, so a row is w bytes long, and there are
      // h / 2 rows.
      EXPECT_EQ(test::ReadGLTexture(n->GLTextures()[1], false, w / 2, h / 2, 2),
                test::PlaneBytes(f->data[1], f->linesize[1], w, h / 2));
    } else if (auto* p = dynamic_cast<OpenGLYuv420pTextureFrame*>(texture.get())) {
      for (int i = 0; i < 3; i++) {
        // For the 250 x 66 frame this gives chroma planes of 125 x 33.
        const int pw = i == 0 ? w : w / 2, ph = i == 0 ? h : h / 2;
        EXPECT_EQ(test::ReadGLTexture(p->GLTextures()[i], false, pw, ph, 1),
                  test::PlaneBytes(f->data[i], f->linesize[i], pw, ph));
      }
    } else {
      auto* r = dynamic_cast<OpenGLRgbTextureFrame*>(texture.get());
      ASSERT_NE(r, nullptr);
      const int channels = r->HasAlpha() ? 4 : 3;
      EXPECT_EQ(test::ReadGLTexture(r->GLTexture(), false, w, h, channels),
                test::PlaneBytes(f->data[0], f->linesize[0], w * channels, h));
      // The framework wraps it for drawing.
      gfx().PushResourceLabel();
      // The wrapper is made under its own label, so destroying that label's resources removes just
      // what this call created.
      EXPECT_TRUE(r->ToLumenTexture(gfx()).IsValid());
      gfx().DestroyResources(gfx().PopResourceLabel());
    }
    // ReadGLTexture changes bindings behind the framework's back, so its cached state is dropped
    // before the next case.
    gfx().ResetStateCache();
  }
}

// Frames of the pixel-buffer layer ('420v' and '420f', rows padded to 64
// bytes) are copied by the NV12 loader; their range is the frame's.
TEST_F(GpuFramesTest, HardwareFramesAreCopiedFromPixelBuffers) {
  struct Case {
    tav::OSType type;
    AVColorRange range;
    ColorFormat expected;
  };
  for (const Case& c : {Case{tav::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG,
                             ColorFormat::NV12_VIDEO_RANGE},
                        Case{tav::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG,
                             ColorFormat::NV12_FULL_RANGE}}) {
    // A width of 200 is not a multiple of 64, so rows take 256 bytes and a loader that ignored the
    // stride would be caught.
    const int w = 200, h = 50;
    tav::CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(tav::CVPixelBufferCreate(w, h, c.type, &buffer), tav::kCVReturnSuccess);
    ASSERT_GT(tav::CVPixelBufferGetBytesPerRowOfPlane(buffer, 0), static_cast<size_t>(w));
    // The reference holds the same picture in ordinary memory with tight rows, so row y starts at
    // y * w in both planes. It serves as the source of the copy and as the expected result.
    auto reference = test::NewFrame(w, h, AV_PIX_FMT_NV12, {w, w});
    reference->color_range = c.range;
    test::FillPattern(reference.get(), c.range == AVCOL_RANGE_JPEG);
    // The base addresses may be used by the CPU only between lock and unlock, and the copy is
    // finished before the buffer is wrapped in a frame.
    tav::CVPixelBufferLockBaseAddress(buffer, 0);
    for (size_t p = 0; p < 2; p++) {
      auto* dst = static_cast<uint8_t*>(tav::CVPixelBufferGetBaseAddressOfPlane(buffer, p));
      const size_t stride = tav::CVPixelBufferGetBytesPerRowOfPlane(buffer, p);
      // The chroma plane has half the rows, but each is again w bytes long, since it stores w / 2
      // pairs.
      for (int y = 0; y < (p == 0 ? h : h / 2); y++) {
        std::memcpy(dst + y * stride, reference->data[p] + y * w, w);
      }
    }
    tav::CVPixelBufferUnlockBaseAddress(buffer, 0);
    auto hw = tav::RefCVPixelBufferToFrame(buffer);
    ASSERT_TRUE(hw);
    hw->color_range = c.range;
    std::shared_ptr<TextureLoader> used;
    auto texture = Upload(hw, &used);
    ASSERT_TRUE(texture);
    EXPECT_TRUE(dynamic_cast<Nv12TextureLoader*>(used.get()));
    EXPECT_EQ(texture->GetColorFormat(), c.expected);
    auto* n = dynamic_cast<OpenGLNv12TextureFrame*>(texture.get());
    EXPECT_EQ(test::ReadGLTexture(n->GLTextures()[0], false, w, h, 1),
              test::PlaneBytes(reference->data[0], w, w, h));
    ColorConvertCache cache(ctx);
    EXPECT_LE(test::MaxDifference(Convert(texture.get(), cache), test::SwscaleToRgba(reference.get())), 2);
  }
  // A buffer that is not bi-planar 4:2:0 is taken by no loader.
  tav::CVPixelBufferRef bgra = nullptr;
  ASSERT_EQ(tav::CVPixelBufferCreate(16, 16, tav::kCVPixelFormatType_32BGRA, &bgra), tav::kCVReturnSuccess);
  auto bgraFrame = tav::RefCVPixelBufferToFrame(bgra);
  EXPECT_FALSE(Upload(bgraFrame));
}

// A texture frame may be filled again only if the next sample agrees in size, pixel format, colour
// tag and range. The tag and range matter because the texture frame reports them to the converter
// cache; reusing it for a differently tagged sample would pick the wrong matrix.
TEST_F(GpuFramesTest, ReuseFollowsSizeTagAndRange) {
  auto nv12 = [](int w, AVColorSpace tag, AVColorRange range) {
    auto f = test::NewFrame(w, 16, AV_PIX_FMT_NV12, {w, w});
    f->colorspace = tag;
    f->color_range = range;
    return std::make_shared<tav::MediaSample>(f);
  };
  auto planar = [](AVPixelFormat format, AVColorSpace tag) {
    auto f = test::NewFrame(32, 16, format, {32, 16, 16});
    f->colorspace = tag;
    return std::make_shared<tav::MediaSample>(f);
  };
  auto rgb = [](AVPixelFormat format, int w) {
    // The line size of w * 4 is more than RGB24 needs. It makes the RGBA and RGB24 samples alike
    // in all but their format.
    return std::make_shared<tav::MediaSample>(test::NewFrame(w, 16, format, {w * 4}));
  };
  struct Case {
    const char* name;
    std::shared_ptr<tav::MediaSample> first, next;
    bool reusable;
  };
  const Case cases[] = {
      {"nv12 same", nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG), nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG), true},
      {"nv12 bt709 then untagged", nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG),
       nv12(32, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG), false},
      {"nv12 other width", nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG), nv12(64, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG), false},
      {"nv12 other range", nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG), nv12(32, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG), false},
      {"420p bt709 then untagged", planar(AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709),
       planar(AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED), false},
      {"420p then j420p", planar(AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709), planar(AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709), false},
      {"rgba same", rgb(AV_PIX_FMT_RGBA, 8), rgb(AV_PIX_FMT_RGBA, 8), true},
      {"rgba other width", rgb(AV_PIX_FMT_RGBA, 8), rgb(AV_PIX_FMT_RGBA, 12), false},
      {"rgba then rgb24", rgb(AV_PIX_FMT_RGBA, 8), rgb(AV_PIX_FMT_RGB24, 8), false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<TextureLoader> loader;
    // The loader is chosen by the first sample and is then asked about the second, so it must also
    // say no to samples of another format.
    for (const auto& l : loaders) {
      if (l->CanLoadFrame(c.first)) {
        loader = l;
        break;
      }
    }
    ASSERT_TRUE(loader) << c.name;
    auto texture = loader->CreateTextureFrame(c.first);
    EXPECT_EQ(loader->CanResuseTextureFrame(texture, c.next), c.reusable) << c.name;
  }
}

TEST_F(GpuFramesTest, DroppedRenderFrameTextureLivesUntilTheNextCommit) {
  // A 16 pixel RGBA row is 64 bytes.
  auto texture = Upload(test::NewFrame(16, 8, AV_PIX_FMT_RGBA, {64}));
  ASSERT_TRUE(texture);
  gfx().PushResourceLabel();
  const Lumen::Id wrapped = texture->ToRgbTextureFrame()->ToLumenTexture(gfx());
  // The label goes to the render frame below, which from then on is responsible for destroying the
  // wrapper.
  const Lumen::ResourceLabel label = gfx().PopResourceLabel();
  auto frame = std::make_shared<RenderFrame>(nullptr,
                                             std::make_shared<LumenRgbTextureFrame>(wrapped, 16, 8, true),
                                             ctx, label);
  RenderFrameGroup group(nullptr, {frame});
  EXPECT_EQ(group.GetRgbFrames()[0]->GetLumenTexture(), wrapped);
  // The group still holds the frame after this reset, so it is the update with an empty list that
  // lets go of the last reference.
  frame.reset();
  group.UpdateToLumenFrames({});
  // A draw recorded earlier in the same frame may still refer to the texture, so dropping the
  // render frame must not invalidate it before the commit.
  EXPECT_EQ(gfx().QueryResourceState(wrapped), Lumen::ResourceState::Valid);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(wrapped), Lumen::ResourceState::Valid);
}

// The road of a hardware-decoded frame: a coded stream decoded by the
// decoder front end through the asynchronous hardware decoder, its frames not
// copied, goes through the pool, the NV12 loader and the converter, and equals
// the same stream decoded in software and converted by libswscale.
TEST_F(GpuFramesTest, HardwareDecodedFramesMatchSoftwareDecoding) {
  if (!zelvo::test::ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg tool not installed";
  tav::InitFFmpeg();
  ASSERT_TRUE(tav::DecoderRegistry::Find("h264_videotoolboxasync"));
  zelvo::test::TempDir dir;
  zelvo::test::CodedStreamSpec spec;
  spec.frames = 12;
  const std::string path = zelvo::test::MakeCodedStream(dir.path(), "road", spec);
  vttest::DemuxedStream stream = vttest::Demux(path);
  ASSERT_TRUE(stream.par);
  std::map<tav::OutputSettingKey, tav::any> settings;
  settings[tav::OutputSettingKey::kCodecID] = tav::any(stream.par->codec_id);
  settings[tav::OutputSettingKey::kExtradata] =
      tav::any(tav::Extradata(stream.par->extradata, stream.par->extradata_size));
  settings[tav::OutputSettingKey::kVideoWidth] = tav::any(int(stream.par->width));
  settings[tav::OutputSettingKey::kVideoHeight] = tav::any(int(stream.par->height));

  std::vector<std::shared_ptr<tav::MediaSample>> software;
  // A copy of the settings, so that the two decoders differ in hardware acceleration and nothing
  // else.
  auto softSettings = settings;
  softSettings[tav::OutputSettingKey::kEnableHwaccel] = tav::any(false);
  tav::FFmpegDecoder softDecoder;
  // Open gives a value that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(softDecoder.Open(softSettings));
  // The software frames are decoded first and all kept, so the hardware frames can be matched to
  // them by position as they arrive.
  frontends_test::DriveDecoder(softDecoder, stream.packets, 0,
                               [&](const std::shared_ptr<tav::MediaSample>& s) { software.push_back(s); });

  tav::FFmpegDecoder hwDecoder;
  ASSERT_FALSE(hwDecoder.Open(settings));
  // The settings do not ask for hardware explicitly; the name proves that the default led to the
  // asynchronous decoder and not to a silent software fallback.
  EXPECT_EQ(hwDecoder.codecName(), "h264_videotoolboxasync");
  TextureFramePool pool(3, loaders);
  ColorConvertCache cache(ctx);
  size_t index = 0;
  int resets = 0, worst = 0;
  frontends_test::DriveDecoder(hwDecoder, stream.packets, 0, [&](const std::shared_ptr<tav::MediaSample>& s) {
    // A failed ASSERT leaves this callback only, not the whole test. It guards the access to
    // software[index] in case the hardware decoder delivers more frames.
    ASSERT_LT(index, software.size());
    EXPECT_EQ(s->GetFrame()->format, AV_PIX_FMT_VIDEOTOOLBOX);
    const TextureFramePool::Samples samples{s};
    // The pool starts empty, so the first sample forces a reset. The later ones have the same size
    // and tags and should fit the existing texture frames, which the count of 1 at the end
    // confirms.
    if (!pool.CanReuse(samples)) {
      pool.ResetPool(samples);
      resets++;
    }
    const std::vector<TextureFramePool::Item> items = pool.PeekNextItems();
    ASSERT_TRUE(items[0].loader);
    EXPECT_TRUE(dynamic_cast<Nv12TextureLoader*>(items[0].loader.get()));
    ASSERT_TRUE(items[0].loader->LoadFrame(s, items[0].frame));
    // The pool moves on only after the peeked entry has been filled, so the next sample is given
    // the entry that follows.
    pool.NextIems();
    std::shared_ptr<ColorConverter> converter;
    const std::vector<uint8_t> gpu = Convert(items[0].frame.get(), cache, &converter);
    // The purge comes before the return, so the converter just used survives and serves the next
    // frame.
    cache.PurgeUnusedColorConverts();
    cache.ReturnColorConvert(converter);
    // Frames are paired by output order, so both decoders have to deliver them in the same
    // sequence.
    const AVFrame* soft = software[index++]->GetFrame().get();
    worst = std::max(worst, test::MaxDifference(gpu, test::SwscaleToRgba(soft)));
  });
  // Together the two counts show that neither decoder lost a frame, including those held back
  // until the end of the stream.
  EXPECT_EQ(index, software.size());
  EXPECT_EQ(index, 12u);
  EXPECT_EQ(resets, 1);
  EXPECT_LE(worst, 2);
  std::printf("hardware road: %zu frames, largest difference to libswscale %d\n", index, worst);
}

}  // namespace
}  // namespace qelrender
