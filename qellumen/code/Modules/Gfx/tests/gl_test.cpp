// Rendering through Gfx in an offscreen environment (Mesa llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/AppContext.h"
#include "Core/PlatformData.h"
#include "Gfx/OffscreenEnv.h"
#include "Gfx/Platform.h"
#include "Gfx/private/gl/glTypes.h"
#include "gfx_test_support.h"
#include "testsupport/testsupport.h"

using namespace Lumen;
using lumentest::GradientScene;
using lumentest::MaxGradientError;

namespace {

// At 64 pixels neighbouring columns differ by about 4 levels (255 / 64), so a tolerance of 1
// absorbs rounding but still catches an image shifted by one pixel.
constexpr int W = 64;
constexpr int H = 64;

// Each test runs on its own OffscreenEnv, built in SetUp and destroyed in TearDown, so ids must
// not be kept from one test to the next. When the ASSERT in SetUp fails, GoogleTest skips the test
// body, which keeps gfx() from being used on an invalid environment.
class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumentest::EnsureQtApp();
    env = std::make_unique<OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
  }
  void TearDown() override { env.reset(); }

  Gfx& gfx() { return env->gfx(); }

  // An RGBA8 render target and a pass on it.
  Id MakePass(int w, int h, int samples = 1, Id* textureOut = nullptr) {
    TextureSetup ts = TextureSetup::RenderTarget2D(w, h);
    // With more than one sample the pass draws into multisampled storage that EndPass resolves, so
    // a read belongs after EndPass. Texture and pass both take the label that is current at the
    // call, which the label test relies on.
    ts.SampleCount = samples;
    const Id tex = gfx().CreateResource(ts);
    if (textureOut != nullptr) {
      *textureOut = tex;
    }
    return gfx().CreateResource(PassSetup::From(tex));
  }

  std::vector<uint8_t> Read(const Id& pass, int w, int h) {
    // The 0xCD filler differs from the black and full-intensity values the tests expect, so bytes
    // that ReadFrame leaves unwritten show up as errors instead of passing for a cleared image.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xCD);
    gfx().ReadFrame(0, 0, w, h, PixelFormat::RGBA8, pixels.data(), pass, 0);
    return pixels;
  }

  // Clears to opaque black and, unless scene is null, draws the gradient over the whole pass. The
  // pass is closed on return, so the caller can read or blit it straight away.
  void ClearAndDraw(const Id& pass, const GradientScene* scene, float blue = 0.5f) {
    gfx().BeginPass(pass, PassAction::Clear(ColorF{0.0f, 0.0f, 0.0f, 1.0f}));
    if (scene != nullptr) {
      scene->Draw(gfx(), blue);
    }
    gfx().EndPass();
  }

  std::unique_ptr<OffscreenEnv> env;
};

// Pins down the row order and packing of ReadFrame. The green channel grows with the row, so a
// flipped image fails: row 0 gives 0.5 / 64 * 255 = 2 and row 63 gives 253.
TEST_F(GfxTest, GradientReadsBackBottomRowFirst) {
  GradientScene scene;
  scene.Create(gfx());
  for (const Id& id : {scene.mesh, scene.shader, scene.pipeline}) {
    EXPECT_EQ(gfx().QueryResourceState(id), ResourceState::Valid);
  }
  const Id pass = MakePass(W, H);
  ClearAndDraw(pass, &scene, 0.25f);
  const std::vector<uint8_t> px = Read(pass, W, H);
  EXPECT_LE(MaxGradientError(px, W, H, 0.25f), 1);
  // First bytes are the bottom-left pixel (darkest green), last the top-right.
  EXPECT_LE(px[1], 3);
  // Four bytes make a pixel, so size - 3 is the green byte of the last one.
  EXPECT_GE(px[px.size() - 3], 252);

  // A second read of a sub-rectangle with an RGB8 read is tightly packed.
  std::vector<uint8_t> rgb(3 * 2 * 3, 0xCD);
  // Reads columns 10 to 12 of rows 20 and 21. Packed rows take 9 bytes, so the last pixel, column
  // 12 of row 21, starts at 9 + 2 * 3 = 15. With rows padded to four bytes it would start at 18,
  // outside the buffer.
  gfx().ReadFrame(10, 20, 3, 2, PixelFormat::RGB8, rgb.data(), pass, 0);
  const lumentest::Rgba e = lumentest::GradientPixel(12, 21, W, H, 0.25f);
  EXPECT_NEAR(rgb[15], e.r, 1);
  EXPECT_NEAR(rgb[16], e.g, 1);
  gfx().CommitFrame();
}

