// Geometry builders: grid sizes, named grid points, windings, the sticker
// patch and the sphere pick; the fisheye spheres' texture coordinates against
// the fixture generator's independent forward model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include <Eigen/Core>
#include <glm/gtc/matrix_transform.hpp>

#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "fisheye_fixture.h"
#include "testsupport/dual_fisheye.h"

namespace qelrender {
namespace {

using Lumen::VertexAttr;
using Lumen::VertexFormat;
using Mesh = Lumen::SetupAndData<Lumen::MeshSetup>;

// The double fisheye sphere writes two texture coordinate sets, one for each lens, so it needs
// kPosUV2. The death tests at the end depend on what the smaller layouts lack: kPosUV has no
// TexCoord1 and kPos has no texture coordinates.
const Lumen::VertexLayout kPosUV = {{VertexAttr::Position, VertexFormat::Float3},
                                    {VertexAttr::TexCoord0, VertexFormat::Float2}};
const Lumen::VertexLayout kPosUV2 = {{VertexAttr::Position, VertexFormat::Float3},
                                     {VertexAttr::TexCoord0, VertexFormat::Float2},
                                     {VertexAttr::TexCoord1, VertexFormat::Float2}};
const Lumen::VertexLayout kPos = {{VertexAttr::Position, VertexFormat::Float3}};

// Reads a position back from the raw vertex bytes, taking stride and offset from the mesh's own
// layout, so it works for each of the three layouts above. The copy of 12 bytes is three floats
// and makes no demand on alignment. The vertex number is not checked against NumVertices.
glm::vec3 Position(const Mesh& m, int vertex) {
  const Lumen::VertexLayout& l = m.Setup.Layout;
  const int off = l.ComponentByteOffset(l.ComponentIndexByVertexAttr(VertexAttr::Position));
  glm::vec3 p;
  std::memcpy(&p, m.Data.Data() + m.Setup.VertexDataOffset + vertex * l.ByteSize() + off, 12);
  return p;
}

// Works like Position for a two-float attribute. The attribute must be part of the mesh's layout;
// a caller names TexCoord1 to read the second lens.
glm::vec2 TexCoord(const Mesh& m, int vertex, VertexAttr::Code attr = VertexAttr::TexCoord0) {
  const Lumen::VertexLayout& l = m.Setup.Layout;
  const int off = l.ComponentByteOffset(l.ComponentIndexByVertexAttr(attr));
  glm::vec2 t;
  std::memcpy(&t, m.Data.Data() + m.Setup.VertexDataOffset + vertex * l.ByteSize() + off, 8);
  return t;
}

// The slot counts single indices, not triangles, so triangle n starts at slot 3 n. The two-byte
// stride holds because the indices are UInt16, which the sphere test below checks.
int Index(const Mesh& m, int slot) {
  uint16_t v;
  std::memcpy(&v, m.Data.Data() + m.Setup.IndexDataOffset + slot * 2, 2);
  return v;
}

// The tolerance is absolute and applies to each component by itself. A tolerance of 0 asks for
// equal values, which the fisheye and plane tests use.
void ExpectVec(const glm::vec3& a, const glm::vec3& b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Vertices are numbered row by row, so with 100 columns the vertex in row i, column j is i * 101 +
// j. Row 0 is the north pole and row 50 the south pole.
TEST(GeometryBuilderTest, SphereGridPointsAndWinding) {
  const float r = 2;
  const Mesh full =
      BuildSphere(r, 100, 50, kPosUV, EQUIRECTANGULAR_FULL, ImageLayout::HORIZONTAL_MERGED,
                  glm::mat4(1));
  // (100 + 1) * (50 + 1) = 5151 vertices, because the seam column and the pole rows are stored in
  // full, and 100 * 50 cells * 2 triangles * 3 = 30000 indices.
  EXPECT_EQ(full.Setup.NumVertices, 5151);
  EXPECT_EQ(full.Setup.NumIndices, 30000);
  EXPECT_EQ(full.Setup.IndicesType, Lumen::IndexType::UInt16);
  ASSERT_EQ(full.Setup.NumPrimitiveGroups(), 1);
  EXPECT_EQ(full.Setup.PrimitiveGroup(0).BaseElement, 0);
  EXPECT_EQ(full.Setup.PrimitiveGroup(0).NumElements, 30000);
  EXPECT_EQ(full.Setup.VertexUsage, Lumen::Usage::Immutable);
  for (int j = 0; j <= 100; j++) ExpectVec(Position(full, j), {0, r, 0}, 1e-6f, "north pole");
  // Row 25 of 50 and column 50 of 100 is vertex 25 * 101 + 50 = 2575, halfway in both directions,
  // hence 0.5 for both texture coordinates.
  const int v = [](int i, int j) { return i * 101 + j; }(25, 50);
  ExpectVec(Position(full, v), {0, 0, -r}, 1e-5f, "image centre");
  EXPECT_FLOAT_EQ(TexCoord(full, v).x, 0.5f);
  EXPECT_FLOAT_EQ(TexCoord(full, v).y, 0.5f);
  ExpectVec(Position(full, 25 * 101 + 25), {-r, 0, 0}, 1e-5f, "u 0.25");
  ExpectVec(Position(full, 25 * 101 + 75), {r, 0, 0}, 1e-5f, "u 0.75");
  // Columns 0 and 100 lie on the same point but are separate vertices. This lets the texture run
  // through to its far edge at the seam instead of jumping back within the last cell.
  ExpectVec(Position(full, 25 * 101), {0, 0, r}, 1e-5f, "seam");
  ExpectVec(Position(full, 25 * 101 + 100), {0, 0, r}, 1e-5f, "seam again");
  ExpectVec(Position(full, 50 * 101 + 7), {0, -r, 0}, 1e-5f, "south pole");
  // First cell: (k, k + 1, k + c + 1), (k + 1, k + c + 2, k + c + 1).
  const int first[6] = {0, 1, 101, 1, 102, 101};
  for (int i = 0; i < 6; i++) EXPECT_EQ(Index(full, i), first[i]);
  // Counter-clockwise seen from outside: the normal of a cell points out.
  const glm::vec3 a = Position(full, 20 * 101 + 10), b = Position(full, 20 * 101 + 11),
                  c = Position(full, 21 * 101 + 11);
  // The sphere is centred on the origin, so the position a also serves as the outward direction,
  // and the sign of the dot product tells which way the triangle faces.
  EXPECT_GT(glm::dot(glm::cross(b - a, c - a), a), 0.0f);

  // The same 100 columns now span half a turn, from -X through -Z to +X, so the grid is twice as
  // dense horizontally as on the full sphere.
  const Mesh half = BuildSphere(1, 100, 50, kPosUV, EQUIRECTANGULAR_HALF,
                                ImageLayout::FromByte(4), glm::mat4(1));
  ExpectVec(Position(half, 25 * 101), {-1, 0, 0}, 1e-5f, "half: column 0");
  ExpectVec(Position(half, 25 * 101 + 100), {1, 0, 0}, 1e-5f, "half: last column");
  ExpectVec(Position(half, 25 * 101 + 50), {0, 0, -1}, 1e-5f, "half: centre");
  // No vertex of the equator may lie behind the half sphere's flat side. The small tolerance
  // absorbs rounding in the first and last columns, where z should be exactly 0.
  for (int j = 0; j <= 100; j++) EXPECT_LE(Position(half, 25 * 101 + j).z, 1e-6f);
  // Layout 4 takes the right half of the frame.
  EXPECT_FLOAT_EQ(TexCoord(half, 25 * 101 + 50).x, 0.75f);
  // Column 0 maps to 0.5 and column 50 to 0.75, so the half sphere's u is squeezed into 0.5 to 1.
  EXPECT_FLOAT_EQ(TexCoord(half, 25 * 101).x, 0.5f);

  // The translation applies; a layout without texture coordinates is fine.
  const Mesh moved = BuildSphere(1, 8, 4, kPos, EQUIRECTANGULAR_FULL,
                                 ImageLayout::HORIZONTAL_MERGED,
                                 glm::translate(glm::mat4(1), glm::vec3(1, 2, 3)));
  // The pole (0, 1, 0) moved by (1, 2, 3) ends up at (1, 3, 3).
  ExpectVec(Position(moved, 0), {1, 3, 3}, 1e-6f, "translated pole");
}

TEST(GeometryBuilderTest, FisheyeSpheresPlaneAndSticker) {
  const auto model =
      FisheyeModel::ModelFromOffset("2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028");
  const glm::mat4 moved = glm::translate(glm::mat4(1), glm::vec3(5, 6, 7));
  const Mesh plain = BuildDoubleFisheyeSphere(1, 100, 50, kPosUV2, *model, glm::mat4(1),
                                              ImageLayout::HORIZONTAL_MERGED);
  // This sphere differs from the plain one in the matrix alone, so equal positions in both prove
  // that the builder drops the translation.
  const Mesh shifted = BuildDoubleFisheyeSphere(1, 100, 50, kPosUV2, *model, moved,
                                                ImageLayout::HORIZONTAL_MERGED);
  EXPECT_EQ(plain.Setup.NumVertices, 5151);
  EXPECT_EQ(plain.Setup.NumIndices, 30000);
  // These are the first vertex, one in between and the last of the 5151.
  for (int k : {0, 1234, 5150}) {
    ExpectVec(Position(shifted, k), Position(plain, k), 0, "translation ignored");
  }
  // The columns start at +X and go on through -Z, unlike BuildSphere, whose column 0 lies at +Z.
  // Code that mixes the two grids cannot carry column numbers over.
  ExpectVec(Position(plain, 25 * 101), {1, 0, 0}, 1e-6f, "column 0");
  ExpectVec(Position(plain, 25 * 101 + 25), {0, 0, -1}, 1e-6f, "quarter");
  ExpectVec(Position(plain, 25 * 101 + 50), {-1, 0, 0}, 1e-6f, "half");
  ExpectVec(Position(plain, 25 * 101 + 75), {0, 0, 1}, 1e-6f, "three quarters");
  // Triangles counter-clockwise seen from the centre.
  const glm::vec3 a = Position(plain, 20 * 101 + 10), b = Position(plain, 20 * 101 + 11),
                  c = Position(plain, 21 * 101 + 11);
  // The sign is the opposite of BuildSphere's, whose triangles face outwards. Face culling that
  // suits one sphere would hide the other.
  EXPECT_LT(glm::dot(glm::cross(b - a, c - a), a), 0.0f);

  // The single-fisheye sphere writes positions untransformed.
  const Mesh single = BuildSingleFisheyeSphere(1, 10, 6, kPosUV, model->Images()[0], moved);
  // With 10 columns a row has 11 vertices, so 3 * 11 is column 0 of the middle row. The matrix
  // passed in would have moved it by (5, 6, 7).
  ExpectVec(Position(single, 3 * 11), {1, 0, 0}, 1e-6f, "single: column 0");

  // The first argument leaves no mark on the result: the corners stay at -1 and 1 with z at 0,
  // whatever its value.
  const Mesh plane = BuildPlane(123.0f, 1, 1, kPosUV, glm::mat3(1));
  const glm::vec3 corners[4] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
  const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < 4; k++) {
    ExpectVec(Position(plane, k), corners[k], 0, "plane corner");
    EXPECT_EQ(TexCoord(plane, k), uvs[k]);
  }
  // Both triangles share the diagonal from corner 0 to corner 3 and run counter-clockwise seen
  // from +Z. The sphere's cells are split along the other diagonal.
  const int planeIndices[6] = {0, 3, 2, 0, 1, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(Index(plane, i), planeIndices[i]);
  // A 2 x 2 grid has 9 vertices, so 0 and 8 are opposite corners. Layout 6 maps v from 0 to 1 onto
  // 0.5 to 1.
  const Mesh halfPlane = BuildPlane(0, 2, 2, kPosUV, ImageLayout::FromByte(6).ResolvePlaneUVTransform());
  EXPECT_FLOAT_EQ(TexCoord(halfPlane, 8).y, 1.0f);
  EXPECT_FLOAT_EQ(TexCoord(halfPlane, 0).y, 0.5f);

  // The second and third numbers are angles in radians, the full width and height of the patch,
  // which is why they are halved below to reach its edges.
  const float radius = 3, h = 0.8f, vAngle = 0.6f;
  const Mesh sticker = BuildSticker(radius, h, vAngle, 6, 4, kPosUV, glm::mat4(1));
  // The patch is curved: each vertex keeps the full radius from the centre, rather than lying on a
  // flat quad that touches the sphere.
  for (int k = 0; k < sticker.Setup.NumVertices; k++) {
    EXPECT_NEAR(glm::length(Position(sticker, k)), radius, 1e-5f) << k;
  }
  // With 6 columns a row has 7 vertices, so row 2 of 4 and column 3 of 6 is vertex 17, straight
  // below the centre.
  const int centre = 2 * 7 + 3;
  ExpectVec(Position(sticker, centre), {0, -radius, 0}, 1e-5f, "sticker centre");
  EXPECT_EQ(TexCoord(sticker, centre), glm::vec2(0.5f, 0.5f));
  // The centre row turns about +Z by the column angle, the centre column
  // about +X by the row angle.
  const float beta = -h / 2;
  // Here beta is -0.4, which puts the vertex near (-1.168, -2.763, 0).
  ExpectVec(Position(sticker, 2 * 7), radius * glm::vec3(std::sin(beta), -std::cos(beta), 0),
            1e-5f, "centre row, column 0");
  const float alpha = vAngle / 2;
  // Here alpha is 0.3, which puts the vertex near (0, -2.866, -0.887), so row 0 is the edge
  // towards -Z.
  ExpectVec(Position(sticker, 3), radius * glm::vec3(0, -std::cos(alpha), -std::sin(alpha)),
            1e-5f, "row 0, centre column");
  // The step from 0 to 7 is one row of 6 + 1 vertices. The cell is split along its diagonal from 0
  // to 8.
  const int stickerIndices[6] = {0, 7, 8, 0, 8, 1};
  for (int i = 0; i < 6; i++) EXPECT_EQ(Index(sticker, i), stickerIndices[i]);
}

TEST(GeometryBuilderTest, ViewPointPick) {
  // The field of view is a right angle on a square view, so the ray through the right edge leaves
  // at 45 degrees and meets the unit sphere at (0.7071, 0, -0.7071).
  const CameraProjectionState projection(1.5707964f, 1, 0.001f, 1000, 1);
  const struct {
    const char* what;
    // In the cases below the first number turns the view about the vertical axis, in radians, and
    // the fourth draws the eye back against its viewing direction. With no turn, 3 puts the eye at
    // z = 3; turned by half a circle, -3 puts it there too, but facing away.
    CameraTransformState transform;
    glm::vec2 point;
    bool hit;
    glm::vec3 expect;
  } cases[] = {
      {"inside, centre", {0, 0, 0, 0}, {0.5f, 0.5f}, true, {0, 0, -1}},
      {"inside, right edge", {0, 0, 0, 0}, {1, 0.5f}, true, {0.70710677f, 0, -0.70710677f}},
      {"inside, turned", {1.5707964f, 0, 0, 0}, {0.5f, 0.5f}, true, {-1, 0, 0}},
      {"outside: the far side", {0, 0, 0, 3}, {0.5f, 0.5f}, true, {0, 0, -1}},
      {"outside: missed", {0, 0, 0, 3}, {0, 0}, false, {}},
      {"outside, facing away", {3.1415927f, 0, 0, -3}, {0.5f, 0.5f}, false, {}},
      {"on the sphere, facing away", {3.1415927f, 0, 0, -1}, {0.5f, 0.5f}, true, {0, 0, 1}},
      {"inside, behind the centre", {0, 0, 0, -0.5f}, {0.5f, 0.5f}, true, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    // The value 9 lies off the unit sphere, so a pick that reports a hit without writing the point
    // fails the comparison. After a miss the point is not looked at.
    glm::vec3 point(9);
    EXPECT_EQ(ProjectionUtil::ViewPointToSpherePos(c.point, point, c.transform, projection),
              c.hit)
        << c.what;
    if (c.hit) ExpectVec(point, c.expect, 1e-5f, c.what);
  }
}

TEST(GeometryBuilderDeathTest, GridLimitAndLayouts) {
  // 255 x 255 columns and rows is the largest square grid: 65,536 vertices.
  EXPECT_EQ(BuildPlane(0, 255, 255, kPos, glm::mat3(1)).Setup.NumVertices, 65536);
  // The grid would need 257 * 256 = 65,792 vertices, more than 16-bit indices can address. The
  // statement runs in a child process whose standard error alone is matched, so dup2 sends its
  // standard output there as well.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        BuildSphere(1, 256, 255, kPosUV, EQUIRECTANGULAR_FULL, ImageLayout::HORIZONTAL_MERGED,
                    glm::mat4(1));
      },
      "BuildSphere: a 256 x 255 grid");
  // A grid without columns is refused outright instead of giving an empty mesh.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        BuildSticker(1, 1, 1, 0, 4, kPosUV, glm::mat4(1));
      },
      "BuildSticker: a 0 x 4 grid");
  const auto model =
      FisheyeModel::ModelFromOffset("2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028");
  // kPosUV has room for one lens only. The expected text is a regular expression, hence the
  // escaped parentheses.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        BuildDoubleFisheyeSphere(1, 10, 10, kPosUV, *model, glm::mat4(1),
                                 ImageLayout::HORIZONTAL_MERGED);
      },
      "layout.Contains\\(VertexAttr::TexCoord1\\)");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        BuildSingleFisheyeSphere(1, 10, 10, kPos, model->Images()[0], glm::mat4(1));
      },
      "layout.Contains\\(VertexAttr::TexCoord0\\)");
  // A model with one lens ends in an exception rather than an abort, so this check needs no child
  // process.
  const auto oneLens = FisheyeModel::ModelFromOffset("1_760_760_760_0_0_0_3040_1520_1028");
  EXPECT_THROW(BuildDoubleFisheyeSphere(1, 10, 10, kPosUV2, *oneLens, glm::mat4(1),
                                        ImageLayout::HORIZONTAL_MERGED),
               std::out_of_range);
}

