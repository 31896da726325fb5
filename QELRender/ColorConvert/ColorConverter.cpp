/*
 * Turns a decoded frame's planes into RGBA by drawing one textured quad with a GLSL program
 * generated for the frame's format and transfer. The cache hands out an idle converter that
 * matches the frame or has the frame's factory create one, which it then initialises. Init must
 * precede UpdateTextures and Draw: it stores the context, computes the matrices and creates mesh,
 * program and pipeline under one resource label, which the destructor uses to release them. For
 * each frame the caller sets the textures, draws, and gives the converter back to the cache.
 */
#include "QELRender/ColorConvert/ColorConverter.h"

#include <cmath>
#include <string>

#include <glm/vec3.hpp>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "QELRender/ColorConvert/DisplayCurve.h"

namespace qelrender {

// glm takes columns, so each source row here is one input's contribution to R, G, B: first Y, then
// U, then V. Read across, R = Y + 1.402 V, G = Y - 0.344 U - 0.714 V, B = Y + 1.772 U.
const glm::mat4 kYUVToRGBMatrix_BT601(1.0f, 1.0f, 1.0f, 0.0f,     //
                                      0.0f, -0.344f, 1.772f, 0.0f,  //
                                      1.402f, -0.714f, 0.0f, 0.0f,  //
                                      0.0f, 0.0f, 0.0f, 1.0f);
const glm::mat4 kYUVToRGBMatrix_BT709(1.0f, 1.0f, 1.0f, 0.0f,     //
                                      0.0f, -0.187f, 1.858f, 0.0f,  //
                                      1.575f, -0.469f, 0.0f, 0.0f,  //
                                      0.0f, 0.0f, 0.0f, 1.0f);
// Kr 0.2627, Kb 0.0593: R = Y + 1.4746 V', G = Y - 0.16455 U' - 0.57135 V',
// B = Y + 1.8814 U'.
const glm::mat4 kYUVToRGBMatrix_BT2020(1.0f, 1.0f, 1.0f, 0.0f,        //
                                       0.0f, -0.16455f, 1.8814f, 0.0f,  //
                                       1.4746f, -0.57135f, 0.0f, 0.0f,  //
                                       0.0f, 0.0f, 0.0f, 1.0f);

namespace {

// Decides whether ColorMatrixFor adds the range expansion. A video-range format not listed here
// would be treated as full range and show grey blacks.
bool IsVideoRange(ColorFormat format) {
  return format == ColorFormat::NV12_VIDEO_RANGE || format == ColorFormat::YUV420P_VIDEO_RANGE ||
         format == ColorFormat::PLANES_VIDEO_RANGE;
}

// Four corners as a triangle strip: position xy, texture coordinate uv.
const float kQuad[16] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};

// Shared by the mesh and the shader setup, so both agree on the four floats per vertex that kQuad
// and the rewritten rectangle vertices hold.
const Lumen::VertexLayout& QuadLayout() {
  static const Lumen::VertexLayout layout{
      {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float2},
      {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};
  return layout;
}

// VSParam carries the matrix as four columns, filled from a glm::mat4 as it lies in memory. The
// buffer supplies only x and y; GL completes the attribute with z = 0 and w = 1.
const char* const kVertexStage = R"(#version 330
#ifdef GL_ARB_shading_language_420pack
#extension GL_ARB_shading_language_420pack : require
#endif
uniform vec4 VSParam[4];
layout(location = 0) in vec4 position;
layout(location = 2) in vec2 texcoord0;
out vec2 uv;
void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  uv = texcoord0;
}
)";

// The end of the programs that clamp: `rgb` out, through the display curve
// when the frame has one.
#define QELRENDER_CLAMPED_OUTPUT               \
  "  vec3 shown = clamp(rgb.rgb, 0.0, 1.0);\n" \
  "#ifdef DISPLAY_TRANSFER\n"                 \
  "  shown = DisplayCurve(shown);\n"           \
  "#endif\n"                                  \
  "  fragColor = vec4(shown, 1.0);\n"          \
  "}\n"