// PassAttrs has to follow the pass that is open: first the 40x30 render target, then the default
// framebuffer, which BeginPass selects when it gets no pass id. The rest of the test covers
// sharing by name and the feature queries.
TEST_F(GfxTest, PassAttrsAndSharedLocatorAndFeatures) {
  const Id pass = MakePass(40, 30);
  gfx().BeginPass(pass, PassAction::Clear());
  EXPECT_EQ(gfx().PassAttrs().FramebufferWidth, 40);
  EXPECT_EQ(gfx().PassAttrs().FramebufferHeight, 30);
  EXPECT_FALSE(gfx().PassAttrs().Windowed);
  gfx().EndPass();
  gfx().BeginPass(PassAction::Clear());
  EXPECT_EQ(gfx().PassAttrs().FramebufferWidth, 2);  // offscreen display is 2x2
  gfx().EndPass();

  GradientScene a, b;
  a.Create(gfx());
  b.Create(gfx());
  EXPECT_EQ(a.shader, b.shader);      // named program built once
  EXPECT_NE(a.mesh, b.mesh);          // unnamed resources are never shared
  EXPECT_TRUE(gfx().QueryFeature(GfxFeature::MSAARenderTargets));
  EXPECT_FALSE(gfx().QueryFeature(GfxFeature::TextureHalfFloat));
  EXPECT_FALSE(gfx().QueryFeature(GfxFeature::Reserved8));
  EXPECT_FALSE(gfx().QueryFeature(static_cast<GfxFeature::Code>(15)));
}

