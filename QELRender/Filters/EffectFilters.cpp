/*
 * Gives each effect filter its names, its shader program and the textures and uniforms that the
 * program reads. Images and tables set before Init are kept in members and uploaded by
 * InitResources; a LUT or lookup name set later is loaded at once. Extra textures sit in fixed
 * slots of drawState_.FSTexture, and a resource label beside each slot owns what the filter itself
 * created there. Filters that depend on the output size refresh their uniforms in Draw, before the
 * base class draws. The edge filters need two passes, the first of which makes a grey image for
 * the second to read.
 */
#include "QELRender/Filters/EffectFilters.h"

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Filters/FilterPrograms.h"
#include "QELRender/Media/ImageAsset.h"
#include "llog/llog.h"

namespace qelrender {

// The last definition has no semicolon, so each use must supply it.
#define QELRENDER_FILTER_NAMES(Class, Name, Nickname) \
  const std::string Class::name = Name;               \
  const std::string Class::nickname = Nickname

QELRENDER_FILTER_NAMES(BeautifyLevel1Filter, "BeautifyLevel1Filter", "Beautify1");
QELRENDER_FILTER_NAMES(BeautifyLevel2Filter, "BeautifyLevel2Filter", "Beautify2");
QELRENDER_FILTER_NAMES(BeautifyLevel3Filter, "BeautifyLevel3Filter", "Beautify3");
QELRENDER_FILTER_NAMES(BeautifyLevel4Filter, "BeautifyLevel4Filter", "Beautify4");
QELRENDER_FILTER_NAMES(BeautifyLevel5Filter, "BeautifyLevel5Filter", "Beautify5");
QELRENDER_FILTER_NAMES(LutFilter, "LutFilter", "Lut");
QELRENDER_FILTER_NAMES(AlphaBlendFilter, "AlphaBlendFilter", "AlphaBlend");
QELRENDER_FILTER_NAMES(AlphaMaskBlendFilter, "AlphaMaskBlendFilter", "AlphaMaskBlend");
QELRENDER_FILTER_NAMES(WatermarkFilter, "WatermarkFilter", "Watermark");
QELRENDER_FILTER_NAMES(GrayScaleFilter, "GrayScaleFilter", "Gray");
QELRENDER_FILTER_NAMES(LookupFilter, "LookupFilter", "Lookup");
QELRENDER_FILTER_NAMES(VelnoraFilter, "VelnoraFilter", "Velnora");
QELRENDER_FILTER_NAMES(SharpenFilter, "SharpenFilter", "Sharpen");
QELRENDER_FILTER_NAMES(SketchFilter, "SketchFilter", "Sketch");
QELRENDER_FILTER_NAMES(SobelEdgeFilter, "SobelEdgeFilter", "SobelEdge");
QELRENDER_FILTER_NAMES(RoundedRectangleFilter, "RoundedRectangleFilter", "RoundedRectangle");
QELRENDER_FILTER_NAMES(Transform3DFilter, "Transform3DFilter", "Transform3D");

Lumen::ShaderSetup BeautifyLevel1Filter::GetShaderSetup() { return BeautifyLevel1Program::Setup(); }
Lumen::ShaderSetup BeautifyLevel2Filter::GetShaderSetup() { return BeautifyLevel2Program::Setup(); }
Lumen::ShaderSetup BeautifyLevel3Filter::GetShaderSetup() { return BeautifyLevel3Program::Setup(); }
Lumen::ShaderSetup BeautifyLevel4Filter::GetShaderSetup() { return BeautifyLevel4Program::Setup(); }
Lumen::ShaderSetup BeautifyLevel5Filter::GetShaderSetup() { return BeautifyLevel5Program::Setup(); }

// ---- LUT ----

Lumen::ShaderSetup LutFilter::GetShaderSetup() { return LutProgram::Setup(); }

// Bytes still in lutData_ mean that SetLut ran before Init; the base class is initialised first,
// since the upload needs its context.
void LutFilter::InitResources() {
  FilterObject::InitResources();
  DropForeign(lutLabel_, 1);
  if (!lutData_.empty()) UpdateLutTexture();
}

// The table is RGB, 3 bytes a texel, and the sizes are cut to whole numbers at upload. Before Init
// the bytes only wait here.
void LutFilter::SetLut(float width, float height, float depth, std::vector<uint8_t> data) {
  lutSize_[0] = width;
  lutSize_[1] = height;
  lutSize_[2] = depth;
  lutData_ = std::move(data);
  if (HasInited()) UpdateLutTexture();
}

// Replaces the table in slot 1. The old texture is released and the slot invalidated before the
// new data is checked, so a refused table leaves the slot empty instead of naming a released
// texture.
void LutFilter::UpdateLutTexture() {
  gfx();  // the table needs the filter's context: fatal before Init
  lutLabel_.Release();
  drawState_.FSTexture[1] = Lumen::Id::InvalidId();
  const int w = static_cast<int>(lutSize_[0]);
  const int h = static_cast<int>(lutSize_[1]);
  const int d = static_cast<int>(lutSize_[2]);
  // A 33 x 33 x 33 table needs 107811 bytes; a size of zero or less on any axis gives 0, which is
  // refused below.
  const size_t want = w > 0 && h > 0 && d > 0 ? size_t(w) * size_t(h) * size_t(d) * 3 : 0;
  // The upload reads width x height x depth texels whatever the vector
  // holds: any other count would be read past its end or misplaced.
  if (want == 0 || lutData_.size() != want || want > size_t(INT32_MAX)) {
    LLOGE << "LUT data of " << lutData_.size() << " bytes does not fill a " << w << " x " << h
          << " x " << d << " RGB table; no table is used";
    lutData_.clear();
    return;
  }
  Lumen::TextureSetup setup = Lumen::TextureSetup::FromPixelData3D(w, h, d, 1, Lumen::PixelFormat::RGB8);
  // Clamping keeps colours at the ends of the range from blending with the opposite side of the
  // table under linear filtering.
  setup.WrapU = Lumen::TextureWrapMode::ClampToEdge;
  setup.WrapV = Lumen::TextureWrapMode::ClampToEdge;
  setup.WrapW = Lumen::TextureWrapMode::ClampToEdge;
  setup.MinFilter = Lumen::TextureFilterMode::Linear;
  setup.MagFilter = Lumen::TextureFilterMode::Linear;
  setup.ImageData.Sizes[0][0] = static_cast<int>(lutData_.size());
  // The texture is created between Push and Pop so that it belongs to lutLabel_, and the next
  // Release frees it alone.
  lutLabel_.Push(GetAppContext());
  // RGB rows of even widths are not 4-byte aligned.
  GLint oldAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
  // A row of 33 texels is 99 bytes; at an alignment of 4 GL would step 100 and shift each
  // following row. The old value is put back after the upload, as it is state of the whole
  // context.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  drawState_.FSTexture[1] =
      gfx().CreateResource(setup, lutData_.data(), static_cast<int>(lutData_.size()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
  lutLabel_.Pop();
  // An empty vector again means that no upload is pending.
  lutData_.clear();
}

// ---- Blends ----

Lumen::ShaderSetup AlphaBlendFilter::GetShaderSetup() { return AlphaBlendProgram::Setup(); }

void AlphaBlendFilter::InitResources() {
  FilterObject::InitResources();
  DropForeign(backgroundLabel_, 1);
  if (backgroundImage_) UpdateBackgroundImage(backgroundImage_);
}

void AlphaBlendFilter::ApplyParams() { gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_); }

// The first texture is the input and the second, if given, the background. The filter's own
// background is released before its slot is taken over.
void AlphaBlendFilter::UpdateTextures(const std::vector<Lumen::Id>& textures) {
  if (textures.empty()) return;
  SetInputTexture(textures[0]);
  if (textures.size() >= 2) {
    backgroundLabel_.Release();
    drawState_.FSTexture[1] = textures[1];
  }
}

void AlphaBlendFilter::UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  UpdateHeldImage(backgroundImage_, backgroundLabel_, 1, image);
}

void AlphaBlendFilter::SetBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  SetHeldImage(backgroundImage_, backgroundLabel_, 1, image);
}

