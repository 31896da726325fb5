/*
 * Each record is a plain value that a caller fills, usually through a static factory, and passes
 * to Gfx::Setup() or Gfx::CreateResource(). Boolean flags set by the factories tell the creating
 * code which source to build from. Records refer to other resources by Id, so a shader has to be
 * created before the pipeline setup that names it, and textures before the pass setup that names
 * them. DrawState is the exception: it creates nothing and instead bundles existing ids for
 * Gfx::ApplyDrawState().
 */
#pragma once
// Set-up records from which the graphics module and its resources are made.
#include <cstdint>

#include "Core/String/String.h"
#include "Core/String/StringAtom.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"
#include "Resource/Locator.h"

namespace Lumen {

// Gfx::Setup() keeps its own copy, so changing the caller's record afterwards has no effect on the
// running module.
class GfxSetup {
 public:
  GfxSetup();
  static GfxSetup WindowMSAA4(int width, int height, const String& title);
  static GfxSetup Offscreen(void* sharedGLContext, void* userData);
  DisplayAttrs GetDisplayAttrs() const;

  int Width = 640;
  int Height = 400;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::DEPTHSTENCIL;
  int SampleCount = 1;
  bool Windowed = true;
  bool IsOffscreen = false;  // no window: the display takes a pooled offscreen surface
  int SwapInterval = 1;
  String Title;
  // Used by the Gfx::BeginPass() overload that takes no arguments.
  PassAction DefaultPassAction;
  // Indexed by GfxResourceType. The constructor fills it, as it has no initializer here.
  int ResourcePoolSize[GfxResourceType::NumResourceTypes];
  int ResourceLabelStackCapacity = GfxConfig::DefaultResourceLabelStackCapacity;
  int ResourceRegistryCapacity = GfxConfig::DefaultResourceRegistryCapacity;
  // A QOpenGLContext whose objects the new context shares.
  void* SharedGLContext = nullptr;
  // Opaque and not owned; copying the record copies only the pointer, so what it points to must
  // outlive its use by the display.
  void* OffscreenUserData = nullptr;
};

// Describes a texture made from pixel data, from an existing native texture or as a render target.
// Width, Height, Depth and NumMipMaps default to 1, so a factory only has to touch the dimensions
// it uses.
class TextureSetup {
 public:
  TextureSetup();

  static TextureSetup FromPixelData2D(int width, int height, int numMipMaps,
                                      PixelFormat::Code fmt,
                                      const TextureSetup& blueprint = TextureSetup());
  static TextureSetup FromPixelData3D(int width, int height, int depth, int numMipMaps,
                                      PixelFormat::Code fmt,
                                      const TextureSetup& blueprint = TextureSetup());
  static TextureSetup RenderTarget2D(int width, int height,
                                     PixelFormat::Code colorFormat = PixelFormat::RGBA8,
                                     PixelFormat::Code depthFormat = PixelFormat::None);
  static TextureSetup FromNativeTexture(int width, int height, int numMipMaps,
                                        TextureType::Code type, PixelFormat::Code fmt,
                                        Usage::Code usage, intptr_t h0, intptr_t h1 = 0);

  // Render targets set neither this flag nor the next one; they are recognised by IsRenderTarget.
  // A blueprint's flags are copied along with its other fields.
  bool ShouldSetupFromPixelData() const { return setupFromPixelData; }
  bool ShouldSetupFromNativeTexture() const { return setupFromNativeTexture; }
  bool HasDepth() const { return DepthFormat != PixelFormat::None; }

