/*
 * Wraps the choices of the graphics module in enums, each inside its own class, so that a name
 * such as Zero can be both a stencil operation and a blend factor. Setups pick codes, the state
 * classes pack them into bit fields laid over an integer Hash for cheap comparison, and glFactory
 * turns them into GL values. Vertex formats, vertex attributes and resource types also index
 * arrays elsewhere, so reordering those enums changes what the arrays mean. VertexLayout and
 * TextureAttrs describe vertices and textures to the code that builds pipelines and passes.
 */
#pragma once
// Vocabulary of the graphics module: enumerations, packed render states, pass
// actions, vertex layouts and display/texture attributes. Plain values, no GL.
#include <cstdint>
#include <initializer_list>

#include "Core/String/String.h"
#include "Resource/Locator.h"

namespace Lumen {

class GfxConfig {
 public:
  static constexpr int MaxNumPrimGroups = 8;
  static constexpr int MaxNumTextureMipMaps = 12;
  static constexpr int MaxNumColorAttachments = 4;
  static constexpr int MaxNumInputMeshes = 4;
  static constexpr int MaxNumVertexLayoutComponents = 16;
  static constexpr int MaxNumUniformBlocksPerStage = 4;
  // Equals the two shader stages times MaxNumUniformBlocksPerStage: 2 * 4 = 8.
  static constexpr int MaxNumShaderUniformBlocks = 8;
  // Sum of the two per-stage limits below, 4 for vertex and 12 for fragment shaders; keep the
  // three in step.
  static constexpr int MaxNumShaderTextures = 16;
  static constexpr int MaxNumVertexTextures = 4;
  static constexpr int MaxNumFragmentTextures = 12;
  static constexpr int MaxNumTextureFaces = 6;
  static constexpr int DefaultResourcePoolSize = 128;
  static constexpr int DefaultResourceLabelStackCapacity = 256;
  static constexpr int DefaultResourceRegistryCapacity = 256;
};

class PixelChannel {
 public:
  // One bit per channel, so channels combine with |. RGBA is 8 + 4 + 2 + 1 = 15, which just fills
  // the four bits of BlendState::ColorWriteMask; Depth and Stencil lie above them and do not fit
  // there.
  enum Bits : int {
    None = 0,
    Alpha = 1,
    Blue = 2,
    Green = 4,
    Red = 8,
    Depth = 16,
    Stencil = 32,
    RGBA = Red | Green | Blue | Alpha,
    RGB = Red | Green | Blue,
  };
};

class PixelFormat {
 public:
  // BlendState stores these codes in five bits, so no value may pass 31. None is 24 and still
  // fits, which lets a state record that there is no colour or depth format.
  enum Code : int {
    RGBA8 = 0,
    RGB8,
    RGBA4,
    R5G6B5,
    R5G5B5A1,
    R10G10B10A2,
    RGBA32F,
    RGBA16F,
    R32F,
    R16F,
    RG8,
    L8,
    DXT1,
    DXT3,
    DXT5,
    DEPTH,
    DEPTHSTENCIL,
    PVRTC2_RGB,
    PVRTC4_RGB,
    PVRTC2_RGBA,
    PVRTC4_RGBA,
    ETC2_RGB8,
    ETC2_SRGB8,
    NumPixelFormats,   // 23
    InvalidPixelFormat,
    None = InvalidPixelFormat,  // 24: no format
  };

