/*
 * Assembles the GLSL sources of the filter programs and describes their inputs to the framework. A
 * Setup method names its samplers, uniform blocks and fragment body; Generate adds the version
 * header and declarations, then registers the same blocks and textures on the returned
 * ShaderSetup. A sampler's position in the list is its texture slot, so the list order has to
 * agree with the slots the filter fills. Several bodies are strings built during static
 * initialisation, so the Setup methods that use them must not run before that has finished.
 */
#include "QELRender/Filters/FilterPrograms.h"

#include <string>
#include <vector>

namespace qelrender {

namespace {

using Lumen::ShaderStage;
using Lumen::TextureType;
using Lumen::VertexAttr;
using Lumen::VertexFormat;

// A block is declared as an array of vec4, so the shader bodies read it as FSParam[0].x even when
// it holds a single vector.
struct Block {
  const char* name = nullptr;  // null: no block in this stage
  int vec4s = 0;
};

// Holds borrowed pointers only; the texts must stay alive until Generate has returned.
struct FilterProgramText {
  const char* name;
  std::vector<const char*> samplers;  // by slot, from slot 0; null: a slot the program never reads
  const char* fsBody;
  Block fs;
  Block vs;
  const char* vsBody = nullptr;  // null: the pass-through stage
  int slot3D = -1;               // the slot whose sampler is 3D
};

// #version has to come before any other statement, so both stages start with this text. The
// extension is enabled only where the driver defines it.
constexpr const char* kHeader =
    "#version 330\n"
    "#ifdef GL_ARB_shading_language_420pack\n"
    "#extension GL_ARB_shading_language_420pack : enable\n"
    "#endif\n";

constexpr const char* kPassThroughVS = R"(
out vec2 texcoord;
void main() {
  gl_Position = position;
  texcoord = texcoord0;
}
)";

// Map readings shared by the looks: a curve (own channel at row 0.5), a
// three-row curve (red, green, blue rows) and a two-dimensional map indexed
// by a second quantity; the radial distance is 0 at the centre, 2 in the corners.
constexpr const char* kMapReadings = R"(
in vec2 texcoord;
vec3 Curve(sampler2D m, vec3 c) {
  return vec3(texture(m, vec2(c.r, 0.5)).r, texture(m, vec2(c.g, 0.5)).g,
              texture(m, vec2(c.b, 0.5)).b);
}
vec3 Curve3(sampler2D m, vec3 c, vec3 rows) {
  return vec3(texture(m, vec2(c.r, rows.x)).r, texture(m, vec2(c.g, rows.y)).g,
              texture(m, vec2(c.b, rows.z)).b);
}
vec3 Curve3(sampler2D m, vec3 c) { return Curve3(m, c, vec3(0.16666, 0.5, 0.83333)); }
vec3 Map2D(sampler2D m, float a, vec3 c) {
  return vec3(texture(m, vec2(a, c.r)).r, texture(m, vec2(a, c.g)).g, texture(m, vec2(a, c.b)).b);
}
vec3 MapAt(sampler2D m, vec3 a, vec3 c) {
  return vec3(texture(m, vec2(a.r, c.r)).r, texture(m, vec2(a.g, c.g)).g,
              texture(m, vec2(a.b, c.b)).b);
}
float Radial() {
  vec2 tc = texcoord * 2.0 - 1.0;
  return dot(tc, tc);
}
)";

