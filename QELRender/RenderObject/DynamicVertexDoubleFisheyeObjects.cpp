// The dynamic-vertex dual-fisheye sphere and flat stitch.
#include <cmath>

#include "Assets/Gfx/MeshBuilder.h"
#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

using Lumen::VertexAttr;
using Lumen::VertexFormat;

// Spherical interpolation between two unit quaternions: t = 0 gives qa and t = 1 gives the
// rotation of qb. For a dot product of 0 the angle a is 90 degrees, so t = 0.5 weights both inputs
// with sin 45 = 0.707 and the result keeps unit length.
glm::quat SeamSlerp(const glm::quat& qa, glm::quat qb, float t) {
  float c = glm::dot(qa, qb);
  // A quaternion and its negative are the same rotation. Flipping qb when the dot product is
  // negative makes the blend take the shorter way round.
  if (c < 0) {
    qb = -qb;
    c = -c;
  }
  // For almost equal inputs sin(a) approaches zero and the division below would break down, so a
  // straight blend is used. The branch also catches a dot product rounded slightly above 1, for
  // which acos would return NaN.
  if (c > 0.9999999f) return qa + t * (qb - qa);
  const float a = std::acos(c);
  return (std::sin((1 - t) * a) * qa + std::sin(t * a) * qb) / std::sin(a);
}

namespace {

// Offsets parse leniently (lens counts 0 and 1 pass): both lenses are read.
bool HasTwoLenses(const FisheyeModel* model, const char* object, const std::string& name) {
  if (model != nullptr && model->Images().size() >= 2) return true;
  LLOGE << object << "(" << name << "): the lens model has "
        << (model == nullptr ? 0 : model->Images().size()) << " lenses, two are needed";
  return false;
}

}  // namespace

// ---------------------------------------------------------------- sphere

const Lumen::VertexLayout DynamicVertexDoubleFisheyeRenderObject::kVertexLayout = {
    {VertexAttr::Position, VertexFormat::Float3},  {VertexAttr::TexCoord0, VertexFormat::Float2},
    {VertexAttr::TexCoord1, VertexFormat::Float2}, {VertexAttr::Instance0, VertexFormat::Float4},
    {VertexAttr::Instance1, VertexFormat::Float4}, {VertexAttr::Instance2, VertexFormat::Float4},
    {VertexAttr::Instance3, VertexFormat::Float4}};

// The layout selects the uniform ids, the matrix and the blend vector together. OnRender writes
// just the matrix that belongs to its own layout, so the copy held here has to equal the object's
// imageLayout_.
void DynamicVertexDoubleFisheyeRenderObject::ShaderParams::Apply(Lumen::Gfx& gfx) const {
  const bool two = layout == ImageLayout::RESPECTIVE_2_IMAGES;
  const ProgramLayouts& ids = two ? DynamicVertexDoubleFisheye2TexturesRenderProgram::kLayouts
                                  : DynamicVertexDoubleFisheyeRenderProgram::kLayouts;
  const glm::mat4& vs = two ? twoImageVs : mergedVs;
  const glm::vec4& fs = two ? twoImageFs : mergedFs;
  gfx.applyUniformBlock(Lumen::ShaderStage::VS, 0, ids.vs, reinterpret_cast<const uint8_t*>(&vs),
                        sizeof(vs));
  gfx.applyUniformBlock(Lumen::ShaderStage::FS, 0, ids.fs, reinterpret_cast<const uint8_t*>(&fs),
                        sizeof(fs));
}

