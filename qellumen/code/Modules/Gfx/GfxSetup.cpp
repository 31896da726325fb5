/*
 * Fills set-up records and hands them back by value; no graphics call is made here. The static
 * factories start from a default or blueprint record, overwrite the fields that matter for one way
 * of creation and set the flag that selects it. Callers can then adjust the public fields before
 * passing the record on. The Add methods append to fixed-size arrays and assert when these are
 * full.
 */
#include "Gfx/GfxSetup.h"

#include "Core/Assertion.h"

namespace Lumen {

GfxSetup::GfxSetup() : Title("Lumen") {
  // The array has no initializer in the class, so without this loop the pool sizes would be
  // indeterminate.
  for (auto& s : ResourcePoolSize) {
    s = GfxConfig::DefaultResourcePoolSize;
  }
}

GfxSetup GfxSetup::WindowMSAA4(int width, int height, const String& title) {
  GfxSetup s;
  s.Width = width;
  s.Height = height;
  s.Windowed = true;
  s.Title = title;
  s.SampleCount = 4;
  return s;
}

// Both pointers are stored as given and are not owned. Windowed stays true although there is no
// window; IsOffscreen is the field that tells the two cases apart.
GfxSetup GfxSetup::Offscreen(void* sharedGLContext, void* userData) {
  GfxSetup s;
  s.Width = 2;
  s.Height = 2;
  s.Windowed = true;
  s.IsOffscreen = true;
  s.Title = String();
  s.SharedGLContext = sharedGLContext;
  s.OffscreenUserData = userData;
  return s;
}

// Describes what was asked for, not what a display delivered: window and framebuffer get the same
// size and the pixel ratio is fixed at 1. A default setup thus reports 640 by 400 for both.
DisplayAttrs GfxSetup::GetDisplayAttrs() const {
  DisplayAttrs d;
  d.WindowWidth = Width;
  d.WindowHeight = Height;
  d.WindowPosX = 0;
  d.WindowPosY = 0;
  d.FramebufferWidth = Width;
  d.FramebufferHeight = Height;
  d.DevicePixelRatio = 1.0;
  d.ColorPixelFormat = ColorFormat;
  d.DepthPixelFormat = DepthFormat;
  d.SampleCount = SampleCount;
  d.Windowed = Windowed;
  d.SwapInterval = SwapInterval;
  d.WindowTitle = Title;
  return d;
}

TextureSetup::TextureSetup() {
  // Zeroing the whole word has to come before the bit fields, which share its storage. It also
  // clears the 4 bits that no field covers (2+2+2+3+3 = 12 of 16), so equal settings give an equal
  // Sampler value.
  Sampler = 0;
  WrapU = TextureWrapMode::Repeat;
  WrapV = TextureWrapMode::Repeat;
  WrapW = TextureWrapMode::Repeat;
  MagFilter = TextureFilterMode::Nearest;
  MinFilter = TextureFilterMode::Nearest;
}

// The blueprint is copied first, so anything not overwritten below, such as sampler bits, usage or
// locator, comes from it. That includes ImageData.Offsets and Sizes, which are zero unless the
// blueprint or the caller fills them.
TextureSetup TextureSetup::FromPixelData2D(int width, int height, int numMipMaps,
                                           PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup s(blueprint);
  s.setupFromPixelData = true;
  s.Type = TextureType::Texture2D;
  s.Width = width;
  s.Height = height;
  s.NumMipMaps = numMipMaps;
  s.ColorFormat = fmt;
  s.ImageData.NumFaces = 1;
  s.ImageData.NumMipMaps = numMipMaps;
  return s;
}

// Slices are counted in Depth, while ImageData.NumFaces stays 1 as set by the 2D version.
TextureSetup TextureSetup::FromPixelData3D(int width, int height, int depth, int numMipMaps,
                                           PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup s = FromPixelData2D(width, height, numMipMaps, fmt, blueprint);
  s.Type = TextureType::Texture3D;
  s.Depth = depth;
  return s;
}

// Wrapping changes from the default Repeat to ClampToEdge, but filtering stays Nearest. With the
// default depthFormat of None, HasDepth() is false.
TextureSetup TextureSetup::RenderTarget2D(int width, int height, PixelFormat::Code colorFormat,
                                          PixelFormat::Code depthFormat) {
  TextureSetup s;
  s.IsRenderTarget = true;
  s.Width = width;
  s.Height = height;
  s.ColorFormat = colorFormat;
  s.DepthFormat = depthFormat;
  s.WrapU = TextureWrapMode::ClampToEdge;
  s.WrapV = TextureWrapMode::ClampToEdge;
  return s;
}

TextureSetup TextureSetup::FromNativeTexture(int width, int height, int numMipMaps,
                                             TextureType::Code type, PixelFormat::Code fmt,
                                             Usage::Code usage, intptr_t h0, intptr_t h1) {
  LUMEN_ASSERT((numMipMaps > 0) && (numMipMaps < GfxConfig::MaxNumTextureMipMaps));
  TextureSetup s;
  s.setupFromNativeTexture = true;
  s.Type = type;
  s.Width = width;
  s.Height = height;
  s.NumMipMaps = numMipMaps;
  s.ColorFormat = fmt;
  s.TextureUsage = usage;
  s.NativeHandle[0] = h0;
  s.NativeHandle[1] = h1;
  return s;
}

// Only usages and the flag are set; layout, counts, index type and data offsets are still at their
// defaults and are the caller's to fill.
MeshSetup MeshSetup::FromData(Usage::Code vertexUsage, Usage::Code indexUsage) {
  MeshSetup s;
  s.VertexUsage = vertexUsage;
  s.IndexUsage = indexUsage;
  s.setupFromData = true;
  return s;
}

// The layout gives a stride of 20 bytes: 12 for the position, then 8 for the texture coordinate at
// offset 12. Primitive groups cannot be added to this record, since AddPrimitiveGroup() asserts on
// its flags.
MeshSetup MeshSetup::FullScreenQuad(bool flipV) {
  MeshSetup s;
  s.setupFullScreenQuad = true;
  s.FullScreenQuadFlipV = flipV;
  s.Layout.Add(VertexAttr::Position, VertexFormat::Float3).Add(VertexAttr::TexCoord0,
                                                              VertexFormat::Float2);
  return s;
}

void MeshSetup::AddPrimitiveGroup(const Lumen::PrimitiveGroup& group) {
  LUMEN_ASSERT(this->setupEmpty || this->setupFromData);
  LUMEN_ASSERT(this->numPrimGroups < GfxConfig::MaxNumPrimGroups);
  PrimitiveGroups[numPrimGroups++] = group;
}

// The check is against the array's capacity, so an index at or beyond NumPrimitiveGroups() yields
// an entry that was never added. Callers loop up to that count.
const PrimitiveGroup& MeshSetup::PrimitiveGroup(int index) const {
  LUMEN_ASSERT((index >= 0) && (index < GfxConfig::MaxNumPrimGroups));
  return PrimitiveGroups[index];
}

// Each language has its own pair of sources. A repeated call for one language replaces its pair
// and leaves the others alone.
void ShaderSetup::SetProgramFromSources(ShaderLang::Code lang, const String& vsSource,
                                        const String& fsSource) {
  LUMEN_ASSERT(lang >= 0 && lang < ShaderLang::NumShaderLangs);
  programEntry.vsSources[lang] = vsSource;
  programEntry.fsSources[lang] = fsSource;
}

// Entries are numbered in call order, independently of slot: if the first call passes slot 2,
// UniformBlockBindSlot(0) returns 2. Duplicate names or slots are not checked.
void ShaderSetup::AddUniformBlock(const StringAtom& type, const StringAtom& name,
                                  uint32_t layoutHash, uint32_t byteSize,
                                  ShaderStage::Code stage, int slot) {
  LUMEN_ASSERT(numUniformBlocks < GfxConfig::MaxNumShaderUniformBlocks);
  auto& e = uniformBlocks[numUniformBlocks++];
  e.Type = type;
  e.Name = name;
  e.LayoutHash = layoutHash;
  e.ByteSize = byteSize;
  e.BindStage = stage;
  e.BindSlot = slot;
}

void ShaderSetup::AddTexture(const StringAtom& name, TextureType::Code type,
                             ShaderStage::Code stage, int slot) {
  LUMEN_ASSERT(numTextures < GfxConfig::MaxNumShaderTextures);
  auto& e = textures[numTextures++];
  e.Name = name;
  e.Type = type;
  e.BindStage = stage;
  e.BindSlot = slot;
}

// For a language whose sources were never set this returns a default-constructed String, not an
// error.
const String& ShaderSetup::VertexShaderSource(ShaderLang::Code lang) const {
  LUMEN_ASSERT(lang >= 0 && lang < ShaderLang::NumShaderLangs);
  return programEntry.vsSources[lang];
}

const String& ShaderSetup::FragmentShaderSource(ShaderLang::Code lang) const {
  LUMEN_ASSERT(lang >= 0 && lang < ShaderLang::NumShaderLangs);
  return programEntry.fsSources[lang];
}

// Only the layout for the first mesh slot is set. A pipeline fed by further meshes needs
// Layouts[1] and up filled by the caller.
PipelineSetup PipelineSetup::FromLayoutAndShader(const VertexLayout& layout, const Id& shader) {
  PipelineSetup s;
  s.Layouts[0] = layout;
  s.Shader = shader;
  return s;
}

// Uses colour attachment 0 at mip level 0 and slice 0; other attachments, levels or slices are set
// on the returned record.
PassSetup PassSetup::From(const Id& colorTexture, const Id& depthStencilTexture) {
  PassSetup s;
  s.ColorAttachments[0].Texture = colorTexture;
  s.DepthStencilTexture = depthStencilTexture;
  return s;
}

}  // namespace Lumen