// Draws a 2x2 texture over a 4x4 target, so each texel covers a 2x2 block. The corner pixels
// sample at 0.125 and 0.875, well inside the first and second texel, and the four colours show any
// swap of rows or columns.
TEST_F(GfxTest, TexturedQuadSamplesNearest) {
  // 2x2 texture: red, green (bottom row), blue, white (top row).
  const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  TextureSetup ts = TextureSetup::FromPixelData2D(2, 2, 1, PixelFormat::RGBA8);
  ts.ImageData.Sizes[0][0] = sizeof(texels);
  const Id tex = gfx().CreateResource(ts, texels, sizeof(texels));
  ASSERT_EQ(gfx().QueryResourceState(tex), ResourceState::Valid);

  const char* vs = "#version 330\nin vec4 position; in vec2 texcoord0; out vec2 uv;\n"
                   "void main() { gl_Position = position; uv = texcoord0; }\n";
  const char* fs = "#version 330\nuniform sampler2D missing; uniform sampler2D tex; in vec2 uv;"
                   " out vec4 c;\nvoid main() { c = texture(tex, uv); }\n";
  ShaderSetup ss = lumentest::SimpleShader("TexProgram", vs, fs);
  // The setup declares a sampler name that the GLSL source does not contain. Shader creation has
  // to log and carry on, and the slot number 0 stays reserved for it, which is why the real
  // sampler is declared at slot 1.
  ss.AddTexture("notDeclared", TextureType::Texture2D, ShaderStage::FS, 0);
  ss.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 1);
  // Captures file descriptor 1, where the framework logs. The shader has to be created between
  // this line and Stop, or the message is missed.
  zelvo::test::FdCapture out(1);
  const Id shd = gfx().CreateResource(ss);
  const std::string log = out.Stop();
  EXPECT_NE(log.find("Sampler uniform 'notDeclared' not found on shader, will be ignored!"),
            std::string::npos);

  // Only the mesh of this scene is used; the pipeline below combines the same vertex layout with
  // the texture program.
  GradientScene quad;
  quad.Create(gfx());
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(
      VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                   {VertexAttr::TexCoord0, VertexFormat::Float2}},
      shd);
  ps.PrimType = PrimitiveType::TriangleStrip;
  const Id pip = gfx().CreateResource(ps);

  const Id pass = MakePass(4, 4);
  gfx().BeginPass(pass, PassAction::Clear());
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = quad.mesh;
  // Slot 0 names a sampler the program lacks and is skipped; slot 1 gets unit 0.
  ds.FSTexture[0] = tex;
  ds.FSTexture[1] = tex;
  gfx().ApplyDrawState(ds);
  gfx().Draw(0);
  gfx().EndPass();
  const std::vector<uint8_t> px = Read(pass, 4, 4);
  // Pointer to the four bytes of a pixel, with row 0 at the bottom as ReadFrame delivers it.
  auto at = [&](int x, int y) { return &px[(y * 4 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[0], 255);  // bottom-left red
  EXPECT_EQ(at(3, 0)[1], 255);  // bottom-right green
  EXPECT_EQ(at(0, 3)[2], 255);  // top-left blue
  EXPECT_EQ(at(3, 3)[0], 255);  // top-right white
  EXPECT_EQ(at(3, 3)[1], 255);
}

// Draws a white triangle whose long edge runs along the pixel diagonal, then checks that the image
// read after EndPass holds averaged samples. Pixels well below the diagonal must be white, pixels
// well above it black, and those on the edge something in between.
TEST_F(GfxTest, MultisampledPassResolvesAtEndPass) {
  const char* vs = "#version 330\nin vec4 position; in vec2 texcoord0;\n"
                   "void main() { gl_Position = position; }\n";
  const char* fs = "#version 330\nout vec4 c; void main() { c = vec4(1.0); }\n";
  const Id shd = gfx().CreateResource(lumentest::SimpleShader("WhiteProgram", vs, fs));
  // One triangle below the diagonal from bottom-left to top-right.
  const float tri[] = {-1, -1, 0, 0, 1, -1, 0, 0, 1, 1, 0, 0};
  MeshSetup ms = MeshSetup::FromData();
  ms.Layout = VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                           {VertexAttr::TexCoord0, VertexFormat::Float2}};
  ms.NumVertices = 3;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 3));
  const Id mesh = gfx().CreateResource(ms, tri, sizeof(tri));
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(ms.Layout, shd);
  // The same sample count as the render target that MakePass creates below.
  ps.RasterizerState.SampleCount = 4;
  const Id pip = gfx().CreateResource(ps);

  const int n = 16;
  Id msaaTex;
  const Id pass = MakePass(n, n, 4, &msaaTex);
  ASSERT_EQ(gfx().QueryResourceState(pass), ResourceState::Valid);
  gfx().BeginPass(pass, PassAction::Clear(ColorF{0, 0, 0, 1}));
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = mesh;
  gfx().ApplyDrawState(ds);
  gfx().Draw(0);
  gfx().EndPass();

  const std::vector<uint8_t> px = Read(pass, n, n);
  int partial = 0;
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      const uint8_t v = px[(y * n + x) * 4];
      // The comparisons leave out the diagonal and one pixel on either side, where coverage
      // depends on the sample positions. On row 5, columns 7 and up must be white and columns 0 to
      // 3 black.
      if (x > y + 1) {
        EXPECT_EQ(v, 255) << x << "," << y;
      }
      if (y > x + 1) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      // A pixel with two of its four samples covered resolves to about 128. The 16 pixels of the
      // diagonal are the candidates, and more than 8 have to be partial.
      if (v > 0 && v < 255) partial++;
    }
  }
  // Edge pixels along the diagonal are partly covered: only a multisampled
  // target gives intermediate values.
  EXPECT_GT(partial, n / 2);

  // The resolved frame blits like any other pass.
  const Id copy = MakePass(n, n);
  gfx().Blit(0, 0, n, n, 0, 0, n, n, pass, copy);
  EXPECT_EQ(Read(copy, n, n), px);
}