// Builds both stages as header, uniform block, inputs or samplers, then body. The bodies can
// therefore use block and sampler names without declaring them, and a name changed in the lists
// must change in the body too.
Lumen::ShaderSetup Generate(const FilterProgramText& t) {
  std::string vs = kHeader;
  if (t.vs.name != nullptr) {
    vs += "uniform vec4 " + std::string(t.vs.name) + "[" + std::to_string(t.vs.vec4s) + "];\n";
  }
  // The quad supplies three floats for this vec4; OpenGL fills the absent w with 1, which lets a
  // matrix translate the position.
  vs += "layout(location = 0) in vec4 position;\n";
  vs += "layout(location = 2) in vec2 texcoord0;\n";
  vs += t.vsBody != nullptr ? t.vsBody : kPassThroughVS;

  std::string fs = kHeader;
  if (t.fs.name != nullptr) {
    fs += "uniform vec4 " + std::string(t.fs.name) + "[" + std::to_string(t.fs.vec4s) + "];\n";
  }
  for (size_t i = 0; i < t.samplers.size(); i++) {
    // Skipping keeps the index counting, so later samplers keep their slots: in HefeProgram the
    // null at 2 leaves the soft-light map at 3 and the metal map at 4.
    if (t.samplers[i] == nullptr) continue;
    fs += std::string(static_cast<int>(i) == t.slot3D ? "uniform sampler3D " : "uniform sampler2D ") +
          t.samplers[i] + ";\n";
  }
  fs += "out vec4 fragColor;\n";
  fs += t.fsBody;

  // FilterObject shares programs by locator name within a context, so two different texts must not
  // carry the same name.
  Lumen::ShaderSetup setup{Lumen::Locator(t.name)};
  setup.SetProgramFromSources(Lumen::ShaderLang::GLSL330, vs.c_str(), fs.c_str());
  setup.SetInputLayout(Lumen::VertexLayout{{VertexAttr::Position, VertexFormat::Float4},
                                           {VertexAttr::TexCoord0, VertexFormat::Float2}});
  // The framework does not compare layout identifiers; filters apply with 0.
  if (t.vs.name != nullptr) {
    // A vec4 is 16 bytes: the four of Transform3DProgram make a 64-byte block. The parameters a
    // filter applies must have this size.
    setup.AddUniformBlock(t.vs.name, t.vs.name, 0, static_cast<uint32_t>(t.vs.vec4s * 16),
                          ShaderStage::VS, 0);
  }
  if (t.fs.name != nullptr) {
    setup.AddUniformBlock(t.fs.name, t.fs.name, 0, static_cast<uint32_t>(t.fs.vec4s * 16),
                          ShaderStage::FS, 0);
  }
  for (size_t i = 0; i < t.samplers.size(); i++) {
    const int slot = static_cast<int>(i);
    // Skips the same slots as the declaration loop above, so a texture is registered only if the
    // source declares its sampler.
    if (t.samplers[i] == nullptr) continue;
    setup.AddTexture(t.samplers[i], slot == t.slot3D ? TextureType::Texture3D : TextureType::Texture2D,
                     ShaderStage::FS, slot);
  }
  return setup;
}

// ---- Effect and blend filters ----

// P, G, S, T of one beautify level: hue exponent, colour exponent,
// soft-light mix, saturation mix.
std::string BeautifyBody(const char* p, const char* g, const char* s, const char* t) {
  // The constants become GLSL text ahead of a common body. The blur g weighs the centre 22, twelve
  // outer samples 1 and eight inner ones 2, which adds up to the divisor 50. A flat area gives d =
  // 0.5, which the loop leaves alone, while d = 0.6 goes to 0.68 and then about 0.795, so small
  // detail grows quickly. Brightness raised to P then decides how far the screen and lighten
  // results are mixed in. Offsets are fractions of a 720 x 1280 frame whatever the real size, and
  // the output alpha is 1.
  std::string body = std::string("const float P = ") + p + ";\nconst float G = " + g +
                     ";\nconst float S = " + s + ";\nconst float T = " + t + ";\n";
  // pow() of a negative base is undefined in GLSL: dark pixels, where the
  // detail term pushes the colour below 0, are held at 0 before each pow.
  body += R"(
in vec2 texcoord;
const vec2 unit = vec2(2.0 / 720.0, 2.0 / 1280.0);
float Green(float x, float y) { return texture(inputTexture, texcoord + vec2(x, y) * unit).g; }
void main() {
  vec4 c = texture(inputTexture, texcoord);
  float outer = Green(0.0, -10.0) + Green(5.0, -8.0) + Green(8.0, -5.0) + Green(10.0, 0.0) +
                Green(8.0, 5.0) + Green(5.0, 8.0) + Green(0.0, 10.0) + Green(-5.0, 8.0) +
                Green(-8.0, 5.0) + Green(-10.0, 0.0) + Green(-8.0, -5.0) + Green(-5.0, -8.0);
  float inner = Green(0.0, -6.0) + Green(-4.0, -4.0) + Green(-6.0, 0.0) + Green(-4.0, 4.0) +
                Green(0.0, 6.0) + Green(4.0, 4.0) + Green(6.0, 0.0) + Green(4.0, -4.0);
  float g = (22.0 * c.g + outer + 2.0 * inner) / 50.0;
  float d = c.g - g + 0.5;
  for (int i = 0; i < 5; i++) {
    d = d <= 0.5 ? 2.0 * d * d : 1.0 - 2.0 * (1.0 - d) * (1.0 - d);
  }
  float k = 1.03;
  vec3 s = c.rgb * k - d * (k - 1.0);
  float hue = dot(s, vec3(0.299, 0.587, 0.114));
  float hp = pow(max(hue, 0.0), P);
  k = 1.0 + hp * 0.1;
  s = c.rgb * k - d * (k - 1.0);
  s = clamp(pow(max(s, vec3(0.0)), vec3(G)), 0.0, 1.0);
  vec3 screen = 1.0 - (1.0 - s) * (1.0 - c.rgb);
  vec3 lighten = max(s, c.rgb);
  vec3 soft = 2.0 * c.rgb * s + c.rgb * c.rgb - 2.0 * c.rgb * c.rgb * s;
  vec3 o = mix(c.rgb, screen, hp);
  o = mix(o, lighten, hp);
  o = mix(o, soft, S);
  vec3 sat = vec3(dot(o, vec3(1.1102, -0.0598, -0.061)), dot(o, vec3(-0.0774, 1.0826, -0.1186)),
                  dot(o, vec3(-0.0228, -0.0228, 1.1772)));
  fragColor = vec4(mix(o, sat, T), 1.0);
}
)";
  return body;
}

