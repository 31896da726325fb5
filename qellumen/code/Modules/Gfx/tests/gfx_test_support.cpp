/*
 * Gives the tests one Qt application for the whole process, a known picture and the arithmetic to
 * check it. Create uploads a quad, builds the gradient program and joins both in a pipeline; Draw
 * then needs an open pass, because it sizes the viewport from that pass. GradientPixel recomputes
 * on the CPU what the fragment shader outputs, and MaxGradientError holds a read-back image
 * against it, so shader and expectation have to change together.
 */
#include "gfx_test_support.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Gfx/Platform.h"

namespace lumentest {

void EnsureQtApp() {
  static QApplication* app = nullptr;
  if (app == nullptr) {
    Lumen::PlatformSetupStage0();
    // QApplication keeps using argc and argv for as long as it lives, so both are static, and the
    // application itself is never deleted. Stage 0 has to run before the constructor and stage 1
    // after it.
    static int argc = 1;
    static char name[] = "lumen_gfx_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    Lumen::PlatformSetupStage1(nullptr);
  }
}

namespace {

const char* const gradientVS = R"(#version 330
in vec4 position;
in vec2 texcoord0;
out vec2 uv;
void main() {
  gl_Position = position;
  uv = texcoord0;
}
)";

const char* const gradientFS = R"(#version 330
uniform vec4 FSParams[1];
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = vec4(uv.x, uv.y, FSParams[0].z, 1.0);
}
)";

}  // namespace

Lumen::ShaderSetup SimpleShader(const char* name, const char* vs, const char* fs) {
  Lumen::ShaderSetup setup{Lumen::Locator(name)};
  setup.SetProgramFromSources(Lumen::ShaderLang::GLSL330, vs, fs);
  // Position has two floats although the shaders declare a vec4: GL fills in z = 0 and w = 1.
  setup.SetInputLayout(Lumen::VertexLayout{{Lumen::VertexAttr::Position, Lumen::VertexFormat::Float2},
                                           {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}});
  return setup;
}

void GradientScene::Create(Lumen::Gfx& gfx) {
  using namespace Lumen;
  // Four corners as a triangle strip: position xy, texcoord uv.
  const float vertices[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  MeshSetup ms = MeshSetup::FromData();
  ms.Layout = VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                           {VertexAttr::TexCoord0, VertexFormat::Float2}};
  ms.NumVertices = 4;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 4));
  mesh = gfx.CreateResource(ms, vertices, sizeof(vertices));

  ShaderSetup ss = SimpleShader("GradientProgram", gradientVS, gradientFS);
  ss.AddUniformBlock("FSParams", "params", 0, 16, ShaderStage::FS, 0);
  shader = gfx.CreateResource(ss);

  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(ms.Layout, shader);
  ps.PrimType = PrimitiveType::TriangleStrip;
  pipeline = gfx.CreateResource(ps);
}

void GradientScene::Draw(Lumen::Gfx& gfx, float blue) const {
  using namespace Lumen;
  const DisplayAttrs& attrs = gfx.PassAttrs();
  gfx.ApplyViewPort(0, 0, attrs.FramebufferWidth, attrs.FramebufferHeight);
  DrawState ds;
  ds.Pipeline = pipeline;
  ds.Mesh[0] = mesh;
  gfx.ApplyDrawState(ds);
  // The uniform block is one vec4 of 16 bytes, and blue is its third float because the shader
  // reads .z.
  const float params[4] = {0.0f, 0.0f, blue, 0.0f};
  gfx.applyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(params),
                        sizeof(params));
  gfx.Draw(0);
}

Rgba GradientPixel(int x, int y, int width, int height, float blue) {
  auto q = [](float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); };
  // Fragments are shaded at pixel centres, hence the 0.5: at width 64, column 12 gives 12.5 / 64 *
  // 255 = 49.8, rounded to 50.
  return Rgba{q((x + 0.5f) / width), q((y + 0.5f) / height), q(blue), 255};
}

int MaxGradientError(const std::vector<uint8_t>& pixels, int width, int height, float blue) {
  int worst = 0;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const Rgba e = GradientPixel(x, y, width, height, blue);
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      worst = std::max({worst, std::abs(p[0] - e.r), std::abs(p[1] - e.g), std::abs(p[2] - e.b),
                        std::abs(p[3] - e.a)});
    }
  }
  return worst;
}

}  // namespace lumentest