  // Rejects the count and None as well as negative values, so a code that passes can index a table
  // of NumPixelFormats entries.
  static bool IsValid(Code c) { return c >= 0 && c < NumPixelFormats; }
  static bool IsValidRenderTargetColorFormat(Code c);
  static bool IsDepthFormat(Code c) { return c == DEPTH || c == DEPTHSTENCIL; }
  static bool IsDepthStencilFormat(Code c) { return c == DEPTHSTENCIL; }
  static bool IsCompressedFormat(Code c);
  // Bytes per pixel; stops on formats without one (compressed ones).
  static int ByteSize(Code c);
  static int NumBits(Code c, PixelChannel::Bits channel);
  static int RowPitch(Code c, int width);
  static const char* ToString(Code c);
};

class VertexFormat {
 public:
  // The order is that of vertexFormatTable in glFactory.cpp, which is indexed by these codes; a
  // new format needs its row at the same position. The N suffix marks formats whose integers GL
  // normalises.
  enum Code : int {
    Float = 0,
    Float2,
    Float3,
    Float4,
    Byte4,
    Byte4N,
    UByte4,
    UByte4N,
    Short2,
    Short2N,
    Short4,
    Short4N,
    UInt10_2N,
    NumVertexFormats,
    InvalidVertexFormat,  // 14
  };
  static int ByteSize(Code c);
};

class VertexAttr {
 public:
  // The code doubles as the GL attribute location: glFactory::initShader binds each name to its
  // code before linking, and initPipeline uses the same number as attribute index. Normal is
  // therefore at location 1 in each program.
  enum Code : int {
    Position = 0,
    Normal,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    Tangent,
    Binormal,
    Weights,
    Indices,
    Color0,
    Color1,
    Instance0,
    Instance1,
    Instance2,
    Instance3,
    NumVertexAttrs,
    InvalidVertexAttr,  // 17
  };
  static const char* ToString(Code c);
};

class IndexType {
 public:
  // These are codes and not byte widths (UInt32 is 2), so buffer sizes must go through ByteSize.
  // With None, glFactory::initMesh makes no index buffer.
  enum Code : int { None = 0, UInt16 = 1, UInt32 = 2, NumIndexTypes, InvalidIndexType };
  static int ByteSize(Code c);
};

class PrimitiveType {
 public:
  enum Code : int {
    Points = 0,
    Lines,
    LineStrip,
    Triangles,
    TriangleStrip,
    NumPrimitiveTypes,
    InvalidPrimitiveType,
  };
};

class Usage {
 public:
  // Stream makes glFactory create two GL objects per buffer or texture instead of one. The invalid
  // code is -1 here, while the neighbouring enums place theirs after the count.
  enum Code : int {
    Immutable = 0,
    Dynamic = 1,
    Stream = 2,
    NumUsages,
    InvalidUsage = -1,
  };
};

class TextureType {
 public:
  enum Code : int {
    Texture2D = 0,
    TextureCube,
    Texture3D,
    TextureArray,
    TextureExternal,
    TextureRectangle,
    NumTextureTypes,
    InvalidTextureType,
  };
};

class TextureFilterMode {
 public:
  // The four mipmap modes fall back to plain Nearest or Linear when a texture has a single mip
  // level; see glFactory::initTexture.
  enum Code : int {
    Nearest = 0,
    Linear,
    NearestMipmapNearest,
    NearestMipmapLinear,
    LinearMipmapNearest,
    LinearMipmapLinear,
    NumTextureFilterModes,
    InvalidTextureFilterMode,
  };
};

class TextureWrapMode {
 public:
  enum Code : int {
    ClampToEdge = 0,
    Repeat,
    MirroredRepeat,
    NumTextureWrapModes,
    InvalidTextureWrapMode,
  };
};

class ShaderStage {
 public:
  enum Code : int { VS = 0, FS = 1, NumShaderStages, InvalidShaderStage };
};

class ShaderLang {
 public:
  // Five language slots; only GLSL330 is compiled by the GL back end.
  enum Code : int {
    Lang0 = 0,
    GLSL330 = 1,
    Lang2 = 2,
    Lang3 = 3,
    Lang4 = 4,
    NumShaderLangs,
    InvalidShaderLang,
  };
};

class CompareFunc {
 public:
  // StencilState holds this in four bits and DepthStencilState in five; the highest value,
  // InvalidCompareFunc, is 9 and fits both.
  enum Code : int {
    Never = 0,
    Less,
    Equal,
    LessEqual,
    Greater,
    NotEqual,
    GreaterEqual,
    Always,
    NumCompareFuncs,
    InvalidCompareFunc,
  };
};

class StencilOp {
 public:
  enum Code : int {
    Keep = 0,
    Zero,
    Replace,
    IncrClamp,
    DecrClamp,
    Invert,
    IncrWrap,
    DecrWrap,
    NumStencilOperations,
    InvalidStencilOp,
  };
};

class BlendFactor {
 public:
  // InvalidBlendFactor is 16, so the factor fields of BlendState need five bits, although the real
  // factors end at 14.
  enum Code : int {
    Zero = 0,
    Unit,
    SrcColor,
    InvSrcColor,
    SrcAlpha,
    InvSrcAlpha,
    DstColor,
    InvDstColor,
    DstAlpha,
    InvDstAlpha,
    SrcAlphaSaturated,
    BlendColor,
    InvBlendColor,
    BlendAlpha,
    InvBlendAlpha,
    NumBlendFactors,
    InvalidBlendFactor,
  };
};

class BlendOperation {
 public:
  enum Code : int { Add = 0, Subtract, ReverseSubtract, NumBlendOperations, InvalidBlendOperation };
};

class Face {
 public:
  enum Code : int { Front = 0, Back, Both, NumFaceCodes, InvalidFace };
};

class GfxResourceType {
 public:
  // Used as the Type of a resource Id, by which the container picks a pool, and as the index into
  // GfxSetup::ResourcePoolSize.
  enum Code : int {
    Texture = 0,
    Mesh = 1,
    Shader = 2,
    Pipeline = 3,
    RenderPass = 4,
    NumResourceTypes,
    InvalidResourceType,
  };
};

class GfxFeature {
 public:
  // The Reserved entries hold their positions, so the codes after them keep their values.
  enum Code : int {
    TextureCompressionDXT = 0,
    TextureCompressionPVRTC,
    TextureCompressionATC,
    TextureCompressionETC2,
    TextureFloat,
    TextureHalfFloat,
    Instancing,
    Reserved7,
    Reserved8,
    MSAARenderTargets,
    Reserved10,
    MultipleRenderTargets,
    Texture3D,
    TextureArray,
    Reserved14,
    NumFeatures,
    InvalidFeature,
  };
};

// Bits 0-30 reach GL; colour/depth format and MRT count describe the pass a
// pipeline is made for. 48 significant bits, compared as one value.
class BlendState {
 public:
  // The struct and Hash share storage: setting a field changes Hash at once. The fields take 44
  // bits in declared order, with MRTCount as the last three.
  union {
    struct {
      uint64_t BlendEnabled : 1;
      uint64_t SrcFactorRGB : 5;
      uint64_t DstFactorRGB : 5;
      uint64_t OpRGB : 3;
      uint64_t SrcFactorAlpha : 5;
      uint64_t DstFactorAlpha : 5;
      uint64_t OpAlpha : 3;
      uint64_t ColorWriteMask : 4;
      uint64_t ColorFormat : 5;
      uint64_t DepthFormat : 5;
      uint64_t MRTCount : 3;
    };
    uint64_t Hash;
  };