Lumen::ShaderSetup AlphaMaskBlendFilter::GetShaderSetup() { return AlphaMaskBlendProgram::Setup(); }

// The mask is in slot 0 and the background in slot 2, unlike AlphaBlendFilter, whose background is
// in slot 1. Every call that touches these images must keep to the same numbers.
void AlphaMaskBlendFilter::InitResources() {
  FilterObject::InitResources();
  DropForeign(backgroundLabel_, 2);
  DropForeign(maskLabel_, 0);
  if (backgroundImage_) UpdateBackgroundImage(backgroundImage_);
  if (maskImage_) UpdateMaskImage(maskImage_);
}

// The order is input, background, mask; a shorter list leaves the later slots as they were.
void AlphaMaskBlendFilter::UpdateTextures(const std::vector<Lumen::Id>& textures) {
  if (textures.empty()) return;
  SetInputTexture(textures[0]);
  if (textures.size() >= 2) SetInputBackgroundTexture(textures[1]);
  if (textures.size() >= 3) SetInputMaskTexture(textures[2]);
}

// Dropping the held image as well as its texture keeps a later InitResources from putting it back
// over the texture given here.
void AlphaMaskBlendFilter::SetInputBackgroundTexture(Lumen::Id texture) {
  backgroundLabel_.Release();
  backgroundImage_.reset();
  drawState_.FSTexture[2] = texture;
}