  Usage::Code TextureUsage = Usage::Immutable;
  TextureType::Code Type = TextureType::Texture2D;
  bool IsRenderTarget = false;
  int Width = 1;
  int Height = 1;
  int Depth = 1;
  int NumMipMaps = 1;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::None;
  int SampleCount = 1;
  // The named fields and Sampler are two views of the same 16 bits, so all sampling settings can
  // be copied or compared as one integer. Wrap modes have 2 bits (values 0 to 3) and filters 3
  // bits (0 to 7); a larger enum value would lose its upper bits.
  union {
    struct {
      uint16_t WrapU : 2;
      uint16_t WrapV : 2;
      uint16_t WrapW : 2;
      uint16_t MagFilter : 3;
      uint16_t MinFilter : 3;
    };
    uint16_t Sampler;
  };
  Lumen::Locator Locator;
  // Filled by FromNativeTexture(); the second entry stays 0 when only one handle is given.
  intptr_t NativeHandle[2] = {0, 0};
  // Describes the supplied pixel data, with both tables indexed by face first and mip level
  // second. Its NumMipMaps is separate from the texture's own: FromPixelData2D() sets both alike,
  // while FromNativeTexture() leaves this one at 0 because no data is supplied.
  struct {
    int NumFaces = 0;
    int NumMipMaps = 0;
    int Offsets[GfxConfig::MaxNumTextureFaces][GfxConfig::MaxNumTextureMipMaps] = {};
    int Sizes[GfxConfig::MaxNumTextureFaces][GfxConfig::MaxNumTextureMipMaps] = {};
  } ImageData;
  bool setupFromPixelData = false;
  bool setupFromNativeTexture = false;
};

// Describes vertex and index data together with the primitive groups that divide them up. One of
// the three setup flags selects how the mesh is built.
class MeshSetup {
 public:
  MeshSetup() = default;
  static MeshSetup FromData(Usage::Code vertexUsage = Usage::Immutable,
                            Usage::Code indexUsage = Usage::Immutable);
  // The factory builds its own full-screen quad (position float3, texcoord0
  // float2); flipV puts v = 0 at the top edge.
  static MeshSetup FullScreenQuad(bool flipV = false);

  void AddPrimitiveGroup(const Lumen::PrimitiveGroup& group);
  int NumPrimitiveGroups() const { return numPrimGroups; }
  const Lumen::PrimitiveGroup& PrimitiveGroup(int index) const;
  bool ShouldSetupFromData() const { return setupFromData; }
  bool ShouldSetupFullScreenQuad() const { return setupFullScreenQuad; }

  // Both usages stay invalid until FromData() or the caller sets them; FullScreenQuad() leaves
  // them as they are.
  Usage::Code VertexUsage = Usage::InvalidUsage;
  Usage::Code IndexUsage = Usage::InvalidUsage;
  VertexLayout Layout;
  int NumVertices = 0;
  int NumIndices = 0;
  // None means there are no indices, and IndexType::ByteSize() gives 0 for it.
  IndexType::Code IndicesType = IndexType::None;
  Lumen::Locator Locator;
  int VertexDataOffset = 0;
  int IndexDataOffset = 0;
  // Number of filled entries at the front of PrimitiveGroups. AddPrimitiveGroup() raises it with
  // each entry, so code that writes the array directly has to keep the two in step.
  int numPrimGroups = 0;
  Lumen::PrimitiveGroup PrimitiveGroups[GfxConfig::MaxNumPrimGroups];
  bool setupFromData = false;
  // None of the methods here sets this flag. A caller sets it by hand, after which
  // AddPrimitiveGroup() accepts groups.
  bool setupEmpty = false;
  bool setupFullScreenQuad = false;
  bool FullScreenQuadFlipV = false;
};

// Collects a program's sources per shader language, one input layout, and the uniform blocks and
// textures it binds. The entries are private, so they can only be appended through the Add
// methods, which keeps the counts and arrays consistent.
class ShaderSetup {
 public:
  ShaderSetup() = default;
  explicit ShaderSetup(const Lumen::Locator& loc) : Locator(loc) {}
  ShaderSetup(const ShaderSetup&) = default;
  ShaderSetup& operator=(const ShaderSetup&) = default;
  ShaderSetup(ShaderSetup&&) = default;
  ShaderSetup& operator=(ShaderSetup&&) = default;

  void SetProgramFromSources(ShaderLang::Code lang, const String& vsSource,
                             const String& fsSource);
  // Replaces the previous layout. It is shared by the sources of all languages, not kept per
  // language.
  void SetInputLayout(const VertexLayout& layout) { programEntry.layout = layout; }
  void AddUniformBlock(const StringAtom& type, const StringAtom& name, uint32_t layoutHash,
                       uint32_t byteSize, ShaderStage::Code stage, int slot);
  void AddTexture(const StringAtom& name, TextureType::Code type, ShaderStage::Code stage,
                  int slot);

