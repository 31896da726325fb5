#include "test_filter.h"

#include "Gfx/Gfx.h"
#include "Gfx/private/gl/flextGL.h"

namespace qelrender::test {

const std::string TestFilter::name = "TestFilter";
const std::string TestFilter::nickname = "Test";

namespace {
const char* const kVS = R"(#version 330
layout(location = 0) in vec4 position;
layout(location = 2) in vec2 texcoord0;
out vec2 uv;
void main() {
  gl_Position = position;
  uv = texcoord0;
}
)";
const char* const kFS = R"(#version 330
uniform vec4 FSParam[3];
uniform sampler2D inputTexture;
uniform sampler2D mapA;
uniform sampler2D mapB;
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = texture(inputTexture, uv) * FSParam[0] + texture(mapA, uv) * FSParam[1] +
              texture(mapB, uv) * FSParam[2];
}
)";
}  // namespace

Lumen::ShaderSetup TestFilter::GetShaderSetup() {
  using namespace Lumen;
  ShaderSetup setup{Locator("TestFilterProgram")};
  setup.SetProgramFromSources(ShaderLang::GLSL330, kVS, kFS);
  setup.SetInputLayout(VertexLayout{{VertexAttr::Position, VertexFormat::Float3},
                                    {VertexAttr::TexCoord0, VertexFormat::Float2}});
  setup.AddUniformBlock("FSParam", "params", 0, 48, ShaderStage::FS, 0);
  setup.AddTexture("inputTexture", TextureType::Texture2D, ShaderStage::FS, 0);
  setup.AddTexture("mapA", TextureType::Texture2D, ShaderStage::FS, 1);
  setup.AddTexture("mapB", TextureType::Texture2D, ShaderStage::FS, 2);
  return setup;
}

void TestFilter::InitResources() {
  initResourcesCalls++;
  FilterObject::InitResources();
  if (!mapA.empty()) drawState_.FSTexture[1] = LoadAsset(GetAppContext(), mapA);
  if (!mapB.empty()) drawState_.FSTexture[2] = LoadAsset(GetAppContext(), mapB);
}

void TestFilter::ApplyParams() {
  GLint bound = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  drawFramebuffer = bound;
  const glm::vec4 params[3] = {gain, weightA, weightB};
  gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params);
}

// Registered from this object file of a static library; the test reaches it
// through its anchor only.
QELRENDER_FILTER_FACTORY(TestFilter);

}  // namespace qelrender::test