// Blit takes corner coordinates, not sizes: the destination runs from y = H to y = 0, which
// mirrors the rows. Source row 0 lands in row 63, and since both rectangles have the same size the
// rows have to match byte for byte.
TEST_F(GfxTest, BlitWithSwappedRowsFlipsVertically) {
  GradientScene scene;
  scene.Create(gfx());
  const Id src = MakePass(W, H);
  const Id dst = MakePass(W, H);
  ClearAndDraw(src, &scene);
  gfx().Blit(0, 0, W, H, 0, H, W, 0, src, dst);
  const std::vector<uint8_t> a = Read(src, W, H);
  const std::vector<uint8_t> b = Read(dst, W, H);
  for (int y = 0; y < H; y++) {
    ASSERT_EQ(0, std::memcmp(&a[static_cast<size_t>(y) * W * 4],
                             &b[static_cast<size_t>(H - 1 - y) * W * 4], W * 4))
        << "row " << y;
  }
  // The flipped copy starts with the top row of the picture: brightest green.
  EXPECT_GE(b[1], 252);
}

// Resources created between the push and the pop carry the label, and DestroyResources only marks
// them: they have to keep working until CommitFrame. The scene is created before the push, so it
// lies outside the label and must survive.
TEST_F(GfxTest, LabelDestructionWaitsForCommit) {
  GradientScene scene;
  scene.Create(gfx());
  const ResourceLabel label = gfx().PushResourceLabel();
  Id tex;
  const Id pass = MakePass(8, 8, 1, &tex);
  EXPECT_EQ(gfx().PopResourceLabel(), label);

  gfx().DestroyResources(label);
  // Still usable during the frame in which it was destroyed.
  EXPECT_EQ(gfx().QueryResourceState(pass), ResourceState::Valid);
  ClearAndDraw(pass, &scene, 1.0f);
  EXPECT_LE(MaxGradientError(Read(pass, 8, 8), 8, 8, 1.0f), 1);

  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceState(pass), ResourceState::InvalidState);
  EXPECT_EQ(gfx().QueryResourceState(tex), ResourceState::InvalidState);
  // Resources under the default label are untouched.
  EXPECT_EQ(gfx().QueryResourceState(scene.pipeline), ResourceState::Valid);
}

// A GLSL error must not stop the process. Creation still returns an id, whose state is Failed; a
// pipeline built on that shader fails in turn, and drawing with it has no effect.
TEST_F(GfxTest, FailedShaderFailsPipelineAndDrawsNothing) {
  GradientScene scene;
  scene.Create(gfx());
  const char* vs = "#version 330\nin vec4 position; in vec2 texcoord0;\n"
                   "void main() { gl_Position = position; }\n";
  const char* broken = "#version 330\nout vec4 c; void main() { c = undefinedThing; }\n";
  // Stays open across both creations, so the compiler message is in the log whichever step writes
  // it.
  zelvo::test::FdCapture out(1);
  const Id shd = gfx().CreateResource(lumentest::SimpleShader("BrokenProgram", vs, broken));
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(
      VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                   {VertexAttr::TexCoord0, VertexFormat::Float2}},
      shd);
  const Id pip = gfx().CreateResource(ps);
  const std::string log = out.Stop();
  EXPECT_EQ(gfx().QueryResourceState(shd), ResourceState::Failed);
  EXPECT_EQ(gfx().QueryResourceState(pip), ResourceState::Failed);
  // The compiler's own message is logged with the program's name.
  EXPECT_NE(log.find("BrokenProgram"), std::string::npos) << log;
  EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;

  const Id pass = MakePass(8, 8);
  gfx().BeginPass(pass, PassAction::Clear(ColorF{0.0f, 0.0f, 0.0f, 1.0f}));
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = scene.mesh;
  gfx().ApplyDrawState(ds);
  gfx().Draw(0);
  // A draw state with a valid first mesh and an invalid second id applies one
  // mesh and draws; a missing mesh draws nothing.
  DrawState missingMesh;
  missingMesh.Pipeline = scene.pipeline;
  // This id is put together by hand and was not returned by CreateResource, so the pipeline is
  // valid while the mesh lookup has to fail.
  missingMesh.Mesh[0] = Id(0, GfxResourceType::Mesh, 12345);
  gfx().ApplyDrawState(missingMesh);
  gfx().Draw(0);
  gfx().EndPass();
  const std::vector<uint8_t> px = Read(pass, 8, 8);
  // Any draw of the gradient would show here: even column 0 of an 8 pixel wide pass has red 0.5 /
  // 8 * 255 = 16. Both draws therefore have to leave the clear colour in place.
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 0);
    ASSERT_EQ(px[i + 1], 0);
  }
}