using test::GeneratorLens;
using test::OffsetText;

// Texture coordinates sample the generator's pixel: with the layout's
// transform undone, (u W - 0.5, v H - 0.5) is the pixel whose centre the ray
// hits, pixel centres lying at integer coordinates.
TEST(GeometryBuilderTest, FisheyeTexCoordsHitTheGeneratorsPixel) {
  // The two lenses differ in each of their numbers, so swapping them anywhere on the way would
  // show up as a large pixel error.
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 3040;
  cal.height = 1520;
  cal.lens[0] = {738.5, 763.25, 757.75, 1.5, -2.0, 0.75};
  cal.lens[1] = {741.0, 2276.5, 762.5, -0.8, 1.3, -1.1};
  struct Layout {
    ImageLayout layout;
    // Undo the transform of lens i: u in the merged frame.
    float (*merged)(float u, int lens);
  };
  // In the merged frame u already spans both halves. With two separate images each lens has its
  // own 0 to 1, so u = 0.5 in lens 1 becomes (0.5 + 1) / 2 = 0.75.
  const Layout layouts[] = {
      {ImageLayout::HORIZONTAL_MERGED, [](float u, int) { return u; }},
      {ImageLayout::RESPECTIVE_2_IMAGES, [](float u, int lens) { return (u + lens) / 2; }},
  };
  for (int value : {(4 << 8) | 4, (9 << 8) | 24, (5 << 8) | 13}) {
    const auto model = FisheyeModel::ModelFromOffset(OffsetText(cal, value));
    ASSERT_NE(model, nullptr);
    const bool mirror = model->mirrorFirstLens;
    // Of the three types only the last mirrors the first lens; the others check the plain path.
    EXPECT_EQ(mirror, value == ((5 << 8) | 13));
    const zelvo::test::FisheyeLensModel lens = GeneratorLens(model->Images()[0]);
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(testing::Message() << "lens type " << value << " layout "
                                      << int(layout.layout.Byte()));
      const Mesh mesh = BuildDoubleFisheyeSphere(1, 100, 50, kPosUV2, *model, glm::mat4(1),
                                                 layout.layout);
      double worst = 0;
      int seen = 0;
      for (int k = 0; k < mesh.Setup.NumVertices; k++) {
        const glm::vec3 q = Position(mesh, k);
        // The generator's axes are the mesh's in the order z, x, y. This is a cyclic swap, so it
        // is a pure rotation and does not mirror the picture.
        const Eigen::Vector3d d(q.z, q.x, q.y);
        for (int i = 0; i < 2; i++) {
          Eigen::Vector2d pixel;
          // Directions that a lens does not see are skipped. A vertex in the overlap of both
          // lenses is compared twice, once for each.
          if (!zelvo::test::ProjectToFisheye(d, cal, lens, i, &pixel)) continue;
          const glm::vec2 t =
              TexCoord(mesh, k, i == 0 ? VertexAttr::TexCoord0 : VertexAttr::TexCoord1);
          double x = layout.merged(t.x, i) * cal.width - 0.5;
          double expectX = pixel.x();
          if (i == 0 && mirror) {
            // The generator's pixel mirrored in its half, in the lens's own image.
            const bool own = layout.layout == ImageLayout::RESPECTIVE_2_IMAGES;
            // The image is 1520 pixels wide when the lens has its own and 3040 when merged, where
            // lens 0 fills the left half. Mirroring swaps pixel 0 with pixel 1519, hence 1520 - 1
            // - x.
            x = t.x * (own ? cal.width / 2 : cal.width) - 0.5;
            expectX = cal.width / 2 - 1 - pixel.x();
          }
          const double y = t.y * cal.height - 0.5;
          worst = std::max(worst, std::hypot(x - expectX, y - pixel.y()));
          seen++;
        }
      }
      // The worst error starts at 0, so a run that compared nothing would pass the next check.
      // This bound makes sure that enough samples took part.
      EXPECT_GT(seen, 5000);
      EXPECT_LT(worst, 0.02);
    }

    // The single-fisheye sphere carries lens 0 unchanged over the frame.
    const Mesh single = BuildSingleFisheyeSphere(1, 100, 50, kPosUV, model->Images()[0],
                                                 glm::mat4(1));
    double worst = 0;
    for (int k = 0; k < single.Setup.NumVertices; k++) {
      const glm::vec3 q = Position(single, k);
      Eigen::Vector2d pixel;
      // No mirroring is undone here, not even for the type whose first lens is mirrored on the
      // double sphere.
      if (!zelvo::test::ProjectToFisheye(Eigen::Vector3d(q.z, q.x, q.y), cal, lens, 0, &pixel)) {
        continue;
      }
      const glm::vec2 t = TexCoord(single, k);
      worst = std::max(worst, std::hypot(t.x * cal.width - 0.5 - pixel.x(),
                                         t.y * cal.height - 0.5 - pixel.y()));
    }
    EXPECT_LT(worst, 0.02) << "single, lens type " << value;
  }
}

}  // namespace
}  // namespace qelrender
