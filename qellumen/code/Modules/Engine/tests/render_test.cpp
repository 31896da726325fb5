// Render objects, groups and pass pools in an offscreen environment (run under
// xvfb-run): a mesh-builder quad drawn through a scene and its camera and
// read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <glm/gtc/type_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Assets/Gfx/MeshBuilder.h"
#include "Core/AppContext.h"
#include "Engine/Base/Camera.h"
#include "Engine/Render/RenderObject.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "Gfx/Platform.h"
#include "testsupport/testsupport.h"

namespace {

using namespace Lumen;

const glm::vec3 kUp(0.0f, 1.0f, 0.0f);

bool EnsureQtApp() {
  static QApplication* app = nullptr;
  if (app == nullptr) {
    if (std::getenv("DISPLAY") == nullptr) return false;
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "lumen_engine_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    PlatformSetupStage1(nullptr);
  }
  return true;
}

const char* const kQuadVS = R"(#version 330
uniform vec4 VSParams[4];
in vec4 position;
in vec4 color0;
out vec4 color;
void main() {
  mat4 mvp = mat4(VSParams[0], VSParams[1], VSParams[2], VSParams[3]);
  gl_Position = mvp * position;
  color = color0;
}
)";

const char* const kQuadFS = R"(#version 330
in vec4 color;
out vec4 fragColor;
void main() {
  fragColor = color;
}
)";

// A unit quad in the xy plane, centred on the origin, built with the mesh
// builder and drawn with the camera's model-view-projection matrix.
class ColorQuad : public RenderObject {
 public:
  ColorQuad(const std::string& name, glm::vec4 rgba, int initResult = 0)
      : RenderObject(name, kUp), rgba(rgba), result(initResult) {}

  int InitRenderResource() override {
    initCalls++;
    Gfx& gfx = *GetAppContext()->gfx();
    MeshBuilder mb;
    mb.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float3},
                              {VertexAttr::Color0, VertexFormat::UByte4N}});
    mb.NumVertices = 4;
    mb.NumIndices = 6;
    mb.PrimitiveGroups.Add(PrimitiveGroup(0, 6));
    mb.Begin();
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; i++) {
      mb.WriteVertex(i, VertexAttr::Position, corners[i][0], corners[i][1], 0.0f)
          .WriteVertex(i, VertexAttr::Color0, rgba.r, rgba.g, rgba.b, rgba.a);
    }
    mb.WriteTriangle(0, 0, 1, 2).WriteTriangle(1, 0, 2, 3);
    auto built = mb.Build();
    mesh = gfx.CreateResource(built.Setup, built.Data.Data(), built.Data.Size());

    ShaderSetup ss{Locator("ColorQuad")};
    ss.SetProgramFromSources(ShaderLang::GLSL330, kQuadVS, kQuadFS);
    ss.SetInputLayout(mb.Layout);
    ss.AddUniformBlock("VSParams", "mvp", 0, 64, ShaderStage::VS, 0);
    const Id shader = gfx.CreateResource(ss);
    pipeline = gfx.CreateResource(PipelineSetup::FromLayoutAndShader(mb.Layout, shader));
    return result;
  }

  int OnRender(Camera* camera) override {
    renderCalls++;
    Gfx& gfx = *GetAppContext()->gfx();
    const glm::mat4 mvp =
        camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
    DrawState ds;
    ds.Pipeline = pipeline;
    ds.Mesh[0] = mesh;
    gfx.ApplyDrawState(ds);
    gfx.ApplyUniformBlock(ShaderStage::VS, 0, mvp);
    gfx.Draw(0);
    return result;
  }

  glm::vec4 rgba;
  int result;
  int initCalls = 0;
  int renderCalls = 0;
  Id mesh;
  Id pipeline;
};

// An offscreen environment whose app context reaches its graphics module.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
    ctx = env->appContext;
  }
  void TearDown() override { env.reset(); }
  Gfx& gfx() { return env->gfx(); }

  // Renders the scene into a fresh 64x64 pass and reads it back, bottom row first.
  std::vector<uint8_t> Render(Scene& scene, Camera* camera, RenderPassPool& pool) {
    RenderPassItem item = pool.FetchRenderPass(64, 64, false, false);
    gfx().BeginPass(item.pass, PassAction::Clear(ColorF{0, 0, 0, 1}));
    gfx().ApplyViewPort(0, 0, 64, 64);
    scene.OnBeforeRender(camera);
    EXPECT_EQ(scene.OnRender(camera), 0);
    scene.OnAfterRender(camera);
    gfx().EndPass();
    std::vector<uint8_t> px(64 * 64 * 4);
    gfx().ReadFrame(0, 0, 64, 64, PixelFormat::RGBA8, px.data(), item.pass, 0);
    pool.ReturnRenderPass(item);
    gfx().CommitFrame();
    return px;
  }
  static const uint8_t* Pixel(const std::vector<uint8_t>& px, int x, int y) {
    return &px[(y * 64 + x) * 4];
  }

  std::unique_ptr<OffscreenEnv> env;
  AppContext* ctx = nullptr;
};

