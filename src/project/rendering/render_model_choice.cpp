/*
 * Decides which root model draws the current asset, then updates the existing model in place or
 * swaps it for a new one. Update reads the file's metadata and takes the plain, stitched or stereo
 * path. The plain and stitched paths both end in KeepOrCreate, while the stereo path builds its
 * pair directly. The root and sphere pointers are references to the caller's own, so an assignment
 * here shows there at once. The asset, view mode and hooks must be set before Update runs.
 */
#include "project/rendering/render_model_choice.h"

#include <QString>

#include "QELRender/Base/RenderModelType.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "llog/llog.h"
#include "project/rendering/render_model_factory.h"
#include "utilities/metadata_cache.h"

namespace zelvo {

namespace {

using qelrender::ImageLayout;
using qelrender::RenderModelType;
using qelrender::TavroCamera;

// The view mode that asks for a plane type; other values give a sphere.
constexpr int kFlatPanorama = 4;
// tav::Stabilizer::STABTYPE: the heading follows the camera, the horizon stays level.
constexpr int kDirectionLockedStabType = 1;

}  // namespace

// Holds references only, so both pointers and the factory must outlive this object.
RenderModelChoice::RenderModelChoice(std::shared_ptr<qelrender::RenderModel>& rootModel,
                                     std::shared_ptr<qelrender::SphereRenderModel>& sphereModel,
                                     RenderModelFactory& factory)
    : rootModel_(rootModel), sphereModel_(sphereModel), factory_(factory) {}

void RenderModelChoice::Update() {
  if (!asset) {
    LLOGI << "Rendering asset is empty!";
    return;
  }
  // Works on a copy of the current model's type, so settings not overwritten below carry over and
  // the model itself stays unchanged until UpdateModel.
  RenderModelType type = rootModel_ ? rootModel_->GetRenderModelType()
                                    : RenderModelType(RenderModelType::AUTO);
  const TavroMetadata metadata =
      MetadataCache::singleton()->resolveMetadata(QString::fromLocal8Bit(asset->Path().c_str()));
  if (!metadata.hasOffset) {
    RenderPlaneModel(type);
    return;
  }
  // Must come before the stereo step, which parses the lens from the type's offset.
  if (applyOffset) applyOffset(type);
  if (metadata.sphereMode == 1) {
    RenderPlaneStitchModel(type);
  } else {
    RenderStereoStitchModel(type);
  }
}

void RenderModelChoice::RenderPlaneModel(RenderModelType& type) {
  type.SetType(viewMode == kFlatPanorama ? RenderModelType::PLANE
                                         : RenderModelType::SPHERE_EQUIRECTANGULAR);
  // ModelMeetsRequirement compares this preference and the layout, so a root left by a stitched
  // file with other values is replaced, not reused.
  type.SetPreferDynamicVertex(false);
  type.SetImageLayout(ImageLayout::HORIZONTAL_MERGED);
  KeepOrCreate(type, false);
}

void RenderModelChoice::RenderPlaneStitchModel(RenderModelType& type) {
  type.SetType(viewMode == kFlatPanorama ? RenderModelType::PLANE_AUTO
                                         : RenderModelType::SPHERE_AUTO);
  const TavroCamera* camera = asset->CaptureCamera();
  type.SetPreferDynamicVertex(asset->IsVideo() && camera != TavroCamera::Ostrel &&
                              camera != TavroCamera::Pimla && camera != TavroCamera::PimlaS);
  // Overrides the preference set just above, so it has to stay after it.
  if (asset->IsBulletTimeVideo() && camera == TavroCamera::Yenda) {
    type.SetImageLayout(ImageLayout::FromByte(1));
    type.SetPreferDynamicVertex(false);
  } else {
    type.SetImageLayout(twoFileGroup ? ImageLayout::RESPECTIVE_2_IMAGES
                                     : ImageLayout::HORIZONTAL_MERGED);
  }
  // A kept model is already with the renderer. A new one gets its stabiliser, then the hook, and
  // only then goes to the renderer, so no frame is drawn with it half set up.
  if (KeepOrCreate(type, true)) {
    AttachStabilizer();
    if (onStitchedModelCreated) onStitchedModelCreated();
    if (setRootModel) setRootModel(rootModel_);
  }
}

void RenderModelChoice::RenderStereoStitchModel(RenderModelType& type) {
  type.SetImageLayout(ImageLayout::LEFT_RIGHT);
  type.SetPreferDynamicVertex(true);
  // No keep check here: each time the hook says yes, a new pair replaces the root, even if that is
  // already a pair.
  if (buildStereoModel && buildStereoModel()) {
    const auto lens = qelrender::FisheyeModel::ModelFromOffset(type.GetOffset());
    if (!lens) {
      LLOGE << "The lens offset of " << asset->Path() << " does not parse; no stereo model";
      return;
    }
    const ImageLayout input =
        twoFileGroup ? ImageLayout::RESPECTIVE_2_IMAGES : ImageLayout::HORIZONTAL_MERGED;
    rootModel_ = qelrender::RenderModelFactory::CreateFisheye3DVRPanorama(
        lens, input, true, qelrender::EQUIRECTANGULAR_HALF, ImageLayout::LEFT_RIGHT, false);
    // The pair is not a sphere model; a pointer left here would still name the sphere that is no
    // longer drawn.
    sphereModel_.reset();
    if (setRootModel) setRootModel(rootModel_);
  } else if (updateKeptStereoModel && rootModel_) {
    type.SetType(RenderModelFactory::ResolveRenderModelType(type, asset).GetType());
    rootModel_->UpdateModel(type);
  }
}

bool RenderModelChoice::IsStereoModel(const std::shared_ptr<qelrender::RenderModel>& model) {
  // The pair carries a plain type of its own; its halves carry the output.
  qelrender::CompositeRenderModel* composite = model ? model->ToCompositeRenderModel() : nullptr;
  // front() needs at least one half, so an empty composite is ruled out first. Only the first half
  // is examined.
  if (!composite || composite->GetSetup().subModels.empty()) return false;
  const auto& half = composite->GetSetup().subModels.front().model;
  return half && half->GetRenderModelType().GetOutputEquiType() == qelrender::EQUIRECTANGULAR_HALF;
}

bool RenderModelChoice::KeepOrCreate(RenderModelType& type, bool stitched) {
  if (RenderModelFactory::ModelMeetsRequirement(rootModel_, type, asset)) {
    const RenderModelType resolved = RenderModelFactory::ResolveRenderModelType(type, asset);
    // Replaces an automatic type by its concrete number, so that UpdateModel gets the resolved
    // one.
    type.SetType(resolved.GetType());
    if (stitched && beforeStitchedModelUpdate) beforeStitchedModelUpdate();
    rootModel_->UpdateModel(type);
    if (resolved.GetCategory() == 1 && !sphereModel_) {
      sphereModel_ = std::dynamic_pointer_cast<qelrender::SphereRenderModel>(rootModel_);
    }
    return false;
  }
  rootModel_.reset(factory_.Create(type, asset));
  // The cast gives null for a plane, which also clears a sphere pointer from the former root.
  sphereModel_ = std::dynamic_pointer_cast<qelrender::SphereRenderModel>(rootModel_);
  // A stitched model reaches the renderer once its stabiliser is attached.
  if (!stitched && setRootModel) setRootModel(rootModel_);
  return true;
}

void RenderModelChoice::AttachStabilizer() {
  auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(rootModel_.get());
  if (!feature || !stabilizer) return;
  // Attached even with stabilisation off; only the enable flag differs.
  feature->SetStablizer(stabilizer);
  feature->EnableStabilizerFeature(stabilization);
  // The lock is set on the shared stabiliser itself, not on the model, and is skipped for
  // bullet-time clips.
  if (stabilizer->ToSequenceStabilizer() && directionalLock && !asset->IsBulletTimeVideo()) {
    stabilizer->SetStabType(static_cast<tav::Stabilizer::STABTYPE>(kDirectionLockedStabType));
  }
}

}  // namespace zelvo
