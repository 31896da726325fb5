// The static single-fisheye sphere and flat stitch objects.
#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/RenderObject/SingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeStitchObject.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

// Converts half the lens's field of view from degrees to radians; a 200 degree lens gives 100 *
// 0.0174533 = 1.74533. The fragment stage compares this with an angle off -Z that runs from 0 to
// pi, so values past a quarter turn work too.
float HalfFovRadians(const FisheyeImageModel& lens) {
  return static_cast<float>(static_cast<double>(lens.fov) * 0.5 * 0.0174533);
}

// The stabiliser's rotation in the lens objects' frame, identity when
// disabled or (enabled) without a stabiliser.
glm::mat4 LensStabilizer(const BaseStabilizerObjectFeature& feature, double frameTime,
                         bool sphere) {
  const std::shared_ptr<Stabilizer> stabilizer = feature.GetStabilizer();
  if (!feature.IsStabilizerEnabled() || stabilizer == nullptr) return glm::mat4(1.0f);
  // The rotation is looked up on the gyro's clock, so the frame's time is converted first.
  const double t = stabilizer->FrameTimeToGyroTime(frameTime);
  const glm::mat4 m = sphere ? stabilizer->GetSphereFrameRotateMatrix(t)
                             : stabilizer->GetPlaneFrameRotateMatrix(t);
  // Conjugating by the half turn about Y keeps turns about Y as they are and reverses the sense of
  // turns about X and Z.
  return HalfTurnAboutY() * m * glm::inverse(HalfTurnAboutY());
}

}  // namespace

// The mesh builder and the pipeline both take this layout, so the stored vertices and the
// attribute bindings agree.
const Lumen::VertexLayout SingleFisheyeRenderObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

SingleFisheyeRenderObject::SingleFisheyeRenderObject(float radius, uint32_t columns, uint32_t rows,
                                                     const FisheyeImageModel& lens,
                                                     const glm::mat4& rotation,
                                                     const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      rotation_(rotation),
      radius_(radius),
      columns_(columns),
      rows_(rows),
      lens_(lens) {}

int SingleFisheyeRenderObject::InitRenderResource() {
  // Cleared first, so an early return below leaves the object not drawing even if an earlier call
  // succeeded.
  drawable_ = false;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  // The lens and the rotation go into the mesh's texture coordinates here, so changing either
  // needs a new mesh.
  const auto mesh =
      BuildSingleFisheyeSphere(radius_, columns_, rows_, kVertexLayout, lens_, rotation_);
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  const Lumen::Id shader = CreateOwnProgram(gfx, SingleFisheyeRenderProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "SingleFisheyeRenderObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  drawState_.Pipeline =
      gfx.CreateResource(SpherePipeline(kVertexLayout, shader, Lumen::Face::Front));
  fsParams_ = glm::vec4(HalfFovRadians(lens_), 0, 0, 0);
  drawable_ = true;
  return 0;
}

// The time kept in frameTime_ is the one OnRender uses to find the stabiliser's rotation.
bool SingleFisheyeRenderObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame,
                                            double time) {
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

int SingleFisheyeRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    // The stabiliser acts on the vertex first, before world, camera and projection. Only slot 0 is
    // rewritten; slot 1 stays identity, as the mesh already holds final texture coordinates.
    vsParams_[0] = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() *
                   GetWorldMatrix() * LensStabilizer(*this, frameTime_, true);
    DrawWithParams(*GetAppContext()->gfx(), drawState_, SingleFisheyeRenderProgram::kLayouts,
                   vsParams_, sizeof(vsParams_), &fsParams_, sizeof(fsParams_));
  }
  // The group's own rendering runs even when this object cannot draw.
  return Lumen::RenderObjectGroup::OnRender(camera);
}

const Lumen::VertexLayout SingleFisheyeStitchObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

SingleFisheyeStitchObject::SingleFisheyeStitchObject(float span, uint32_t columns, uint32_t rows,
                                                     const FisheyeImageModel& lens,
                                                     const glm::mat4& rotation,
                                                     const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      rotation_(rotation),
      params_(std::make_unique<Record>()),
      span_(span),
      columns_(columns),
      rows_(rows),
      lens_(lens) {}

int SingleFisheyeStitchObject::InitRenderResource() {
  drawable_ = false;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const Lumen::Id shader = CreateOwnProgram(gfx, SingleFisheyeStitchProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "SingleFisheyeStitchObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  drawState_.Pipeline = gfx.CreateResource(FlatPipeline(kVertexLayout, shader));
  // The lens mapping is computed per vertex and interpolated between them, so the column and row
  // counts set how closely the picture follows the lens curve.
  const auto mesh = BuildPlane(0, columns_, rows_, kVertexLayout, glm::mat3(1.0f));
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());

  VertexParams& vs = params_->vs;
  // Applied right to left to a sphere direction: rotation_, the lens axis, then the lens's own
  // rotation, ending in the frame where +Z is the optical axis.
  vs.lens = lens_.RotateMatrix() * LensAxisMatrix() * rotation_;
  vs.poly = glm::vec4(lens_.k0, lens_.k1, lens_.k2, lens_.k3);
  // The field of view stays in degrees here because the polynomial takes degrees; the shader
  // scales the result so that half the field of view lands on the circle's radius.
  vs.polyFov = glm::vec4(lens_.k4, lens_.fov, 0.0f, static_cast<float>(lens_.width));
  vs.heightCircle =
      glm::vec4(static_cast<float>(lens_.height), lens_.centerX, lens_.centerY, lens_.radius);
  // Longitude is u * x + y, so u = 0.5 gives pi / 2, the -Z direction, whatever the span. With a
  // span of pi, u from 0 to 1 runs from pi down to 0, which is -X to +X.
  vs.span = glm::vec4(-span_, span_ / 2 + 1.5707964f, 0.0f, 1.0f);
  params_->fs = glm::vec4(HalfFovRadians(lens_), 0, 0, 0);
  drawable_ = true;
  return 0;
}

bool SingleFisheyeStitchObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame,
                                            double time) {
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

int SingleFisheyeStitchObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    VertexParams& vs = params_->vs;
    // Passed uninverted: the vertex stage inverts it, since here it turns the sampled direction
    // and not the geometry.
    vs.stabilizer = LensStabilizer(*this, frameTime_, false);
    // This moves only the flat grid; the sampled directions come from the texture coordinates, so
    // the camera does not change which part of the lens is shown.
    vs.mvp = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
    // The program declares 20 vec4 rows for this block, 320 bytes, so VertexParams must keep the
    // shader's size and row order.
    DrawWithParams(*GetAppContext()->gfx(), drawState_, SingleFisheyeStitchProgram::kLayouts, &vs,
                   sizeof(vs), &params_->fs, sizeof(params_->fs));
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
