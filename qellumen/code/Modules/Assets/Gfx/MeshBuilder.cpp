/*
 * Lays out vertex data followed by index data in one block and fills it in place. Begin copies the
 * public settings into the set-up and reserves the block, WriteVertex and WriteTriangle compute
 * addresses inside it, and Build moves set-up and block out to the caller. The writers read the
 * public counts, layout and index type again on each call, so these must not change between Begin
 * and Build, or addresses stop matching the block. After Build the settings remain, and Begin may
 * be called again.
 */
#include "Assets/Gfx/MeshBuilder.h"

#include <cstring>

#include "Assets/Gfx/VertexWriter.h"
#include "Core/Assertion.h"

namespace Lumen {

MeshBuilder::MeshBuilder() { setupAndData.Setup = MeshSetup::FromData(); }

MeshBuilder& MeshBuilder::Begin() {
  LUMEN_ASSERT(!this->inBegin);
  LUMEN_ASSERT(this->NumVertices > 0);
  LUMEN_ASSERT(!this->Layout.Empty());
  inBegin = true;

  MeshSetup& setup = setupAndData.Setup;
  // Starts from a fresh set-up, so primitive groups from an earlier mesh are not carried over.
  setup = MeshSetup::FromData(VertexUsage, IndexUsage);
  setup.Layout = Layout;
  setup.NumVertices = NumVertices;
  setup.NumIndices = NumIndices;
  setup.IndicesType = IndicesType;
  for (const PrimitiveGroup& group : PrimitiveGroups) {
    setup.AddPrimitiveGroup(group);
  }

  // Rounds up to a multiple of 4 so that the index data starts at an offset aligned for 16-bit and
  // 32-bit indices: 30 bytes become 32, and 32 stay 32.
  const int vertexBytes = (NumVertices * Layout.ByteSize() + 3) & ~3;
  const int indexBytes = NumIndices * IndexType::ByteSize(IndicesType);
  setup.VertexDataOffset = 0;
  if (indexBytes > 0) {
    setup.IndexDataOffset = vertexBytes;
  }
  // Both parts are reserved in one call, because a second Add could replace the block and leave
  // vertexPointer dangling. The bytes are not cleared, so components that are not written hold
  // arbitrary values.
  vertexPointer = setupAndData.Data.Add(vertexBytes + indexBytes);
  indexPointer = vertexPointer + vertexBytes;
  endPointer = indexPointer + indexBytes;
  return *this;
}

uint8_t* MeshBuilder::componentPointer(int vertexIndex, VertexAttr::Code attr,
                                       VertexFormat::Code* format) {
  // An attribute outside the layout or a vertex outside the mesh would write
  // outside the vertex data.
  LUMEN_ASSERT_MSG(this->inBegin, "MeshBuilder::WriteVertex outside Begin/Build");
  // The range test must come first, so that Contains is only asked about valid attribute codes.
  LUMEN_ASSERT_MSG(attr >= 0 && attr < VertexAttr::NumVertexAttrs && Layout.Contains(attr),
                   "MeshBuilder::WriteVertex: vertex attribute not in the layout");
  LUMEN_ASSERT_MSG(vertexIndex >= 0 && vertexIndex < NumVertices,
                   "MeshBuilder::WriteVertex: vertex index out of range");
  const int component = Layout.ComponentIndexByVertexAttr(attr);
  *format = static_cast<VertexFormat::Code>(Layout.ComponentAt(component).Format);
  // Vertices are interleaved: with a stride of 20 bytes, the component at offset 12 of vertex 2
  // starts at byte 2 * 20 + 12 = 52.
  return vertexPointer + vertexIndex * Layout.ByteSize() + Layout.ComponentByteOffset(component);
}

MeshBuilder& MeshBuilder::WriteVertex(int vertexIndex, VertexAttr::Code attr, float x) {
  VertexFormat::Code format;
  uint8_t* dst = componentPointer(vertexIndex, attr, &format);
  // The layout decides the stored format, not the number of floats passed. This overload stores
  // one raw float whatever the format is.
  VertexWriter::Write(dst, format, x);
  return *this;
}

MeshBuilder& MeshBuilder::WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y) {
  VertexFormat::Code format;
  uint8_t* dst = componentPointer(vertexIndex, attr, &format);
  VertexWriter::Write(dst, format, x, y);
  return *this;
}

MeshBuilder& MeshBuilder::WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y,
                                      float z) {
  VertexFormat::Code format;
  uint8_t* dst = componentPointer(vertexIndex, attr, &format);
  // For formats other than Float3 the writer falls back to its four-component form with w = 0.
  VertexWriter::Write(dst, format, x, y, z);
  return *this;
}

MeshBuilder& MeshBuilder::WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y,
                                      float z, float w) {
  VertexFormat::Code format;
  uint8_t* dst = componentPointer(vertexIndex, attr, &format);
  VertexWriter::Write(dst, format, x, y, z, w);
  return *this;
}

// slot counts indices, not bytes; it is scaled by 2 or 4 to match the index type.
void MeshBuilder::writeIndex(int slot, int vertex) {
  LUMEN_ASSERT_MSG(vertex >= 0 && vertex < NumVertices,
                   "MeshBuilder::WriteTriangle: vertex index out of range");
  if (IndicesType == IndexType::UInt16) {
    // Without this check the cast below would wrap, and vertex 65536 would silently become 0.
    LUMEN_ASSERT_MSG(vertex <= 0xFFFF, "MeshBuilder::WriteTriangle: vertex index exceeds 16 bits");
    const uint16_t value = static_cast<uint16_t>(vertex);
    std::memcpy(indexPointer + slot * 2, &value, 2);
  } else {
    const uint32_t value = static_cast<uint32_t>(vertex);
    std::memcpy(indexPointer + slot * 4, &value, 4);
  }
}

MeshBuilder& MeshBuilder::WriteTriangle(int triangleIndex, int a, int b, int c) {
  LUMEN_ASSERT_MSG(this->inBegin, "MeshBuilder::WriteTriangle outside Begin/Build");
  LUMEN_ASSERT_MSG(IndicesType == IndexType::UInt16 || IndicesType == IndexType::UInt32,
                   "MeshBuilder::WriteTriangle: the mesh has no indices");
  // Tests the last of the three slots: with 6 indices triangle 1 ends at slot 5 and passes, while
  // triangle 2 would end at slot 8.
  LUMEN_ASSERT_MSG(triangleIndex >= 0 && 3 * triangleIndex + 2 < NumIndices,
                   "MeshBuilder::WriteTriangle: triangle index out of range");
  writeIndex(3 * triangleIndex, a);
  writeIndex(3 * triangleIndex + 1, b);
  writeIndex(3 * triangleIndex + 2, c);
  return *this;
}

SetupAndData<MeshSetup> MeshBuilder::Build() {
  LUMEN_ASSERT(this->inBegin);
  inBegin = false;
  // The block itself changes owner without being copied, so the pointers cleared below would
  // otherwise still lead into the caller's data.
  SetupAndData<MeshSetup> result(std::move(setupAndData));
  vertexPointer = nullptr;
  indexPointer = nullptr;
  endPointer = nullptr;
  setupAndData.Setup = MeshSetup::FromData(Usage::Immutable, Usage::Immutable);
  setupAndData.Data.Clear();
  return result;
}

}  // namespace Lumen