// Fragment bodies, after the version line and, for a frame of a wide gamut or
// an HDR transfer, the display curve (DISPLAY_TRANSFER defined).
const char* const kNv12Fragment = R"(
uniform vec4 FSParam[4];
uniform sampler2D yTexture;
uniform sampler2D uvTexture;
in vec2 uv;
out vec4 fragColor;
void main() {
  float y = texture(yTexture, uv).x;
  vec2 c = texture(uvTexture, uv).xy - vec2(0.501959979534149169921875);
  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * vec4(y, c, 1.0);
#ifdef DISPLAY_TRANSFER
  rgb = vec4(DisplayCurve(rgb.rgb), 1.0);
#endif
  fragColor = rgb;
}
)";

// The chroma offset is 128/255, the neutral code of an 8-bit plane, so grey gives u and v of about
// 0 and the matrix leaves R = G = B. Unlike the NV12 body, this one clamps before the display
// curve.
const char* const kPlanarFragment = R"(
uniform vec4 FSParam[4];
uniform sampler2D yTexture;
uniform sampler2D uTexture;
uniform sampler2D vTexture;
in vec2 uv;
out vec4 fragColor;
void main() {
  float y = texture(yTexture, uv).x;
  float u = texture(uTexture, uv).x - 0.501959979534149169921875;
  float v = texture(vTexture, uv).x - 0.501959979534149169921875;
  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * vec4(y, u, v, 1.0);
)" QELRENDER_CLAMPED_OUTPUT;

// Rectangle samplers take coordinates in texels, not 0 to 1. The chroma plane has half the luma
// size each way, hence uv * 0.5: luma position (100.5, 50.5) reads chroma at (50.25, 25.25).
const char* const kRectFragment = R"(
uniform vec4 FSParam[4];
uniform sampler2DRect yTexture;
uniform sampler2DRect uvTexture;
in vec2 uv;
out vec4 fragColor;
void main() {
  float y = texture(yTexture, uv).x;
  vec2 c = texture(uvTexture, uv * 0.5).xy - vec2(0.50196);
  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * vec4(y, c, 1.0);
)" QELRENDER_CLAMPED_OUTPUT;

// The program of one layout: its planes' samplers, each plane fetched once,
// the components taken from their channels (0 where the picture has none),
// then FSParam: the colour matrix with the layout's scale and bias folded in.
std::string PlanesFragment(const tav::PictureLayout& layout) {
  static const char kChannels[] = "rgba";
  // No version line here, as FragmentSource puts it in front. The sampler names plane0, plane1 and
  // so on must match kSamplers in PlanesToRGBProgram.
  std::string body = "uniform vec4 FSParam[4];\n";
  for (int p = 0; p < layout.planeCount; ++p) body += "uniform sampler2D plane" + std::to_string(p) + ";\n";
  body += "in vec2 uv;\nout vec4 fragColor;\nvoid main() {\n";
  for (int p = 0; p < layout.planeCount; ++p) {
    body += "  vec4 s" + std::to_string(p) + " = texture(plane" + std::to_string(p) + ", uv);\n";
  }
  std::string components[3];
  // With plane = {0, 1, 1} and channel = {0, 0, 1} the result is vec3(s0.r, s1.r, s1.g). A
  // component with a negative plane reads 0.0, and PlanesScaleFor leaves its bias at 0, so it
  // stays 0 through the matrix.
  for (int c = 0; c < 3; ++c) {
    components[c] = layout.plane[c] < 0 ? std::string("0.0")
                                         : "s" + std::to_string(layout.plane[c]) + "." + kChannels[layout.channel[c]];
  }
  body += "  vec3 v = vec3(" + components[0] + ", " + components[1] + ", " + components[2] + ");\n";
  // No chroma offset is subtracted in this program: the 1.0 in the fourth place brings in the bias
  // held in the matrix's last column. The macro's literals join this string and close main.
  body += "  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * vec4(v, 1.0);\n" QELRENDER_CLAMPED_OUTPUT;
  return body;
}

// GLSL requires the version directive ahead of other code, and the body calls DisplayCurve, so the
// order is version, curve, body. For SDR the curve is left out and the DISPLAY_TRANSFER sections
// drop away.
std::string FragmentSource(const char* body, ColorTransfer transfer) {
  std::string source = "#version 330\n";
  if (transfer != ColorTransfer::SDR) source += DisplayCurveGlsl(transfer);
  return source + body;
}

