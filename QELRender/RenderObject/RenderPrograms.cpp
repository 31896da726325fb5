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
  if (t.vsParams > 0) vs += "uniform vec4 VSParam[" + std::to_string(t.vsParams) + "];\n";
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
  if (t.fsParams > 0) fs += "uniform vec4 FSParam[" + std::to_string(t.fsParams) + "];\n";
  for (const char* s : t.samplers) fs += std::string("uniform sampler2D ") + s + ";\n";
  fs += "out vec4 fragColor;\n";
  fs += t.fsBody;

  Lumen::ShaderSetup setup{Lumen::Locator(t.name)};
  setup.SetProgramFromSources(Lumen::ShaderLang::GLSL330, vs.c_str(), fs.c_str());
  setup.SetInputLayout(t.inputs);
  if (t.vsParams > 0) {
    setup.AddUniformBlock("VSParam", "VSParam", LayoutId(t.name, "VSParam"), t.vsParams * 16,
                          ShaderStage::VS, 0);
  }
  if (t.fsParams > 0) {
    setup.AddUniformBlock("FSParam", "FSParam", LayoutId(t.name, "FSParam"), t.fsParams * 16,
                          ShaderStage::FS, 0);
  }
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

// The sphere's fragment stages around one blend: lens 0's colour c1 over
// lens 1's c2 by the weight of the fragment's place in the band.
const char* const kSphereBlend = R"(
in vec2 uv0;
in vec2 uv1;
in vec3 lensPos;
void Blend(vec4 c1, vec4 c2, float band) {
  float w = SphereWeight(lensPos, band, FSParam[0].x > 0.0);
  fragColor = vec4(mix(c2, c1, w).rgb, 1.0);
}
)";

const char* const kSphereMergedFS = R"(
void main() {
  vec4 c1 = texture(samplerImage, uv0);
  vec4 c2 = texture(samplerImage, uv1);
  if (FSParam[0].y > 0.0) {
    if (uv0.y < 0.0 || uv0.y > 1.0) c1 = vec4(0.0, 0.0, 0.0, 1.0);
    if (uv1.y < 0.0 || uv1.y > 1.0) c2 = vec4(0.0, 0.0, 0.0, 1.0);
  }
  Blend(c1, c2, FSParam[0].z);
}
)";

const char* const kSphereTwoFS = R"(
void main() {
  Blend(texture(samplerImageLeft, uv0), texture(samplerImageRight, uv1), FSParam[0].y);
}
)";

// Flat stitch. Rows: 0-3 L0, 4-7 L1, 8-9.x polynomial, 9.y field of view,
// 9.z band, 9.w frame width, 10.x frame height, 10.yzw and 11.xyz circles,
// 12-15 stabiliser, 16-19 facing, 20-23 model-view-projection.
// Lens coordinates add half a texel: circle centres put pixel centres at
// integer positions, GL samples texel i at (i + 0.5) / size.
// The lens polynomial's mapping of a lens-frame direction d (+Z the
// optical axis) into the frame: polynomial k0..k3 in k, k4; field of view in
// degrees; frame size; circle centre and radius in pixels.
const char* const kLensMapping = R"(
float LensPoly(vec4 k, float k4, float a) {
  return k.x + a * (k.y + a * (k.z + a * (k.w + a * k4)));
}
vec2 LensCoord(vec3 d, vec4 k, float k4, float fov, vec2 size, vec3 circle) {
  float halfFov = fov * 0.5;
  float a = min(degrees(atan(length(d.xy), d.z)), halfFov);
  float theta = atan(d.y, d.x);
  float r = LensPoly(k, k4, a) / LensPoly(k, k4, halfFov) * circle.z;
  return vec2((r * cos(theta) + circle.x + 0.5) / size.x, (r * sin(theta) + circle.y + 0.5) / size.y);
}
)";

// The sphere direction of the grid point (u, v); longitude span and start
// in `span` (x: -span, y: span / 2 + pi / 2).
const char* const kGridDirection = R"(
vec4 GridDirection(vec2 uv, vec2 span) {
  float phi = PI * (1.0 - uv.y);
  float theta = uv.x * span.x + span.y;
  return vec4(sin(phi) * cos(theta), cos(phi), -sin(phi) * sin(theta), 1.0);
}
)";