Lumen::ShaderSetup Beautify(const char* name, const char* p, const char* g, const char* s,
                            const char* t) {
  // Named so that the text behind c_str() lives through the Generate call.
  const std::string body = BeautifyBody(p, g, s, t);
  return Generate({name, {"inputTexture"}, body.c_str(), {}, {}});
}

// Neighbours one texel apart, VSParam = (1/W, 1/H); with the diagonals
// when asked.
std::string NeighbourVS(bool diagonals) {
  std::string vs = "out vec2 texcoord;\n";
  // The four cross neighbours come first and the diagonals last, so taking the first 4 or all 8
  // names is enough. A fragment body must declare its inputs under the same names to link.
  const char* names[] = {"leftCoord",    "rightCoord",    "topCoord",        "bottomCoord",
                         "topLeftCoord", "topRightCoord", "bottomLeftCoord", "bottomRightCoord"};
  for (int i = 0; i < (diagonals ? 8 : 4); i++) vs += std::string("out vec2 ") + names[i] + ";\n";
  // v grows upwards, so the top neighbour adds 1/H and the bottom one subtracts it. The offsets
  // are constant over the quad, so interpolating the shifted coordinates gives the same result as
  // adding the offset at each pixel.
  vs += R"(void main() {
  gl_Position = position;
  vec2 sx = vec2(VSParam[0].x, 0.0);
  vec2 sy = vec2(0.0, VSParam[0].y);
  texcoord = texcoord0;
  leftCoord = texcoord0 - sx;
  rightCoord = texcoord0 + sx;
  topCoord = texcoord0 + sy;
  bottomCoord = texcoord0 - sy;
)";
  if (diagonals) {
    // Built from topCoord and bottomCoord, so this has to follow the lines that assign them.
    vs += R"(  topLeftCoord = topCoord - sx;
  topRightCoord = topCoord + sx;
  bottomLeftCoord = bottomCoord - sx;
  bottomRightCoord = bottomCoord + sx;
)";
  }
  return vs + "}\n";
}

// Kept as namespace constants because the Setup methods store bare pointers to their text in
// vsBody.
const std::string kCrossVS = NeighbourVS(false);
const std::string kNeighbourVS = NeighbourVS(true);

// The Sobel sums over the red channel; `mag` is finished by the caller.
constexpr const char* kSobelSums = R"(
in vec2 texcoord;
in vec2 leftCoord;
in vec2 rightCoord;
in vec2 topCoord;
in vec2 bottomCoord;
in vec2 topLeftCoord;
in vec2 topRightCoord;
in vec2 bottomLeftCoord;
in vec2 bottomRightCoord;
float SobelLength() {
  float bl = texture(inputTexture, bottomLeftCoord).r;
  float tr = texture(inputTexture, topRightCoord).r;
  float tl = texture(inputTexture, topLeftCoord).r;
  float br = texture(inputTexture, bottomRightCoord).r;
  float left = texture(inputTexture, leftCoord).r;
  float right = texture(inputTexture, rightCoord).r;
  float bottom = texture(inputTexture, bottomCoord).r;
  float top = texture(inputTexture, topCoord).r;
  float h = -tl - 2.0 * top - tr + bl + 2.0 * bottom + br;
  float v = -bl - 2.0 * left - tl + br + 2.0 * right + tr;
  return length(vec2(h, v));
}
)";

