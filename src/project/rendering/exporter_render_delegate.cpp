/*
 * Keeps the render model of an export in step with the frames being decoded. Each source update
 * stores the frame's time, asset and stabiliser in members, from which UpdateRenderModel then
 * chooses or updates the model; in preview mode it also sets the camera from the project's
 * keyframes. The logo is set up after that, because it belongs to the root model. PrepareForAsset
 * fills the shared stabiliser cache, so calling it before the first frame spares that frame the
 * wait for the gyro data.
 */
#include "project/rendering/exporter_render_delegate.h"

#include <tuple>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/RenderModel/CameraController.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "editor2/utils/media_sample.h"
#include "extra_info/serializer/metadata.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/project_source.h"
#include "project/model/stabilizer_factory.h"
#include "project/rendering/render_model_choice.h"
#include "project/rendering/render_model_factory.h"
#include "utilities/metadata_cache.h"
#include "utilities/offset_helper.h"

namespace zelvo {

ExporterRenderDelegate::ExporterRenderDelegate(std::shared_ptr<Project>& project,
                                               std::shared_ptr<qelrender::OffscreenRender>& render,
                                               const std::shared_ptr<PersistentExportParam>& exportParam)
    : render(render), project(project), exportParam(exportParam) {
  modelFactory = std::make_shared<OffscreenRenderModelFactory>();
  rootModel = render->GetRootRenderModel();
  // Null when the root model is missing or is not a sphere, so uses of it have to test it first.
  sphereModel = std::dynamic_pointer_cast<qelrender::SphereRenderModel>(rootModel);
}

ExporterRenderDelegate::~ExporterRenderDelegate() = default;

int64_t ExporterRenderDelegate::ProjectTimeMs(float trimStartS, int64_t mediaTimeMs) {
  // The trim is in seconds and the media time in milliseconds: 2.5 and 400 give 2900. Any fraction
  // is cut off.
  return static_cast<int64_t>(trimStartS * 1000.0f + static_cast<float>(mediaTimeMs));
}

void ExporterRenderDelegate::SourceOnUpdate(qelrender::SequenceSource*,
                                            const std::shared_ptr<tav::VideoSampleGroup>&,
                                            const std::shared_ptr<tav::VideoSampleGroup>& current) {
  std::shared_ptr<tav::MediaSampleMeta> meta;
  // The first sample speaks for the whole group. A null or empty group, or a null first sample,
  // leaves meta null, which gives time 0 and no two-file group.
  if (current && !current->samples.empty() && current->samples.front()) {
    meta = current->samples.front()->meta;
  }
  currentTimeMs = meta ? meta->mediaTimeMs : 0;
  twoFileGroup = meta && meta->groupSize == 2;
  if (meta) {
    auto found = meta->extras.find("asset");
    // A group that names no asset keeps the one from an earlier group.
    if (found != meta->extras.end()) {
      asset = tav::any_cast<std::shared_ptr<qelrender::Asset>>(found->second);
    }
  }
  // Has to follow the asset and precede the model update, which hands the stabiliser on. While the
  // file stays cached this is only a lookup.
  ResolveStabilizer();
  // Set before the model update, which reads the view mode.
  if (MetadataCache::singleton()->resolveMetadata(exportParam->sourcePath).bulletTime) viewMode = 0;
  // Preview mode updates the model for every group, since the keyframed view changes with time;
  // otherwise only a dirty model is updated. Without an asset the update returns early and the
  // flag stays set, so the next group tries again.
  if (inPreviewMode) {
    modelDirty = true;
    UpdateRenderModel();
  } else if (modelDirty) {
    UpdateRenderModel();
  }
  if (!featuresReady) InitRenderModelFeature();
}

void ExporterRenderDelegate::PrepareForAsset() {
  std::shared_ptr<qelrender::Asset> first = project->GetSource()->GetSourceInfoByIndex(0);
  if (first && MetadataCache::singleton()->resolveMetadata(exportParam->sourcePath).gyroAvailable) {
    // The result is not used here: the call is made for the cache entry it leaves under the
    // asset's path. Only the first item is prepared.
    StabilizerFactory::singleton()->Resolve(first.get());
  }
}

void ExporterRenderDelegate::ResolveStabilizer() {
  // No stamp is given, so any stabiliser cached for the path is accepted. Without an asset the
  // previous one stays.
  if (asset) stabilizer = StabilizerFactory::singleton()->Resolve(asset.get());
}

void ExporterRenderDelegate::UpdateRenderModelOffset(qelrender::RenderModelType& type) {
  const std::string offset = exportParam->offset.toUtf8().toStdString();
  type.SetOffset(OffsetHelper::protectionCaseOffset(offset, exportParam->shellType, asset));
}

void ExporterRenderDelegate::UpdateRenderModel() {
  if (!asset) {
    LLOGI << "Rendering asset is empty!";
    return;
  }
  // Made anew for each update from the current members. Its callbacks capture this object, so it
  // must not outlive the delegate.
  RenderModelChoice choice(rootModel, sphereModel, *modelFactory);
  choice.asset = asset;
  choice.viewMode = viewMode;
  choice.twoFileGroup = twoFileGroup;
  choice.stabilizer = stabilizer;
  choice.stabilization = exportParam->stabilization;
  choice.directionalLock = exportParam->directionalLock;
  choice.setRootModel = [this](const std::shared_ptr<qelrender::RenderModel>& model) {
    render->SetRootRenderModel(model);
  };
  choice.applyOffset = [this](qelrender::RenderModelType& type) { UpdateRenderModelOffset(type); };
  // The stereo pair is built once; later groups update it in place.
  choice.buildStereoModel = [this] { return rootModel == nullptr; };
  choice.updateKeptStereoModel = true;
  choice.Update();

  if (sphereModel && inPreviewMode) {
    const RenderInfo view =
        project->GetRender()->GetRenderInfo(ProjectTimeMs(exportParam->trimStart, currentTimeMs));
    std::shared_ptr<qelrender::ICameraController>& controller = sphereModel->GetCameraController();
    // Held across the write, so that whoever takes the same lock sees the four values change
    // together.
    controller->lock();
    // The order is pan, tilt, distance, field of view. All four are floats, so a swap would still
    // compile. The view's roll and orientation are not passed on.
    controller->SetTransform(
        std::make_tuple(view.view.pan, view.view.tilt, view.view.distance, view.view.fov));
    controller->unlock();
  }
  modelDirty = false;
}

void ExporterRenderDelegate::InitRenderModelFeature() {
  // The ready flag stays false here, so the next group tries again.
  if (!asset) return;
  auto* logo = dynamic_cast<qelrender::LogoFeature*>(rootModel.get());
  // A root model without the logo interface has nothing to set up, so it counts as done.
  if (logo == nullptr) {
    featuresReady = true;
    return;
  }
  if (!exportParam->logoEnabled) {
    logo->EnableLogoFeature(false);
  } else {
    glm::vec3 position(0, -1, 0);
    // The order of the tests matters: the metadata is dereferenced at once, so its presence is
    // checked before it is read.
    if (asset->CaptureCamera() == qelrender::TavroCamera::Yenda &&
        asset->HasMetadata("trigger_source", qelrender::EXTRA_METADATA) &&
        asset->GetExtraMetadata("trigger_source")->As<int32_t>() == 3) {
      position = glm::vec3(-1, 0, 0);
    }
    logo->SetLogoPosition(position);
    logo->UpdateLogoImage(
        std::make_shared<qelrender::ImageAsset>(exportParam->logoPath.toLocal8Bit().toStdString()));
    logo->SetLogoSize(exportParam->logoSize);
    // Enabled last, once position, image and size are set.
    logo->EnableLogoFeature(true);
  }
  featuresReady = true;
}

}  // namespace zelvo