// Every converter compiles and owns its program: the locator is never shared.
Lumen::ShaderSetup ProgramSetup(const char* name, const std::string& fragment,
                                std::initializer_list<const char*> samplers,
                                Lumen::TextureType::Code samplerType, int fragmentBlockBytes = 64) {
  using namespace Lumen;
  ShaderSetup setup{Locator(StringAtom(name), Locator::NonSharedSignature)};
  setup.SetProgramFromSources(ShaderLang::GLSL330, kVertexStage, fragment.c_str());
  setup.SetInputLayout(QuadLayout());
  // 64 bytes is one 4x4 float matrix, the size of the vec4[4] array in the shader. DrawQuad
  // applies both blocks at slot 0 of their stage, as bound here.
  setup.AddUniformBlock("VSParam", "vsParams", 0, 64, ShaderStage::VS, 0);
  setup.AddUniformBlock("FSParam", "fsParams", 0, fragmentBlockBytes, ShaderStage::FS, 0);
  // Texture slots follow the order of the sampler list, and UpdateTextures fills FSTexture by the
  // same index. Reordering the names would swap planes.
  int slot = 0;
  for (const char* sampler : samplers) setup.AddTexture(sampler, samplerType, ShaderStage::FS, slot++);
  return setup;
}

struct NV12ToRGBProgram {
  static Lumen::ShaderSetup Setup(ColorTransfer transfer) {
    return ProgramSetup("NV12ToRGBProgram", FragmentSource(kNv12Fragment, transfer),
                        {"yTexture", "uvTexture"}, Lumen::TextureType::Texture2D);
  }
};

struct YUV420PToRGBProgram {
  static Lumen::ShaderSetup Setup(ColorTransfer transfer) {
    return ProgramSetup("YUV420PToRGBProgram", FragmentSource(kPlanarFragment, transfer),
                        {"yTexture", "uTexture", "vTexture"}, Lumen::TextureType::Texture2D);
  }
};

// Needs the TextureRectangle type to agree with the sampler2DRect declarations in its fragment
// body.
struct OpenGLTextureRectNV12ToRgbProgram {
  static Lumen::ShaderSetup Setup(ColorTransfer transfer) {
    return ProgramSetup("OpenGLTextureRectNV12ToRgbProgram", FragmentSource(kRectFragment, transfer),
                        {"yTexture", "uvTexture"}, Lumen::TextureType::TextureRectangle);
  }
};

// The switch exists because an initializer_list has its length fixed in the source; each case must
// name as many samplers as PlanesFragment declares for that plane count.
struct PlanesToRGBProgram {
  static Lumen::ShaderSetup Setup(const tav::PictureLayout& layout, ColorTransfer transfer,
                                  int fragmentBlockBytes) {
    static const char* const kSamplers[3] = {"plane0", "plane1", "plane2"};
    const std::string fragment = FragmentSource(PlanesFragment(layout).c_str(), transfer);
    switch (layout.planeCount) {
      case 1:
        return ProgramSetup("PlanesToRGBProgram", fragment, {kSamplers[0]}, Lumen::TextureType::Texture2D,
                            fragmentBlockBytes);
      case 2:
        return ProgramSetup("PlanesToRGBProgram", fragment, {kSamplers[0], kSamplers[1]},
                            Lumen::TextureType::Texture2D, fragmentBlockBytes);
      default:
        return ProgramSetup("PlanesToRGBProgram", fragment, {kSamplers[0], kSamplers[1], kSamplers[2]},
                            Lumen::TextureType::Texture2D, fragmentBlockBytes);
    }
  }
};