const char* const kStitchVS = R"(
out vec2 lens0;
out vec2 lens1;
out float weight;
out vec3 dir;
void main() {
  gl_Position = mat4(VSParam[20], VSParam[21], VSParam[22], VSParam[23]) * position;
  vec4 p = GridDirection(texcoord0, vec2(-2.0 * PI, 1.5 * PI));
  mat4 stab = mat4(VSParam[12], VSParam[13], VSParam[14], VSParam[15]);
  mat4 facing = mat4(VSParam[16], VSParam[17], VSParam[18], VSParam[19]);
  p = inverse(stab) * facing * p;
  float band = VSParam[9].z;
  float a = degrees(atan(length(p.xy), -p.z));
  weight = clamp((90.0 - a + band / 2.0) / band, 0.0, 1.0);
  vec2 size = vec2(VSParam[9].w, VSParam[10].x);
  lens0 = LensCoord((mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * p).xyz, VSParam[8],
                    VSParam[9].x, VSParam[9].y, size, VSParam[10].yzw);
  lens1 = LensCoord((mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * p).xyz, VSParam[8],
                    VSParam[9].x, VSParam[9].y, size, VSParam[11].xyz);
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

// The flat stitch's fragment stages around one blend: lens 0's coordinate
// c0 in `first`, lens 1's c1 in `second`; inside the band the per-fragment
// weight mixes them.
const char* const kStitchBlend = R"(
in vec2 lens0;
in vec2 lens1;
in float weight;
in vec3 dir;
vec4 Blend(sampler2D first, vec2 c0, sampler2D second, vec2 c1, float band, bool narrow) {
  if (weight == 1.0) return texture(first, c0);
  if (weight == 0.0) return texture(second, c1);
  float w = StitchWeight(dir, band, narrow);
  return vec4(mix(texture(second, c1), texture(first, c0), w).rgb, 1.0);
}
)";

const char* const kStitchMergedFS = R"(
void main() {
  vec2 c0 = lens0;
  if (FSParam[0].x > 0.0) c0.x = 0.5 - c0.x;
  fragColor = Blend(samplerImage, c0, samplerImage, lens1, FSParam[0].z, FSParam[0].y > 0.0);
}
)";

const char* const kStitchTwoFS = R"(
void main() {
  vec2 c0 = lens0;
  if (FSParam[0].x > 0.0) c0.x = 0.5 - c0.x;
  c0.x *= 2.0;
  vec2 c1 = vec2((lens1.x - 0.5) * 2.0, lens1.y);
  fragColor = Blend(samplerImageLeft, c0, samplerImageRight, c1, FSParam[0].z, true);
}
)";

// Plain textured drawing: MVP in 0-3, the texture-coordinate matrix in 4-7.
const char* const kNormalVS = R"(
out vec2 uv;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  uv = (mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * vec4(texcoord0, 0.0, 1.0)).xy;
}
)";

const char* const kNormalFS = R"(
in vec2 uv;
void main() {
  fragColor = texture(tex, uv);
}
)";

// Each grid point of the flat panorama (rows mirrored) as a sphere
// direction, turned by D into the sticker's frame; the sticker spans its
// angles about straight down.
const char* const kStickerFlattenVS = R"(
out vec4 v_position;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) *
                vec4(position.x, -position.y, position.z, 1.0);
  float phi = texcoord0.y * PI;
  float theta = texcoord0.x * 2.0 * PI + PI / 2.0;
  vec4 d = vec4(sin(phi) * cos(theta), cos(phi), sin(phi) * sin(theta), 1.0);
  v_position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * d;
}
)";

const char* const kStickerFlattenFS = R"(
in vec4 v_position;
void main() {
  float angleU = atan(v_position.x, v_position.y);
  float angleV = atan(v_position.z, v_position.y);
  if (angleU < 0.0) angleU += 2.0 * PI;
  if (angleV < 0.0) angleV += 2.0 * PI;
  vec2 uv = vec2(-angleU / FSParam[0].x + 0.5 + PI / FSParam[0].x,
                 -angleV / FSParam[0].y + 0.5 + PI / FSParam[0].y);
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
    fragColor = vec4(1.0, 1.0, 1.0, 0.0);
  } else {
    fragColor = texture(tex, uv);
  }
}
)";

// One lens on the sphere: the unturned mesh position decides the black rim.
const char* const kSingleSphereVS = R"(
out vec2 uv;
out vec3 pos;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  uv = (mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * vec4(texcoord0, 0.0, 1.0)).xy;
  pos = position.xyz;
}
)";

