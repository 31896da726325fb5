/*
 * Fills grid meshes on the CPU: spheres, a flat plane and a curved patch. Each builder calls
 * BeginGrid first, which checks and sets the counts, then writes its vertices row by row, then its
 * triangles, and returns what Build gives. Texture coordinates come from the grid position or from
 * sending the vertex direction through a lens model. CreateGridMesh and UploadVertices put such a
 * mesh on the GPU and rewrite its vertices; the last function finds the point of the unit sphere
 * under a screen point.
 */
#include "QELRender/Util/GeometryBuilder.h"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Assets/Gfx/MeshBuilder.h"
#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "Core/Assertion.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/FisheyeModel.h"

namespace qelrender {

namespace {

using Lumen::VertexAttr;

const float kPi = 3.14159265358979f;

// Rows are columns + 1 wide because the closing column has its own vertices: on a full sphere it
// lies on column 0 but needs u = 1, not 0. With 4 columns, row 1, column 2 is 7.
int Vertex(uint32_t i, uint32_t j, uint32_t columns) {
  return static_cast<int>(i * (columns + 1) + j);
}

// Sines in double on the single-precision angles, products back in float.
glm::vec3 SpherePoint(float radius, float phi, float theta, float zSign) {
  const double sp = std::sin(static_cast<double>(phi)), cp = std::cos(static_cast<double>(phi));
  const double st = std::sin(static_cast<double>(theta)), ct = std::cos(static_cast<double>(theta));
  return glm::vec3(static_cast<float>(radius * sp * ct), static_cast<float>(radius * cp),
                   static_cast<float>(zSign * radius * sp * st));
}

// The fisheye spheres' grid: theta from 0 over the full turn, z negated
// compared with the equirectangular sphere.
template <class F>
void ForEachFisheyeSphereVertex(float radius, uint32_t columns, uint32_t rows, F&& vertex) {
  for (uint32_t i = 0; i <= rows; i++) {
    for (uint32_t j = 0; j <= columns; j++) {
      vertex(Vertex(i, j, columns), FisheyeSpherePoint(radius, i, j, columns, rows));
    }
  }
}

glm::vec2 Apply(const glm::mat3& uv, const glm::vec2& p) {
  const glm::vec3 r = uv * glm::vec3(p, 1.0f);
  return glm::vec2(r.x, r.y);
}

}  // namespace

void CreateGridMesh(Lumen::MeshBuilder& mb, Lumen::AppContext* ctx, Lumen::DrawState& state) {
  const auto mesh = mb.Build();
  if (ctx != nullptr) state.Mesh[0] = ctx->gfx()->CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
}

bool UploadVertices(Lumen::AppContext* ctx, const Lumen::DrawState& state, const void* vertices,
                    size_t bytes) {
  // The slot is tested before ctx is used, so a state left without a mesh for lack of a context
  // can come with a null ctx.
  if (!state.Mesh[0].IsValid()) return false;
  ctx->gfx()->UpdateVertices(state.Mesh[0], vertices, static_cast<int>(bytes));
  return true;
}

void BeginGrid(Lumen::MeshBuilder& mb, const char* builder, uint32_t columns, uint32_t rows,
               const Lumen::VertexLayout& layout) {
  // Counted in 64 bits: 65,535 x 65,535 cells make 2^32 vertices, which would wrap to 0 in 32 bits
  // and pass the check. The largest square grid is 255 x 255.
  const uint64_t vertices = (uint64_t{columns} + 1) * (uint64_t{rows} + 1);
  char message[192];
  std::snprintf(message, sizeof(message),
                "%s: a %u x %u grid needs at least one row and column and at most 65,536 "
                "vertices for 16-bit indices",
                builder, columns, rows);
  LUMEN_ASSERT_MSG(columns >= 1 && rows >= 1 && vertices <= 65536, message);
  mb.NumVertices = static_cast<int>(vertices);
  mb.NumIndices = static_cast<int>(6 * columns * rows);
  mb.IndicesType = Lumen::IndexType::UInt16;
  mb.Layout = layout;
  mb.PrimitiveGroups.Add(Lumen::PrimitiveGroup(0, mb.NumIndices));
  mb.Begin();
}

void WriteSphereIndices(Lumen::MeshBuilder& mb, uint32_t columns, uint32_t rows) {
  int triangle = 0;
  for (uint32_t i = 0; i < rows; i++) {
    for (uint32_t j = 0; j < columns; j++) {
      const int k = Vertex(i, j, columns);
      const int c = static_cast<int>(columns);
      // With 4 columns the first cell gives 0, 1, 5 and 1, 6, 5. BuildSphere shares these indices
      // but runs its columns the other way round, so there they are clockwise from the centre
      // unless the transform mirrors.
      mb.WriteTriangle(triangle++, k, k + 1, k + c + 1);
      mb.WriteTriangle(triangle++, k + 1, k + c + 2, k + c + 1);
    }
  }
}

void WritePlaneIndices(Lumen::MeshBuilder& mb, uint32_t columns, uint32_t rows) {
  const int s = static_cast<int>(columns) + 1;
  int triangle = 0;
  for (uint32_t i = 0; i < rows; i++) {
    for (uint32_t j = 0; j < columns; j++) {
      const int k = Vertex(i, j, columns);
      // Row 0 is the bottom edge, so k + s lies above k. With 2 columns the first cell gives 0, 4,
      // 3 and 0, 1, 4.
      mb.WriteTriangle(triangle++, k, k + s + 1, k + s);
      mb.WriteTriangle(triangle++, k, k + 1, k + s + 1);
    }
  }
}

glm::vec3 FisheyeSpherePoint(float radius, uint32_t row, uint32_t column, uint32_t columns,
                             uint32_t rows) {
  // Needs at least one row and column, which the builders have from BeginGrid. With 4 columns,
  // column 1 is a quarter turn and the -1 below puts it on the -Z side.
  const float phi = static_cast<float>(row) * (kPi / static_cast<float>(rows));
  const float theta = static_cast<float>(column) * (2 * kPi / static_cast<float>(columns));
  return SpherePoint(radius, phi, theta, -1);
}

const glm::mat4& LensAxisMatrix() {
  // glm takes columns, so the first vec4 is where +X goes: lens +Y. The entries near 4.37e-8 are
  // the rounding left by a quarter turn's cosine in float.
  static const glm::mat4 m(glm::vec4(-4.371139e-8f, 1.0f, 4.371139e-8f, 0.0f),
                           glm::vec4(0.0f, -4.371139e-8f, 0.99999994f, 0.0f),
                           glm::vec4(0.99999994f, 4.371139e-8f, 1.9106855e-15f, 0.0f),
                           glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  return m;
}

const glm::mat4& HalfTurnMatrix() {
  static const glm::mat4 m(glm::vec4(-1.0f, -8.742278e-8f, 0.0f, 0.0f),
                           glm::vec4(8.742278e-8f, -1.0f, 0.0f, 0.0f),
                           glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  return m;
}

Lumen::SetupAndData<Lumen::MeshSetup> BuildSphere(float radius, uint32_t columns, uint32_t rows,
                                                  const Lumen::VertexLayout& layout,
                                                  EquirectangularType type,
                                                  ImageLayout imageLayout,
                                                  const glm::mat4& transform) {
  // Both types put the middle of the picture on -Z before the transform: u = 0.5 gives theta = pi
  // / 2 + pi for the full turn and pi + pi / 2 for the half. The half sphere runs from -X to +X.
  const bool half = type == EQUIRECTANGULAR_HALF;
  const float span = half ? kPi : 2 * kPi;
  const float start = half ? kPi : kPi / 2;
  const glm::mat3 uv = imageLayout.ResolvePlaneUVTransform();
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);

  Lumen::MeshBuilder mb;
  BeginGrid(mb, "BuildSphere", columns, rows, layout);
  for (uint32_t i = 0; i <= rows; i++) {
    const float phi = static_cast<float>(i) * (kPi / static_cast<float>(rows));
    const float v = static_cast<float>(i) / static_cast<float>(rows);
    for (uint32_t j = 0; j <= columns; j++) {
      const float theta = static_cast<float>(j) * (span / static_cast<float>(columns)) + start;
      const float u = static_cast<float>(j) / static_cast<float>(columns);
      const glm::vec3 p = glm::vec3(transform * glm::vec4(SpherePoint(radius, phi, theta, 1), 1));
      const int k = Vertex(i, j, columns);
      mb.WriteVertex(k, VertexAttr::Position, p.x, p.y, p.z);
      if (texCoord) {
        const glm::vec2 t = Apply(uv, glm::vec2(u, v));
        mb.WriteVertex(k, VertexAttr::TexCoord0, t.x, t.y);
      }
    }
  }
  WriteSphereIndices(mb, columns, rows);
  return mb.Build();
}

Lumen::SetupAndData<Lumen::MeshSetup> BuildDoubleFisheyeSphere(float radius, uint32_t columns,
                                                               uint32_t rows,
                                                               const Lumen::VertexLayout& layout,
                                                               const FisheyeModel& model,
                                                               const glm::mat4& transform,
                                                               ImageLayout imageLayout) {
  LUMEN_ASSERT(layout.Contains(VertexAttr::TexCoord0));
  LUMEN_ASSERT(layout.Contains(VertexAttr::TexCoord1));
  const FisheyeImageModel& lens0 = model.Images().at(0);
  const FisheyeImageModel& lens1 = model.Images().at(1);
  const glm::mat4 l0 = lens0.RotateMatrix() * LensAxisMatrix();
  // Applied right to left: into the lens frame, half a turn there, then the lens's own rotation.
  // Rotations do not commute, so the order has to stay.
  const glm::mat4 l1 = lens1.RotateMatrix() * HalfTurnMatrix() * LensAxisMatrix();
  const glm::mat3 u0 = imageLayout.ResolveFisheyeUVTransform(0, model.mirrorFirstLens);
  const glm::mat3 u1 = imageLayout.ResolveFisheyeUVTransform(1, false);

  Lumen::MeshBuilder mb;
  BeginGrid(mb, "BuildDoubleFisheyeSphere", columns, rows, layout);
  ForEachFisheyeSphereVertex(radius, columns, rows, [&](int k, const glm::vec3& p) {
    // w = 0: the transform turns, its translation does not apply.
    const glm::vec4 q = transform * glm::vec4(p, 0);
    // The turned q is both the position and the direction looked up, so a rotation moves the grid
    // while each direction keeps its picture.
    mb.WriteVertex(k, VertexAttr::Position, q.x, q.y, q.z);
    const glm::vec2 t0 = Apply(u0, lens0.MapTexCoord(l0 * q));
    const glm::vec2 t1 = Apply(u1, lens1.MapTexCoord(l1 * q));
    mb.WriteVertex(k, VertexAttr::TexCoord0, t0.x, t0.y);
    mb.WriteVertex(k, VertexAttr::TexCoord1, t1.x, t1.y);
  });
  WriteSphereIndices(mb, columns, rows);
  return mb.Build();
}

Lumen::SetupAndData<Lumen::MeshSetup> BuildSingleFisheyeSphere(float radius, uint32_t columns,
                                                               uint32_t rows,
                                                               const Lumen::VertexLayout& layout,
                                                               const FisheyeImageModel& lens,
                                                               const glm::mat4& transform) {
  LUMEN_ASSERT(layout.Contains(VertexAttr::TexCoord0));
  // Here the transform enters the lookup but not the position, unlike in the double sphere: the
  // mesh stays put and the picture turns on it.
  const glm::mat4 l = lens.RotateMatrix() * LensAxisMatrix() * transform;

  Lumen::MeshBuilder mb;
  BeginGrid(mb, "BuildSingleFisheyeSphere", columns, rows, layout);
  ForEachFisheyeSphereVertex(radius, columns, rows, [&](int k, const glm::vec3& p) {
    mb.WriteVertex(k, VertexAttr::Position, p.x, p.y, p.z);
    const glm::vec2 t = lens.MapTexCoord(l * glm::vec4(p, 0));
    mb.WriteVertex(k, VertexAttr::TexCoord0, t.x, t.y);
  });
  WriteSphereIndices(mb, columns, rows);
  return mb.Build();
}

Lumen::SetupAndData<Lumen::MeshSetup> BuildPlane(float /*unused*/, uint32_t columns,
                                                 uint32_t rows, const Lumen::VertexLayout& layout,
                                                 const glm::mat3& uvTransform) {
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);
  Lumen::MeshBuilder mb;
  BeginGrid(mb, "BuildPlane", columns, rows, layout);
  for (uint32_t i = 0; i <= rows; i++) {
    const float v = static_cast<float>(i) / static_cast<float>(rows);
    // Row 0 is y = -1 with v = 0, so v grows upwards before uvTransform; 2 rows give y = -1, 0, 1.
    const float y = 2.0f * static_cast<float>(i) / static_cast<float>(rows) - 1.0f;
    for (uint32_t j = 0; j <= columns; j++) {
      const float u = static_cast<float>(j) / static_cast<float>(columns);
      const float x = 2.0f * static_cast<float>(j) / static_cast<float>(columns) - 1.0f;
      const int k = Vertex(i, j, columns);
      mb.WriteVertex(k, VertexAttr::Position, x, y, 0.0f);
      if (texCoord) {
        const glm::vec2 t = Apply(uvTransform, glm::vec2(u, v));
        mb.WriteVertex(k, VertexAttr::TexCoord0, t.x, t.y);
      }
    }
  }
  WritePlaneIndices(mb, columns, rows);
  return mb.Build();
}

Lumen::SetupAndData<Lumen::MeshSetup> BuildSticker(float radius, float horizontalAngle,
                                                   float verticalAngle, uint32_t columns,
                                                   uint32_t rows, const Lumen::VertexLayout& layout,
                                                   const glm::mat4& transform) {
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);
  Lumen::MeshBuilder mb;
  BeginGrid(mb, "BuildSticker", columns, rows, layout);
  // One float epsilon short of 1. Above it the two quaternions are averaged, because the sine
  // quotient below would become 0 / 0 at the patch centre.
  const float epsilonMix = 1.0f - 1.1920929e-7f;
  for (uint32_t i = 0; i <= rows; i++) {
    // Row 0 swings straight down towards -Z by half the vertical angle, and beta swings it towards
    // +X as j grows, so v = 0 is the -Z edge and u = 1 the +X edge.
    const float alpha =
        verticalAngle / 2 - static_cast<float>(i) * (verticalAngle / static_cast<float>(rows));
    const glm::quat qRowBase = glm::angleAxis(alpha, glm::vec3(1, 0, 0));
    const float v = static_cast<float>(i) / static_cast<float>(rows);
    for (uint32_t j = 0; j <= columns; j++) {
      const float beta = static_cast<float>(j) * (horizontalAngle / static_cast<float>(columns)) -
                         horizontalAngle / 2;
      const glm::quat qCol = glm::angleAxis(beta, glm::vec3(0, 0, 1));
      glm::quat qRow = qRowBase;
      float dot = glm::dot(qCol, qRow);
      // A quaternion and its negative are the same rotation; flipping one keeps the blend on the
      // shorter arc.
      if (dot < 0) {
        qRow = -qRow;
        dot = -dot;
      }
      glm::quat q;
      if (dot > epsilonMix) {
        q = glm::quat(0.5f * (qCol.w + qRow.w), 0.5f * (qCol.x + qRow.x),
                      0.5f * (qCol.y + qRow.y), 0.5f * (qCol.z + qRow.z));
      } else {
        const float a = std::acos(dot);
        q = (qCol + qRow) * (std::sin(a / 2) / std::sin(a));
      }
      // q lies halfway between the two rotations, so applying it twice restores the full angle
      // without putting one axis ahead of the other. With alpha = 0 and beta = pi / 2, q is pi / 4
      // about Z and (0, -1, 0) ends at (1, 0, 0).
      const glm::vec3 direction = (q * q) * glm::vec3(0, -1, 0);
      const glm::vec3 p = glm::vec3(transform * glm::vec4(radius * direction, 1));
      const int k = Vertex(i, j, columns);
      mb.WriteVertex(k, VertexAttr::Position, p.x, p.y, p.z);
      if (texCoord) {
        const float u = static_cast<float>(j) / static_cast<float>(columns);
        mb.WriteVertex(k, VertexAttr::TexCoord0, u, v);
      }
    }
  }
  const int s = static_cast<int>(columns) + 1;
  int triangle = 0;
  for (uint32_t i = 0; i < rows; i++) {
    for (uint32_t j = 0; j < columns; j++) {
      const int k = Vertex(i, j, columns);
      // Counter-clockwise from the centre unless the transform mirrors; with 2 columns the first
      // cell gives 0, 3, 4 and 0, 4, 1.
      mb.WriteTriangle(triangle++, k, k + s, k + s + 1);
      mb.WriteTriangle(triangle++, k, k + s + 1, k + 1);
    }
  }
  return mb.Build();
}