// Covers three ways for a pass to fail: a first attachment that failed, an attachment that is
// valid but of the wrong kind, and a failed second attachment beside a good first one. In each
// case CreateResource returns an id whose state is Failed.
TEST_F(GfxTest, PassWithFailedOrIncompleteAttachmentFails) {
  zelvo::test::FdCapture out(1);
  // Colour attachment that failed: a compressed format desktop GL lacks.
  TextureSetup bad = TextureSetup::RenderTarget2D(8, 8, PixelFormat::PVRTC4_RGBA);
  const Id badTex = gfx().CreateResource(bad);
  EXPECT_EQ(gfx().QueryResourceState(badTex), ResourceState::Failed);
  const Id p1 = gfx().CreateResource(PassSetup::From(badTex));
  EXPECT_EQ(gfx().QueryResourceState(p1), ResourceState::Failed);

  // A depth format as colour attachment leaves the framebuffer incomplete.
  const Id depthTex =
      gfx().CreateResource(TextureSetup::RenderTarget2D(8, 8, PixelFormat::DEPTH));
  ASSERT_EQ(gfx().QueryResourceState(depthTex), ResourceState::Valid);
  const Id p2 = gfx().CreateResource(PassSetup::From(depthTex));
  EXPECT_EQ(gfx().QueryResourceState(p2), ResourceState::Failed);

  // A second colour attachment that failed fails the pass too.
  const Id good = gfx().CreateResource(TextureSetup::RenderTarget2D(8, 8));
  PassSetup two = PassSetup::From(good);
  two.ColorAttachments[1].Texture = badTex;
  EXPECT_EQ(gfx().QueryResourceState(gfx().CreateResource(two)), ResourceState::Failed);

  const std::string log = out.Stop();
  EXPECT_NE(log.find("framebuffer completeness check failed with"), std::string::npos) << log;
  EXPECT_NE(log.find("unsupported texture format"), std::string::npos) << log;

  // A failed pass never resolves, so reading it reads the default framebuffer
  // instead of pretending to hold an image; destroying it frees its slot.
  gfx().DestroyResources(ResourceLabel::Default);
  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceState(p2), ResourceState::InvalidState);
}

