/*
 * Answers size and name questions about formats from constant tables indexed directly by enum
 * value, and builds the small value types that describe clears, vertex layouts and displays.
 * Lookups that have no meaningful answer log an error and abort, while a few queries return a
 * neutral value for an invalid code instead. VertexLayout::Add() relies on the vertex format sizes
 * to place each component behind the previous one.
 */
#include "Gfx/GfxTypes.h"

#include <cstdlib>

#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Lumen {

namespace {

// Bits per channel: red, green, blue, alpha, depth, stencil.
struct FormatInfo {
  int bytes;  // 0: no byte size
  int r, g, b, a, depth, stencil;
  const char* name;
};

// Rows must stand in the order of PixelFormat::Code, since the code is the index; a new format
// needs its row at the same position. For plain colour formats the bits add up to the bytes:
// R5G6B5 has 5+6+5 = 16 bits, hence 2 bytes.
const FormatInfo formatTable[PixelFormat::NumPixelFormats] = {
    {4, 8, 8, 8, 8, 0, 0, "RGBA8"},
    {3, 8, 8, 8, 0, 0, 0, "RGB8"},
    {2, 4, 4, 4, 4, 0, 0, "RGBA4"},
    {2, 5, 6, 5, 0, 0, 0, "R5G6B5"},
    {2, 5, 5, 5, 1, 0, 0, "R5G5B5A1"},
    {4, 10, 10, 10, 2, 0, 0, "R10G10B10A2"},
    {16, 32, 32, 32, 32, 0, 0, "RGBA32F"},
    {8, 16, 16, 16, 16, 0, 0, "RGBA16F"},
    {4, 32, 0, 0, 0, 0, 0, "R32F"},
    {2, 16, 0, 0, 0, 0, 0, "R16F"},
    // Two 8-bit channels: the interleaved chroma plane of NV12 frames.
    {2, 8, 8, 0, 0, 0, 0, "RG8"},
    {1, 8, 0, 0, 0, 0, 0, "L8"},
    {0, 0, 0, 0, 0, 0, 0, "DXT1"},
    {0, 0, 0, 0, 0, 0, 0, "DXT3"},
    {0, 0, 0, 0, 0, 0, 0, "DXT5"},
    {2, 0, 0, 0, 0, 16, 0, "DEPTH"},
    {4, 0, 0, 0, 0, 24, 8, "DEPTHSTENCIL"},
    {0, 0, 0, 0, 0, 0, 0, "PVRTC2_RGB"},
    {0, 0, 0, 0, 0, 0, 0, "PVRTC4_RGB"},
    {0, 0, 0, 0, 0, 0, 0, "PVRTC2_RGBA"},
    {0, 0, 0, 0, 0, 0, 0, "PVRTC4_RGBA"},
    {0, 0, 0, 0, 0, 0, 0, "ETC2_RGB8"},
    {0, 0, 0, 0, 0, 0, 0, "ETC2_SRGB8"},
};

const char* const vertexAttrNames[VertexAttr::NumVertexAttrs] = {
    "position", "normal",  "texcoord0", "texcoord1", "texcoord2", "texcoord3",
    "tangent",  "binormal", "weights",  "indices",   "color0",    "color1",
    "instance0", "instance1", "instance2", "instance3",
};

// Indexed by VertexFormat::Code, so the order matters. The sizes are all multiples of 4, which
// keeps the component offsets in a VertexLayout 4-byte aligned.
const int vertexFormatBytes[VertexFormat::NumVertexFormats] = {4, 8, 12, 16, 4, 4, 4,
                                                               4, 4, 4, 8, 8, 4};

// Being noreturn, it lets functions with a return value end in this call. The message is passed
// through "%s" so that a percent sign in it is not read as a format specifier.
[[noreturn]] void fail(const char* msg) {
  Log::Error("%s", msg);
  std::abort();
}

}  // namespace

// A new block-compressed format has to be listed here as well as in RowPitch(); otherwise it would
// count as a valid colour render target.
bool PixelFormat::IsCompressedFormat(Code c) {
  switch (c) {
    case DXT1:
    case DXT3:
    case DXT5:
    case PVRTC2_RGB:
    case PVRTC4_RGB:
    case PVRTC2_RGBA:
    case PVRTC4_RGBA:
    case ETC2_RGB8:
    case ETC2_SRGB8:
      return true;
    default:
      return false;
  }
}

bool PixelFormat::IsValidRenderTargetColorFormat(Code c) {
  return IsValid(c) && !IsCompressedFormat(c) && !IsDepthFormat(c);
}

// Depth formats have a size too (2 and 4 bytes). Compressed formats and invalid codes both end in
// the abort.
int PixelFormat::ByteSize(Code c) {
  if (IsValid(c) && formatTable[c].bytes > 0) {
    return formatTable[c].bytes;
  }
  fail("PixelFormat::ByteSize(): cannot get byte size for compressed format!\n");
}

