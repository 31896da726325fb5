/*
 * Draws a dual-fisheye frame on a sphere whose lens coordinates are computed once on the CPU and
 * reused for each frame. InitRenderResource checks the lens model, builds the mesh, creates the
 * program and packs the blend parameters, and drawable_ turns true only at its end. UpdateFrame
 * passes the textures to drawState_ and the time to frameTime_; OnRender turns that time into a
 * stabilising rotation and draws. The image layout is read at initialisation and again at each
 * draw, so it has to be set first and then stay as it is.
 */
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

// Null is accepted because constructors call this before InitRenderResource has had a chance to
// reject a missing model.
glm::mat4 FacingMatrix(const FisheyeModel* model) {
  if (model == nullptr) return glm::mat4(1.0f);
  const TavroCamera* camera = TavroCamera::CameraByLensType(model->LensTypeValue());
  if (camera == nullptr || camera->DefaultFacing() != 1) return glm::mat4(1.0f);
  return HalfTurnAboutY();
}

const Lumen::VertexLayout DoubleFisheyeRenderObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2},
    {Lumen::VertexAttr::TexCoord1, Lumen::VertexFormat::Float2}};

DoubleFisheyeRenderObject::DoubleFisheyeRenderObject(float radius, uint32_t columns, uint32_t rows,
                                                     const std::shared_ptr<FisheyeModel>& model,
                                                     const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      columns_(columns),
      rows_(rows),
      model_(model),
      facing_(FacingMatrix(model.get())) {}

int DoubleFisheyeRenderObject::InitRenderResource() {
  // Cleared first, so that a repeated initialisation that fails also stops OnRender from drawing
  // with the earlier state.
  drawable_ = false;
  // Offsets parse leniently (lens counts 0 and 1 pass): the sphere needs two.
  if (model_ == nullptr || model_->Images().size() < 2) {
    LLOGE << "DoubleFisheyeRenderObject(" << Name() << "): the lens model has "
          << (model_ == nullptr ? 0 : model_->Images().size()) << " lenses, two are needed";
    return -1;
  }
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  // The lens model and the layout are both inputs of the mesh, so changing either later has no
  // effect on the coordinates until this runs again.
  const auto mesh = BuildDoubleFisheyeSphere(radius_, columns_, rows_, kVertexLayout, *model_,
                                             glm::mat4(1.0f), imageLayout_);
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());

  const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
  const Lumen::Id shader = CreateOwnProgram(
      gfx, two ? DoubleFisheye2TexturesRenderProgram::Setup() : DoubleFisheyeRenderProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DoubleFisheyeRenderObject(" << Name() << "): the program cannot be created";
    return -1;
  }

  const float band = static_cast<float>(model_->blendAngle);
  const float narrow = model_->narrowBottomBlend ? 1.0f : 0.0f;
  // The two programs expect different orders: the band is the third component here and the second
  // below. With a band of 8, no narrow blend and a layout byte of 1, the results are (0, 1, 8, 0)
  // and (0, 8, 0, 0).
  mergedParams_ = glm::vec4(narrow, imageLayout_.Byte() == 1 ? 1.0f : 0.0f, band, 0.0f);
  twoImageParams_ = glm::vec4(narrow, band, 0.0f, 0.0f);

  drawState_.Pipeline =
      gfx.CreateResource(SpherePipeline(kVertexLayout, shader, Lumen::Face::Front));
  drawable_ = true;
  return 0;
}

int DoubleFisheyeRenderObject::ReqiuredTextureCount() const { return LensFrameCount(imageLayout_); }

bool DoubleFisheyeRenderObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame,
                                            double time) {
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

bool DoubleFisheyeRenderObject::UpdateFrame(
    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time) {
  return TakeLensFrames(drawState_, imageLayout_, frame, time, &frameTime_);
}

int DoubleFisheyeRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    glm::mat4 stab(1.0f);
    // Enabled without a stabiliser: drawn unturned.
    const std::shared_ptr<Stabilizer> stabilizer = GetStabilizer();
    if (IsStabilizerEnabled() && stabilizer != nullptr) {
      stab = stabilizer->GetSphereFrameRotateMatrix(stabilizer->FrameTimeToGyroTime(frameTime_));
    }
    // Read from right to left: a sphere point gets the stabiliser's rotation, then the facing
    // turn, then the world, view and projection transforms. Rotations do not commute, so facing_
    // and stab cannot trade places.
    vsParams_ = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() *
                GetWorldMatrix() * facing_ * stab;
    const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
    const ProgramLayouts& layouts = two ? DoubleFisheye2TexturesRenderProgram::kLayouts
                                        : DoubleFisheyeRenderProgram::kLayouts;
    const glm::vec4& fs = two ? twoImageParams_ : mergedParams_;
    DrawWithParams(*GetAppContext()->gfx(), drawState_, layouts, &vsParams_, sizeof(vsParams_),
                   &fs, sizeof(fs));
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