TEST_F(RenderTest, SceneWithCamerasRendersMeshBuilderQuads) {
  Scene scene("scene", kUp);
  auto group = std::make_shared<RenderObjectGroup>("group", kUp);
  auto red = std::make_shared<ColorQuad>("red", glm::vec4(1, 0, 0, 1));
  auto ortho = std::make_shared<OrthographicCamera>();
  scene.AddChild(group);
  scene.AddChild(ortho);  // cameras among the children are skipped
  group->AddChild(red);
  ASSERT_EQ(scene.Init(ctx), 0);
  EXPECT_EQ(red->initCalls, 1);

  // Orthographic camera: clip space. The quad covers the left half.
  red->SetScale(1, 2, 1);
  red->SetPosition(glm::vec3(-0.5f, 0, 0));
  RenderPassPool pool(ctx, 2);
  std::vector<uint8_t> px = Render(scene, ortho.get(), pool);
  EXPECT_EQ(Pixel(px, 10, 32)[0], 255);
  EXPECT_EQ(Pixel(px, 10, 32)[1], 0);
  EXPECT_EQ(Pixel(px, 54, 32)[0], 0);
  EXPECT_EQ(red->renderCalls, 1);

  // Perspective camera, 90 degrees, square: a quad of size 2 at distance 2
  // spans the middle half of the view; moving the group moves the quad.
  PerspectiveCamera persp(1.5707964f, 1.0f, "PerspectiveCamera", kUp);
  red->SetScale(2, 2, 1);
  red->SetPosition(glm::vec3(0, 0, -2));
  px = Render(scene, &persp, pool);
  EXPECT_EQ(Pixel(px, 32, 32)[0], 255);
  EXPECT_EQ(Pixel(px, 18, 32)[0], 255);
  EXPECT_EQ(Pixel(px, 14, 32)[0], 0);
  EXPECT_EQ(Pixel(px, 32, 50)[0], 0);
  group->SetPosition(glm::vec3(0, 1, 0));  // up by half the quad: rows 32..63 at the top
  px = Render(scene, &persp, pool);
  EXPECT_EQ(Pixel(px, 32, 60)[0], 255);
  EXPECT_EQ(Pixel(px, 32, 24)[0], 0);

  // Objects added to an initialised tree are initialised at once.
  auto green = std::make_shared<ColorQuad>("green", glm::vec4(0, 1, 0, 1));
  green->SetScale(0.5f, 0.5f, 1);
  green->SetPosition(glm::vec3(0, -1, -1.9f));  // in front of red, cancels the group's lift
  zelvo::test::FdCapture out(1);
  group->AddChild(green);
  EXPECT_NE(out.Stop().find("RenderObject(green) OnObjectAdded: Init"), std::string::npos);
  EXPECT_EQ(green->initCalls, 1);
  px = Render(scene, &persp, pool);
  EXPECT_EQ(Pixel(px, 32, 32)[1], 255);
  EXPECT_EQ(Pixel(px, 32, 32)[0], 0);
  EXPECT_EQ(Pixel(px, 32, 60)[0], 255);
  group->RemoveChild(green);
  group->RemoveChild(red);
}