// A flat area gives length 0 and so white. A step from 0 on the left to 1 on the right gives v = 1
// + 2 + 1 = 4 and h = 0; at strength 1 the value is 1 - 4 = -3, which a normalised colour target
// stores as black.
const std::string kSketchFS = std::string(kSobelSums) + R"(
void main() {
  float mag = 1.0 - (SobelLength() * FSParam[0].x);
  fragColor = vec4(vec3(mag), 1.0);
}
)";

// The same sums without the inversion: flat areas are black, and the step that gives length 4 is
// already white at strength 0.25. Only red is sampled, which is enough because EdgeFilter feeds it
// a grey image.
const std::string kSobelEdgeFS = std::string(kSobelSums) + R"(
void main() {
  float mag = SobelLength() * FSParam[0].x;
  fragColor = vec4(vec3(mag), 1.0);
}
)";

// ---- Photo looks ----

std::string Look(const char* main) { return std::string(kMapReadings) + main; }

// Look puts the shared map readings in front of each body. They are a constexpr pointer, so they
// are ready whenever these strings are initialised. Here the blowout image, sampled at the pixel's
// own position, picks the column of the overlay map for each channel and the input colour picks
// the row; a three-row curve finishes the result.
const std::string kBOLookupFS = Look(R"(
void main() {
  vec3 c = texture(inputTexture, texcoord).rgb;
  vec3 x = texture(inputBlowoutTexture, texcoord).rgb;
  vec3 t = MapAt(inputOverlayTexture, x, c);
  fragColor = vec4(Curve3(inputLookupTexture, t), 1.0);
}
)");

// The matrix rows add up to 1, the last to about 0.998, so greys stay nearly grey while other
// colours gain saturation. The blowout curve applies fully at the centre and fades out until the
// radial value reaches 1; at 0.5 the two are mixed equally. The luma map is indexed by brightness
// and contributes half, after the contrast curve and before the final one.
const std::string kBrannanFS = Look(R"(
void main() {
  vec3 t = Curve(inputProcessTexture, texture(inputTexture, texcoord).rgb);
  t = vec3(dot(t, vec3(1.10515, -0.08805, -0.0171)), dot(t, vec3(-0.04485, 1.06195, -0.0171)),
           dot(t, vec3(-0.046, -0.0892, 1.1329)));
  vec3 s = Curve(inputBlowoutTexture, t);
  t = mix(s, t, smoothstep(0.0, 1.0, Radial()));
  t = Curve(inputContrastTexture, t);
  vec3 l = texture(inputLumaTexture, vec2(dot(t, vec3(0.3, 0.59, 0.11)), 0.5)).rgb;
  t = mix(l, t, 0.5);
  fragColor = vec4(Curve(inputScreenTexture, t), 1.0);
}
)");

// y keeps the blue value from before the vignette, and the blowout and final lookup maps both use
// it as the row for all three channels, so it must be saved before t is overwritten. The weight
// called value is 0 at the centre, where the blowout result shows alone, about 0.48 at radial 1,
// and 1 in the corners, where only the vignetted colour is left.
const std::string kEarlyBirdFS = Look(R"(
void main() {
  vec3 t = Curve(inputCurvesTexture, texture(inputTexture, texcoord).rgb);
  float g = dot(vec3(0.3, 0.59, 0.11), t);
  vec3 o = texture(inputOverlayTexture, vec2(g, 0.5)).rgb;
  t = mix(t, o, 0.5);
  t = vec3(dot(t, vec3(1.2103, -0.1761, -0.0342)), dot(t, vec3(-0.0897, 1.1239, -0.0342)),
           dot(t, vec3(-0.091, -0.1774, 1.2658)));
  float d = Radial();
  float y = t.b;
  t = Map2D(inputVigTexture, d, t);
  float value = smoothstep(0.0, 1.25, pow(d, 1.35) / 1.65);
  vec3 s = MapAt(inputBlowoutTexture, t, vec3(y));
  t = mix(s, t, value);
  fragColor = vec4(MapAt(inputLookupTexture, t, vec3(y)), 1.0);
}
)");

