// Mesh builder block layout and the vertex format packing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Assets/Gfx/MeshBuilder.h"
#include "Assets/Gfx/VertexWriter.h"

namespace {

using Lumen::IndexType;
using Lumen::MeshBuilder;
using Lumen::VertexAttr;
using Lumen::VertexFormat;
using Lumen::VertexLayout;
using Lumen::VertexWriter;

// Runs stmt in the child process of a death test, so the caller's objects stay as they were. The
// framework matches regex against stderr only, so stdout is first pointed at stderr and output to
// either stream can match.
#define EXPECT_LUMEN_DEATH(stmt, regex) \
  EXPECT_DEATH(                         \
      {                                 \
        dup2(2, 1);                     \
        stmt;                           \
      },                                \
      regex)

// Reads the index-th T by memcpy, since p may not be aligned for T. The index counts elements, not
// bytes: At<float>(d + 60, 1) reads bytes 64 to 67.
template <class T>
T At(const uint8_t* p, int index) {
  T v;
  std::memcpy(&v, p + index * sizeof(T), sizeof(T));
  return v;
}

// Calls Begin and Build with no writes in between, so the expected sizes follow from layout,
// counts and index type alone.
TEST(MeshBuilderTest, BlockLayoutAndOffsets) {
  struct Case {
    VertexLayout layout;
    int vertices, indices;
    IndexType::Code type;
    int vertexBytes, totalBytes;
  };
  // Total is vertices * stride + indices * index size. First case: 3 * 12 = 36, plus 3 * 2 = 42.
  // Second: 5 * (4 + 4) = 40, plus 6 * 4 = 64. The last case asks for 6 indices of type None,
  // which add no bytes, yet NumIndices is still reported as 6.
  const Case cases[] = {
      {VertexLayout({{VertexAttr::Position, VertexFormat::Float3}}), 3, 3, IndexType::UInt16, 36,
       42},
      {VertexLayout({{VertexAttr::TexCoord0, VertexFormat::Short2},
                     {VertexAttr::Color0, VertexFormat::UByte4N}}),
       5, 6, IndexType::UInt32, 40, 64},
      {VertexLayout({{VertexAttr::TexCoord0, VertexFormat::Short2N},
                     {VertexAttr::Normal, VertexFormat::Short2}}),
       5, 3, IndexType::UInt16, 40, 46},
      {VertexLayout({{VertexAttr::Position, VertexFormat::Short2}}), 5, 0, IndexType::UInt16, 20,
       20},
      {VertexLayout({{VertexAttr::Position, VertexFormat::Float2}}), 4, 6, IndexType::None, 32,
       32},
  };
  for (const Case& c : cases) {
    MeshBuilder mb;
    mb.Layout = c.layout;
    mb.NumVertices = c.vertices;
    mb.NumIndices = c.indices;
    mb.IndicesType = c.type;
    mb.PrimitiveGroups.Add(Lumen::PrimitiveGroup(0, c.indices));
    mb.Begin();
    auto result = mb.Build();
    EXPECT_EQ(result.Data.Size(), c.totalBytes);
    EXPECT_EQ(result.Setup.VertexDataOffset, 0);
    // With no index bytes behind the vertices the offset is expected to be 0, not the end of the
    // block.
    EXPECT_EQ(result.Setup.IndexDataOffset, c.totalBytes > c.vertexBytes ? c.vertexBytes : 0);
    EXPECT_EQ(result.Setup.NumVertices, c.vertices);
    EXPECT_EQ(result.Setup.NumIndices, c.indices);
    EXPECT_EQ(result.Setup.IndicesType, c.type);
    EXPECT_EQ(result.Setup.NumPrimitiveGroups(), 1);
    EXPECT_TRUE(result.Setup.ShouldSetupFromData());
  }
}

// Fills a quad through the chained writers, checks single bytes of the last vertex, then builds
// the same mesh again and compares the two blocks.
TEST(MeshBuilderTest, WritesVerticesAndTrianglesInPlace) {
  MeshBuilder mb;
  mb.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float3},
                            {VertexAttr::Color0, VertexFormat::UByte4N},
                            {VertexAttr::TexCoord0, VertexFormat::Short2N}});
  // 12 + 4 + 4 bytes, so colour starts at byte 12 and the texture coordinate at byte 16 of each
  // vertex. The offsets below rest on this.
  ASSERT_EQ(mb.Layout.ByteSize(), 20);
  mb.NumVertices = 4;
  mb.NumIndices = 6;
  mb.VertexUsage = Lumen::Usage::Stream;
  mb.Begin();
  for (int i = 0; i < 4; i++) {
    mb.WriteVertex(i, VertexAttr::Position, i * 1.0f, i * 2.0f, i * 3.0f)
        .WriteVertex(i, VertexAttr::Color0, 1.0f, 0.5f, 0.0f, 1.0f)
        .WriteVertex(i, VertexAttr::TexCoord0, -1.0f, 1.0f);
  }
  // The first argument is the triangle's number, not an index position: triangle 1 fills index
  // slots 3 to 5.
  mb.WriteTriangle(0, 0, 1, 2).WriteTriangle(1, 0, 2, 3);
  auto first = mb.Build();
  EXPECT_EQ(first.Setup.VertexUsage, Lumen::Usage::Stream);
  const uint8_t* d = first.Data.Data();
  // 4 vertices of 20 bytes, then 6 indices of 2 bytes. IndicesType is left at its default here, so
  // this also pins that default to 16 bits.
  ASSERT_EQ(first.Data.Size(), 80 + 12);
  // Vertex 3 starts at byte 60; its y is 3 * 2.0 = 6.
  EXPECT_EQ(At<float>(d + 3 * 20, 1), 6.0f);
  EXPECT_EQ(d[3 * 20 + 12], 255);
  // 0.5 * 255 = 127.5, which rounds up to 128.
  EXPECT_EQ(d[3 * 20 + 13], 128);
  // Normalized -1 maps to -32767, not -32768, so that -1 and 1 are symmetric around 0.
  EXPECT_EQ(At<int16_t>(d + 3 * 20 + 16, 0), -32767);
  const uint16_t expected[] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(At<uint16_t>(d + 80, i), expected[i]);

  // The builder is reusable and hands out separate, equal blocks.
  mb.Begin();
  for (int i = 0; i < 4; i++) {
    mb.WriteVertex(i, VertexAttr::Position, i * 1.0f, i * 2.0f, i * 3.0f)
        .WriteVertex(i, VertexAttr::Color0, 1.0f, 0.5f, 0.0f, 1.0f)
        .WriteVertex(i, VertexAttr::TexCoord0, -1.0f, 1.0f);
  }
  mb.WriteTriangle(0, 0, 1, 2).WriteTriangle(1, 0, 2, 3);
  auto second = mb.Build();
  ASSERT_EQ(second.Data.Size(), first.Data.Size());
  // The first result is still alive here, so different addresses prove that the builder did not
  // hand out the same block twice.
  EXPECT_NE(second.Data.Data(), first.Data.Data());
  // A whole-block compare is valid because the three attributes cover all 20 bytes of a vertex and
  // leave no padding unwritten.
  EXPECT_EQ(std::memcmp(second.Data.Data(), first.Data.Data(), first.Data.Size()), 0);
}

