#include "QELRender/RenderObject/RenderPrograms.h"

#include <string>
#include <vector>

#include "Gfx/Gfx.h"

namespace qelrender {

namespace {

using Lumen::ShaderStage;
using Lumen::VertexAttr;
using Lumen::VertexFormat;

struct ProgramText {
  const char* name;
  Lumen::VertexLayout inputs;
  int vsParams;  // vec4 count
  int fsParams;
  std::vector<const char*> samplers;
  std::string vsBody;  // varyings and main()
  std::string fsBody;
};

constexpr const char* kHeader =
    "#version 330\n"
    "#ifdef GL_ARB_shading_language_420pack\n"
    "#extension GL_ARB_shading_language_420pack : enable\n"
    "#endif\n"
    "const float PI = 3.1415927;\n";

// FNV-1a of the program and block names: stable identifiers of our own.
uint32_t LayoutId(const char* program, const char* block) {
  uint32_t h = 2166136261u;
  for (const char* s : {program, "/", block}) {
    for (; *s != 0; s++) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  }
  return h;
}

const char* GlslType(VertexFormat::Code format) {
  switch (format) {
    case VertexFormat::Float: return "float";
    case VertexFormat::Float2: return "vec2";
    case VertexFormat::Float3: return "vec3";
    default: return "vec4";
  }
}

Lumen::ShaderSetup Generate(const ProgramText& t) {
  std::string vs = kHeader;
  vs += "uniform vec4 VSParam[" + std::to_string(t.vsParams) + "];\n";
  for (int i = 0; i < t.inputs.NumComponents(); i++) {
    const auto& c = t.inputs.ComponentAt(i);
    // Positions are read as vec4 (w = 1 from the three stored floats).
    const auto attr = static_cast<VertexAttr::Code>(c.Attr);
    const char* type =
        attr == VertexAttr::Position ? "vec4" : GlslType(static_cast<VertexFormat::Code>(c.Format));
    vs += "layout(location = " + std::to_string(int(attr)) + ") in " + type + " " +
          VertexAttr::ToString(attr) + ";\n";
  }
  vs += t.vsBody;
  std::string fs = kHeader;
  fs += "uniform vec4 FSParam[" + std::to_string(t.fsParams) + "];\n";
  for (const char* s : t.samplers) fs += std::string("uniform sampler2D ") + s + ";\n";
  fs += "out vec4 fragColor;\n";
  fs += t.fsBody;

  Lumen::ShaderSetup setup{Lumen::Locator(t.name)};
  setup.SetProgramFromSources(Lumen::ShaderLang::GLSL330, vs.c_str(), fs.c_str());
  setup.SetInputLayout(t.inputs);
  setup.AddUniformBlock("VSParam", "VSParam", LayoutId(t.name, "VSParam"), t.vsParams * 16,
                        ShaderStage::VS, 0);
  setup.AddUniformBlock("FSParam", "FSParam", LayoutId(t.name, "FSParam"), t.fsParams * 16,
                        ShaderStage::FS, 0);
  for (size_t i = 0; i < t.samplers.size(); i++) {
    setup.AddTexture(t.samplers[i], Lumen::TextureType::Texture2D, ShaderStage::FS,
                     static_cast<int>(i));
  }
  return setup;
}

const Lumen::VertexLayout kSphereInputs = {{VertexAttr::Position, VertexFormat::Float4},
                                           {VertexAttr::TexCoord0, VertexFormat::Float2},
                                           {VertexAttr::TexCoord1, VertexFormat::Float2}};
const Lumen::VertexLayout kGridInputs = {{VertexAttr::Position, VertexFormat::Float4},
                                         {VertexAttr::TexCoord0, VertexFormat::Float2}};

// The weight of the first lens across the seam band, x in band widths.
const char* const kSeamCurve = R"(
float SeamCurve(float x) {
  x = clamp(x, 0.0, 1.0);
  if (x <= 0.5) return 0.5 * pow(2.0 * x, 5.2);
  return 1.0 - 0.5 * pow(2.0 * (1.0 - x), 5.2);
}
)";

// Sphere: p in the lens frame (lens 0 looks down -Z, lens 1 down +Z).
const char* const kSphereWeight = R"(
float SphereWeight(vec3 p, float band, bool narrow) {
  float a;
  if (p.y > 0.0) {
    a = atan(sqrt(p.x * p.x + p.y * p.y), -p.z) / PI * 180.0;
  } else if (narrow) {
    vec3 n = normalize(p);
    band = clamp((1.0 - pow(-n.y, 4.0)) * band, 5.0, band);
    a = atan(sqrt(p.x * p.x + p.y * p.y), -p.z) / PI * 180.0;
  } else {
    a = abs(atan(p.x, -p.z)) / PI * 180.0;
  }
  float t = (band / 2.0 + 90.0) - a;
  return t < band ? SeamCurve(t / band) : 1.0;
}
)";