// Rows: 0-3 lens matrix, 4-5.x polynomial, 5.y field of view, 5.w frame
// width, 6.x frame height, 6.yzw circle, 7.xy longitude span and start,
// 8-11 stabiliser, 12-15 identity, 16-19 model-view-projection.
const char* const kSingleStitchVS = R"(
out vec2 uv;
out vec3 pos;
void main() {
  gl_Position = mat4(VSParam[16], VSParam[17], VSParam[18], VSParam[19]) * position;
  vec4 p = GridDirection(texcoord0, VSParam[7].xy);
  p = inverse(mat4(VSParam[8], VSParam[9], VSParam[10], VSParam[11])) *
      mat4(VSParam[12], VSParam[13], VSParam[14], VSParam[15]) * p;
  pos = p.xyz;
  uv = LensCoord((mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * p).xyz, VSParam[4],
                 VSParam[5].x, VSParam[5].y, vec2(VSParam[5].w, VSParam[6].x), VSParam[6].yzw);
}
)";

// Black beyond half the field of view (FSParam[0].x, radians) off -Z.
const char* const kSingleFisheyeFS = R"(
in vec2 uv;
in vec3 pos;
void main() {
  float angle = atan(sqrt((pos.x * pos.x) + (pos.y * pos.y)), -1.0 * pos.z);
  if (angle > FSParam[0].x) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    fragColor = texture(samplerImage, uv);
  }
}
)";

// Dynamic vertices: each carries its own rotation (sphere) or its
// stabilised direction and lens coordinates (flat).
const Lumen::VertexLayout kDynamicSphereInputs = {
    {VertexAttr::Instance0, VertexFormat::Float4}, {VertexAttr::Instance1, VertexFormat::Float4},
    {VertexAttr::Instance2, VertexFormat::Float4}, {VertexAttr::Instance3, VertexFormat::Float4},
    {VertexAttr::Position, VertexFormat::Float4},  {VertexAttr::TexCoord0, VertexFormat::Float2},
    {VertexAttr::TexCoord1, VertexFormat::Float2}};
const Lumen::VertexLayout kDynamicStitchInputs = {{VertexAttr::Position, VertexFormat::Float4},
                                                  {VertexAttr::Instance0, VertexFormat::Float4},
                                                  {VertexAttr::Instance1, VertexFormat::Float},
                                                  {VertexAttr::TexCoord0, VertexFormat::Float2},
                                                  {VertexAttr::TexCoord1, VertexFormat::Float2}};
const Lumen::VertexLayout kDynamicSingleSphereInputs = {
    {VertexAttr::Instance0, VertexFormat::Float4}, {VertexAttr::Instance1, VertexFormat::Float4},
    {VertexAttr::Instance2, VertexFormat::Float4}, {VertexAttr::Instance3, VertexFormat::Float4},
    {VertexAttr::Position, VertexFormat::Float4},  {VertexAttr::TexCoord0, VertexFormat::Float2}};
const Lumen::VertexLayout kDynamicSingleStitchInputs = {
    {VertexAttr::Position, VertexFormat::Float4},
    {VertexAttr::Instance0, VertexFormat::Float4},
    {VertexAttr::TexCoord0, VertexFormat::Float2}};

const char* const kDynamicSphereVS = R"(
out vec2 uv0;
out vec2 uv1;
out vec3 lensPos;
void main() {
  mat4 m = mat4(instance0, instance1, instance2, instance3);
  gl_Position = (mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * m) * position;
  uv0 = texcoord0;
  uv1 = texcoord1;
  lensPos = position.xyz;
}
)";

const char* const kDynamicStitchVS = R"(
out vec2 lens0;
out vec2 lens1;
out float weight;
out vec3 dir;
void main() {
  gl_Position = position;
  dir = instance0.xyz;
  weight = instance1;
  lens0 = texcoord0;
  lens1 = texcoord1;
}
)";

const char* const kDynamicSingleSphereVS = R"(
out vec2 uv;
out vec3 pos;
void main() {
  mat4 m = mat4(instance0, instance1, instance2, instance3);
  gl_Position = (mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * m) * position;
  pos = position.xyz;
  uv = texcoord0;
}
)";

const char* const kDynamicSingleStitchVS = R"(
out vec2 uv;
out vec3 pos;
void main() {
  gl_Position = position;
  pos = instance0.xyz;
  uv = texcoord0;
}
)";

// The double-fisheye fragment stages: the seam curve, the weight and the
// blend, then the layout's own main().
std::string SphereFS(const char* main) {
  return std::string(kSeamCurve) + kSphereWeight + kSphereBlend + main;
}
std::string StitchFS(const char* main) {
  return std::string(kSeamCurve) + kStitchWeight + kStitchBlend + main;
}

ProgramLayouts LayoutsOf(const char* name) {
  return ProgramLayouts{LayoutId(name, "VSParam"), LayoutId(name, "FSParam")};
}

}  // namespace

