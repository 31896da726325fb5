// Graphics types: byte and bit tables, packed states, layouts, set-up records
// and the GL code tables (which need no context).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "Gfx/GfxSetup.h"
#include "Gfx/GfxTypes.h"
#include "Gfx/private/gl/glTypes.h"
#include "gfx_test_support.h"

using namespace Lumen;
using _priv::glTypes;

namespace {

// Compares the size tables with fixed expectations. The failure messages name the format, because
// one assertion serves a whole table of cases.
TEST(PixelFormatTables, RowPitchAndBits) {
  // Pitches are in bytes without row padding: RGB8 at width 5 gives 5 * 3 = 15. Block formats
  // count blocks, so DXT1 at width 1 still takes one 8-byte block and DXT5 at width 5 takes two of
  // 16 bytes. ETC2 rounds width 9 up to three blocks (24), whereas PVRTC4 gives 16 for both 7 and
  // 9: a partial third block adds nothing there.
  struct PitchCase {
    PixelFormat::Code fmt;
    int width;
    int pitch;
  } pitches[] = {
      {PixelFormat::DXT1, 1, 8},          {PixelFormat::DXT5, 5, 32},
      {PixelFormat::PVRTC4_RGBA, 7, 16},  {PixelFormat::PVRTC4_RGBA, 9, 16},
      {PixelFormat::PVRTC2_RGB, 16, 32},  {PixelFormat::ETC2_RGB8, 9, 24},
      {PixelFormat::RGB8, 5, 15},         {PixelFormat::RGBA8, 3, 12},
      {PixelFormat::RGBA32F, 2, 32},      {PixelFormat::L8, 7, 7},
      {PixelFormat::DEPTHSTENCIL, 2, 8},  {PixelFormat::RG8, 4, 8},
  };
  for (const auto& c : pitches) {
    EXPECT_EQ(PixelFormat::RowPitch(c.fmt, c.width), c.pitch)
        << PixelFormat::ToString(c.fmt) << " " << c.width;
  }
  // A channel that the format lacks gives 0 bits instead of stopping, and so do None and DXT1,
  // whose blocks have no fixed size per channel. L8 reports its single channel as red.
  struct BitsCase {
    PixelFormat::Code fmt;
    PixelChannel::Bits ch;
    int bits;
  } bits[] = {
      {PixelFormat::RGBA8, PixelChannel::Red, 8},        {PixelFormat::RGB8, PixelChannel::Alpha, 0},
      {PixelFormat::R5G6B5, PixelChannel::Green, 6},     {PixelFormat::DEPTHSTENCIL, PixelChannel::Depth, 24},
      {PixelFormat::DEPTHSTENCIL, PixelChannel::Stencil, 8}, {PixelFormat::DEPTH, PixelChannel::Depth, 16},
      {PixelFormat::DEPTH, PixelChannel::Stencil, 0},    {PixelFormat::R32F, PixelChannel::Red, 32},
      {PixelFormat::L8, PixelChannel::Red, 8},           {PixelFormat::DXT1, PixelChannel::Red, 0},
      {PixelFormat::None, PixelChannel::Depth, 0},
  };
  for (const auto& c : bits) {
    EXPECT_EQ(PixelFormat::NumBits(c.fmt, c.ch), c.bits) << PixelFormat::ToString(c.fmt);
  }
  EXPECT_FALSE(PixelFormat::IsDepthStencilFormat(PixelFormat::DEPTH));
  EXPECT_TRUE(PixelFormat::IsCompressedFormat(PixelFormat::ETC2_SRGB8));
  EXPECT_EQ(IndexType::ByteSize(IndexType::UInt16), 2);
  EXPECT_STREQ(VertexAttr::ToString(VertexAttr::Instance3), "instance3");
}

// The expected messages are regular expressions, hence the escaped parentheses. googletest runs
// suites whose names end in DeathTest ahead of the others.
TEST(PixelFormatTablesDeathTest, FormatsWithoutByteSizeStop) {
  EXPECT_LUMEN_DEATH(PixelFormat::RowPitch(PixelFormat::None, 4),
               "cannot get byte size for compressed format");
  EXPECT_LUMEN_DEATH(VertexAttr::ToString(static_cast<VertexAttr::Code>(16)),
               "VertexAttr::ToString\\(\\): invalid value!");
  EXPECT_LUMEN_DEATH(glTypes::asGLTexImageType(PixelFormat::DXT1),
               "glTypes::asGLTexImageType\\(\\): invalid param!");
  EXPECT_LUMEN_DEATH(glTypes::asGLIndexType(IndexType::None),
               "glTypes::asGLIndexType\\(\\): invalid param!");
}

// Pins the default bit patterns, so moving a bit field or changing a default shows up here.
TEST(RenderStates, PackedDefaultsAndBitPositions) {
  RasterizerState rs;
  EXPECT_EQ(rs.Hash, 0x94);
  rs.SampleCount = 4;
  // The sample count starts at bit 7 and defaults to 1, so 1 << 7 = 0x80 comes out and 4 << 7 =
  // 0x200 goes in: 0x94 becomes 0x214.
  EXPECT_EQ(rs.Hash, 0x94 - 0x80 + (4 << 7));
  StencilState ss;
  EXPECT_EQ(ss.Hash, 0x7000);
  DepthStencilState dss;
  EXPECT_EQ(dss.Hash, 7u | (0xFFu << 7) | (0xFFu << 16));
  DepthStencilState other;
  // Just one back-face field differs, so the comparison has to reach into the nested stencil
  // state.
  other.StencilBack.PassOp = StencilOp::Replace;
  EXPECT_NE(dss, other);
  BlendState bs;
  // Each term is a default value shifted to its field's first bit. The formats are widened to 64
  // bits first, as shifting them by 31 or 36 in a 32-bit type would lose them. The zero term at
  // bit 6 marks a field's place without changing the sum.
  const uint64_t expected = (1ull << 1) | (0ull << 6) | (1ull << 14) | (0xFull << 27) |
                            (static_cast<uint64_t>(PixelFormat::RGBA8) << 31) |
                            (static_cast<uint64_t>(PixelFormat::DEPTHSTENCIL) << 36) | (1ull << 41);
  EXPECT_EQ(bs.Hash, expected);
  BlendState b2;
  b2.MRTCount = 2;  // outside the GL bits, yet part of the value
  EXPECT_NE(bs, b2);
  TextureSetup ts;
  EXPECT_EQ(ts.Sampler, 0x15);
  PassAction pa;
  EXPECT_EQ(pa.Flags, 0x10F);
  const PassAction clear = PassAction::Clear(ColorF{0.1f, 0.2f, 0.3f, 0.4f}, 0.5f, 7);
  // The one colour given to Clear has to arrive in each colour slot; one component per slot is
  // compared.
  for (const ColorF& c : clear.Color) {
    EXPECT_FLOAT_EQ(c.b, 0.3f);
  }
  EXPECT_EQ(clear.Stencil, 7);
}

TEST(SetupRecords, LayoutsAndNamedConstructors) {
  // Components are packed in the order given: Float4 takes 16 bytes, so the Float2 starts at
  // offset 16 and the vertex is 16 + 8 = 24 bytes.
  VertexLayout layout{{VertexAttr::Position, VertexFormat::Float4},
                      {VertexAttr::TexCoord0, VertexFormat::Float2}};
  EXPECT_EQ(layout.ByteSize(), 24);
  EXPECT_EQ(layout.ComponentIndexByVertexAttr(VertexAttr::TexCoord0), 1);
  EXPECT_EQ(layout.ComponentByteOffset(1), 16);
  EXPECT_FALSE(layout.Contains(VertexAttr::Normal));

  const TextureSetup rt = TextureSetup::RenderTarget2D(32, 16);
  EXPECT_EQ(rt.SampleCount, 1);
  EXPECT_EQ(rt.MinFilter, TextureFilterMode::Nearest);
  EXPECT_EQ(rt.WrapU, TextureWrapMode::ClampToEdge);
  // U is clamped for a render target, but W keeps Repeat, as a 2D texture has no third coordinate.
  EXPECT_EQ(rt.WrapW, TextureWrapMode::Repeat);
  EXPECT_FALSE(rt.HasDepth());

  const GfxSetup off = GfxSetup::Offscreen(nullptr, nullptr);
  EXPECT_EQ(off.Width, 2);
  EXPECT_EQ(off.Height, 2);
  EXPECT_TRUE(off.IsOffscreen);
  EXPECT_EQ(off.Title.Length(), 0);
  const GfxSetup win = GfxSetup::WindowMSAA4(800, 600, "w");
  EXPECT_EQ(win.SampleCount, 4);
  // The display attributes come from the set-up alone; no window or context exists here.
  EXPECT_EQ(win.GetDisplayAttrs().FramebufferWidth, 800);

  MeshSetup ms = MeshSetup::FromData();
  // Fills the set-up exactly to its limit, so that the next group must trip the assertion.
  for (int i = 0; i < GfxConfig::MaxNumPrimGroups; i++) {
    ms.AddPrimitiveGroup(PrimitiveGroup(i, 3));
  }
  EXPECT_LUMEN_DEATH(ms.AddPrimitiveGroup(PrimitiveGroup(0, 3)),
                     "numPrimGroups < GfxConfig::MaxNumPrimGroups");
  // The asserted condition is a strict less-than, so refusing 12 mip maps means the limit is at
  // most 12.
  EXPECT_LUMEN_DEATH(TextureSetup::FromNativeTexture(4, 4, 12, TextureType::Texture2D,
                                                     PixelFormat::RGBA8, Usage::Stream, 1),
                     "numMipMaps < GfxConfig::MaxNumTextureMipMaps");
}

TEST(GLCodeTables, Translations) {
  EXPECT_EQ(glTypes::asGLTexImageFormat(PixelFormat::RG8), static_cast<uint32_t>(GL_RG));
  EXPECT_EQ(glTypes::asGLTexImageInternalFormat(PixelFormat::RG8), static_cast<uint32_t>(GL_RG8));
  // L8 is treated as a red-only texture, which agrees with its bits being counted under red.
  EXPECT_EQ(glTypes::asGLTexImageFormat(PixelFormat::L8), static_cast<uint32_t>(GL_RED));
  EXPECT_EQ(glTypes::asGLTexImageInternalFormat(PixelFormat::R5G6B5),
            static_cast<uint32_t>(GL_RGB5));
  EXPECT_EQ(glTypes::asGLDepthAttachmentFormat(PixelFormat::DEPTHSTENCIL),
            static_cast<uint32_t>(GL_DEPTH24_STENCIL8));
  EXPECT_EQ(glTypes::asGLTextureTarget(TextureType::TextureExternal), 0x8D65u);
  EXPECT_EQ(glTypes::asGLTextureTarget(TextureType::TextureRectangle),
            static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));
  // An index outside 0 to 5 does not stop: 7 and -1 both end at the last face. Index 2 is positive
  // Y because GL orders the faces +X, -X, +Y, -Y, +Z, -Z.
  EXPECT_EQ(glTypes::asGLCubeFaceTarget(7), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
  EXPECT_EQ(glTypes::asGLCubeFaceTarget(-1), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
  EXPECT_EQ(glTypes::asGLCubeFaceTarget(2), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_POSITIVE_Y));
  EXPECT_EQ(glTypes::asGLBufferUsage(Usage::Stream), static_cast<uint32_t>(GL_STREAM_DRAW));
}

}  // namespace