void AlphaMaskBlendFilter::SetInputMaskTexture(Lumen::Id texture) {
  maskLabel_.Release();
  maskImage_.reset();
  drawState_.FSTexture[0] = texture;
}

void AlphaMaskBlendFilter::UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  UpdateHeldImage(backgroundImage_, backgroundLabel_, 2, image);
}

void AlphaMaskBlendFilter::UpdateMaskImage(const std::shared_ptr<ImageAsset>& image) {
  UpdateHeldImage(maskImage_, maskLabel_, 0, image);
}

void AlphaMaskBlendFilter::SetBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  SetHeldImage(backgroundImage_, backgroundLabel_, 2, image);
}

void AlphaMaskBlendFilter::SetMaskImage(const std::shared_ptr<ImageAsset>& image) {
  SetHeldImage(maskImage_, maskLabel_, 0, image);
}

Lumen::ShaderSetup WatermarkFilter::GetShaderSetup() { return WatermarkProgram::Setup(); }

void WatermarkFilter::InitResources() {
  FilterObject::InitResources();
  DropForeign(watermarkLabel_, 1);
  if (watermarkImage_) UpdateWatermarkImage(watermarkImage_);
}

void WatermarkFilter::ApplyParams() { gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_); }

// Turns the rectangle, given in viewport units, into fractions in the order y + h, y, x, x + w. A
// rectangle of 100 x 50 at (10, 20) in a 200 x 100 viewport gives (0.7, 0.2, 0.05, 0.55). This is
// done at each draw, so the fractions follow a change of viewport size.
void WatermarkFilter::Draw(const glm::vec4& viewport) {
  const float x = rect_[0], y = rect_[1], w = rect_[2], h = rect_[3];
  params_ = glm::vec4((y + h) / viewport.w, y / viewport.w, x / viewport.z, (x + w) / viewport.z);
  FilterObject::Draw(viewport);
}

void WatermarkFilter::UpdateWatermarkImage(const std::shared_ptr<ImageAsset>& image) {
  UpdateHeldImage(watermarkImage_, watermarkLabel_, 1, image);
}

void WatermarkFilter::SetWatermarkImage(const std::shared_ptr<ImageAsset>& image) {
  SetHeldImage(watermarkImage_, watermarkLabel_, 1, image);
}

// Only stored here; the next Draw works out the uniforms from it.
void WatermarkFilter::SetWatermarkRect(float x, float y, float width, float height) {
  rect_[0] = x;
  rect_[1] = y;
  rect_[2] = width;
  rect_[3] = height;
}

// ---- Grey, lookup ----

Lumen::ShaderSetup GrayScaleFilter::GetShaderSetup() { return GrayScaleProgram::Setup(); }

Lumen::ShaderSetup LookupFilter::GetShaderSetup() { return LookupProgram::Setup(); }

void LookupFilter::InitResources() {
  FilterObject::InitResources();
  DropForeign(lookupLabel_, 1);
  if (!assetName_.empty()) LoadLookupTexture();
}

void LookupFilter::ApplyParams() { gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_); }

// The name is kept after loading too, so InitResources can load the texture whether the name came
// before or after.
void LookupFilter::SetLookupAssetName(const std::string& name) {
  assetName_ = name;
  if (HasInited()) LoadLookupTexture();
}