// Checks the returned end address and the stored bytes for each format. The buffer is refilled
// with 0xAB before a case, so results of an earlier case cannot pass for new ones.
TEST(VertexWriterTest, Packing) {
  uint8_t buf[16] = {};
  auto reset = [&] { std::memset(buf, 0xAB, sizeof(buf)); };

  reset();
  // Normalized signed bytes clamp to -1..1, scale by 127 and round: 0.5 gives 63.5 and so 64, -2
  // gives -127, 1.5 gives 127.
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Byte4N, 0.5f, -2.0f, 1.5f, 0.0f), buf + 4);
  EXPECT_EQ(static_cast<int8_t>(buf[0]), 64);
  EXPECT_EQ(static_cast<int8_t>(buf[1]), -127);
  EXPECT_EQ(static_cast<int8_t>(buf[2]), 127);

  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Short2N, -2.0f, 0.25f), buf + 4);
  EXPECT_EQ(At<int16_t>(buf, 0), -32767);
  EXPECT_EQ(At<int16_t>(buf, 1), 8192);  // 8191.75 to the nearest

  reset();
  // Formats without normalization store the number itself, limited to the integer range, so here
  // the low end is the full -32768.
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Short2, 40000.7f, -40000.0f), buf + 4);
  EXPECT_EQ(At<int16_t>(buf, 0), 32767);
  EXPECT_EQ(At<int16_t>(buf, 1), -32768);

  reset();
  // The fraction is cut off, not rounded: 12.9 gives 12 and 254.99 gives 254. Values outside
  // 0..255 clamp to the nearer end.
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::UByte4, 300.0f, 12.9f, -5.0f, 254.99f), buf + 4);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(buf[1], 12);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 254);

  reset();
  // Truncation goes toward zero for negative values too: -3.7 gives -3, where rounding down would
  // give -4.
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Byte4, -200.0f, 126.9f, 127.0f, -3.7f), buf + 4);
  EXPECT_EQ(static_cast<int8_t>(buf[0]), -128);
  EXPECT_EQ(static_cast<int8_t>(buf[1]), 126);
  EXPECT_EQ(static_cast<int8_t>(buf[2]), 127);
  EXPECT_EQ(static_cast<int8_t>(buf[3]), -3);

  reset();
  // x sits in the lowest 10 bits, then y and z, with w in the top 2. z is 0.5 * 1023 = 511.5,
  // rounded to 512; w is 1.0 * 3.
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::UInt10_2N, 1.0f, 0.0f, 0.5f, 1.0f), buf + 4);
  const uint32_t word = At<uint32_t>(buf, 0);
  EXPECT_EQ(word & 0x3FF, 1023u);
  EXPECT_EQ((word >> 10) & 0x3FF, 0u);
  EXPECT_EQ((word >> 20) & 0x3FF, 512u);
  EXPECT_EQ(word >> 30, 3u);

  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Short4N, 1.0f, -1.0f, 0.0f, 0.5f), buf + 8);
  // The fourth component, at bytes 6 and 7: 0.5 * 32767 = 16383.5, rounded to 16384.
  EXPECT_EQ(At<int16_t>(buf, 3), 16384);

  // Three floats into a four-component format: w is 0.
  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::UByte4N, 1.0f, 0.0f, 1.0f), buf + 4);
  EXPECT_EQ(buf[3], 0);
  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float3, 1.0f, 2.0f, 3.0f), buf + 12);
  EXPECT_EQ(At<float>(buf, 2), 3.0f);

  // One float ignores the format; unsupported formats write nothing.
  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::UByte4, 2.5f), buf + 4);
  EXPECT_EQ(At<float>(buf, 0), 2.5f);
  reset();
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float3, 1.0f, 2.0f), nullptr);
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float2, 1.0f, 2.0f, 3.0f, 4.0f), nullptr);
  // The fill value is still there, so neither refused call touched the first byte.
  EXPECT_EQ(buf[0], 0xAB);
}