// The metal image is stretched over the frame and picks the column of the soft-light map, so its
// texture shows through the curve-graded colour, which picks the row.
const std::string kHefeFS = Look(R"(
void main() {
  vec3 t = Curve3(inputLookupTexture, texture(inputTexture, texcoord).rgb);
  vec3 metal = texture(inputMetalTexture, texcoord).rgb;
  fragColor = vec4(MapAt(inputSoftLightTexture, metal, t), 1.0);
}
)");

// The weights add up to 1, so l stays within 0 to 1 for a normalised input. Only the red channel
// of the map's first band is read, and it is written to all three outputs.
const std::string kInkwellFS = Look(R"(
void main() {
  float l = dot(vec3(0.3, 0.6, 0.1), texture(inputTexture, texcoord).rgb);
  float k = texture(inputLookupTexture, vec2(l, 0.16666)).r;
  fragColor = vec4(k, k, k, 1.0);
}
)");

// Reads the three channels at mid height, so the map serves as one row holding a separate curve in
// its red, green and blue.
const std::string kAshgroveFS = Look(R"(
void main() {
  fragColor = vec4(Curve(inputLookupTexture, texture(inputTexture, texcoord).rgb), 1.0);
}
)");

// The radial value is the map's column. It reaches 1 at the middle of each side and 2 in the
// corners; on a map clamped to its edge, as ImageTexture makes them, the values past 1 stay on the
// last column.
const std::string kLookupVignetteFS = Look(R"(
void main() {
  vec3 t = Curve3(inputLookupTexture, texture(inputTexture, texcoord).rgb);
  fragColor = vec4(Map2D(inputVignetteTexture, Radial(), t), 1.0);
}
)");

const std::string kSutroFS = Look(R"(
void main() {
  vec3 t = Map2D(inputVignetteTexture, Radial(), texture(inputTexture, texcoord).rgb);
  float m = dot(vec3(0.3, 0.59, 0.11), t) - 0.03058;
  t = mix(t, vec3(0.1019, 0.0, 0.0) + m, 0.32);
  vec3 metal = texture(inputMetalTexture, texcoord).rgb;
  t = MapAt(inputSoftLightTexture, metal, t);
  fragColor = vec4(Curve3(inputLookupTexture, t), 1.0);
}
)");

// Rows 1/6, 1/2 and 5/6 are the centres of three equal bands. On a map three texels high, linear
// filtering there returns one row without blending in its neighbours.
const std::string kThreeChannelLookupFS = Look(R"(
void main() {
  fragColor = vec4(Curve3(inputLookupTexture, texture(inputTexture, texcoord).rgb), 1.0);
}
)");

// The order matters, as each map is indexed by the colour the previous one produced: soft light
// through the metal texture, tone curves, radial overlay, then the colour shift.
const std::string kToasterFS = Look(R"(
void main() {
  const vec3 rows = vec3(0.16666, 0.5, 0.833333);
  vec3 metal = texture(inputMetalTexture, texcoord).rgb;
  vec3 t = MapAt(inputSoftLightTexture, metal, texture(inputTexture, texcoord).rgb);
  t = Curve3(inputCurvesTexture, t, rows);
  t = Map2D(inputOverlayTexture, Radial(), t);
  fragColor = vec4(Curve3(inputColorShiftTexture, t, rows), 1.0);
}
)");

// The brightness l is taken after the saturation matrix and gives one column of the gradient map
// for all three channels; the colour itself picks the rows.
const std::string kValenciaFS = Look(R"(
void main() {
  vec3 t = Curve3(inputLookupTexture, texture(inputTexture, texcoord).rgb,
                  vec3(0.1666666, 0.5, 0.8333333));
  t = vec3(dot(t, vec3(1.1402, -0.1174, -0.0228)), dot(t, vec3(-0.0598, 1.0826, -0.0228)),
           dot(t, vec3(-0.061, -0.1186, 1.1772)));
  float l = dot(vec3(0.3, 0.59, 0.11), t);
  fragColor = vec4(Map2D(inputGradientTexture, l, t), 1.0);
}
)");

}  // namespace