  BlendState() {
    // Clears the bits that no field covers. Without it two states with equal fields could differ
    // in Hash and compare as unequal.
    Hash = 0;
    BlendEnabled = false;
    // Source times one plus destination times zero gives the source colour, so these defaults
    // overwrite even if blending is switched on.
    SrcFactorRGB = BlendFactor::Unit;
    DstFactorRGB = BlendFactor::Zero;
    OpRGB = BlendOperation::Add;
    SrcFactorAlpha = BlendFactor::Unit;
    DstFactorAlpha = BlendFactor::Zero;
    OpAlpha = BlendOperation::Add;
    ColorWriteMask = PixelChannel::RGBA;
    ColorFormat = PixelFormat::RGBA8;
    DepthFormat = PixelFormat::DEPTHSTENCIL;
    MRTCount = 1;
  }
  bool operator==(const BlendState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const BlendState& rhs) const { return Hash != rhs.Hash; }
};

class StencilState {
 public:
  // Four fields of four bits fill the Hash completely, so here equal Hash values mean equal fields
  // with no spare bits involved.
  union {
    struct {
      uint16_t FailOp : 4;
      uint16_t DepthFailOp : 4;
      uint16_t PassOp : 4;
      uint16_t CmpFunc : 4;
    };
    uint16_t Hash;
  };
  StencilState() {
    Hash = 0;
    FailOp = StencilOp::Keep;
    DepthFailOp = StencilOp::Keep;
    PassOp = StencilOp::Keep;
    CmpFunc = CompareFunc::Always;
  }
  bool operator==(const StencilState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const StencilState& rhs) const { return Hash != rhs.Hash; }
};

// Front and back stencil states lie outside the union, so Hash covers just the depth and shared
// stencil settings and operator== must compare three parts.
class DepthStencilState {
 public:
  StencilState StencilFront;
  StencilState StencilBack;
  union {
    struct {
      uint32_t DepthCmpFunc : 5;
      uint32_t DepthWriteEnabled : 1;
      uint32_t StencilEnabled : 1;
      uint32_t StencilReadMask : 8;
      // Named filler that brings the fields to 32 bits: 5 + 1 + 1 + 8 + 1 + 8 + 8. The constructor
      // zeroes it through Hash; writing to it would make otherwise equal states differ.
      uint32_t Unused15 : 1;
      uint32_t StencilWriteMask : 8;
      uint32_t StencilRef : 8;
    };
    uint32_t Hash;
  };
  DepthStencilState() {
    Hash = 0;
    // With Always and writes off, depth neither rejects a fragment nor changes, so a pipeline has
    // to ask for depth testing explicitly.
    DepthCmpFunc = CompareFunc::Always;
    DepthWriteEnabled = false;
    StencilEnabled = false;
    StencilReadMask = 0xFF;
    StencilWriteMask = 0xFF;
    StencilRef = 0;
  }
  bool operator==(const DepthStencilState& rhs) const {
    return Hash == rhs.Hash && StencilFront == rhs.StencilFront && StencilBack == rhs.StencilBack;
  }
  bool operator!=(const DepthStencilState& rhs) const { return !(*this == rhs); }
};

class RasterizerState {
 public:
  union {
    struct {
      uint16_t CullFaceEnabled : 1;
      uint16_t ScissorTestEnabled : 1;
      uint16_t DitherEnabled : 1;
      uint16_t Unused3 : 1;
      uint16_t CullFace : 3;
      // Four bits hold at most 15; a sample count of 16 would be stored as 0.
      uint16_t SampleCount : 4;
    };
    uint16_t Hash;
  };
  RasterizerState() {
    Hash = 0;
    CullFaceEnabled = false;
    ScissorTestEnabled = false;
    DitherEnabled = true;
    // Has no effect until CullFaceEnabled is set, but still takes part in the comparison, since
    // Hash includes it.
    CullFace = Face::Back;
    SampleCount = 1;
  }
  bool operator==(const RasterizerState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const RasterizerState& rhs) const { return Hash != rhs.Hash; }
};

struct ColorF {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

class PassAction {
 public:
  // The colour flags sit at the bit of their attachment index, so attachment i is tested with 1 <<
  // i. Depth and stencil share one flag and are cleared together.
  enum Flag : uint16_t {
    ClearC0 = 1 << 0,
    ClearC1 = 1 << 1,
    ClearC2 = 1 << 2,
    ClearC3 = 1 << 3,
    ClearDS = 1 << 8,
    ClearAll = ClearC0 | ClearC1 | ClearC2 | ClearC3 | ClearDS,  // 0x10F
  };
  PassAction() = default;
  static PassAction Clear(const ColorF& color = ColorF(), float depth = 1.0f, uint8_t stencil = 0);