TEST_F(RenderTest, InitOnceResultsAndLateInit) {
  auto root = std::make_shared<Scene>("root", kUp);
  auto a = std::make_shared<ColorQuad>("a", glm::vec4(1), 0);
  auto b = std::make_shared<ColorQuad>("b", glm::vec4(1), 3);
  auto c = std::make_shared<ColorQuad>("c", glm::vec4(1), 0);
  auto plain = std::make_shared<Object3D>("plain", kUp);
  auto late = std::make_shared<ColorQuad>("late", glm::vec4(1), 0);
  root->AddChild(a);
  root->AddChild(b);
  root->AddChild(c);
  root->AddChild(plain);
  plain->AddChild(late);  // nothing initialised above it yet
  EXPECT_EQ(late->initCalls, 0);

  EXPECT_EQ(root->Init(ctx), 3);
  EXPECT_EQ(root->Init(ctx), 3);
  EXPECT_EQ(a->initCalls, 1);
  EXPECT_EQ(b->initCalls, 1);
  // Groups reach render objects only through their direct children.
  EXPECT_EQ(late->initCalls, 0);
  auto later = std::make_shared<ColorQuad>("later", glm::vec4(1), 0);
  plain->AddChild(later);  // the plain node is passed over up to the root
  EXPECT_EQ(later->initCalls, 1);
  EXPECT_TRUE(later->IsInited());

  PerspectiveCamera cam(1.0f, 1.0f, "cam", kUp);
  gfx().BeginPass(PassAction::Clear());
  EXPECT_EQ(root->OnRender(&cam), 3);
  gfx().EndPass();
  gfx().CommitFrame();

  // Destroying an object destroys the resources created under its label.
  const Id mesh = a->mesh;
  EXPECT_EQ(gfx().QueryResourceState(mesh), ResourceState::Valid);
  root->RemoveChild(a);
  a.reset();
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(mesh), ResourceState::Valid);

  // An uninitialised object only warns when asked to render.
  ColorQuad idle("idle", glm::vec4(1));
  zelvo::test::FdCapture out(1);
  idle.OnBeforeRender(&cam);
  EXPECT_NE(out.Stop().find("RenderObject not init, can't render RenderObject"), std::string::npos);
  plain->RemoveChild(late);
  plain->RemoveChild(later);
}

TEST_F(RenderTest, PassPoolReuseAndEviction) {
  RenderPassPool pool(ctx, 1);
  pool.PurgeUnusedRenderPasses();  // empty: nothing happens
  RenderPassItem first = pool.FetchRenderPass(640, 480, true, true);
  const bool msaa = gfx().QueryFeature(GfxFeature::MSAARenderTargets);
  EXPECT_EQ(first.textureSetup.SampleCount, msaa ? 4 : 1);
  EXPECT_EQ(first.textureSetup.DepthFormat, PixelFormat::DEPTH);
  EXPECT_EQ(first.textureSetup.ColorFormat, PixelFormat::RGBA8);
  EXPECT_EQ(gfx().QueryResourceState(first.pass), ResourceState::Valid);
  pool.ReturnRenderPass(first);
  RenderPassItem again = pool.FetchRenderPass(640, 480, true, true);
  EXPECT_EQ(again.pass, first.pass);
  EXPECT_EQ(pool.NumIdle(), 0u);

  // A pool of one holding a pass of another size evicts it on a miss.
  pool.ReturnRenderPass(again);
  RenderPassItem other = pool.FetchRenderPass(32, 32, false, false);
  EXPECT_NE(other.pass, first.pass);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(first.pass), ResourceState::Valid);
  EXPECT_EQ(other.textureSetup.DepthFormat, PixelFormat::None);
  EXPECT_EQ(other.textureSetup.SampleCount, 1);

  // Returns never evict; the next miss evicts only the oldest.
  RenderPassItem p2 = pool.FetchRenderPass(16, 16, false, false);
  RenderPassItem p3 = pool.FetchRenderPass(8, 8, false, false);
  pool.ReturnRenderPass(other);
  pool.ReturnRenderPass(p2);
  pool.ReturnRenderPass(p3);
  EXPECT_EQ(pool.NumIdle(), 3u);
  RenderPassItem p4 = pool.FetchRenderPass(4, 4, false, false);
  EXPECT_EQ(pool.NumIdle(), 2u);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(other.pass), ResourceState::Valid);
  EXPECT_EQ(gfx().QueryResourceState(p2.pass), ResourceState::Valid);
  pool.ReturnRenderPass(p4);
  pool.PurgeUnusedRenderPasses();
  EXPECT_EQ(pool.NumIdle(), 0u);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(p3.pass), ResourceState::Valid);
}

TEST_F(RenderTest, DestructionAfterGraphicsDiscardOnlyWarns) {
  auto quad = std::make_unique<ColorQuad>("orphan", glm::vec4(1));
  ASSERT_EQ(quad->Init(ctx), 0);
  gfx().Discard();
  zelvo::test::FdCapture out(1);
  quad.reset();
  EXPECT_NE(out.Stop().find("RenderObject destruct after gfx discarded!"), std::string::npos);
}

}  // namespace