const char* const kSphereVS = R"(
out vec2 uv0;
out vec2 uv1;
out vec3 lensPos;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  uv0 = texcoord0;
  uv1 = texcoord1;
  lensPos = position.xyz;
}
)";

const char* const kSphereMergedFS = R"(
in vec2 uv0;
in vec2 uv1;
in vec3 lensPos;
void main() {
  float w = SphereWeight(lensPos, FSParam[0].z, FSParam[0].x > 0.0);
  vec4 c1 = texture(samplerImage, uv0);
  vec4 c2 = texture(samplerImage, uv1);
  if (FSParam[0].y > 0.0) {
    if (uv0.y < 0.0 || uv0.y > 1.0) c1 = vec4(0.0, 0.0, 0.0, 1.0);
    if (uv1.y < 0.0 || uv1.y > 1.0) c2 = vec4(0.0, 0.0, 0.0, 1.0);
  }
  fragColor = vec4(mix(c2, c1, w).rgb, 1.0);
}
)";

const char* const kSphereTwoFS = R"(
in vec2 uv0;
in vec2 uv1;
in vec3 lensPos;
void main() {
  float w = SphereWeight(lensPos, FSParam[0].y, FSParam[0].x > 0.0);
  vec4 c1 = texture(samplerImageLeft, uv0);
  vec4 c2 = texture(samplerImageRight, uv1);
  fragColor = vec4(mix(c2, c1, w).rgb, 1.0);
}
)";

// Flat stitch. Rows: 0-3 L0, 4-7 L1, 8-9.x polynomial, 9.y field of view,
// 9.z band, 9.w frame width, 10.x frame height, 10.yzw and 11.xyz circles,
// 12-15 stabiliser, 16-19 facing, 20-23 model-view-projection.
// Lens coordinates add half a texel: circle centres put pixel centres at
// integer positions, GL samples texel i at (i + 0.5) / size.
const char* const kStitchVS = R"(
out vec2 lens0;
out vec2 lens1;
out float weight;
out vec3 dir;
float LensPoly(float a) {
  return VSParam[8].x + a * (VSParam[8].y + a * (VSParam[8].z + a * (VSParam[8].w + a * VSParam[9].x)));
}
vec2 LensCoord(mat4 lens, vec4 p, vec3 circle) {
  vec4 d = lens * p;
  float halfFov = VSParam[9].y * 0.5;
  float a = min(degrees(atan(length(d.xy), d.z)), halfFov);
  float theta = atan(d.y, d.x);
  float r = LensPoly(a) / LensPoly(halfFov) * circle.z;
  return vec2((r * cos(theta) + circle.x + 0.5) / VSParam[9].w,
              (r * sin(theta) + circle.y + 0.5) / VSParam[10].x);
}
void main() {
  gl_Position = mat4(VSParam[20], VSParam[21], VSParam[22], VSParam[23]) * position;
  float phi = PI * (1.0 - texcoord0.y);
  float theta = 1.5 * PI - 2.0 * PI * texcoord0.x;
  vec4 p = vec4(sin(phi) * cos(theta), cos(phi), -sin(phi) * sin(theta), 1.0);
  mat4 stab = mat4(VSParam[12], VSParam[13], VSParam[14], VSParam[15]);
  mat4 facing = mat4(VSParam[16], VSParam[17], VSParam[18], VSParam[19]);
  p = inverse(stab) * facing * p;
  float band = VSParam[9].z;
  float a = degrees(atan(length(p.xy), -p.z));
  weight = clamp((90.0 - a + band / 2.0) / band, 0.0, 1.0);
  lens0 = LensCoord(mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]), p, VSParam[10].yzw);
  lens1 = LensCoord(mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]), p, VSParam[11].xyz);
  dir = p.xyz;
}
)";