// With P and G at 1 the powers change nothing, so this level mixes by plain brightness. From level
// to level P and G fall while S and T rise.
Lumen::ShaderSetup BeautifyLevel1Program::Setup() {
  return Beautify("BeautifyLevel1Program", "1.0", "1.0", "0.15", "0.15");
}
Lumen::ShaderSetup BeautifyLevel2Program::Setup() {
  return Beautify("BeautifyLevel2Program", "0.8", "0.9", "0.2", "0.2");
}
Lumen::ShaderSetup BeautifyLevel3Program::Setup() {
  return Beautify("BeautifyLevel3Program", "0.6", "0.8", "0.25", "0.25");
}
Lumen::ShaderSetup BeautifyLevel4Program::Setup() {
  return Beautify("BeautifyLevel4Program", "0.4", "0.7", "0.38", "0.3");
}
Lumen::ShaderSetup BeautifyLevel5Program::Setup() {
  return Beautify("BeautifyLevel5Program", "0.33", "0.63", "0.4", "0.35");
}

Lumen::ShaderSetup LutProgram::Setup() {
  // Only the colour goes through the table; the input's alpha is passed on unchanged.
  FilterProgramText t{"LutProgram", {"inputTexture", "lutTexture"}, R"(
in vec2 texcoord;
void main() {
  vec4 originalColor = texture(inputTexture, texcoord);
  fragColor = vec4(texture(lutTexture, originalColor.xyz).xyz, originalColor.w);
}
)", {}, {}};
  // Must equal the position of lutTexture in the list, since both the sampler declaration and the
  // registered texture type depend on it.
  t.slot3D = 1;
  return Generate(t);
}