// Updates the same mesh in consecutive frames and draws each version, then updates twice within
// one frame, which has to stop the process. The CommitFrame at the end of the loop body is what
// permits the next update.
TEST_F(GfxTest, StreamMeshTakesOneUpdatePerFrame) {
  GradientScene scene;
  scene.Create(gfx());
  MeshSetup ms = MeshSetup::FromData(Usage::Stream);
  ms.Layout = VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                           {VertexAttr::TexCoord0, VertexFormat::Float2}};
  ms.NumVertices = 4;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 4));
  // Created without vertex data; the contents come from UpdateVertices, so an update has to
  // precede the first draw.
  const Id mesh = gfx().CreateResource(ms);
  // Left half of the target only, then the whole target in the next frame.
  const float left[] = {-1, -1, 0, 0, 0, -1, 1, 0, -1, 1, 0, 1, 0, 1, 1, 1};
  const float full[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  const Id pass = MakePass(8, 8);
  for (const float* verts : {left, full}) {
    // Both arrays hold 16 floats, so sizeof(left) is right for either of them.
    gfx().UpdateVertices(mesh, verts, sizeof(left));
    gfx().BeginPass(pass, PassAction::Clear(ColorF{0, 0, 0, 1}));
    gfx().ApplyViewPort(0, 0, 8, 8);
    DrawState ds;
    // The gradient pipeline fits this mesh because the layout and the triangle strip order are the
    // same.
    ds.Pipeline = scene.pipeline;
    ds.Mesh[0] = mesh;
    gfx().ApplyDrawState(ds);
    const float params[4] = {0, 0, 1, 0};
    gfx().applyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(params), 16);
    gfx().Draw(0);
    gfx().EndPass();
    const std::vector<uint8_t> px = Read(pass, 8, 8);
    // Index 30 is the blue byte of column 7 in row 0. The first quad ends at x = 0, the middle of
    // the target, so columns 4 to 7 keep the cleared 0; the full quad brings them to 255.
    EXPECT_EQ(px[(0 * 8 + 7) * 4 + 2], verts == left ? 0 : 255);  // bottom-right blue
    EXPECT_EQ(px[(0 * 8 + 0) * 4 + 2], 255);
    gfx().CommitFrame();
  }
  // The first update after a commit is accepted. The second runs in the death test's child
  // process, so this process continues undamaged.
  gfx().UpdateVertices(mesh, full, sizeof(full));
  EXPECT_LUMEN_DEATH(gfx().UpdateVertices(mesh, full, sizeof(full)),
                     "Only one data update allowed per buffer and frame!");
}

// The shader writes the texture coordinate as red and green and sets blue to 0, over a clear to
// full blue. Blue therefore tells which pixels the viewport let through, and green tells which way
// up the quad is.
TEST_F(GfxTest, FullScreenQuadAndTopLeftViewport) {
  const char* vs = "#version 330\nin vec4 position; in vec2 texcoord0; out vec2 uv;\n"
                   "void main() { gl_Position = position; uv = texcoord0; }\n";
  const char* fs = "#version 330\nin vec2 uv; out vec4 c;\n"
                   "void main() { c = vec4(uv, 0.0, 1.0); }\n";
  const Id shd = gfx().CreateResource(lumentest::SimpleShader("UVProgram", vs, fs));
  for (const bool flip : {false, true}) {
    const MeshSetup ms = MeshSetup::FullScreenQuad(flip);
    const Id quad = gfx().CreateResource(ms);
    const Id pip = gfx().CreateResource(PipelineSetup::FromLayoutAndShader(ms.Layout, shd));
    const Id pass = MakePass(8, 8);
    gfx().BeginPass(pass, PassAction::Clear(ColorF{0, 0, 1, 1}));
    // Top half of the pass, measured from the top edge.
    gfx().ApplyViewPort(0, 0, 8, 4, true);
    DrawState ds;
    ds.Pipeline = pip;
    ds.Mesh[0] = quad;
    gfx().ApplyDrawState(ds);
    gfx().Draw(0);
    gfx().Draw(5);  // beyond the quad's one primitive group: nothing
    gfx().EndPass();
    const std::vector<uint8_t> px = Read(pass, 8, 8);
    auto at = [&](int x, int y) { return &px[(y * 8 + x) * 4]; };
    // Four rows measured from the top edge are rows 4 to 7 counted from the bottom, so the border
    // lies between rows 3 and 4.
    EXPECT_EQ(at(3, 0)[2], 255);  // bottom half untouched
    EXPECT_EQ(at(3, 3)[2], 255);
    EXPECT_EQ(at(3, 4)[2], 0);
    // v runs from the bottom edge of the viewport (row 4) to its top (row 7).
    const int topV = at(0, 7)[1], bottomV = at(0, 4)[1];
    // The viewport is four rows high: its lowest row has v = 0.5 / 4, giving 32, and its highest
    // 3.5 / 4, giving 223. Flipping the quad swaps the two.
    if (!flip) {
      EXPECT_NEAR(topV, 223, 1);
      EXPECT_NEAR(bottomV, 32, 1);
    } else {
      EXPECT_NEAR(topV, 32, 1);
      EXPECT_NEAR(bottomV, 223, 1);
    }
  }
}