  ColorF Color[GfxConfig::MaxNumColorAttachments];
  float Depth = 1.0f;
  uint8_t Stencil = 0;
  // A default action clears everything: colours to opaque black, depth to 1 and stencil to 0.
  // Clear a bit to keep that attachment's contents.
  uint16_t Flags = ClearAll;
};

// Describes one vertex of one buffer. Components keeps the attributes in order, while
// AttrComponentIndex answers the reverse question, at which position an attribute is found,
// without a search.
class VertexLayout {
 public:
  // With InstanceStep, glFactory::initPipeline passes StepRate as the attribute divisor; with
  // VertexStep the divisor is 0 and StepRate is ignored.
  enum StepFunc : uint8_t { VertexStep = 0, InstanceStep = 1 };
  struct Component {
    uint8_t Attr = VertexAttr::InvalidVertexAttr;
    uint8_t Format = VertexFormat::InvalidVertexFormat;
  };
  struct ComponentInit {
    VertexAttr::Code attr;
    VertexFormat::Code format;
  };

  VertexLayout();
  VertexLayout(std::initializer_list<ComponentInit> components);

  VertexLayout& Add(VertexAttr::Code attr, VertexFormat::Code format);
  void Clear();
  bool Empty() const { return numComponents == 0; }
  int NumComponents() const { return numComponents; }
  // The index is not checked: i must be at least 0 and below NumComponents().
  const Component& ComponentAt(int i) const { return Components[i]; }
  int ComponentByteOffset(int i) const { return ByteOffsets[i]; }
  int ByteSize() const { return byteSize; }
  // Gives -1 for an attribute the layout lacks. The code must be a real attribute, below
  // NumVertexAttrs, because it indexes the array directly.
  int ComponentIndexByVertexAttr(VertexAttr::Code attr) const { return AttrComponentIndex[attr]; }
  bool Contains(VertexAttr::Code attr) const { return AttrComponentIndex[attr] != -1; }