// The weight covers all four components, so alpha is blended as well: 0 gives the background
// alone, 1 the input alone.
Lumen::ShaderSetup AlphaBlendProgram::Setup() {
  return Generate({"AlphaBlendProgram", {"inputTexture", "inputBackgroundTexture"}, R"(
in vec2 texcoord;
void main() {
  vec4 color = texture(inputTexture, texcoord);
  vec4 bgColor = texture(inputBackgroundTexture, texcoord);
  fragColor = mix(bgColor, color, vec4(FSParams[0].x));
}
)", {"FSParams", 1}, {}});
}

Lumen::ShaderSetup AlphaMaskBlendProgram::Setup() {
  // The mask takes slot 0 here, which is why AlphaMaskBlendFilter puts its input in slot 1. Only
  // the mask's alpha counts; its colour is ignored.
  return Generate({"AlphaMaskBlendProgram",
                   {"inputMaskTexture", "inputTexture", "inputBackgroundTexture"}, R"(
in vec2 texcoord;
void main() {
  float a = texture(inputMaskTexture, texcoord).w;
  fragColor = mix(texture(inputBackgroundTexture, texcoord), texture(inputTexture, texcoord), a);
}
)", {}, {}});
}

// FSParams = (top, bottom, left, right) in texture space, v from the bottom.
Lumen::ShaderSetup WatermarkProgram::Setup() {
  // The vertical coordinate is flipped, so the rectangle's top edge reads v = 0, where
  // ImageTexture places the first file row, and the image stands upright. With bounds 0.25 to 0.75
  // across and 0.25 to 0.5 up, the pixel at (0.5, 0.375) reads the image's centre. The input's
  // alpha is kept inside the rectangle too.
  return Generate({"WatermarkProgram", {"inputTexture", "inputWatermarkTexture"}, R"(
in vec2 texcoord;
void main() {
  vec4 c = texture(inputTexture, texcoord);
  float top = FSParams[0].x;
  float bottom = FSParams[0].y;
  float left = FSParams[0].z;
  float right = FSParams[0].w;
  if (texcoord.x < left || texcoord.x > right || texcoord.y < bottom || texcoord.y > top) {
    fragColor = c;
    return;
  }
  vec2 w = vec2((texcoord.x - left) / (right - left), (top - texcoord.y) / (top - bottom));
  vec4 wm = texture(inputWatermarkTexture, w);
  fragColor = vec4(mix(c.rgb, wm.rgb, wm.a), c.a);
}
)", {"FSParams", 1}, {}});
}

Lumen::ShaderSetup GrayScaleProgram::Setup() {
  // The weights add up to 1, so white stays white. Equal channels let the Sobel programs read red
  // alone.
  return Generate({"GrayScaleProgram", {"inputTexture"}, R"(
in vec2 texcoord;
void main() {
  float l = dot(texture(inputTexture, texcoord).rgb, vec3(0.2125, 0.7154, 0.0721));
  fragColor = vec4(l, l, l, 1.0);
}
)", {}, {}});
}

// A 512 x 512 image of 8 x 8 tiles, 64 x 64 texels each; the tile is chosen
// by blue, the place within it by red and green.
Lumen::ShaderSetup LookupProgram::Setup() {
  // 0.0009765625 is half a texel of 512 and 0.123046875 is 63 texels, so red and green run from
  // the first to the last texel centre of a tile and linear filtering never reaches the next tile.
  // Blue 0.5 gives b = 31.5: tile 31 (row 3, column 7) and tile 32 (row 4, column 0) are mixed
  // equally. At blue 1 both lookups hit tile 63.
  return Generate({"LookupProgram", {"inputTexture", "inputLookupTexture"}, R"(
in vec2 texcoord;
vec2 TileCoord(float n, vec3 c) {
  float row = floor(n / 8.0);
  float column = n - row * 8.0;
  return vec2(column * 0.125 + 0.0009765625 + 0.123046875 * c.r,
              row * 0.125 + 0.0009765625 + 0.123046875 * c.g);
}
void main() {
  vec4 c = texture(inputTexture, texcoord);
  float b = c.b * 63.0;
  vec4 s1 = texture(inputLookupTexture, TileCoord(floor(b), c.rgb));
  vec4 s2 = texture(inputLookupTexture, TileCoord(ceil(b), c.rgb));
  vec4 n = mix(s1, s2, fract(b));
  fragColor = mix(c, vec4(n.rgb, c.a), FSParam[0].x);
}
)", {"FSParam", 1}, {}});
}

Lumen::ShaderSetup SharpenProgram::Setup() {
  // The weights 1 + 4s and four times -s add up to 1, so flat areas keep their colour and s = 0
  // returns the input. With s = 1, a pixel of 0.6 among neighbours of 0.5 becomes 3.0 - 2.0 = 1.0.
  FilterProgramText t{"SharpenProgram", {"inputTexture"}, R"(
in vec2 texcoord;
in vec2 leftCoord;
in vec2 rightCoord;
in vec2 topCoord;
in vec2 bottomCoord;
void main() {
  vec4 c = texture(inputTexture, texcoord);
  float s = FSParam[0].x;
  vec3 around = texture(inputTexture, leftCoord).rgb + texture(inputTexture, rightCoord).rgb +
                texture(inputTexture, topCoord).rgb + texture(inputTexture, bottomCoord).rgb;
  fragColor = vec4(c.rgb * (1.0 + 4.0 * s) - s * around, c.a);
}
)", {"FSParam", 1}, {"VSParam", 1}};
  // The cross stage outputs exactly the coordinates that the fragment body declares.
  t.vsBody = kCrossVS.c_str();
  return Generate(t);
}

Lumen::ShaderSetup SketchProgram::Setup() {
  FilterProgramText t{"SketchProgram", {"inputTexture"}, kSketchFS.c_str(), {"FSParam", 1},
                      {"VSParam", 1}};
  // The Sobel sums need the diagonal coordinates, which kCrossVS does not output.
  t.vsBody = kNeighbourVS.c_str();
  return Generate(t);
}

Lumen::ShaderSetup SobelEdgeProgram::Setup() {
  FilterProgramText t{"SobelEdgeProgram", {"inputTexture"}, kSobelEdgeFS.c_str(), {"FSParam", 1},
                      {"VSParam", 1}};
  t.vsBody = kNeighbourVS.c_str();
  return Generate(t);
}

// FSParams = (radius, 0, W, H) in pixels.
Lumen::ShaderSetup RoundedRectangleProgram::Setup() {
  // A pixel within r of two adjacent sides is measured against the centre of that corner's circle.
  // With r = 10, pixel (2, 2) lies (-8, -8) from (10, 10), and 128 > 100 makes it transparent;
  // pixel (4, 4) gives 72 and is kept. A radius of 0 leaves the whole image, as no pixel then lies
  // inside a corner square.
  return Generate({"RoundedRectangleProgram", {"inputTexture"}, R"(
in vec2 texcoord;
void main() {
  float r = FSParams[0].x;
  vec2 size = FSParams[0].zw;
  vec2 p = texcoord * size;
  bool corner = true;
  vec2 centre;
  if (p.x < r && p.y < r) {
    centre = vec2(r, r);
  } else if (p.x < r && p.y > size.y - r) {
    centre = vec2(r, size.y - r);
  } else if (p.x > size.x - r && p.y < r) {
    centre = vec2(size.x - r, r);
  } else if (p.x > size.x - r && p.y > size.y - r) {
    centre = vec2(size.x - r, size.y - r);
  } else {
    corner = false;
  }
  vec2 off = p - centre;
  if (corner && dot(off, off) > r * r) {
    fragColor = vec4(1.0, 1.0, 1.0, 0.0);
  } else {
    fragColor = texture(inputTexture, texcoord);
  }
}
)", {"FSParams", 1}, {}});
}

Lumen::ShaderSetup Transform3DProgram::Setup() {
  // The mat4 constructor takes its arguments as columns, so the block must hold the matrix column
  // by column, the order in which glm stores it.
  FilterProgramText t{"Transform3DProgram", {"inputTexture"}, R"(
in vec2 texcoord;
void main() {
  fragColor = texture(inputTexture, texcoord);
}
)", {}, {"VSParam", 4}};
  t.vsBody = R"(
out vec2 texcoord;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  texcoord = texcoord0;
}
)";
  return Generate(t);
}

Lumen::ShaderSetup BOLookupProgram::Setup() {
  return Generate({"BOLookupProgram",
                   {"inputTexture", "inputBlowoutTexture", "inputOverlayTexture", "inputLookupTexture"},
                   kBOLookupFS.c_str(), {}, {}});
}

Lumen::ShaderSetup BrannanProgram::Setup() {
  return Generate({"BrannanProgram",
                   {"inputTexture", "inputProcessTexture", "inputBlowoutTexture", "inputContrastTexture",
                    "inputLumaTexture", "inputScreenTexture"},
                   kBrannanFS.c_str(), {}, {}});
}

Lumen::ShaderSetup EarlyBirdProgram::Setup() {
  // The slots follow the order in which the body reads the maps: curves 1, overlay 2, vignette 3,
  // blowout 4, lookup 5.
  return Generate({"EarlyBirdProgram",
                   {"inputTexture", "inputCurvesTexture", "inputOverlayTexture", "inputVigTexture",
                    "inputBlowoutTexture", "inputLookupTexture"},
                   kEarlyBirdFS.c_str(), {}, {}});
}

Lumen::ShaderSetup HefeProgram::Setup() {
  return Generate({"HefeProgram",
                   // Slot 2 holds the gradient map, which the look does not read.
                   {"inputTexture", "inputLookupTexture", nullptr, "inputSoftLightTexture",
                    "inputMetalTexture"},
                   kHefeFS.c_str(), {}, {}});
}

Lumen::ShaderSetup InkwellProgram::Setup() {
  return Generate({"InkwellProgram", {"inputTexture", "inputLookupTexture"}, kInkwellFS.c_str(), {}, {}});
}

Lumen::ShaderSetup AshgroveProgram::Setup() {
  return Generate({"AshgroveProgram", {"inputTexture", "inputLookupTexture"}, kAshgroveFS.c_str(), {}, {}});
}

Lumen::ShaderSetup LookupVignetteProgram::Setup() {
  return Generate({"LookupVignetteProgram", {"inputTexture", "inputLookupTexture", "inputVignetteTexture"},
                   kLookupVignetteFS.c_str(), {}, {}});
}

Lumen::ShaderSetup SutroProgram::Setup() {
  // The lookup map is in slot 4 here, not in slot 1 as in the simpler looks, because it is read
  // last.
  return Generate({"SutroProgram",
                   {"inputTexture", "inputVignetteTexture", "inputMetalTexture",
                    "inputSoftLightTexture", "inputLookupTexture"},
                   kSutroFS.c_str(), {}, {}});
}

Lumen::ShaderSetup ThreeChannelLookupProgram::Setup() {
  return Generate({"ThreeChannelLookupProgram", {"inputTexture", "inputLookupTexture"},
                   kThreeChannelLookupFS.c_str(), {}, {}});
}

Lumen::ShaderSetup ToasterProgram::Setup() {
  // Slots 1 to 5 match the order of the steps in the body, from metal to colour shift.
  return Generate({"ToasterProgram",
                   {"inputTexture", "inputMetalTexture", "inputSoftLightTexture", "inputCurvesTexture",
                    "inputOverlayTexture", "inputColorShiftTexture"},
                   kToasterFS.c_str(), {}, {}});
}

Lumen::ShaderSetup ValenciaProgram::Setup() {
  return Generate({"ValenciaProgram", {"inputTexture", "inputLookupTexture", "inputGradientTexture"},
                   kValenciaFS.c_str(), {}, {}});
}

}  // namespace qelrender