// Two default ids leave Blit without a source or a destination pass, which it treats as a caller's
// error. The pipes are escaped because the expected text is a regular expression.
TEST_F(GfxTest, BlitWithoutAnyPassStops) {
  EXPECT_LUMEN_DEATH(gfx().Blit(0, 0, 1, 1, 0, 0, 1, 1, Id(), Id()),
                     "srcPass != nullptr \\|\\| dstPass != nullptr");
}

TEST(GfxTypesGL, CapsAndFormats) {
  lumentest::EnsureQtApp();
  // Has to be read before the environment exists, since creating it fills the capabilities. The
  // result depends on which tests ran earlier in the process, and it decides below whether the log
  // lines can be expected.
  const bool firstInProcess = !_priv::glCaps::IsValid();
  zelvo::test::FdCapture out(1);
  OffscreenEnv env(nullptr);
  ASSERT_TRUE(env.IsValid());
  const std::string log = out.Stop();
  EXPECT_TRUE(_priv::glCaps::HasTextureFormat(PixelFormat::RG8));
  EXPECT_TRUE(_priv::glCaps::HasTextureFormat(PixelFormat::DEPTHSTENCIL));
  EXPECT_TRUE(_priv::glCaps::HasTextureFormat(PixelFormat::DXT5));
  // The pass test above uses this format to get a texture that fails, so it depends on the format
  // staying unsupported here.
  EXPECT_FALSE(_priv::glCaps::HasTextureFormat(PixelFormat::PVRTC4_RGBA));
  EXPECT_FALSE(_priv::glCaps::HasTextureFormat(PixelFormat::ETC2_RGB8));
  if (!firstInProcess) {
    return;  // another test of this process logged them already
  }
  for (const char* line : {"GL_VERSION: ", "GL_RENDERER: ", "GL_MAX_TEXTURE_SIZE: ",
                           "GL_MAX_VIEWPORT_DIMS: ", "GL_MAX_COLOR_ATTACHMENTS: ",
                           "GL_MAX_3D_TEXTURE_SIZE: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Capabilities are logged once per process.
  zelvo::test::FdCapture again(1);
  // The first environment is still alive, and the capabilities found by it are reused without
  // being logged again.
  OffscreenEnv second(nullptr);
  EXPECT_EQ(again.Stop().find("GL_VERSION"), std::string::npos);
}

// The driver below OpenGL 3.3: the loader's message, and no GL set-up at all.
TEST(GfxLoader, OldGLVersionStopsDisplaySetup) {
  // In this style the child process starts the test program afresh instead of continuing a fork,
  // so Qt and the GL driver are first set up after the override is in place. Setting the variable
  // inside the statement keeps it out of the parent. The exit code is inverted: 0 means the
  // environment was refused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
        lumentest::EnsureQtApp();
        OffscreenEnv env(nullptr);
        std::exit(env.IsValid() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "Error: OpenGL version 3.3 not supported.\n       Your version is 3.2.\n"
      "       Try updating your graphics driver.");
}

TEST(GfxOffscreen, UnshareableContextFailsInsteadOfFallingBack) {
  lumentest::EnsureQtApp();
  // The context is constructed but create() is never called, so nothing can share with it. It is
  // declared before share, which holds its address, and therefore outlives it.
  QOpenGLContext neverCreated;
  AppContext share;
  share.AssignPlatformData(PlatformData::Create());
  share.PlatformData()->shareContext = &neverCreated;
  zelvo::test::FdCapture out(1);
  OffscreenEnv env(&share);
  EXPECT_FALSE(env.IsValid());
  EXPECT_NE(out.Stop().find("cannot create an offscreen context sharing"), std::string::npos);
  // Checked while the failed environment is still in scope: it must not hold on to a surface.
  EXPECT_EQ(_priv::OffscreenSurfacePoolAvailable(), _priv::OffscreenSurfacePoolSize);
}

}  // namespace