DynamicVertexDoubleFisheyeRenderObject::DynamicVertexDoubleFisheyeRenderObject(
    float radius, unsigned widthSegments, unsigned heightSegments,
    const std::shared_ptr<FisheyeModel>& model, std::string name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      columns_(widthSegments),
      rows_(heightSegments),
      model_(model),
      facing_(FacingMatrix(model.get())) {}

DynamicVertexDoubleFisheyeRenderObject::~DynamicVertexDoubleFisheyeRenderObject() = default;

// Builds the grid twice in one pass: into the mesh builder for the GPU and into vertices_ as the
// CPU copy that later updates modify and upload whole. Positions and lens coordinates are final
// here; afterwards only the rotation of each vertex changes. Both lenses are read without a check,
// so HasTwoLenses has to come first.
void DynamicVertexDoubleFisheyeRenderObject::SetupDynamicDoubleFisheyeSphere() {
  vertices_.clear();
  const FisheyeImageModel& lens0 = model_->Images().at(0);
  const FisheyeImageModel& lens1 = model_->Images().at(1);
  const glm::mat4 l0 = lens0.RotateMatrix() * LensAxisMatrix();
  const glm::mat4 l1 = lens1.RotateMatrix() * HalfTurnMatrix() * LensAxisMatrix();
  // The layout transform moves each lens's coordinates to its place in the picture. Mirroring is
  // passed for lens 0 only, and it is settled here, so the fragment parameters of the sphere carry
  // no mirror flag.
  const glm::mat3 t0 = imageLayout_.ResolveFisheyeUVTransform(0, model_->mirrorFirstLens);
  const glm::mat3 t1 = imageLayout_.ResolveFisheyeUVTransform(1, false);
  Lumen::MeshBuilder mb;
  // Stream usage, because the vertices are uploaded again whenever the rotations are recomputed.
  mb.VertexUsage = Lumen::Usage::Stream;
  BeginGrid(mb, "DynamicVertexDoubleFisheyeRenderObject", columns_, rows_, kVertexLayout);
  // A grid has one more point than cells in each direction: 4 columns and 2 rows need 5 * 3 = 15
  // vertices.
  vertices_.reserve(static_cast<size_t>(columns_ + 1) * (rows_ + 1));
  for (uint32_t j = 0; j <= rows_; j++) {
    for (uint32_t i = 0; i <= columns_; i++) {
      const glm::vec3 p = FisheyeSpherePoint(radius_, j, i, columns_, rows_);
      // With w = 0 the point is treated as a pure direction, so a translation in the lens matrices
      // would have no effect on it.
      const glm::vec4 d(p, 0.0f);
      const glm::vec3 a = t0 * glm::vec3(lens0.MapTexCoord(l0 * d), 1.0f);
      const glm::vec3 b = t1 * glm::vec3(lens1.MapTexCoord(l1 * d), 1.0f);
      // The index is taken before the push_back below, which keeps the builder's vertex k and
      // vertices_[k] the same point.
      const int k = static_cast<int>(vertices_.size());
      mb.WriteVertex(k, VertexAttr::Position, p.x, p.y, p.z);
      mb.WriteVertex(k, VertexAttr::TexCoord0, a.x, a.y);
      mb.WriteVertex(k, VertexAttr::TexCoord1, b.x, b.y);
      for (VertexAttr::Code c : {VertexAttr::Instance0, VertexAttr::Instance1,
                                 VertexAttr::Instance2, VertexAttr::Instance3}) {
        mb.WriteVertex(k, c, 0, 0, 0, 0);
      }
      // The values follow the order of kVertexLayout, since the array is uploaded as raw bytes: 3
      // + 2 + 2 floats and a 16-float matrix spread over the four instance attributes.
      vertices_.push_back(DynamicVertex{p.x, p.y, p.z, a.x, a.y, b.x, b.y, glm::mat4(0.0f)});
    }
  }
  WriteSphereIndices(mb, columns_, rows_);
  CreateGridMesh(mb, GetAppContext(), drawState_);
}

// Corrects rolling shutter on the sphere: rows of a lens picture are exposed at different times,
// so each vertex gets the stabiliser's rotation for the time of the row it samples. The row comes
// from the vertex's own v coordinate in the lens that covers it, and the lens coordinates
// themselves stay untouched.
void DynamicVertexDoubleFisheyeRenderObject::UpdateDynamicDoubleFisheyeSphere(
    SequenceStabilizer* stabilizer, double frameTime) {
  const double g = stabilizer->FrameTimeToGyroTime(frameTime);
  if (!vertices_.empty()) {
    const float s = stabilizer->sweepTime;
    // The sweep is centred on the frame's gyro time: for g = 100 and a sweep of 20 the base is 90,
    // and RowTime works from there.
    const double base = g + s * -0.5;
    for (DynamicVertex& v : vertices_) {
      // Positive z belongs to lens 1 and negative z to lens 0. The limit is compared with the
      // vertex position itself, not with a normalised direction, so the band's angular width
      // depends on radius_.
      if (v.z > 0.05f) {
        v.rotation = stabilizer->GetSphereFrameRotateMatrix(RowTime(base, v.v1, s));
      } else if (v.z < -0.05f) {
        v.rotation = stabilizer->GetSphereFrameRotateMatrix(RowTime(base, v.v0, s));
      } else {
        // The seam band: lens 0's row time at z = -0.05, lens 1's at 0.05.
        const glm::quat qa = stabilizer->GetSphereFrameQuatinion(RowTime(base, v.v0, s));
        const glm::quat qb = stabilizer->GetSphereFrameQuatinion(RowTime(base, v.v1, s));
        // The factor 10 is one over the band's width of 0.1, so z = -0.05 gives weight 0, z = 0
        // gives 0.5 and z = 0.05 gives 1. The rotation thus meets both neighbouring branches
        // without a jump.
        v.rotation = glm::mat4_cast(SeamSlerp(qa, qb, (v.z + 0.05f) * 10));
      }
    }
  }
  // The vertices now hold real rotations, so if the stabiliser disappears later, OnRender has to
  // write the identity again.
  identityWritten_ = false;
  UploadVertices(GetAppContext(), drawState_, vertices_.data(),
                 vertices_.size() * sizeof(DynamicVertex));
}

int DynamicVertexDoubleFisheyeRenderObject::InitRenderResource() {
  drawable_ = false;
  if (!HasTwoLenses(model_.get(), "DynamicVertexDoubleFisheyeRenderObject", Name())) return -1;
  SetupDynamicDoubleFisheyeSphere();
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
  const Lumen::Id shader =
      CreateOwnProgram(gfx, two ? DynamicVertexDoubleFisheye2TexturesRenderProgram::Setup()
                                : DynamicVertexDoubleFisheyeRenderProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DynamicVertexDoubleFisheyeRenderObject(" << Name()
          << "): the program cannot be created";
    return -1;
  }
  params_ = std::make_unique<ShaderParams>();
  const float band = static_cast<float>(model_->blendAngle);
  // The first component is fixed at 1 here, whereas the static sphere takes it from the model's
  // narrowBottomBlend.
  params_->mergedFs = glm::vec4(1.0f, imageLayout_.Byte() == 1 ? 1.0f : 0.0f, band, 0.0f);
  params_->twoImageFs = glm::vec4(1.0f, band, 0.0f, 0.0f);
  // Copied once, so a layout changed after initialisation would make OnRender fill one matrix
  // while Apply sends the other.
  params_->layout = imageLayout_;
  drawState_.Pipeline =
      gfx.CreateResource(SpherePipeline(kVertexLayout, shader, Lumen::Face::Front));
  drawable_ = true;
  return 0;
}

int DynamicVertexDoubleFisheyeRenderObject::ReqiuredTextureCount() const {
  return LensFrameCount(imageLayout_);
}

bool DynamicVertexDoubleFisheyeRenderObject::UpdateFrame(
    const std::shared_ptr<RgbTextureFrame>& frame, double time) {
  // Set before the frame is taken and whatever TakeFrame returns.
  frameUpdated_ = true;
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

bool DynamicVertexDoubleFisheyeRenderObject::UpdateFrame(
    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time) {
  frameUpdated_ = true;
  return TakeLensFrames(drawState_, imageLayout_, frame, time, &frameTime_);
}

int DynamicVertexDoubleFisheyeRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    Lumen::Gfx& gfx = *GetAppContext()->gfx();
    if (IsStabilizerEnabled() && frameUpdated_) {
      SequenceStabilizer* stabilizer = SequenceStabilizerOf(*this);
      if (stabilizer != nullptr) {
        // The flag stays set: every render recomputes and uploads.
        UpdateDynamicDoubleFisheyeSphere(stabilizer, frameTime_);
      } else if (!identityWritten_) {
        // Enabled without a sequence stabiliser: drawn unturned.
        for (DynamicVertex& v : vertices_) v.rotation = glm::mat4(1.0f);
        UploadVertices(GetAppContext(), drawState_, vertices_.data(),
                       vertices_.size() * sizeof(DynamicVertex));
        // The identity needs only one upload; without this flag each render would send the same
        // vertices again.
        identityWritten_ = true;
      }
    }
    // No stabiliser matrix appears here because the rotation differs per vertex and travels in the
    // instance attributes. Only the facing is common to the whole sphere.
    const glm::mat4 mvp = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() *
                          GetWorldMatrix() * facing_;
    (imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES ? params_->twoImageVs : params_->mergedVs) =
        mvp;
    gfx.ApplyDrawState(drawState_);
    params_->Apply(gfx);
    gfx.Draw(0, 1);
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

// ---------------------------------------------------------------- flat

const Lumen::VertexLayout DynamicVertexDoubleFisheyeStitchObject::kVertexLayout = {
    {VertexAttr::Position, VertexFormat::Float4},  {VertexAttr::TexCoord0, VertexFormat::Float2},
    {VertexAttr::TexCoord1, VertexFormat::Float2}, {VertexAttr::Instance0, VertexFormat::Float4},
    {VertexAttr::Instance1, VertexFormat::Float}};

namespace {

// The lens-0 weight: 1 inside lens 0's part, 0 inside lens 1's, a linear
// ramp over a band of `band` degrees centred 90 degrees off -Z.
float LinearWeight(const glm::vec4& p, float band) {
  // The angle between the point and -Z in radians, from 0 to pi. The use of atan2 makes the length
  // of p irrelevant, and w is ignored.
  const float a = static_cast<float>(
      std::atan2(std::sqrt(double(p.x) * p.x + double(p.y) * p.y), -double(p.z)));
  // The factor turns radians into negative degrees. With a band of 10, a point at 85 degrees gets
  // 1, at 88 degrees 0.7, at 90 degrees 0.5 and from 95 degrees on 0.
  return glm::clamp((band * 0.5f + (a * -57.29578f + 90.0f)) / band, 0.0f, 1.0f);
}

}  // namespace

DynamicVertexDoubleFisheyeStitchObject::DynamicVertexDoubleFisheyeStitchObject(
    unsigned widthSegments, unsigned heightSegments, const std::shared_ptr<FisheyeModel>& model,
    const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      columns_(widthSegments),
      rows_(heightSegments),
      model_(model),
      facing_(FacingMatrix(model.get())) {}

// Valid only after SetupDynamicDoubleFisheyePlane has filled the lens matrices. The result has no
// layout transform, unlike the sphere's coordinates.
glm::vec2 DynamicVertexDoubleFisheyeStitchObject::Lens0(const glm::vec4& d) const {
  return model_->Images()[0].MapTexCoord(lens0_ * d);
}

glm::vec2 DynamicVertexDoubleFisheyeStitchObject::Lens1(const glm::vec4& d) const {
  return model_->Images()[1].MapTexCoord(lens1_ * d);
}

// Lays the full sphere of directions over a flat grid and maps each one into both lenses. The
// unturned directions are kept in directions_, parallel to vertices_, so that each later update
// starts from them and no rotation accumulates from frame to frame.
void DynamicVertexDoubleFisheyeStitchObject::SetupDynamicDoubleFisheyePlane() {
  vertices_.clear();
  directions_.clear();
  lens0_ = model_->Images().at(0).RotateMatrix() * LensAxisMatrix();
  lens1_ = model_->Images().at(1).RotateMatrix() * HalfTurnMatrix() * LensAxisMatrix();
  const float band = static_cast<float>(model_->blendAngle);
  Lumen::MeshBuilder mb;
  mb.VertexUsage = Lumen::Usage::Stream;
  BeginGrid(mb, "DynamicVertexDoubleFisheyeStitchObject", columns_, rows_, kVertexLayout);
  const float w = static_cast<float>(columns_), h = static_cast<float>(rows_);
  for (uint32_t j = 0; j <= rows_; j++) {
    for (uint32_t i = 0; i <= columns_; i++) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const glm::vec4 position((2 / w) * fi - 1, (2 / h) * fj - 1, 0, 1);
      // The polar angle runs from pi in row 0 to 0 in the last row, so the bottom edge at y = -1
      // looks straight down and the top edge straight up.
      const float phi = (1 - fj / h) * 3.1415927f;
      const float theta =
          static_cast<float>(4.71238911151886 + double((2 * (fi / w)) * -3.1415927f));
      // On the equator, before the facing turn, column 0 looks along +Z, a quarter of the width
      // along -X, the middle along -Z, and the last column along +Z again, which closes the full
      // circle.
      const double sp = std::sin(double(phi)), cp = std::cos(double(phi));
      const glm::vec4 s(static_cast<float>(sp * std::cos(double(theta))), static_cast<float>(cp),
                        static_cast<float>(-sp * std::sin(double(theta))), 1.0f);
      // The facing is built into the directions here, which is why the draw needs no facing
      // matrix.
      const glm::vec4 p = facing_ * s;
      directions_.push_back(p);
      const float alpha = LinearWeight(p, band);
      const glm::vec2 a = Lens0(p), b = Lens1(p);
      const int k = static_cast<int>(vertices_.size());
      mb.WriteVertex(k, VertexAttr::Position, position.x, position.y, position.z, position.w);
      mb.WriteVertex(k, VertexAttr::TexCoord0, a.x, a.y);
      mb.WriteVertex(k, VertexAttr::TexCoord1, b.x, b.y);
      mb.WriteVertex(k, VertexAttr::Instance0, p.x, p.y, p.z, p.w);
      mb.WriteVertex(k, VertexAttr::Instance1, alpha);
      vertices_.push_back(DynamicVertex{position, a.x, a.y, b.x, b.y, p, alpha});
    }
  }
  WritePlaneIndices(mb, columns_, rows_);
  CreateGridMesh(mb, GetAppContext(), drawState_);
}

// Corrects rolling shutter by moving the lens coordinates while the grid stays put. A direction is
// first turned with the rotation at the middle of the frame to estimate its row in each lens, and
// then mapped again with the rotation at that row's time. This is a single refinement step; the
// row is not looked up a second time.
void DynamicVertexDoubleFisheyeStitchObject::UpdateDynamicDoubleFisheyePlane(
    SequenceStabilizer* stabilizer, double frameTime) {
  const float s = stabilizer->sweepTime;
  const double g = stabilizer->FrameTimeToGyroTime(frameTime);
  // The inverse takes a direction of the steady output back into the camera body, where the lenses
  // and the seam are fixed.
  const glm::mat4 middle = glm::inverse(stabilizer->GetPlaneFrameRotateMatrix(g));
  if (!vertices_.empty()) {
    const double base = g - 0.5 * s;
    const float band = static_cast<float>(model_->blendAngle);
    for (size_t k = 0; k < vertices_.size(); k++) {
      DynamicVertex& v = vertices_[k];
      const glm::vec4& p = directions_[k];
      const glm::vec4 l = middle * p;
      v.direction = l;
      // The weight follows the turned direction, so the blend band stays on the physical seam
      // between the lenses while the output is held steady.
      v.alpha = LinearWeight(l, band);
      // The row where the point lands at the middle time picks its row time.
      float u = 0, row = 0;
      model_->MapLeftUV(lens0_ * l, &u, &row);
      glm::mat4 m = stabilizer->GetPlaneFrameRotateMatrix(RowTime(base, row, s));
      // The row's rotation is applied to the original p, not to l, which already contains the
      // middle rotation and would be turned twice.
      const glm::vec2 a = Lens0(glm::inverse(m) * p);
      // Lens 1 needs its own lookup, since the same direction generally falls on a different row
      // there and so was exposed at another time.
      model_->MapRightUV(lens1_ * l, &u, &row);
      m = stabilizer->GetPlaneFrameRotateMatrix(RowTime(base, row, s));
      const glm::vec2 b = Lens1(glm::inverse(m) * p);
      v.u0 = a.x;
      v.v0 = a.y;
      v.u1 = b.x;
      v.v1 = b.y;
    }
  }
  Upload();
}

void DynamicVertexDoubleFisheyeStitchObject::Upload() {
  if (UploadVertices(GetAppContext(), drawState_, vertices_.data(),
                     vertices_.size() * sizeof(DynamicVertex))) {
    // Counts only the uploads that were reported as successful.
    uploads_++;
  }
}

int DynamicVertexDoubleFisheyeStitchObject::InitRenderResource() {
  drawable_ = false;
  if (!HasTwoLenses(model_.get(), "DynamicVertexDoubleFisheyeStitchObject", Name())) return -1;
  SetupDynamicDoubleFisheyePlane();
  // The mirror flag goes to the fragment stage because the coordinates built above are not
  // mirrored.
  fsParams_ = glm::vec4(model_->mirrorFirstLens ? 1.0f : 0.0f, 1.0f,
                        static_cast<float>(model_->blendAngle), 0.0f);
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
  const Lumen::Id shader =
      CreateOwnProgram(gfx, two ? DynamicVertexDoubleFisheye2TexturesStitchProgram::Setup()
                                : DynamicVertexDoubleFisheyeStitchProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DynamicVertexDoubleFisheyeStitchObject(" << Name()
          << "): the program cannot be created";
    return -1;
  }
  drawState_.Pipeline = gfx.CreateResource(FlatPipeline(kVertexLayout, shader));
  drawable_ = true;
  return 0;
}

int DynamicVertexDoubleFisheyeStitchObject::ReqiuredTextureCount() const {
  return LensFrameCount(imageLayout_);
}

bool DynamicVertexDoubleFisheyeStitchObject::UpdateFrame(
    const std::shared_ptr<RgbTextureFrame>& frame, double time) {
  frameUpdated_ = true;
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

bool DynamicVertexDoubleFisheyeStitchObject::UpdateFrame(
    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time) {
  frameUpdated_ = true;
  return TakeLensFrames(drawState_, imageLayout_, frame, time, &frameTime_);
}

int DynamicVertexDoubleFisheyeStitchObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    // Each new frame once; without a sequence stabiliser the build-time
    // coordinates (unturned) stay.
    SequenceStabilizer* stabilizer = SequenceStabilizerOf(*this);
    // The flag is cleared only after an update has run. A frame that arrives while stabilising is
    // off therefore stays pending and is corrected once a sequence stabiliser is enabled.
    if (IsStabilizerEnabled() && frameUpdated_ && stabilizer != nullptr) {
      UpdateDynamicDoubleFisheyePlane(stabilizer, frameTime_);
      frameUpdated_ = false;
    }
    const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
    // No vertex parameters are passed: the grid already spans -1 to 1 in x and y, so the camera
    // does not influence this draw.
    DrawWithParams(*GetAppContext()->gfx(), drawState_,
                   two ? DynamicVertexDoubleFisheye2TexturesStitchProgram::kLayouts
                       : DynamicVertexDoubleFisheyeStitchProgram::kLayouts,
                   nullptr, 0, &fsParams_, sizeof(fsParams_));
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