  uint8_t StepFunction = VertexStep;
  uint8_t StepRate = 1;
  Component Components[GfxConfig::MaxNumVertexLayoutComponents];
  // Offsets and the vertex size are 8-bit values, so one vertex may span at most 255 bytes;
  // fifteen Float4 components take 240.
  uint8_t ByteOffsets[GfxConfig::MaxNumVertexLayoutComponents] = {};
  int8_t AttrComponentIndex[VertexAttr::NumVertexAttrs];
  int8_t numComponents = 0;
  uint8_t byteSize = 0;
};

// A range of elements drawn together. The full-screen quad, for instance, is the single group (0,
// 6), six indices starting at the first.
struct PrimitiveGroup {
  PrimitiveGroup() = default;
  PrimitiveGroup(int base, int num) : BaseElement(base), NumElements(num) {}
  int BaseElement = 0;
  int NumElements = 0;
};

// Filled by glFactory::initTexture from the setup once the GL objects exist; attachColor later
// reads Type from it to choose the attach call.
class TextureAttrs {
 public:
  Lumen::Locator Locator;
  TextureType::Code Type = TextureType::InvalidTextureType;
  PixelFormat::Code ColorFormat = PixelFormat::InvalidPixelFormat;
  PixelFormat::Code DepthFormat = PixelFormat::InvalidPixelFormat;
  int SampleCount = 1;
  Usage::Code TextureUsage = Usage::InvalidUsage;
  int Width = 0;
  int Height = 0;
  int Depth = 0;
  int NumMipMaps = 0;
  bool IsRenderTarget = false;
  bool HasDepthBuffer = false;
};

class DisplayAttrs {
 public:
  static DisplayAttrs FromTextureAttrs(const TextureAttrs& attrs);

  int WindowWidth = 0;
  int WindowHeight = 0;
  int WindowPosX = 0;
  int WindowPosY = 0;
  int FramebufferWidth = 0;
  int FramebufferHeight = 0;
  double DevicePixelRatio = 1.0;
  PixelFormat::Code ColorPixelFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthPixelFormat = PixelFormat::DEPTHSTENCIL;
  int SampleCount = 1;
  bool Windowed = true;
  int SwapInterval = 1;
  String WindowTitle;
};

// Holds its own copy of the display attributes, so a handler may keep the event after the display
// has changed again.
class GfxEvent {
 public:
  enum Code : int { DisplayModified = 0, NumTypes, InvalidType };
  GfxEvent() = default;
  GfxEvent(Code type, const DisplayAttrs& attrs) : Type(type), DisplayAttrs(attrs) {}
  int Type = InvalidType;
  Lumen::DisplayAttrs DisplayAttrs;
};

}  // namespace Lumen