bool ProjectionUtil::ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePoint,
                                          const CameraTransformState& transform,
                                          const CameraProjectionState& projection) {
  // The view plane is 1 high at distance f, so fov is the vertical angle in radians: pi / 2 gives
  // f = 0.5, and the top edge is 45 degrees up.
  const float f = static_cast<float>(0.5 / std::tan(static_cast<double>(projection.fov) / 2));
  const glm::vec3 rayCamera(projection.aspect * (viewPoint.x - 0.5f), 0.5f - viewPoint.y, -f);
  const glm::mat4 m = transform.ToMat();
  const glm::vec3 o(m[3]);
  const glm::vec3 d = glm::normalize(glm::vec3(m * glm::vec4(rayCamera, 1)) - o);
  const glm::vec3 l = -o;
  // c is the point of the ray's line nearest the centre and p its distance, so the line crosses
  // the sphere sqrt(1 - p * p) either side of c.
  const float tca = glm::dot(l, d) / glm::dot(d, d);
  const glm::vec3 c = o + tca * d;
  const float p = glm::length(c);
  float t;
  // The centre is behind the eye: from outside there is no hit, from inside c is behind too and
  // its distance is subtracted. Eye (0, 0, 0.5) looking along +Z gives t = 1 - 0.5 and the point
  // (0, 0, 1).
  if (glm::dot(l, d) < 0) {
    const float lengthL = glm::length(l);
    if (lengthL > 1) return false;
    if (lengthL == 1) {
      spherePoint = o;
      return true;
    }
    t = std::sqrt(1 - p * p) - glm::length(o - c);
  } else {
    // Tested before the square root, which would be NaN for p > 1. Adding picks the far crossing:
    // the same eye looking along -Z gives t = 1.5 and (0, 0, -1).
    if (p > 1) return false;
    t = std::sqrt(1 - p * p) + glm::length(o - c);
  }
  spherePoint = o + t * d;
  return true;
}

}  // namespace qelrender
