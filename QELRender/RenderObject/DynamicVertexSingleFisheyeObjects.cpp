// The dynamic-vertex single-fisheye sphere and flat stitch.
#include <cmath>

#include "Assets/Gfx/MeshBuilder.h"
#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeStitchObject.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

using Lumen::VertexAttr;
using Lumen::VertexFormat;

// Conjugates the stabiliser's matrix by the half turn, which re-expresses the same rotation in
// axes with x and z reversed. A turn of 10 degrees about x therefore becomes -10 degrees about x,
// while a turn about y comes out unchanged. Both objects below pass every stabiliser matrix
// through here, so the two agree on direction.
glm::mat4 LensCorrection(const glm::mat4& m) {
  return glm::inverse(HalfTurnAboutY()) * m * HalfTurnAboutY();
}

namespace {

// Half the field of view in radians, worked out in double and narrowed once at the end: a fov of
// 200 degrees gives about 1.745.
float HalfFov(const FisheyeImageModel& image) {
  return static_cast<float>(static_cast<double>(image.fov) * 0.5 * 0.017453292519943295);
}

}  // namespace

// ---------------------------------------------------------------- sphere

const Lumen::VertexLayout DynamicVertexSingleFisheyeRenderObject::kVertexLayout = {
    {VertexAttr::Position, VertexFormat::Float3},  {VertexAttr::TexCoord0, VertexFormat::Float2},
    {VertexAttr::Instance0, VertexFormat::Float4}, {VertexAttr::Instance1, VertexFormat::Float4},
    {VertexAttr::Instance2, VertexFormat::Float4}, {VertexAttr::Instance3, VertexFormat::Float4}};

