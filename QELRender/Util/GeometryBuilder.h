#pragma once
// Meshes of the renderer: the equirectangular sphere, the dual- and
// single-fisheye spheres that carry the lens mapping per vertex, a flat grid
// and the curved sticker patch; and the pick of a view point on the sphere.
// Grids have (columns + 1) x (rows + 1) vertices with 16-bit indices, so that
// count must not exceed 65,536 (a framework assertion otherwise).
#include <cstddef>
#include <cstdint>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Assets/Gfx/SetupAndData.h"
#include "Gfx/GfxSetup.h"
#include "QELRender/Base/ImageLayout.h"

namespace Lumen {
class AppContext;
class MeshBuilder;
}

namespace qelrender {

class FisheyeModel;
struct FisheyeImageModel;
struct CameraTransformState;
struct CameraProjectionState;

// Starts a grid mesh of (columns + 1) x (rows + 1) vertices (row-major) with
// 16-bit indices, the layout and one primitive group over 6 x columns x rows
// indices; fatal beyond 16-bit indices. `builder` names the caller.
void BeginGrid(Lumen::MeshBuilder& mb, const char* builder, uint32_t columns, uint32_t rows,
               const Lumen::VertexLayout& layout);
// The fisheye spheres' triangles, counter-clockwise from the centre, and the
// flat grid's, counter-clockwise from +Z.
void WriteSphereIndices(Lumen::MeshBuilder& mb, uint32_t columns, uint32_t rows);
void WritePlaneIndices(Lumen::MeshBuilder& mb, uint32_t columns, uint32_t rows);
// The dynamic-vertex objects' stream meshes: the built mesh in the state's
// first slot (nothing without an app context, for vertex-only use), and its
// vertices rewritten (false while there is no mesh).
void CreateGridMesh(Lumen::MeshBuilder& mb, Lumen::AppContext* ctx, Lumen::DrawState& state);
bool UploadVertices(Lumen::AppContext* ctx, const Lumen::DrawState& state, const void* vertices,
                    size_t bytes);
// Vertex (row, column) of the fisheye spheres' grid: row 0 at +Y, column 0
// at +X, then -Z a quarter of the way round.
glm::vec3 FisheyeSpherePoint(float radius, uint32_t row, uint32_t column, uint32_t columns,
                             uint32_t rows);

// Maps a sphere direction (x, y, z) to the lens frame (z, x, y).
const glm::mat4& LensAxisMatrix();
// Half a turn about +z: the second lens faces the other way.
const glm::mat4& HalfTurnMatrix();

Lumen::SetupAndData<Lumen::MeshSetup> BuildSphere(float radius, uint32_t columns, uint32_t rows,
                                                  const Lumen::VertexLayout& layout,
                                                  EquirectangularType type,
                                                  ImageLayout imageLayout,
                                                  const glm::mat4& transform);

// TexCoord0 samples the first lens, TexCoord1 the second, at texel centres.
Lumen::SetupAndData<Lumen::MeshSetup> BuildDoubleFisheyeSphere(float radius, uint32_t columns,
                                                               uint32_t rows,
                                                               const Lumen::VertexLayout& layout,
                                                               const FisheyeModel& model,
                                                               const glm::mat4& transform,
                                                               ImageLayout imageLayout);

Lumen::SetupAndData<Lumen::MeshSetup> BuildSingleFisheyeSphere(float radius, uint32_t columns,
                                                               uint32_t rows,
                                                               const Lumen::VertexLayout& layout,
                                                               const FisheyeImageModel& lens,
                                                               const glm::mat4& transform);

// Spans -1..1 in x and y at z = 0; the float argument is not used.
Lumen::SetupAndData<Lumen::MeshSetup> BuildPlane(float unused, uint32_t columns, uint32_t rows,
                                                 const Lumen::VertexLayout& layout,
                                                 const glm::mat3& uvTransform);

// A patch of the sphere centred straight down before the transform; angles
// in radians.
Lumen::SetupAndData<Lumen::MeshSetup> BuildSticker(float radius, float horizontalAngle,
                                                   float verticalAngle, uint32_t columns,
                                                   uint32_t rows, const Lumen::VertexLayout& layout,
                                                   const glm::mat4& transform);

class ProjectionUtil {
 public:
  // The far point of the unit sphere under a view point ((0, 0) top left,
  // (1, 1) bottom right); false when the ray misses it.
  static bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePoint,
                                   const CameraTransformState& transform,
                                   const CameraProjectionState& projection);
};

}  // namespace qelrender
