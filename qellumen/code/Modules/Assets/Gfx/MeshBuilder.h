#pragma once
// Builds one block of vertex and index data with the matching mesh set-up;
// components and indices are written straight into the block.
#include <cstdint>

#include "Assets/Gfx/SetupAndData.h"
#include "Core/Containers/Array.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/GfxTypes.h"

namespace Lumen {

class MeshBuilder {
 public:
  MeshBuilder();

  // Set before Begin.
  int NumVertices = 0;
  int NumIndices = 0;
  IndexType::Code IndicesType = IndexType::UInt16;
  VertexLayout Layout;
  Array<PrimitiveGroup> PrimitiveGroups;
  Usage::Code VertexUsage = Usage::Immutable;
  Usage::Code IndexUsage = Usage::Immutable;

  MeshBuilder& Begin();
  // One component of one vertex; the attribute must be in the layout.
  MeshBuilder& WriteVertex(int vertexIndex, VertexAttr::Code attr, float x);
  MeshBuilder& WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y);
  MeshBuilder& WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y, float z);
  MeshBuilder& WriteVertex(int vertexIndex, VertexAttr::Code attr, float x, float y, float z,
                           float w);
  MeshBuilder& WriteTriangle(int triangleIndex, int a, int b, int c);
  SetupAndData<MeshSetup> Build();

 private:
  // Where a component of a vertex starts, after checking both.
  uint8_t* componentPointer(int vertexIndex, VertexAttr::Code attr, VertexFormat::Code* format);
  void writeIndex(int slot, int vertex);

  SetupAndData<MeshSetup> setupAndData;
  bool inBegin = false;
  uint8_t* vertexPointer = nullptr;
  uint8_t* indexPointer = nullptr;
  uint8_t* endPointer = nullptr;
};

}  // namespace Lumen