  const VertexLayout& InputLayout() const { return programEntry.layout; }
  const String& VertexShaderSource(ShaderLang::Code lang) const;
  const String& FragmentShaderSource(ShaderLang::Code lang) const;
  int NumUniformBlocks() const { return numUniformBlocks; }
  // The indexed getters here and below do no range check: i must lie between 0 and the matching
  // count minus 1.
  const StringAtom& UniformBlockType(int i) const { return uniformBlocks[i].Type; }
  const StringAtom& UniformBlockName(int i) const { return uniformBlocks[i].Name; }
  ShaderStage::Code UniformBlockBindStage(int i) const { return uniformBlocks[i].BindStage; }
  int UniformBlockBindSlot(int i) const { return uniformBlocks[i].BindSlot; }
  int NumTextures() const { return numTextures; }
  const StringAtom& TexName(int i) const { return textures[i].Name; }
  TextureType::Code TexType(int i) const { return textures[i].Type; }
  ShaderStage::Code TexBindStage(int i) const { return textures[i].BindStage; }
  int TexBindSlot(int i) const { return textures[i].BindSlot; }

  Lumen::Locator Locator;

 private:
  struct {
    String vsSources[ShaderLang::NumShaderLangs];
    String fsSources[ShaderLang::NumShaderLangs];
    VertexLayout layout;
  } programEntry;
  struct uniformBlockEntry {
    StringAtom Type;
    StringAtom Name;
    uint32_t LayoutHash = 0;
    uint32_t ByteSize = 0;
    ShaderStage::Code BindStage = ShaderStage::InvalidShaderStage;
    // Entries past the count keep -1 and the invalid stage, so an unused entry cannot be mistaken
    // for slot 0.
    int BindSlot = -1;
  } uniformBlocks[GfxConfig::MaxNumShaderUniformBlocks];
  int numUniformBlocks = 0;
  struct textureEntry {
    StringAtom Name;
    TextureType::Code Type = TextureType::InvalidTextureType;
    ShaderStage::Code BindStage = ShaderStage::InvalidShaderStage;
    int BindSlot = -1;
  } textures[GfxConfig::MaxNumShaderTextures];
  int numTextures = 0;
};

// Combines a shader with fixed render state and one vertex layout per mesh slot. Everything but
// the shader and the layouts has a usable default, such as triangles for PrimType.
class PipelineSetup {
 public:
  PipelineSetup() = default;
  static PipelineSetup FromLayoutAndShader(const VertexLayout& layout, const Id& shader);

  Lumen::Locator Locator;
  Lumen::BlendState BlendState;
  float BlendColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  Lumen::DepthStencilState DepthStencilState;
  Lumen::RasterizerState RasterizerState;
  // Has as many entries as DrawState::Mesh, one for each input mesh slot.
  VertexLayout Layouts[GfxConfig::MaxNumInputMeshes];
  PrimitiveType::Code PrimType = PrimitiveType::Triangles;
  Id Shader;
};

// Names the textures a pass renders into and the action to take when it begins.
class PassSetup {
 public:
  struct Attachment {
    Id Texture;
    uint16_t MipLevel = 0;
    uint16_t Slice = 0;
  };
  PassSetup() = default;
  static PassSetup From(const Id& colorTexture, const Id& depthStencilTexture = Id::InvalidId());

  Lumen::Locator Locator;
  Attachment ColorAttachments[GfxConfig::MaxNumColorAttachments];
  Id DepthStencilTexture;
  // Applied when Gfx::BeginPass() gets only a pass id; the overload with an explicit action
  // ignores it.
  PassAction DefaultAction;
};

// Fill each array from index 0 without gaps, because Gfx::ApplyDrawState() stops at the first
// invalid id. Only ids are held, so the resources have to exist when the state is applied.
class DrawState {
 public:
  Id Pipeline;
  Id Mesh[GfxConfig::MaxNumInputMeshes];
  Id VSTexture[GfxConfig::MaxNumVertexTextures];
  Id FSTexture[GfxConfig::MaxNumFragmentTextures];
};

}  // namespace Lumen