// Quad mesh, program and pipeline into `ds`.
void BuildQuad(Lumen::Gfx& gfx, const Lumen::ShaderSetup& program, Lumen::Usage::Code usage,
               Lumen::DrawState* ds) {
  using namespace Lumen;
  // Call this between PushResourceLabel and PopResourceLabel: the mesh, shader and pipeline
  // created here are released through that label.
  MeshSetup ms = MeshSetup::FromData(usage);
  ms.Layout = QuadLayout();
  ms.NumVertices = 4;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 4));
  ds->Mesh[0] = gfx.CreateResource(ms, kQuad, sizeof(kQuad));
  const Id shader = gfx.CreateResource(program);
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(ms.Layout, shader);
  ps.PrimType = PrimitiveType::TriangleStrip;
  // The pipeline is built without a depth format, so it suits a pass that has no depth attachment.
  ps.BlendState.DepthFormat = PixelFormat::None;
  ds->Pipeline = gfx.CreateResource(ps);
}

// Flips by negating y of the position and leaves the texture coordinates alone: the corner at y =
// -1 moves to y = 1 but keeps v = 0.
glm::mat4 VertexMatrix(bool upsideDown) {
  glm::mat4 m(1.0f);
  if (upsideDown) m[1][1] = -1.0f;
  return m;
}

// How each colour component (Y Cb Cr, or R G B) of a layout comes to the
// 8-bit scale the matrices take: component = sample * scale + bias, the
// sample as the texture gives it (1.0 for the largest value of its 8 or 16
// bits), chroma centred on 0.
struct PlanesScale {
  // Zero defaults make a component that the layout lacks come out as 0, whatever its sample.
  glm::vec3 scale{0.0f};
  glm::vec3 bias{0.0f};
};

PlanesScale PlanesScaleFor(const tav::PictureLayout& layout, bool fullRange) {
  PlanesScale params;
  // A layout without planes keeps every scale and bias at 0, and planes[0] is not read.
  if (layout.planeCount < 1) return params;
  // A texel of 1.0 holds this code value.
  const double largestSample = layout.planes[0].bytesPerSample == 2 ? 65535.0 : 255.0;
  // Undoes the left shift of the stored code. Ten bits with shift 6 in 16-bit samples give 65535 /
  // 64 = 1023.98. The sample size of plane 0 stands for all planes.
  const double texelCode = largestSample / std::ldexp(1.0, layout.shift);
  const double largestCode = std::ldexp(1.0, layout.depth) - 1.0;
  for (int c = 0; c < 3; ++c) {
    if (layout.plane[c] < 0) continue;
    // Only Cb and Cr are centred; the second and third components of an RGB layout are ordinary
    // colours.
    const bool chroma = !layout.rgb && c > 0;
    double unit = 0, centre = 0;
    // RGB layouts take this branch even when fullRange is false.
    if (layout.rgb || fullRange) {
      // Full range: the largest code is 1.0, chroma centred on half of it.
      unit = largestCode;
      // For 10 bits this is 512 / 1023 = 0.5005, slightly different from the 128/255 of 8 bits, so
      // it has to be computed from the depth.
      centre = chroma ? std::ldexp(1.0, layout.depth - 1) / largestCode : 0.0;
    } else {
      // Video range: code 16 << (depth - 8) is 16/255, as at 8 bits.
      unit = 255.0 * std::ldexp(1.0, layout.depth - 8);
      // The same constant holds at each depth: at 10 bits neutral 512 over a unit of 1020 is again
      // 128/255.
      centre = chroma ? 128.0 / 255.0 : 0.0;
    }
    // Ten-bit video range with shift 6 gives 1023.98 / 1020 = 1.0039. Black, code 64, is sampled
    // as 4096 / 65535 = 0.0625 and scaled to 0.06275, which is the 16/255 that ColorMatrixFor
    // subtracts.
    params.scale[c] = static_cast<float>(texelCode / unit);
    // The bias is added after the scale, so it is in scaled units and needs no further division.
    params.bias[c] = static_cast<float>(-centre);
  }
  return params;
}

}  // namespace