// Only stores the parameters. The grid, the program and the pipeline come later from
// InitRenderResource.
DynamicVertexSingleFisheyeRenderObject::DynamicVertexSingleFisheyeRenderObject(
    float radius, unsigned widthSegments, unsigned heightSegments, const FisheyeImageModel& image,
    const glm::mat4& rotation, std::string name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      columns_(widthSegments),
      rows_(heightSegments),
      image_(image),
      rotation_(rotation) {}

// Builds (columns + 1) * (rows + 1) vertices row by row, so vertex (j, i) has index j * (columns +
// 1) + i; 4 columns and 2 rows make 15. The mesh and vertices_ are filled in the same order
// because later uploads replace the mesh contents with vertices_ as a whole.
void DynamicVertexSingleFisheyeRenderObject::SetupDynamicSingleFisheyeSphere() {
  vertices_.clear();
  const glm::mat4 lens = image_.RotateMatrix() * LensAxisMatrix() * rotation_;
  Lumen::MeshBuilder mb;
  mb.VertexUsage = Lumen::Usage::Stream;
  BeginGrid(mb, "DynamicVertexSingleFisheyeRenderObject", columns_, rows_, kVertexLayout);
  for (uint32_t j = 0; j <= rows_; j++) {
    for (uint32_t i = 0; i <= columns_; i++) {
      const glm::vec3 p = FisheyeSpherePoint(radius_, j, i, columns_, rows_);
      // With w at 0 the point counts as a pure direction, so a translation in the lens matrix
      // could not shift it.
      const glm::vec2 t = image_.MapTexCoord(lens * glm::vec4(p, 0.0f));
      const int k = static_cast<int>(vertices_.size());
      mb.WriteVertex(k, VertexAttr::Position, p.x, p.y, p.z);
      mb.WriteVertex(k, VertexAttr::TexCoord0, t.x, t.y);
      // The four attributes are the columns of the vertex's rotation matrix. They start as zeros,
      // like the copy in vertices_, and get real values from the stabiliser update or from the
      // identity written in OnRender.
      for (VertexAttr::Code c : {VertexAttr::Instance0, VertexAttr::Instance1,
                                 VertexAttr::Instance2, VertexAttr::Instance3}) {
        mb.WriteVertex(k, c, 0, 0, 0, 0);
      }
      vertices_.push_back(DynamicVertex{p.x, p.y, p.z, t.x, t.y, glm::mat4(0.0f)});
    }
  }
  WriteSphereIndices(mb, columns_, rows_);
  CreateGridMesh(mb, GetAppContext(), drawState_);
}

// Gives each vertex the correction for the moment its image row was read, taking the fixed texture
// coordinate v as the row. With a gyro time of 1000, a sweep of 20 and v = 0.25, base is 990 and
// the row time 995. The stabiliser is dereferenced at once, so it must not be null.
void DynamicVertexSingleFisheyeRenderObject::UpdateDynamicSingleFisheyeSphere(
    SequenceStabilizer* stabilizer, double frameTime) {
  const double g = stabilizer->FrameTimeToGyroTime(frameTime);
  if (!vertices_.empty()) {
    const float s = stabilizer->sweepTime;
    const double base = g - 0.5 * s;
    for (DynamicVertex& v : vertices_) {
      v.rotation = LensCorrection(stabilizer->GetSphereFrameRotateMatrix(RowTime(base, v.v, s)));
    }
  }
  // The vertices no longer hold the identity, so switching stabilisation off later has to write it
  // again.
  identityWritten_ = false;
  Upload();
}

// Sends the whole array as raw bytes, so the field order of DynamicVertex has to stay in step with
// kVertexLayout. The static_assert in the header guards only the size, not the order.
void DynamicVertexSingleFisheyeRenderObject::Upload() {
  UploadVertices(GetAppContext(), drawState_, vertices_.data(),
                 vertices_.size() * sizeof(DynamicVertex));
}

// Needs an app context, unlike the setup call, which also works without one. drawable_ is cleared
// first and set last, so a failed or repeated initialisation cannot leave OnRender drawing with a
// missing pipeline.
int DynamicVertexSingleFisheyeRenderObject::InitRenderResource() {
  drawable_ = false;
  SetupDynamicSingleFisheyeSphere();
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const Lumen::Id shader = CreateOwnProgram(gfx, DynamicVertexSingleFisheyeRenderProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DynamicVertexSingleFisheyeRenderObject(" << Name()
          << "): the program cannot be created";
    return -1;
  }
  fsParams_ = glm::vec4(HalfFov(image_), 0, 0, 0);
  drawState_.Pipeline =
      gfx.CreateResource(SpherePipeline(kVertexLayout, shader, Lumen::Face::Front));
  drawable_ = true;
  return 0;
}

// Does no vertex work itself: it marks that a frame has arrived and hands frameTime_ to TakeFrame,
// and the next OnRender computes the rotations from that time.
bool DynamicVertexSingleFisheyeRenderObject::UpdateFrame(
    const std::shared_ptr<RgbTextureFrame>& frame, double time) {
  frameUpdated_ = true;
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

int DynamicVertexSingleFisheyeRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    SequenceStabilizer* stabilizer = SequenceStabilizerOf(*this);
    if (IsStabilizerEnabled() && stabilizer != nullptr) {
      // The flag stays set: every render recomputes and uploads.
      if (frameUpdated_) UpdateDynamicSingleFisheyeSphere(stabilizer, frameTime_);
    } else if (!identityWritten_) {
      // Stabilisation off (the models keep this object then): the
      // uncorrected lens, not the last frame's correction.
      for (DynamicVertex& v : vertices_) v.rotation = glm::mat4(1.0f);
      Upload();
      identityWritten_ = true;
    }
    // Read from right to left: object to world, world to camera, camera to clip space. The per-row
    // rotation is not part of this product, as it travels with the vertices.
    vsParams_ = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
    DrawWithParams(*GetAppContext()->gfx(), drawState_,
                   DynamicVertexSingleFisheyeRenderProgram::kLayouts, &vsParams_,
                   sizeof(vsParams_), &fsParams_, sizeof(fsParams_));
  }
  // Runs even when the object itself cannot be drawn, so the group's own rendering does not depend
  // on drawable_.
  return Lumen::RenderObjectGroup::OnRender(camera);
}

// ---------------------------------------------------------------- flat

const Lumen::VertexLayout DynamicVertexSingleFisheyeStitchObject::kVertexLayout = {
    {VertexAttr::Position, VertexFormat::Float4},
    {VertexAttr::TexCoord0, VertexFormat::Float2},
    {VertexAttr::Instance0, VertexFormat::Float4}};

DynamicVertexSingleFisheyeStitchObject::DynamicVertexSingleFisheyeStitchObject(
    float span, unsigned widthSegments, unsigned heightSegments, const FisheyeImageModel& image,
    const glm::mat4& rotation, const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      span_(span),
      columns_(widthSegments),
      rows_(heightSegments),
      image_(image),
      fsParams_(std::make_unique<glm::vec4>(0.0f)),
      rotation_(rotation) {}

// Lays a grid over the whole output and records for each vertex the direction it looks in. It
// fills three lists that share one index: vertices_, directions_ and the snapshot built_. Columns
// and rows must both be above zero, since each is a divisor.
void DynamicVertexSingleFisheyeStitchObject::SetupDynamicSingleFisheyePlane() {
  vertices_.clear();
  directions_.clear();
  lens_ = image_.RotateMatrix() * LensAxisMatrix() * rotation_;
  Lumen::MeshBuilder mb;
  mb.VertexUsage = Lumen::Usage::Stream;
  BeginGrid(mb, "DynamicVertexSingleFisheyeStitchObject", columns_, rows_, kVertexLayout);
  const float w = static_cast<float>(columns_), h = static_cast<float>(rows_);
  for (uint32_t j = 0; j <= rows_; j++) {
    for (uint32_t i = 0; i <= columns_; i++) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const glm::vec4 position((2 / w) * fi - 1, (2 / h) * fj - 1, 0, 1);
      // phi runs from pi in the bottom row (looking down) to 0 in the top row (looking up), and
      // theta falls from left to right around pi / 2. With a span of pi, the middle row looks
      // along -x at the left edge, -z in the centre and +x at the right edge.
      const float phi = (1 - fj / h) * 3.1415927f;
      const float theta = (span_ * 0.5f + 1.5707964f) - (fi / w) * span_;
      const double sp = std::sin(double(phi)), cp = std::cos(double(phi));
      const glm::vec4 s(static_cast<float>(sp * std::cos(double(theta))), static_cast<float>(cp),
                        static_cast<float>(-sp * std::sin(double(theta))), 1.0f);
      directions_.push_back(s);
      const glm::vec2 t = image_.MapTexCoord(lens_ * s);
      const int k = static_cast<int>(vertices_.size());
      mb.WriteVertex(k, VertexAttr::Position, position.x, position.y, position.z, position.w);
      mb.WriteVertex(k, VertexAttr::TexCoord0, t.x, t.y);
      mb.WriteVertex(k, VertexAttr::Instance0, s.x, s.y, s.z, s.w);
      vertices_.push_back(DynamicVertex{position, t.x, t.y, s});
    }
  }
  // The snapshot is taken before any correction, so OnRender can go back to the plain lens by
  // copying it.
  built_ = vertices_;
  WritePlaneIndices(mb, columns_, rows_);
  CreateGridMesh(mb, GetAppContext(), drawState_);
}

// Finds the lens coordinates in two passes, because the row time depends on the row and the row
// depends on the correction. The first pass uses the middle time for all vertices, the second the
// time of the row found. With a gyro time of 1000, a sweep of 20 and a row of 0.75, the second
// pass asks for 1005.
void DynamicVertexSingleFisheyeStitchObject::UpdateDynamicSingleFisheyePlane(
    SequenceStabilizer* stabilizer, double frameTime) {
  const float s = stabilizer->sweepTime;
  const double g = stabilizer->FrameTimeToGyroTime(frameTime);
  const glm::mat4 middle =
      glm::inverse(LensCorrection(stabilizer->GetPlaneFrameRotateMatrix(g)));
  if (!vertices_.empty()) {
    const double base = g - 0.5 * s;
    for (size_t k = 0; k < vertices_.size(); k++) {
      DynamicVertex& v = vertices_[k];
      // Starts from the stored output direction, not from v.direction, which the next lines
      // overwrite; reading that back would pile one frame's correction on another's.
      const glm::vec4& p = directions_[k];
      const glm::vec4 l = middle * p;
      // The vertex keeps the direction of the first pass; the second pass changes only u and v.
      v.direction = l;
      // The row where the point lands at the middle time picks its row time.
      float u = 0, row = 0;
      image_.MapUV(lens_ * l, &u, &row);
      const glm::mat4 m =
          LensCorrection(stabilizer->GetPlaneFrameRotateMatrix(RowTime(base, row, s)));
      // The inverse is needed because the output point is fixed and the question is where in the
      // lens it came from.
      const glm::vec2 t = image_.MapTexCoord(lens_ * (glm::inverse(m) * p));
      v.u = t.x;
      v.v = t.y;
    }
  }
  // Tells OnRender that vertices_ differs from built_ and must be restored once stabilisation goes
  // off.
  corrected_ = true;
  Upload();
}

void DynamicVertexSingleFisheyeStitchObject::Upload() {
  UploadVertices(GetAppContext(), drawState_, vertices_.data(),
                 vertices_.size() * sizeof(DynamicVertex));
}

// Same order as the sphere: drawable_ turns true only after the mesh, program and pipeline are
// made, and a refused program returns before the pipeline is created.
int DynamicVertexSingleFisheyeStitchObject::InitRenderResource() {
  drawable_ = false;
  SetupDynamicSingleFisheyePlane();
  *fsParams_ = glm::vec4(HalfFov(image_), 0, 0, 0);
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const Lumen::Id shader = CreateOwnProgram(gfx, DynamicVertexSingleFisheyeStitchProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DynamicVertexSingleFisheyeStitchObject(" << Name()
          << "): the program cannot be created";
    return -1;
  }
  drawState_.Pipeline = gfx.CreateResource(FlatPipeline(kVertexLayout, shader));
  drawable_ = true;
  return 0;
}

bool DynamicVertexSingleFisheyeStitchObject::UpdateFrame(
    const std::shared_ptr<RgbTextureFrame>& frame, double time) {
  frameUpdated_ = true;
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

int DynamicVertexSingleFisheyeStitchObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    SequenceStabilizer* stabilizer = SequenceStabilizerOf(*this);
    if (IsStabilizerEnabled() && stabilizer != nullptr) {
      if (frameUpdated_) {
        UpdateDynamicSingleFisheyePlane(stabilizer, frameTime_);
        // Clearing the flag limits the two-pass work to one run per frame. While stabilisation is
        // off the flag stays set, so a frame that arrived meanwhile is corrected on the first
        // render after it comes back on.
        frameUpdated_ = false;
      }
    } else if (corrected_) {
      // Stabilisation off: the uncorrected lens again.
      vertices_ = built_;
      Upload();
      corrected_ = false;
    }
    // No vertex parameters are passed: the positions already span -1 to 1 on both axes, and the
    // camera has no influence on this draw.
    DrawWithParams(*GetAppContext()->gfx(), drawState_,
                   DynamicVertexSingleFisheyeStitchProgram::kLayouts, nullptr, 0,
                   fsParams_.get(), sizeof(glm::vec4));
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