// The expected texts contain the asserted conditions as written in the builder, so rewording a
// condition there means changing the text here.
TEST(MeshBuilderDeathTest, Preconditions) {
  MeshBuilder mb;
  mb.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float2}});
  EXPECT_LUMEN_DEATH(mb.Begin(), "LUMEN ASSERT: this->NumVertices > 0");
  EXPECT_LUMEN_DEATH(mb.Build(), "LUMEN ASSERT: this->inBegin");
  mb.NumVertices = 3;
  mb.NumIndices = 3;
  // Has vertices but no layout, so the vertex count check passes and the layout check is the one
  // that stops it.
  MeshBuilder empty;
  empty.NumVertices = 3;
  EXPECT_LUMEN_DEATH(empty.Begin(), "LUMEN ASSERT: !this->Layout.Empty\\(\\)");
  // Begin in the parent process lasts through the death checks below, as each of those runs in its
  // own child.
  mb.Begin();
  EXPECT_LUMEN_DEATH(mb.Begin(), "LUMEN ASSERT: !this->inBegin");

  // Writes that would land outside the block stop with a message instead.
  EXPECT_LUMEN_DEATH(mb.WriteVertex(0, VertexAttr::Normal, 1.0f, 2.0f),
                     "vertex attribute not in the layout");
  EXPECT_LUMEN_DEATH(mb.WriteVertex(3, VertexAttr::Position, 1.0f, 2.0f),
                     "vertex index out of range");
  EXPECT_LUMEN_DEATH(mb.WriteVertex(-1, VertexAttr::Position, 1.0f, 2.0f),
                     "vertex index out of range");
  // Three indices make one triangle, so 0 is the only valid triangle number.
  EXPECT_LUMEN_DEATH(mb.WriteTriangle(1, 0, 1, 2), "triangle index out of range");
  EXPECT_LUMEN_DEATH(mb.WriteTriangle(0, 0, 1, 3), "vertex index out of range");
  // The highest valid vertex, 2, and the only triangle are accepted in the parent, which shows
  // that the limits above are not one too strict.
  mb.WriteVertex(2, VertexAttr::Position, 1.0f, 2.0f).WriteTriangle(0, 0, 1, 2);
  mb.Build();
  EXPECT_LUMEN_DEATH(mb.WriteVertex(0, VertexAttr::Position, 1.0f, 2.0f), "outside Begin/Build");
}

}  // namespace