glm::mat4 ColorMatrixFor(ColorFormat format, ColorSpace space) {
  // Returns before the range test, so a frame tagged RGB gets no range expansion even with a
  // video-range format.
  if (space == ColorSpace::RGB) return glm::mat4(1.0f);
  glm::mat4 m = space == ColorSpace::BT709    ? kYUVToRGBMatrix_BT709
                : space == ColorSpace::BT2020 ? kYUVToRGBMatrix_BT2020
                                              : kYUVToRGBMatrix_BT601;
  // Luma spans 219 codes and chroma 224, giving factors 255/219 and 255/224. The offset uses the
  // already scaled Y column, so it must come last: Y = 16/255 gives 0 and Y = 235/255 gives 1.
  // Chroma needs no offset because it arrives centred on 0.
  if (IsVideoRange(format)) {
    m[0] *= 1.1643835f;
    m[1] *= 1.1383928f;
    m[2] *= 1.1383928f;
    m[3] -= 0.0627451f * m[0];
  }
  return m;
}

// Only records the conversion; no graphics resource exists until Init.
ColorConverter::ColorConverter(ColorFormat srcFormat, ColorSpace srcSpace, ColorFormat dstFormat,
                               ColorSpace dstSpace, bool upsideDown,
                               TextureSampleType srcSampleType, ColorTransfer srcTransfer)
    : srcFormat_(srcFormat),
      srcSpace_(srcSpace),
      dstFormat_(dstFormat),
      dstSpace_(dstSpace),
      upsideDown_(upsideDown),
      srcSampleType_(srcSampleType),
      srcTransfer_(srcTransfer) {}