// Does not abort: invalid codes give 0, and so do compressed formats, whose rows hold no bit
// counts. Pass a single channel, as a combination of bits matches no case and also gives 0.
int PixelFormat::NumBits(Code c, PixelChannel::Bits channel) {
  if (!IsValid(c)) {
    return 0;
  }
  const FormatInfo& f = formatTable[c];
  switch (channel) {
    case PixelChannel::Red: return f.r;
    case PixelChannel::Green: return f.g;
    case PixelChannel::Blue: return f.b;
    case PixelChannel::Alpha: return f.a;
    case PixelChannel::Depth: return f.depth;
    case PixelChannel::Stencil: return f.stencil;
    default: return 0;
  }
}

int PixelFormat::RowPitch(Code c, int width) {
  switch (c) {
    case DXT1:
    case ETC2_RGB8:
    case ETC2_SRGB8: {
      // Width is rounded up to whole blocks of 4 texels at 8 bytes each: width 10 gives (13 / 4) *
      // 8 = 24. The minimum of one block matters for a width of 0.
      const int p = ((width + 3) / 4) * 8;
      return p < 8 ? 8 : p;
    }
    case DXT3:
    case DXT5: {
      // Same rounding with 16-byte blocks, so width 10 gives 48.
      const int p = ((width + 3) / 4) * 16;
      return p < 16 ? 16 : p;
    }
    case PVRTC2_RGB:
    case PVRTC4_RGB:
    case PVRTC2_RGBA:
    case PVRTC4_RGBA:
      return width < 8 ? 16 : (width / 4) * 8;
    default:
      // Rows are tightly packed with no alignment padding: RGB8 at width 5 gives 15. An invalid
      // code aborts inside ByteSize().
      return width * ByteSize(c);
  }
}

// Accepts invalid codes, unlike VertexAttr::ToString(), so it can be used in messages about a bad
// format.
const char* PixelFormat::ToString(Code c) {
  return IsValid(c) ? formatTable[c].name : "InvalidPixelFormat";
}

int VertexFormat::ByteSize(Code c) {
  if (c >= 0 && c < NumVertexFormats) {
    return vertexFormatBytes[c];
  }
  fail("VertexFormat::ByteSize() called with invalid format!\n");
}

const char* VertexAttr::ToString(Code c) {
  if (c >= 0 && c < NumVertexAttrs) {
    return vertexAttrNames[c];
  }
  fail("VertexAttr::ToString(): invalid value!\n");
}

int IndexType::ByteSize(Code c) {
  switch (c) {
    case None: return 0;
    case UInt16: return 2;
    case UInt32: return 4;
    default: fail("IndexType::ByteSize() called with invalid type!\n");
  }
}

// Gives every colour attachment the same clear colour; set single entries of Color on the result
// if they should differ.
PassAction PassAction::Clear(const ColorF& color, float depth, uint8_t stencil) {
  PassAction a;
  for (auto& c : a.Color) {
    c = color;
  }
  a.Depth = depth;
  a.Stencil = stencil;
  a.Flags = ClearAll;
  return a;
}

VertexLayout::VertexLayout() { Clear(); }

// The order of the list is the order in memory, because each Add() places its component at the
// current end.
VertexLayout::VertexLayout(std::initializer_list<ComponentInit> components) {
  Clear();
  for (const auto& c : components) {
    Add(c.attr, c.format);
  }
}

void VertexLayout::Clear() {
  StepFunction = VertexStep;
  StepRate = 1;
  for (auto& c : Components) {
    c = Component();
  }
  for (auto& o : ByteOffsets) {
    o = 0;
  }
  // -1 marks an attribute as absent; 0 would name the first component.
  for (auto& i : AttrComponentIndex) {
    i = -1;
  }
  numComponents = 0;
  byteSize = 0;
}

// Appends at the current end: Float3 then Float2 get offsets 0 and 12, and byteSize becomes 20.
// The total is stored in 8 bits, so a layout must stay within 255 bytes. Adding an attribute twice
// uses space for both, but AttrComponentIndex then names only the later one. attr must be a valid
// code, as it is used directly as an index.
VertexLayout& VertexLayout::Add(VertexAttr::Code attr, VertexFormat::Code format) {
  LUMEN_ASSERT(numComponents < GfxConfig::MaxNumVertexLayoutComponents);
  // An invalid format aborts here, before the layout has been changed.
  const int size = VertexFormat::ByteSize(format);
  Components[numComponents].Attr = static_cast<uint8_t>(attr);
  Components[numComponents].Format = static_cast<uint8_t>(format);
  AttrComponentIndex[attr] = numComponents;
  ByteOffsets[numComponents] = byteSize;
  byteSize = static_cast<uint8_t>(byteSize + size);
  numComponents++;
  return *this;
}

// Lets a texture be described in the same terms as a display, with window and framebuffer both
// taking the texture's size. Position and title keep their defaults.
DisplayAttrs DisplayAttrs::FromTextureAttrs(const TextureAttrs& attrs) {
  DisplayAttrs d;
  d.WindowWidth = attrs.Width;
  d.WindowHeight = attrs.Height;
  d.FramebufferWidth = attrs.Width;
  d.FramebufferHeight = attrs.Height;
  d.DevicePixelRatio = 1.0;
  d.ColorPixelFormat = attrs.ColorFormat;
  d.DepthPixelFormat = attrs.DepthFormat;
  d.SampleCount = attrs.SampleCount;
  d.Windowed = false;
  d.SwapInterval = 1;
  return d;
}

}  // namespace Lumen
