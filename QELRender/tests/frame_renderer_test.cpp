// The frame renderer and the offscreen renderer on Mesa's software GL
// (xvfb-run): conversion once per group with its pass and label lifetimes,
// placeholders, the scene and filter passes, composites, the offscreen
// renderer's contract, its callers' orders, and a generated dual-fisheye
// frame exported as an NV12 panorama compared with the generator's truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Engine/Base/Camera.h"
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/ColorConvert/ColorConverter.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Renderer/Renderer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "filter_lib/test_filter.h"
#include "readback_fixture.h"
#include "render_test_util.h"
#include "stitch_fixture.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace qelrender {
namespace frame_renderer_test {

using test::ReadbackTest;

// Takes the frames it is given and fills whatever pass it draws into with
// one colour; records what it saw.
class PaintModel : public RenderModel {
 public:
  // The required count sets how many frames the renderer must hand over: with 2 and a group of one
  // frame, the second is filled with a placeholder. The colour is what a scene pass should contain
  // afterwards.
  PaintModel(unsigned required, glm::vec4 colour)
      : RenderModel(RenderModelType(RenderModelType::PLANE)), required_(required), colour_(colour) {}
  void UpdateModel(const RenderModelType&) override {}
  bool SupportModel(const RenderModelType&) override { return true; }
  unsigned ReqiuredTextureCount() const override { return required_; }
  // Keeps the frames and the time without drawing from them, so a test can check what the renderer
  // passed on. Holding the shared pointers also keeps the frames alive after the group is gone.
  bool UpdateFrame(const RgbFrames& f, double t) override {
    frames = f;
    time = t;
    return true;
  }
  // Asks GL where it is drawing instead of relying on the argument: the recorded framebuffer tells
  // a test whether the scene went to the target or to a pool pass, and the GL viewport gives that
  // pass's size in whole pixels. The clear then fills the attachment, since glClear is not limited
  // by the viewport.
  void RenderScene(const glm::vec4& viewport) override {
    viewports.push_back(viewport);
    // Starts at -1 because 0 is a real framebuffer name, so a query that wrote nothing cannot pass
    // for the default framebuffer.
    GLint fb = -1, vp[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    glGetIntegerv(GL_VIEWPORT, vp);
    framebuffers.push_back(fb);
    passSizes.push_back(glm::ivec2(vp[2], vp[3]));
    glClearColor(colour_.r, colour_.g, colour_.b, colour_.a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  Lumen::Camera* GetCamera() override { return &camera_; }
  // Filters run in the order they are added: the first reads the scene, each later one reads the
  // result before it, and the last draws into the target.
  void AddFilter(std::shared_ptr<FilterObject> filter) { MutablePostFilters().push_back(filter); }

  RgbFrames frames;
  // Negative until a frame update arrives, which keeps "never updated" apart from an update at
  // time 0.
  double time = -1;
  int inits = 0;
  std::vector<glm::vec4> viewports;
  std::vector<int> framebuffers;
  std::vector<glm::ivec2> passSizes;

 protected:
  // Counts initialisations, so the offscreen tests can tell one call from none or two.
  void OnInit() override { inits++; }

 private:
  unsigned required_;
  glm::vec4 colour_;
  Lumen::OrthographicCamera camera_;
};

// Passes a frame through and records each ConfigConverter; marks the label
// the call runs in with a texture of its own.
class SpyFrame : public TextureFrame {
 public:
  // The base class is initialised before the members, so the size is read from the inner frame
  // before the pointer is moved away.
  SpyFrame(std::shared_ptr<TextureFrame> inner, Lumen::Gfx* gfx)
      : TextureFrame(inner->GetWidth(), inner->GetHeight()), inner_(std::move(inner)), gfx_(gfx) {}
  ColorFormat GetColorFormat() const override { return inner_->GetColorFormat(); }
  ColorSpace GetColorSpace() const override { return inner_->GetColorSpace(); }
  TextureSampleType GetSampleType() const override { return inner_->GetSampleType(); }
  std::shared_ptr<ColorConverterFactory> GetConverterFactory() override {
    return inner_->GetConverterFactory();
  }
  // Each call stands for one conversion of this frame. The marker texture is created inside
  // whatever resource label is current, so it lives and dies with the conversion's own inputs, and
  // its state shows from outside when that label is destroyed.
  int ConfigConverter(ColorConverter* converter) override {
    configs++;
    marker = gfx_->CreateResource(
        Lumen::TextureSetup::RenderTarget2D(2, 2, Lumen::PixelFormat::RGBA8));
    return inner_->ConfigConverter(converter);
  }
  int configs = 0;
  Lumen::Id marker;

 private:
  std::shared_ptr<TextureFrame> inner_;
  Lumen::Gfx* gfx_;
};

// Both planes have a stride of w: NV12 chroma has half the samples across, but two bytes for each,
// so a 64-pixel row takes 64 bytes in either plane.
std::shared_ptr<AVFrame> Nv12Frame(int w, int h) {
  auto f = test::NewFrame(w, h, AV_PIX_FMT_NV12, {w, w});
  test::FillPattern(f.get(), false);
  return f;
}

// The centre pixel (RGBA) of a read-back pass.
std::vector<int> Centre(const std::vector<uint8_t>& rgba, int w, int h, int x = -1) {
  // Assumes rows packed at w x 4 bytes. A negative x stands for the middle column; for a 200 x 100
  // picture and x = 50 the offset is (50 x 200 + 50) x 4 = 40200.
  const size_t at = (static_cast<size_t>(h / 2) * w + (x < 0 ? w / 2 : x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Takes the wanted colour in 0..1 and allows one 8-bit step for rounding: 0.2 means 51, and a
// halved alpha of 1 means 127.5, which both 127 and 128 satisfy.
void ExpectColour(const std::vector<int>& got, const glm::vec4& want, const char* what) {
  for (int c = 0; c < 4; c++) {
    EXPECT_NEAR(got[c], want[c] * 255.0f, 1.0) << what << ", channel " << c;
  }
}

TEST_F(ReadbackTest, GroupsConvertOnceAndKeepTheirPasses) {
  Renderer renderer;
  renderer.Init(ctx, nullptr);
  auto group = Group(Nv12Frame(64, 32), 40);
  ASSERT_TRUE(group);
  // The uploaded texture is wrapped in the spy and put into a new group with the same metadata, so
  // the renderer converts through the spy and its calls can be counted.
  auto spy = std::make_shared<SpyFrame>(group->GetFrames()[0]->GetTexture(), &gfx());
  group = std::make_shared<RenderFrameGroup>(
      nullptr, std::vector<std::shared_ptr<RenderFrame>>{std::make_shared<RenderFrame>(
                   group->GetFrames()[0]->GetMeta(), spy, ctx, Lumen::ResourceLabel())});

  PaintModel model(2, glm::vec4(0));
  renderer.UpdateFrameGroup(&model, group);
  EXPECT_TRUE(group->GetConverted());
  EXPECT_EQ(spy->configs, 1);
  ASSERT_EQ(model.frames.size(), 2u) << "the second frame is the placeholder";
  const Lumen::Id converted = model.frames[0]->GetLumenTexture();
  EXPECT_TRUE(converted.IsValid());
  EXPECT_EQ(model.frames[0]->GetWidth(), 64);
  EXPECT_EQ(model.frames[0]->GetHeight(), 32);
  EXPECT_TRUE(model.frames[0]->HasAlpha());
  EXPECT_EQ(model.frames[1]->GetWidth(), 0);
  EXPECT_FALSE(model.frames[1]->GetLumenTexture().IsValid());
  EXPECT_EQ(model.time, 40.0);
  EXPECT_EQ(renderer.IdleConversionPasses(), 1u) << "the pass is back in the pool, kept";
  // The conversion inputs' label lives until the frame is committed.
  EXPECT_EQ(gfx().QueryResourceState(spy->marker), Lumen::ResourceState::Valid);
  // Committing is what releases the label's textures. The converted texture belongs to the pooled
  // pass and not to that label, so it has to outlive the commit for the model to draw from it.
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(spy->marker), Lumen::ResourceState::Valid);
  EXPECT_EQ(gfx().QueryResourceState(converted), Lumen::ResourceState::Valid);

  // Applied again: no second conversion, the same pixels.
  model.frames.clear();
  renderer.UpdateFrameGroup(&model, group);
  EXPECT_EQ(spy->configs, 1);
  ASSERT_EQ(model.frames.size(), 2u);
  EXPECT_EQ(model.frames[0]->GetLumenTexture(), converted);

  // An empty group pointer changes nothing.
  model.time = -5;
  renderer.UpdateFrameGroup(&model, nullptr);
  EXPECT_EQ(model.time, -5);
  EXPECT_EQ(model.frames.size(), 2u);

  // A second group of the same size reuses the conversion pass.
  auto same = Group(Nv12Frame(64, 32), 80);
  renderer.UpdateFrameGroup(&model, same);
  // The same texture id comes back because the idle pass is handed out again. The new conversion
  // therefore overwrites the pixels of the first group, whose frame still names this texture.
  EXPECT_EQ(model.frames[0]->GetLumenTexture(), converted);
  EXPECT_EQ(renderer.IdleConversionPasses(), 1u);
  // Another size makes a new pass and lets the old one go at this conversion.
  auto other = Group(Nv12Frame(32, 16), 120);
  renderer.UpdateFrameGroup(&model, other);
  EXPECT_NE(model.frames[0]->GetLumenTexture(), converted);
  EXPECT_EQ(renderer.IdleConversionPasses(), 1u);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(converted), Lumen::ResourceState::Valid);

  // A group that already holds framework textures: frames untouched, no pass
  // fetched, but marked converted and the idle conversion passes purged.
  const std::vector<std::shared_ptr<RenderFrame>> rgbFrames = other->GetFrames();
  auto rgb = std::make_shared<RenderFrameGroup>(nullptr, rgbFrames);
  renderer.UpdateFrameGroup(&model, rgb);
  EXPECT_TRUE(rgb->GetConverted());
  EXPECT_EQ(rgb->GetFrames(), rgbFrames);
  EXPECT_EQ(renderer.IdleConversionPasses(), 0u);
  gfx().CommitFrame();
}

TEST_F(ReadbackTest, ScenesAndFiltersEndInTheTarget) {
  const int w = 1280, h = 720;
  // The fractions are deliberate: the model must receive the viewport unchanged, while a pool pass
  // must be cut down to 1280 x 720, not rounded up to 1281.
  const glm::vec4 viewport(0, 0, 1280.9f, 720.2f);
  Lumen::RenderPassPool targets(ctx, 1);
  Lumen::RenderPassItem target = targets.FetchRenderPass(w, h, true, true);
  Renderer renderer;
  renderer.Init(ctx, &target);
  const glm::vec4 colour(0.2f, 0.4f, 0.6f, 1.0f);

  // No filters: straight into the target, no pool pass.
  PaintModel plain(1, colour);
  renderer.Render(viewport, &plain);
  ExpectColour(Centre(ReadPass(target, w, h), w, h), colour, "no filter");
  EXPECT_EQ(renderer.IdleRenderPasses(), 0u);
  ASSERT_EQ(plain.viewports.size(), 1u);
  EXPECT_EQ(plain.viewports[0], viewport);
  // With no filters the scene draws straight into the target, so this is the target's framebuffer
  // name, and the later cases compare against it.
  const int targetFramebuffer = plain.framebuffers[0];

  // One filter: the scene into a pool pass of the truncated size, the filter
  // into the target; the scene pass is idle afterwards.
  PaintModel one(1, colour);
  auto half = std::make_shared<test::TestFilter>();
  // The gain multiplies all four channels, alpha included: (0.2, 0.4, 0.6, 1) becomes (0.1, 0.2,
  // 0.3, 0.5).
  half->gain = glm::vec4(0.5f);
  one.AddFilter(half);
  renderer.Render(viewport, &one);
  ExpectColour(Centre(ReadPass(target, w, h), w, h), colour * 0.5f, "one filter");
  EXPECT_NE(one.framebuffers[0], targetFramebuffer);
  EXPECT_EQ(one.passSizes[0], glm::ivec2(w, h));
  EXPECT_EQ(half->drawFramebuffer, targetFramebuffer);
  EXPECT_EQ(renderer.IdleRenderPasses(), 1u);

  // Two filters: the first reads the scene pass into a pass of its own.
  PaintModel two(1, colour);
  auto first = std::make_shared<test::TestFilter>();
  first->gain = glm::vec4(0.5f);
  two.AddFilter(first);
  // The filter from the previous case is used again as the last stage. Two gains of 0.5 leave a
  // quarter of the colour, so a skipped or repeated stage would show as a wrong factor.
  two.AddFilter(half);
  renderer.Render(viewport, &two);
  ExpectColour(Centre(ReadPass(target, w, h), w, h), colour * 0.25f, "two filters");
  EXPECT_NE(first->drawFramebuffer, two.framebuffers[0]);
  EXPECT_NE(first->drawFramebuffer, targetFramebuffer);
  EXPECT_EQ(half->drawFramebuffer, targetFramebuffer);
  // One pass for the scene and one for the first filter. The pass left idle by the previous render
  // counts towards these two, so the pool does not grow to three.
  EXPECT_EQ(renderer.IdleRenderPasses(), 2u);

  const glm::vec4 clear(0.8f, 0.1f, 0.3f, 1.0f);
  renderer.RenderClearColor(clear);
  ExpectColour(Centre(ReadPass(target, w, h), w, h), clear, "clear");

  // Without a target the scene goes to the default framebuffer.
  Renderer onScreen;
  onScreen.Init(ctx, nullptr);
  // A pass begun without arguments draws to the default framebuffer. Its name is read from GL
  // instead of being taken as 0, and the pass is ended before the renderer begins its own.
  gfx().BeginPass();
  GLint defaultFramebuffer = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &defaultFramebuffer);
  gfx().EndPass();
  PaintModel direct(1, colour);
  onScreen.Render(glm::vec4(0, 0, 64, 64), &direct);
  EXPECT_EQ(direct.framebuffers[0], defaultFramebuffer);
  targets.ReturnRenderPass(target);
  gfx().CommitFrame();
}

// Records what the renderer hands to the composite and then forwards it, so the composite still
// draws its picture from the sub-models' frames.
class RecordingComposite : public CompositeRenderModel {
 public:
  using CompositeRenderModel::CompositeRenderModel;
  bool UpdateFrame(const RgbFrames& frames, double t) override {
    received = frames;
    time = t;
    return CompositeRenderModel::UpdateFrame(frames, t);
  }
  RgbFrames received;
  double time = -1;
};

// The path under test: the renderer draws each sub-model into a pool pass the size of its layout,
// passes those textures to the composite as frames, then lets the composite place them in the
// target.
TEST_F(ReadbackTest, CompositeDrawsEachSubModelIntoAPassOfItsOwn) {
  const int w = 200, h = 100;
  Lumen::RenderPassPool targets(ctx, 1);
  Lumen::RenderPassItem target = targets.FetchRenderPass(w, h, true, true);
  Renderer renderer;
  renderer.Init(ctx, &target);
  const glm::vec4 red(1, 0, 0, 1), blue(0, 0, 1, 1);
  auto left = std::make_shared<PaintModel>(1, red);
  auto right = std::make_shared<PaintModel>(1, blue);
  CompositeSetup setup;
  setup.requiredTextureCount = 1;
  // A layout is x, y, width and height as fractions of the viewport, so on 200 x 100 each
  // sub-model gets 100 x 100, the second one starting at x = 100.
  setup.subModels.emplace_back(left, ModelLayout(0.0f, 0.0f, 0.5f, 1.0f), "left",
                               std::vector<size_t>{});
  setup.subModels.emplace_back(right, ModelLayout(0.5f, 0.0f, 0.5f, 1.0f), "right",
                               std::vector<size_t>{});
  RecordingComposite composite(setup);
  composite.Init(ctx);
  renderer.Render(glm::vec4(0, 0, w, h), &composite);

  for (auto* sub : {left.get(), right.get()}) {
    ASSERT_EQ(sub->viewports.size(), 1u);
    EXPECT_EQ(sub->viewports[0], glm::vec4(0, 0, w / 2, h)) << "its layout's size at 0, 0";
    EXPECT_EQ(sub->passSizes[0], glm::ivec2(w / 2, h));
  }
  ASSERT_EQ(composite.received.size(), 2u);
  // The sub-models' frames arrive at time 0, which replaces the initial -1 and so proves that the
  // update took place.
  EXPECT_EQ(composite.time, 0.0);
  for (const auto& frame : composite.received) {
    EXPECT_TRUE(frame->HasAlpha());
    EXPECT_TRUE(frame->GetLumenTexture().IsValid());
    EXPECT_EQ(frame->GetWidth(), w / 2);
    EXPECT_EQ(frame->GetHeight(), h);
  }
  // Both sub-model passes must be held at the same time. If the first were returned before the
  // composite drew, the second would reuse it and both halves would show blue.
  EXPECT_NE(composite.received[0]->GetLumenTexture(), composite.received[1]->GetLumenTexture());
  const std::vector<uint8_t> picture = ReadPass(target, w, h);
  // Samples the middle column of each half, x = 50 and x = 150, well away from the seam at 100.
  ExpectColour(Centre(picture, w, h, w / 4), red, "left half");
  ExpectColour(Centre(picture, w, h, 3 * w / 4), blue, "right half");
  EXPECT_EQ(renderer.IdleRenderPasses(), 2u) << "both sub-model passes returned";
  targets.ReturnRenderPass(target);
  gfx().CommitFrame();
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each statement dies in a
// child process, and the text is matched against its error output. No GL context is needed,
// because the checks fire on renderers that were never initialised.
TEST(OffscreenRenderDeathTest, ContractViolationsAreFatal) {
  EXPECT_DEATH(OffscreenRender(64, 32, true).ResolvePixelFormat({AV_PIX_FMT_NV12}), "inited_");
  EXPECT_DEATH(OffscreenRender(64, 32, true).UpdateFrameGroup(nullptr),
               "rootRenderModel_ != nullptr");
  EXPECT_DEATH(OffscreenRender(64, 32, true).RenderToSample(nullptr),
               "rootRenderModel_ != nullptr");
}

TEST_F(ReadbackTest, OffscreenRendererInitialisesModelsAndAlwaysCommits) {
  const int w = 64, h = 32;
  const glm::vec4 colour(0.2f, 0.6f, 0.4f, 1.0f);
  auto early = std::make_shared<PaintModel>(1, colour);
  OffscreenRender offscreen(w, h, true);
  offscreen.SetRootRenderModel(early);
  EXPECT_EQ(early->inits, 0);
  offscreen.Init(ctx, nullptr);
  EXPECT_EQ(early->inits, 1) << "a model set before Init is initialised by Init, once";
  ASSERT_NE(dynamic_cast<PixelBufferTextureReader*>(offscreen.GetReader()), nullptr);

  // Before any group the model draws with the frames it has.
  auto rgba = std::make_shared<tav::MediaSample>(tav::NewAVFrame(w, h, AV_PIX_FMT_RGBA, 32));
  // The row of 64 RGBA pixels is 256 bytes, a multiple of the 32-byte alignment, so the rows lie
  // without gaps and the check below can copy the picture as one block of 64 x 32 x 4 = 8192
  // bytes.
  ASSERT_TRUE(offscreen.RenderToSample(rgba));
  ExpectColour(Centre(std::vector<uint8_t>(rgba->GetFrame()->data[0],
                                           rgba->GetFrame()->data[0] + w * h * 4),
                      w, h),
               colour, "still");

  auto late = std::make_shared<PaintModel>(1, colour);
  offscreen.SetRootRenderModel(late);
  EXPECT_EQ(late->inits, 1) << "a model set after Init is initialised at once";
  EXPECT_EQ(offscreen.GetRootRenderModel(), late);

  // A read-back that fails still commits the frame.
  gfx().PushResourceLabel();
  const Lumen::Id doomed =
      gfx().CreateResource(Lumen::TextureSetup::RenderTarget2D(2, 2, Lumen::PixelFormat::RGBA8));
  // Destroying a label takes effect at the next commit, so this texture works as a probe: once it
  // is no longer valid, the failed call below must have committed the frame.
  gfx().DestroyResources(gfx().PopResourceLabel());
  auto grey = std::make_shared<tav::MediaSample>(tav::NewAVFrame(w, h, AV_PIX_FMT_GRAY8, 32));
  const std::string log = test::CapturedLog([&] { EXPECT_FALSE(offscreen.RenderToSample(grey)); });
  EXPECT_NE(log.find("is not delivered by this reader"), std::string::npos) << log;
  EXPECT_NE(gfx().QueryResourceState(doomed), Lumen::ResourceState::Valid);

  // A target wider than the GL's limit cannot be made: rendering reports the
  // failure instead of drawing into a missing pass.
  OffscreenRender tooWide(20000, 16, true);
  tooWide.Init(ctx, nullptr);
  // A root model has to be set, or the call would die on the missing model before it reached the
  // target.
  tooWide.SetRootRenderModel(std::make_shared<PaintModel>(1, colour));
  // The sample's own memory is allocated without trouble at this size, which leaves the GL target
  // as the step that fails.
  auto yuv = std::make_shared<tav::MediaSample>(tav::NewAVFrame(20000, 16, AV_PIX_FMT_YUV420P, 32));
  const std::string wide = test::CapturedLog([&] { EXPECT_FALSE(tooWide.RenderToSample(yuv)); });
  EXPECT_NE(wide.find("no 20000x16 target"), std::string::npos) << wide;
}

// The three ways the application drives the offscreen renderer.
TEST_F(ReadbackTest, OffscreenRendererServesItsCallers) {
  const int w = 128, h = 64;
  const glm::vec4 colour(0.25f, 0.5f, 0.75f, 1.0f);
  // Three candidates in one list; the resolver is expected to settle on the first. Given a single
  // software format, it returns that one.
  const std::vector<int> hardware = {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12};
  // Format probe: made, asked and destroyed at once.
  {
    OffscreenRender probe(w, h, true);
    probe.Init(ctx, nullptr);
    EXPECT_EQ(probe.ResolvePixelFormat(hardware), AV_PIX_FMT_VIDEOTOOLBOX);
    EXPECT_EQ(probe.ResolvePixelFormat({AV_PIX_FMT_YUV420P}), AV_PIX_FMT_YUV420P);
  }
  // Video export: per frame a group, then a sample of the resolved format.
  {
    OffscreenRender exporter(w, h, true);
    exporter.Init(ctx, nullptr);
    const int hwFormat = exporter.ResolvePixelFormat(hardware);
    auto model = std::make_shared<PaintModel>(1, colour);
    exporter.SetRootRenderModel(model);
    for (int i = 0; i < 3; i++) {
      // The source is 32 x 16 while the output is 128 x 64: the size of a group does not decide
      // the size of the export. The times run 0, 40, 80.
      exporter.UpdateFrameGroup(Group(Nv12Frame(32, 16), 40 * i));
      EXPECT_EQ(model->time, 40.0 * i);
      auto empty = tav::NewAVFrame();
      // The frame carries a format but no buffers; the read-back has to supply the pixel buffer.
      // FFmpeg keeps a VideoToolbox frame's CVPixelBufferRef in data[3], which is where it is
      // looked up below.
      empty->format = hwFormat;
      auto hw = std::make_shared<tav::MediaSample>(empty);
      ASSERT_TRUE(exporter.RenderToSample(hw));
      EXPECT_EQ(hw->GetFrame()->format, AV_PIX_FMT_VIDEOTOOLBOX);
      auto buffer = reinterpret_cast<tav::CVPixelBufferRef>(hw->GetFrame()->data[3]);
      EXPECT_EQ(tav::CVPixelBufferGetWidth(buffer), size_t(w));
      EXPECT_EQ(tav::CVPixelBufferGetHeight(buffer), size_t(h));
      auto soft = std::make_shared<tav::MediaSample>(tav::NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32));
      // A second read-back within the same step, this time into a frame with its own memory, shows
      // that one group can be delivered in several formats.
      ASSERT_TRUE(exporter.RenderToSample(soft));
      // Rows are stepped by linesize, since the 32-byte alignment may make a row longer than the
      // picture is wide.
      const int luma = soft->GetFrame()->data[0][soft->GetFrame()->linesize[0] * (h / 2) + w / 2];
      // Limited-range luma of the model's colour: 0.25, 0.5 and 0.75 are 63.75, 127.5 and 191.25,
      // the weighted sum is 25436.25, and 16 + 25436.25 / 256 gives about 115.4.
      const double want = 16 + (66 * 63.75 + 129 * 127.5 + 25 * 191.25) / 256.0;
      EXPECT_NEAR(luma, want, 1.5);
    }
  }
}

// A generated dual-fisheye frame as NV12, uploaded, converted, stitched to
// a 3840 x 1920 panorama and read back as NV12, against the generator's
// pattern seen through the stitch's conventions.
TEST_F(ReadbackTest, ExportedPanoramaMatchesTheGeneratorsTruth) {
  using zelvo::test::DualFisheyeCalibration;
  const int outW = 3840, outH = 1920;
  DualFisheyeCalibration cal = test::TestCalibration();
  // Taken before the width is overwritten. Radius and centres are in pixels and shrink with the
  // frame; yaw, pitch and roll are angles and stay. A calibration 5760 wide would give 0.5 and
  // turn a radius of 1431.25 into 715.625.
  const double scale = 2880.0 / cal.width;
  cal.width = 2880;
  cal.height = 1440;
  for (auto& l : cal.lens) {
    l.radius *= scale;
    l.cx *= scale;
    l.cy *= scale;
  }
  // The lens type value packs the version above the low byte and the lens id into it: (4 << 8) | 4
  // = 1028.
  const auto lens = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(lens, nullptr);
  const cv::Mat bgr = test::GeneratedFrame(cal, *lens);
  auto nv12 = tav::NewAVFrame(cal.width, cal.height, AV_PIX_FMT_NV12, 32);
  SwsContext* sws = sws_getContext(cal.width, cal.height, AV_PIX_FMT_BGR24, cal.width, cal.height,
                                   AV_PIX_FMT_NV12, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                   nullptr, nullptr);
  const uint8_t* src[4] = {bgr.data, nullptr, nullptr, nullptr};
  // The stride is OpenCV's row step in bytes, not pixels, so any row padding is skipped.
  const int srcStride[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, cal.height, nv12->data, nv12->linesize);
  sws_freeContext(sws);
  // Tags the luma as limited range, 16 to 235, which is also what the comparison formula below
  // assumes.
  nv12->color_range = AVCOL_RANGE_MPEG;

  // Truth: the pattern's luma by the conversion's formula, top row first.
  const test::Truth truth = test::MakeTruth(
      outW, outH, test::FlatView(outW, outH, FacingMatrix(lens.get())), cal, *lens, false);
  cv::Mat truthImage, truthMask;
  // Image and mask are flipped top to bottom together; flipping just one would pair pixels with
  // the wrong mask entries.
  cv::flip(truth.image, truthImage, 0);
  cv::flip(truth.mask, truthMask, 0);
  auto psnr = [&](const AVFrame* frame) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < outH; y++) {
      for (int x = 0; x < outW; x++) {
        // Pixels outside the mask have no truth value and are left out of both the sum and the
        // count.
        if (!truthMask.at<uint8_t>(y, x)) continue;
        const cv::Vec3b c = truthImage.at<cv::Vec3b>(y, x);
        // OpenCV stores blue first, so c[2] is red. The constant 0x1080 is 16 x 256 + 128: the
        // offset of 16 plus half a step for rounding. Black gives 16, and white gives (220 x 255 +
        // 4224) >> 8 = 235.
        const int want = (66 * c[2] + 129 * c[1] + 25 * c[0] + 0x1080) >> 8;
        const double d = frame->data[0][y * frame->linesize[0] + x] - want;
        sum += d * d;
        count++;
      }
    }
    // Guards the score itself: at least 99% of the 7372800 pixels must be compared, so a nearly
    // empty mask cannot produce a good figure from a few pixels.
    EXPECT_GT(count, 0.99 * outW * outH);
    // Peak signal-to-noise ratio for 8-bit values. The 40 dB demanded below corresponds to a mean
    // squared error of about 6.5, or roughly 2.5 luma steps.
    return 10 * std::log10(255.0 * 255.0 / (sum / count));
  };
  RenderModelType type(RenderModelType::PLANE_STITCHING);
  // Set before the type is used, because both stitching models below are built from it.
  type.SetFisheyeModel(lens);
  // Makes a fresh sample for each reader with format and range set but no planes, so the picture
  // compared is one that the reader itself supplied.
  auto nv12Sample = [&] {
    auto f = tav::NewAVFrame();
    f->format = AV_PIX_FMT_NV12;
    f->color_range = AVCOL_RANGE_MPEG;
    return std::make_shared<tav::MediaSample>(f);
  };

  // The generic reader, behind the frame renderer as the offscreen renderer
  // drives it.
  {
    Lumen::RenderPassPool targets(ctx, 1);
    Lumen::RenderPassItem target = targets.FetchRenderPass(outW, outH, true, true);
    Renderer renderer;
    renderer.Init(ctx, &target);
    LumenTextureReader reader;
    ASSERT_EQ(reader.Init(ctx, outW, outH), 0);
    PlaneStitchingRenderModel model(type);
    // Here the model is initialised by hand; in the second block the offscreen renderer does it
    // when the model is set.
    model.Init(ctx);
    renderer.UpdateFrameGroup(&model, Group(nv12, 0));
    renderer.Render(glm::vec4(0, 0, outW, outH), &model);
    auto sample = nv12Sample();
    // The target is read before it goes back to the pool, since a returned pass may be handed out
    // again and drawn over.
    ASSERT_TRUE(reader.ReadFrame(sample, &target));
    const double db = psnr(sample->GetFrame().get());
    std::printf("generic reader: luma %.2f dB against the truth\n", db);
    EXPECT_GE(db, 40.0);
    targets.ReturnRenderPass(target);
    gfx().CommitFrame();
  }
  // The offscreen renderer with the reader it picks: the pixel-buffer layer.
  {
    OffscreenRender offscreen(outW, outH, true);
    offscreen.Init(ctx, nullptr);
    ASSERT_NE(dynamic_cast<PixelBufferTextureReader*>(offscreen.GetReader()), nullptr);
    offscreen.SetRootRenderModel(std::make_shared<PlaneStitchingRenderModel>(type));
    // Wraps the same NV12 frame in a new group. The first group is already marked converted and
    // its frame names a texture from the other renderer's pool, so reusing it would skip this
    // renderer's own conversion.
    offscreen.UpdateFrameGroup(Group(nv12, 0));
    auto sample = nv12Sample();
    ASSERT_TRUE(offscreen.RenderToSample(sample));
    const double db = psnr(sample->GetFrame().get());
    std::printf("pixel-buffer reader: luma %.2f dB against the truth\n", db);
    EXPECT_GE(db, 40.0);
  }
}

}  // namespace frame_renderer_test
}  // namespace qelrender
