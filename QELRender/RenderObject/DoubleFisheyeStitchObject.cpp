/*
 * Stitches both lenses into a flat picture on the GPU: the grid is fixed, and the lens mapping
 * travels to the vertex stage as parameters instead of being baked into the mesh.
 * InitRenderResource fills the lens, facing and blend parameters once, while OnRender refreshes
 * the stabiliser and the camera matrix before each draw. UpdateFrame supplies the textures and the
 * frame time that the stabiliser lookup uses. The layout picks the program at initialisation and
 * its uniform layouts at draw time, so it must not change in between.
 */
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

const Lumen::VertexLayout DoubleFishEyeStitchObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

DoubleFishEyeStitchObject::DoubleFishEyeStitchObject(uint32_t columns, uint32_t rows,
                                                     const std::shared_ptr<FisheyeModel>& model,
                                                     const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)), columns_(columns), rows_(rows), model_(model) {}

int DoubleFishEyeStitchObject::InitRenderResource() {
  drawable_ = false;
  // Offsets parse leniently (lens counts 0 and 1 pass): the stitch needs two.
  if (model_ == nullptr || model_->Images().size() < 2) {
    LLOGE << "DoubleFishEyeStitchObject(" << Name() << "): the lens model has "
          << (model_ == nullptr ? 0 : model_->Images().size()) << " lenses, two are needed";
    return -1;
  }
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
  const Lumen::Id shader = CreateOwnProgram(
      gfx, two ? DoubleFisheye2TexturesStitchProgram::Setup() : DoubleFisheyeStitchProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "DoubleFishEyeStitchObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  drawState_.Pipeline = gfx.CreateResource(FlatPipeline(kVertexLayout, shader));

  const auto mesh = BuildPlane(0, columns_, rows_, kVertexLayout, glm::mat3(1.0f));
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());

  const FisheyeImageModel& l0 = model_->Images()[0];
  const FisheyeImageModel& l1 = model_->Images()[1];
  const float band = static_cast<float>(model_->blendAngle);
  // Both matrices take a direction through the lens axis matrix first and the lens's own rotation
  // last. Lens 1 has a half turn in between, because it looks the opposite way.
  vsParams_.lens0 = l0.RotateMatrix() * LensAxisMatrix();
  vsParams_.lens1 = l1.RotateMatrix() * HalfTurnMatrix() * LensAxisMatrix();
  // The polynomial, the field of view and the frame size come from lens 0 and serve both lenses;
  // only the rotation, the circle centre and the radius are given per lens.
  vsParams_.poly = glm::vec4(l0.k0, l0.k1, l0.k2, l0.k3);
  vsParams_.polyFovBand = glm::vec4(l0.k4, l0.fov, band, static_cast<float>(l0.width));
  vsParams_.heightCircle0 = glm::vec4(static_cast<float>(l0.height), l0.centerX, l0.centerY, l0.radius);
  vsParams_.circle1 = glm::vec4(l1.centerX, l1.centerY, l1.radius, 1.0f);
  vsParams_.facing = FacingMatrix(model_.get());
  fsParams_ = glm::vec4(model_->mirrorFirstLens ? 1.0f : 0.0f,
                        model_->narrowBottomBlend ? 1.0f : 0.0f, band, 0.0f);
  drawable_ = true;
  return 0;
}

int DoubleFishEyeStitchObject::ReqiuredTextureCount() const { return LensFrameCount(imageLayout_); }

bool DoubleFishEyeStitchObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame,
                                            double time) {
  return TakeFrame(drawState_, frame, time, &frameTime_);
}

bool DoubleFishEyeStitchObject::UpdateFrame(
    const std::vector<std::shared_ptr<RgbTextureFrame>>& frame, double time) {
  return TakeLensFrames(drawState_, imageLayout_, frame, time, &frameTime_);
}

int DoubleFishEyeStitchObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    // Reset on each render, so that switching the stabiliser off takes effect at the next draw
    // instead of leaving the last rotation in the record.
    vsParams_.stabilizer = glm::mat4(1.0f);
    // Enabled without a stabiliser: drawn unturned.
    const std::shared_ptr<Stabilizer> stabilizer = GetStabilizer();
    if (IsStabilizerEnabled() && stabilizer != nullptr) {
      vsParams_.stabilizer =
          stabilizer->GetPlaneFrameRotateMatrix(stabilizer->FrameTimeToGyroTime(frameTime_));
    }
    // This matrix only places the grid on the output. The facing and the stabiliser stay separate
    // members because they turn the sphere directions, not the grid's positions.
    vsParams_.mvp =
        camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
    const bool two = imageLayout_ == ImageLayout::RESPECTIVE_2_IMAGES;
    const ProgramLayouts& layouts = two ? DoubleFisheye2TexturesStitchProgram::kLayouts
                                        : DoubleFisheyeStitchProgram::kLayouts;
    // The whole record is uploaded as raw bytes: five matrices of 64 bytes and four vectors of 16
    // make 384, so the member order is part of the contract with the programs.
    DrawWithParams(*GetAppContext()->gfx(), drawState_, layouts, &vsParams_, sizeof(vsParams_),
                   &fsParams_, sizeof(fsParams_));
  }
  // The group's own OnRender runs, and supplies the return value, even when this object has drawn
  // nothing.
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