// Usable only once Init has stored the context.
Lumen::Gfx& ColorConverter::gfx() {
  LUMEN_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

void ColorConverter::DrawQuad(const Lumen::DrawState& state, const glm::mat4& vertexBlock,
                              const glm::mat4& fragmentBlock) {
  Lumen::Gfx& g = gfx();
  // The draw state comes first because it selects the program that the two blocks belong to.
  // Draw(0) names the primitive group BuildQuad added.
  g.ApplyDrawState(state);
  g.ApplyUniformBlock(Lumen::ShaderStage::VS, 0, vertexBlock);
  g.ApplyUniformBlock(Lumen::ShaderStage::FS, 0, fragmentBlock);
  g.Draw(0);
}

std::shared_ptr<ColorConverter> YuvToRgbConverterFactory::Create() {
  return std::make_shared<YuvToRgbConverter>(format_, space_, upsideDown_, transfer_);
}

std::shared_ptr<ColorConverter> OpenGLTextureRectNV12ToRgbConverterFactory::Create() {
  return std::make_shared<OpenGLTextureRectNV12ToRgbConverter>(format_, space_, transfer_);
}

// The pixel format travels with the converter as both the source of its layout and its variant key
// in the cache.
std::shared_ptr<ColorConverter> PlanesToRgbConverterFactory::Create() {
  return std::make_shared<PlanesToRgbConverter>(format_, space_, transfer_, pixelFormat_);
}

YuvToRgbConverter::YuvToRgbConverter(ColorFormat format, ColorSpace space, bool upsideDown,
                                     ColorTransfer transfer)
    : ColorConverter(format, space, ColorFormat::RGBA, ColorSpace::RGB, upsideDown,
                     TextureSampleType::TEXTURE_2D, transfer) {}

YuvToRgbConverter::~YuvToRgbConverter() {
  // A converter that was never initialised has no label and no context, and owns nothing to
  // release. Otherwise the context must still be alive here.
  if (label_.IsValid() && GetAppContext() != nullptr) gfx().DestroyResources(label_);
}

bool YuvToRgbConverter::IsNv12() const {
  return GetSrcColor() == ColorFormat::NV12_VIDEO_RANGE ||
         GetSrcColor() == ColorFormat::NV12_FULL_RANGE;
}

void YuvToRgbConverter::Init(Lumen::AppContext* ctx) {
  // The base call stores the context, which gfx() on the next line depends on.
  ColorConverter::Init(ctx);
  Lumen::Gfx& g = gfx();
  g.PushResourceLabel();
  const glm::mat4 vs = VertexMatrix(ShouldUpSideDown());
  const glm::mat4 fs = ColorMatrixFor(GetSrcColor(), GetSrcColorSpace());
  // Only the matrix pair for this layout is filled; Draw chooses by the same IsNv12 test, which
  // cannot change as the source format is fixed at construction.
  if (IsNv12()) {
    nv12VS_ = vs;
    nv12FS_ = fs;
    BuildQuad(g, NV12ToRGBProgram::Setup(GetSrcColorTransfer()), Lumen::Usage::Immutable,
              &drawState_);
  } else {
    planarVS_ = vs;
    planarFS_ = fs;
    BuildQuad(g, YUV420PToRGBProgram::Setup(GetSrcColorTransfer()), Lumen::Usage::Immutable,
              &drawState_);
  }
  label_ = g.PopResourceLabel();
}

// Surplus ids are ignored and missing ones become invalid, so a texture from the previous frame
// does not stay bound.
void YuvToRgbConverter::UpdateTextures(const std::vector<Lumen::Id>& textures) {
  const size_t count = IsNv12() ? 2 : 3;
  for (size_t i = 0; i < count; i++) {
    drawState_.FSTexture[i] = i < textures.size() ? textures[i] : Lumen::Id::InvalidId();
  }
}

void YuvToRgbConverter::Draw() {
  DrawQuad(drawState_, IsNv12() ? nv12VS_ : planarVS_, IsNv12() ? nv12FS_ : planarFS_);
}

OpenGLTextureRectNV12ToRgbConverter::OpenGLTextureRectNV12ToRgbConverter(ColorFormat format,
                                                                         ColorSpace space,
                                                                         ColorTransfer transfer)
    : ColorConverter(format, space, ColorFormat::RGBA, ColorSpace::RGB, false,
                     TextureSampleType::TEXTURE_RECTANGLE, transfer) {}

OpenGLTextureRectNV12ToRgbConverter::~OpenGLTextureRectNV12ToRgbConverter() {
  if (label_.IsValid() && GetAppContext() != nullptr) gfx().DestroyResources(label_);
}

void OpenGLTextureRectNV12ToRgbConverter::Init(Lumen::AppContext* ctx) {
  ColorConverter::Init(ctx);
  Lumen::Gfx& g = gfx();
  g.PushResourceLabel();
  // The constructor passes false for upside down, so this is the identity.
  vs_ = VertexMatrix(ShouldUpSideDown());
  // Only video-range NV12 is expanded here.
  fs_ = GetSrcColor() == ColorFormat::NV12_VIDEO_RANGE
            ? ColorMatrixFor(ColorFormat::NV12_VIDEO_RANGE, GetSrcColorSpace())
            : ColorMatrixFor(ColorFormat::NV12_FULL_RANGE, GetSrcColorSpace());
  // Dynamic, unlike the other converters, because UpdateTextures rewrites the vertices.
  BuildQuad(g, OpenGLTextureRectNV12ToRgbProgram::Setup(GetSrcColorTransfer()),
            Lumen::Usage::Dynamic, &drawState_);
  label_ = g.PopResourceLabel();
}

void OpenGLTextureRectNV12ToRgbConverter::UpdateTextures(const std::vector<Lumen::Id>& textures,
                                                         int width, int height) {
  // The last size starts at 1 x 1, which matches the 0 to 1 coordinates of kQuad uploaded by Init;
  // a first frame of that size therefore needs no upload.
  if (width != lastWidth_ || height != lastHeight_) {
    lastWidth_ = width;
    lastHeight_ = height;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Same corners as kQuad with coordinates running to the size in pixels: 1920 x 1080 puts
    // (1920, 1080) at the last corner.
    const float vertices[16] = {-1, -1, 0, 0, -1, 1, 0, h, 1, -1, w, 0, 1, 1, w, h};
    gfx().UpdateVertices(drawState_.Mesh[0], vertices, sizeof(vertices));
    vertexUploads_++;
  }
  drawState_.FSTexture[0] = !textures.empty() ? textures[0] : Lumen::Id::InvalidId();
  drawState_.FSTexture[1] = textures.size() > 1 ? textures[1] : Lumen::Id::InvalidId();
}

void OpenGLTextureRectNV12ToRgbConverter::Draw() { DrawQuad(drawState_, vs_, fs_); }

PlanesToRgbConverter::PlanesToRgbConverter(ColorFormat format, ColorSpace space,
                                           ColorTransfer transfer, int pixelFormat)
    : ColorConverter(format, space, ColorFormat::RGBA, ColorSpace::RGB, false,
                     TextureSampleType::TEXTURE_2D, transfer) {
  // Part of the cache key: two pixel formats can share format, space and transfer yet need
  // different programs.
  srcVariant_ = pixelFormat;
  tav::DescribePicture(pixelFormat, &layout_);
}

PlanesToRgbConverter::~PlanesToRgbConverter() {
  if (label_.IsValid() && GetAppContext() != nullptr) gfx().DestroyResources(label_);
}

void PlanesToRgbConverter::Init(Lumen::AppContext* ctx) {
  ColorConverter::Init(ctx);
  Lumen::Gfx& g = gfx();
  g.PushResourceLabel();
  vs_ = VertexMatrix(ShouldUpSideDown());
  // The samples' scale and bias go into the matrix: one product a pixel.
  const PlanesScale scale = PlanesScaleFor(layout_, GetSrcColor() == ColorFormat::PLANES_FULL_RANGE);
  // Scale on the diagonal and bias in the last column turn (sample, 1) into (sample * scale +
  // bias, 1).
  glm::mat4 toScale(1.0f);
  for (int c = 0; c < 3; ++c) {
    toScale[c][c] = scale.scale[c];
    toScale[3][c] = scale.bias[c];
  }
  // The right-hand factor acts first, so samples reach the 8-bit scale before the colour matrix.
  // Swapping the factors would add the chroma bias to RGB instead.
  fs_ = ColorMatrixFor(GetSrcColor(), GetSrcColorSpace()) * toScale;
  BuildQuad(g, PlanesToRGBProgram::Setup(layout_, GetSrcColorTransfer(), static_cast<int>(sizeof(fs_))),
            Lumen::Usage::Immutable, &drawState_);
  label_ = g.PopResourceLabel();
}

void PlanesToRgbConverter::UpdateTextures(const std::vector<Lumen::Id>& textures) {
  // Sets all three slots even for a layout with fewer planes, so unused ones hold an invalid id.
  for (size_t i = 0; i < 3; i++) {
    drawState_.FSTexture[i] = i < textures.size() ? textures[i] : Lumen::Id::InvalidId();
  }
}

void PlanesToRgbConverter::Draw() { DrawQuad(drawState_, vs_, fs_); }

// The converter leaves the idle list while in use, since its draw state holds one frame's
// textures. The caller hands it back through ReturnColorConvert to make it reusable.
std::shared_ptr<ColorConverter> ColorConvertCache::FetchColorConverter(TextureFrame* frame) {
  const ColorFormat format = frame->GetColorFormat();
  const ColorSpace space = frame->GetColorSpace();
  const ColorTransfer transfer = frame->GetColorTransfer();
  const int variant = frame->GetConverterVariant();
  const TextureSampleType sampleType = frame->GetSampleType();
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    const ColorConverter& c = **it;
    // Every property that shapes the program or matrices must be compared here, or a frame would
    // be drawn with another format's conversion. Flipped converters never match.
    if (c.GetSrcColor() == format && c.GetSrcColorSpace() == space &&
        c.GetSrcColorTransfer() == transfer && c.GetSrcVariant() == variant && !c.ShouldUpSideDown() &&
        c.GetSrcSampleType() == sampleType) {
      // The shared pointer is copied before erase destroys the list's own, which may be the last
      // owner.
      std::shared_ptr<ColorConverter> found = *it;
      idle_.erase(it);
      return found;
    }
  }
  std::shared_ptr<ColorConverterFactory> factory = frame->GetConverterFactory();
  if (!factory) return nullptr;
  // Clears any flip set on the factory earlier, so that the new converter can match this search
  // once returned.
  factory->SetUpsideDown(false);
  std::shared_ptr<ColorConverter> converter = factory->Create();
  converter->Init(appContext_);
  return converter;
}

// Expects a non-null converter, returned once per fetch: the list keeps duplicates, and a second
// entry could be fetched while the first is in use.
void ColorConvertCache::ReturnColorConvert(const std::shared_ptr<ColorConverter>& converter) {
  idle_.push_back(converter);
}

}  // namespace qelrender