void LookupFilter::LoadLookupTexture() {
  gfx();  // fatal before Init
  lookupLabel_.Push(GetAppContext());
  drawState_.FSTexture[1] = LoadAsset(GetAppContext(), assetName_);
  lookupLabel_.Pop();
}

// lookup_ has no context yet, so this only records the name; the image is loaded once
// InitResources initialises lookup_.
VelnoraFilter::VelnoraFilter() { lookup_.SetLookupAssetName("lookup_velnora.png"); }

// The base InitResources is not called here: the member filter is set up on this filter's context
// and holds the lookup texture.
void VelnoraFilter::InitResources() { lookup_.Init(GetAppContext()); }

// ---- Neighbourhood filters ----

Lumen::ShaderSetup SharpenFilter::GetShaderSetup() { return SharpenProgram::Setup(); }

// The first vector, the pixel step, goes to the vertex stage and the second to the fragment stage.
void SharpenFilter::ApplyParams() {
  gfx().ApplyUniformBlock(Lumen::ShaderStage::VS, 0, params_[0]);
  gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_[1]);
}

void SharpenFilter::Draw(const glm::vec4& viewport) {
  // The size of one output pixel in texture coordinates: 1/1920 and 1/1080 for a 1920 x 1080
  // viewport. The viewport must not be empty, as both sides are divisors.
  params_[0] = glm::vec4(1.0f / viewport.z, 1.0f / viewport.w, 0.0f, 0.0f);
  FilterObject::Draw(viewport);
}

// The grey filter shares this filter's context, because its output is sampled here as a texture.
void EdgeFilter::InitResources() {
  gray_.Init(GetAppContext());
  FilterObject::InitResources();
}

void EdgeFilter::ApplyParams() {
  gfx().ApplyUniformBlock(Lumen::ShaderStage::VS, 0, params_[0]);
  gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_[1]);
}

// Draws the edge step alone, from whatever slot 0 holds; the overload with passes fills that slot
// first.
void EdgeFilter::Draw(const glm::vec4& viewport) {
  params_[0] = glm::vec4(1.0f / viewport.z, 1.0f / viewport.w, 0.0f, 0.0f);
  FilterObject::Draw(viewport);
}

// Uses the first pass for the grey image and the last for the result; passes in between are
// ignored. The first must have a colour texture, while a null last entry selects BeginPass without
// a target.
void EdgeFilter::Draw(const glm::vec4& viewport, const std::vector<Lumen::RenderPassItem*>& passes) {
  // The grey image needs a pass of its own to be read back from.
  if (passes.size() < 2 || passes.front() == nullptr) {
    LLOGW << GetName() << " draws in two passes, the first one offscreen; nothing drawn";
    return;
  }
  Lumen::Gfx& g = gfx();
  g.BeginPass(passes.front()->pass);
  gray_.Draw(viewport);
  g.EndPass();
  // Set only after the grey pass has ended, since GL leaves reading a texture undefined while it
  // is being drawn to.
  drawState_.FSTexture[0] = passes.front()->passSetup.ColorAttachments[0].Texture;
  if (passes.back() != nullptr) {
    g.BeginPass(passes.back()->pass);
  } else {
    g.BeginPass();
  }
  Draw(viewport);
  g.EndPass();
}

Lumen::ShaderSetup SketchFilter::GetShaderSetup() { return SketchProgram::Setup(); }
Lumen::ShaderSetup SobelEdgeFilter::GetShaderSetup() { return SobelEdgeProgram::Setup(); }

// ---- Geometry ----

Lumen::ShaderSetup RoundedRectangleFilter::GetShaderSetup() {
  return RoundedRectangleProgram::Setup();
}

void RoundedRectangleFilter::ApplyParams() {
  gfx().ApplyUniformBlock(Lumen::ShaderStage::FS, 0, params_);
}

// Only z and w are overwritten with the viewport size; x and y keep the values set elsewhere.
void RoundedRectangleFilter::Draw(const glm::vec4& viewport) {
  params_.z = viewport.z;
  params_.w = viewport.w;
  FilterObject::Draw(viewport);
}

Lumen::ShaderSetup Transform3DFilter::GetShaderSetup() { return Transform3DProgram::Setup(); }

void Transform3DFilter::ApplyParams() { gfx().ApplyUniformBlock(Lumen::ShaderStage::VS, 0, matrix_); }

}  // namespace qelrender