// The per-fragment weight inside the band; narrowed below the horizon.
const char* const kStitchWeight = R"(
float StitchWeight(vec3 p, float band, bool narrow) {
  if (narrow && p.y < 0.0) band = clamp((1.0 - pow(-p.y, 4.0)) * band, 5.0, band);
  return SeamCurve(clamp((90.0 - degrees(atan(length(p.yx), -p.z)) + band / 2.0) / band, 0.0, 1.0));
}
)";

const char* const kStitchMergedFS = R"(
in vec2 lens0;
in vec2 lens1;
in float weight;
in vec3 dir;
void main() {
  vec2 c0 = lens0;
  if (FSParam[0].x > 0.0) c0.x = 0.5 - c0.x;
  if (weight == 1.0) {
    fragColor = texture(samplerImage, c0);
    return;
  }
  if (weight == 0.0) {
    fragColor = texture(samplerImage, lens1);
    return;
  }
  float w = StitchWeight(dir, FSParam[0].z, FSParam[0].y > 0.0);
  fragColor = vec4(mix(texture(samplerImage, lens1), texture(samplerImage, c0), w).rgb, 1.0);
}
)";

const char* const kStitchTwoFS = R"(
in vec2 lens0;
in vec2 lens1;
in float weight;
in vec3 dir;
void main() {
  vec2 c0 = lens0;
  if (FSParam[0].x > 0.0) c0.x = 0.5 - c0.x;
  c0.x *= 2.0;
  vec2 c1 = vec2((lens1.x - 0.5) * 2.0, lens1.y);
  if (weight == 1.0) {
    fragColor = texture(samplerImageLeft, c0);
    return;
  }
  if (weight == 0.0) {
    fragColor = texture(samplerImageRight, c1);
    return;
  }
  float w = StitchWeight(dir, FSParam[0].z, true);
  fragColor = vec4(mix(texture(samplerImageRight, c1), texture(samplerImageLeft, c0), w).rgb, 1.0);
}
)";

ProgramLayouts LayoutsOf(const char* name) {
  return ProgramLayouts{LayoutId(name, "VSParam"), LayoutId(name, "FSParam")};
}

}  // namespace

bool ProgramUsable(Lumen::Gfx& gfx, const Lumen::Id& program) {
  return program.IsValid() && gfx.QueryResourceState(program) == Lumen::ResourceState::Valid;
}

#define QELRENDER_DEFINE_PROGRAM(Name, inputs, vsCount, samplers, vsBody, fsBody) \
  const ProgramLayouts Name::kLayouts = LayoutsOf(#Name);                         \
  Lumen::ShaderSetup Name::Setup() {                                              \
    return Generate(ProgramText{#Name, inputs, vsCount, 1, samplers, vsBody, fsBody}); \
  }

QELRENDER_DEFINE_PROGRAM(DoubleFisheyeRenderProgram, kSphereInputs, 4, {"samplerImage"},
                         kSphereVS, std::string(kSeamCurve) + kSphereWeight + kSphereMergedFS)
QELRENDER_DEFINE_PROGRAM(DoubleFisheye2TexturesRenderProgram, kSphereInputs, 4,
                         (std::vector<const char*>{"samplerImageLeft", "samplerImageRight"}),
                         kSphereVS, std::string(kSeamCurve) + kSphereWeight + kSphereTwoFS)
QELRENDER_DEFINE_PROGRAM(DoubleFisheyeStitchProgram, kGridInputs, 24, {"samplerImage"},
                         kStitchVS, std::string(kSeamCurve) + kStitchWeight + kStitchMergedFS)
QELRENDER_DEFINE_PROGRAM(DoubleFisheye2TexturesStitchProgram, kGridInputs, 24,
                         (std::vector<const char*>{"samplerImageLeft", "samplerImageRight"}),
                         kStitchVS, std::string(kSeamCurve) + kStitchWeight + kStitchTwoFS)

}  // namespace qelrender