void DrawWithParams(Lumen::Gfx& gfx, const Lumen::DrawState& state, const ProgramLayouts& layouts,
                    const void* vs, size_t vsBytes, const void* fs, size_t fsBytes) {
  gfx.ApplyDrawState(state);
  if (vs != nullptr) {
    gfx.applyUniformBlock(ShaderStage::VS, 0, layouts.vs, static_cast<const uint8_t*>(vs),
                          static_cast<int>(vsBytes));
  }
  if (fs != nullptr) {
    gfx.applyUniformBlock(ShaderStage::FS, 0, layouts.fs, static_cast<const uint8_t*>(fs),
                          static_cast<int>(fsBytes));
  }
  gfx.Draw(0, 1);
}

bool ProgramUsable(Lumen::Gfx& gfx, const Lumen::Id& program) {
  return program.IsValid() && gfx.QueryResourceState(program) == Lumen::ResourceState::Valid;
}

#define QELRENDER_DEFINE_PROGRAM(Name, inputs, vsCount, fsCount, samplers, vsBody, fsBody) \
  const ProgramLayouts Name::kLayouts = LayoutsOf(#Name);                                  \
  Lumen::ShaderSetup Name::Setup() {                                                       \
    return Generate(ProgramText{#Name, inputs, vsCount, fsCount, samplers, vsBody, fsBody}); \
  }

const std::vector<const char*> kOneImage = {"samplerImage"};
const std::vector<const char*> kTwoImages = {"samplerImageLeft", "samplerImageRight"};

QELRENDER_DEFINE_PROGRAM(DoubleFisheyeRenderProgram, kSphereInputs, 4, 1, kOneImage, kSphereVS,
                         SphereFS(kSphereMergedFS))
QELRENDER_DEFINE_PROGRAM(DoubleFisheye2TexturesRenderProgram, kSphereInputs, 4, 1, kTwoImages,
                         kSphereVS, SphereFS(kSphereTwoFS))
QELRENDER_DEFINE_PROGRAM(DoubleFisheyeStitchProgram, kGridInputs, 24, 1, kOneImage,
                         std::string(kLensMapping) + kGridDirection + kStitchVS,
                         StitchFS(kStitchMergedFS))
QELRENDER_DEFINE_PROGRAM(DoubleFisheye2TexturesStitchProgram, kGridInputs, 24, 1, kTwoImages,
                         std::string(kLensMapping) + kGridDirection + kStitchVS,
                         StitchFS(kStitchTwoFS))

QELRENDER_DEFINE_PROGRAM(NormalProgram, kGridInputs, 8, 0, {"tex"}, kNormalVS, kNormalFS)
QELRENDER_DEFINE_PROGRAM(StickerFlattenProgram, kGridInputs, 8, 1, {"tex"}, kStickerFlattenVS,
                         kStickerFlattenFS)
QELRENDER_DEFINE_PROGRAM(SingleFisheyeRenderProgram, kGridInputs, 8, 1, kOneImage,
                         kSingleSphereVS, kSingleFisheyeFS)
QELRENDER_DEFINE_PROGRAM(SingleFisheyeStitchProgram, kGridInputs, 20, 1, kOneImage,
                         std::string(kLensMapping) + kGridDirection + kSingleStitchVS,
                         kSingleFisheyeFS)

// The dynamic-vertex twins: their own vertex stages, the static programs'
// fragment stages.
QELRENDER_DEFINE_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram, kDynamicSphereInputs, 4, 1,
                         kOneImage, kDynamicSphereVS,
                         SphereFS(kSphereMergedFS))
QELRENDER_DEFINE_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram, kDynamicSphereInputs,
                         4, 1, kTwoImages, kDynamicSphereVS,
                         SphereFS(kSphereTwoFS))
QELRENDER_DEFINE_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram, kDynamicStitchInputs, 0, 1,
                         kOneImage, kDynamicStitchVS,
                         StitchFS(kStitchMergedFS))
QELRENDER_DEFINE_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram, kDynamicStitchInputs,
                         0, 1, kTwoImages, kDynamicStitchVS,
                         StitchFS(kStitchTwoFS))
QELRENDER_DEFINE_PROGRAM(DynamicVertexSingleFisheyeRenderProgram, kDynamicSingleSphereInputs, 4,
                         1, kOneImage, kDynamicSingleSphereVS, kSingleFisheyeFS)
QELRENDER_DEFINE_PROGRAM(DynamicVertexSingleFisheyeStitchProgram, kDynamicSingleStitchInputs, 0,
                         1, kOneImage, kDynamicSingleStitchVS, kSingleFisheyeFS)

}  // namespace qelrender
