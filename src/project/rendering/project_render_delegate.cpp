/*
 * Joins the GUI thread's requests to the render thread's scene for one previewed project. The GUI
 * side merges option changes and a snapshot of the document under handOverMutex_. The render side
 * takes them in TakePending, at the start of both SourceOnUpdate and OnRender, and from then on
 * works on its own copies without that lock. SourceOnUpdate follows the asset of the current frame
 * and picks its view mode and stabilizer. OnRender rebuilds a dirty model first and then applies
 * the options still flagged. In the other direction, the sphere model and asset are published
 * under the same mutex for GUI calls such as getKeyframe.
 */
#include "project/rendering/project_render_delegate.h"

#include <tuple>

#include <QVariant>

#include "QELRender/Base/RenderModelType.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/RenderModel/CameraController.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "models/project_settings.h"
#include "project/model/stabilizer_factory.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/project_source.h"
#include "project/rendering/render_model_choice.h"
#include "project/rendering/render_model_factory.h"
#include "utilities/metadata_cache.h"
#include "utilities/offset_helper.h"

namespace zelvo {

namespace {

constexpr float kHalfPi = 3.1415927f * 0.5f;
constexpr int kDirectionLockedStabType = 1;

QString PathOf(const qelrender::Asset& asset) {
  return QString::fromLocal8Bit(asset.Path().c_str());
}

// The asset travels type-erased in the sample's extras. A missing entry and one of another type
// both give null, which SourceOnUpdate treats as "no new asset".
std::shared_ptr<qelrender::Asset> AssetOf(const tav::MediaSampleMeta& meta) {
  auto it = meta.extras.find("asset");
  if (it == meta.extras.end()) return nullptr;
  try {
    return tav::any_cast<std::shared_ptr<qelrender::Asset>>(it->second);
  } catch (const std::bad_cast&) {
    return nullptr;
  }
}

// Runs `step` with the sphere model's camera controller locked.
template <class Step>
void WithController(const std::shared_ptr<qelrender::SphereRenderModel>& sphere, Step step) {
  // Without a sphere model or controller the step does not run at all, so whatever the caller set
  // up beforehand stays as it was. The step must not lock the controller again through this
  // helper.
  if (!sphere || !sphere->GetCameraController()) return;
  qelrender::ICameraController& controller = *sphere->GetCameraController();
  controller.lock();
  step(controller);
  controller.unlock();
}

// The workspace setting is a fraction of a quarter turn: 0.5 gives about 0.785 radians, 1.0 about
// 1.571. It is read at each call, so a logo size change needs to carry only a flag and no value.
float LogoSizeAngle() { return WorkspaceSettings::singleton()->defaultLogoSize() * kHalfPi; }

}  // namespace

ProjectRenderDelegate::ProjectRenderDelegate(std::shared_ptr<Project>& project,
                                             std::shared_ptr<qelrender::HybridRender>& render)
    : render(render), modelFactory(std::make_shared<RenderModelFactory>()), project(project) {
  RegisterStitchingOptions();
  rootModel = render->GetRootRenderModel();
  // Null when the root model is not a sphere; the code below tests sphereModel before it uses a
  // camera controller.
  sphereModel = std::dynamic_pointer_cast<qelrender::SphereRenderModel>(rootModel);
  publishedSphere_ = sphereModel;

  choice_ = std::make_unique<RenderModelChoice>(rootModel, sphereModel, *modelFactory);
  // The constructor's parameter hides the member of the same name, so the lambda has to say
  // this->render to reach the member that lives as long as the delegate.
  choice_->setRootModel = [this](const std::shared_ptr<qelrender::RenderModel>& model) {
    this->render->SetRootRenderModel(model);
  };
  choice_->applyOffset = [this](qelrender::RenderModelType& type) { UpdateRenderModelOffset(type); };
  // The stereo pair is built once and then left as it is.
  choice_->buildStereoModel = [this] { return !RenderModelChoice::IsStereoModel(rootModel); };
  choice_->onStitchedModelCreated = [this] { ToggleLogo(); };
  choice_->beforeStitchedModelUpdate = [this] {
    static std::atomic<bool> logoApplied{false};
    if (!logoApplied.exchange(true)) ToggleLogo();
  };
  // Registered last, because OnRender relies on choice_ and its callbacks being in place.
  render->SetOnRenderCallback([this] { OnRender(); });
}

ProjectRenderDelegate::~ProjectRenderDelegate() = default;

// ---- GUI thread ----

PreviewDocumentState ProjectRenderDelegate::ActiveDocumentState() {
  // A plain copy of the few document values the render thread needs, so that thread never reads
  // the document itself. With no application or no active project the default state is returned,
  // and `active` is not set here.
  PreviewDocumentState state;
  ZelvoApplication* app = ZelvoApplication::instance();
  const std::shared_ptr<ProjectSettings> document = app ? app->getActiveProject() : nullptr;
  if (!document) return state;
  state.active = true;
  state.stabilization = document->prefs.stabilization;
  state.directionalLock = document->prefs.directionalLock;
  state.shellType = document->prefs.shellType;
  const TransitionKeyFrame point0 = document->timeline.recording.findKeyframe(QStringLiteral("point0"));
  // Both the id and the keyframe must be present; otherwise hasPoint0 is not set and a bullet time
  // clip keeps the view its model starts with.
  if (!point0.id.isEmpty() && point0.keyframe) {
    state.hasPoint0 = true;
    state.point0Fov = point0.keyframe->fov;
    state.point0Distance = point0.keyframe->distance;
  }
  return state;
}

void ProjectRenderDelegate::SetDocumentState(const PreviewDocumentState& state) {
  std::lock_guard<std::mutex> lock(handOverMutex_);
  pendingDocument_ = state;
  handOverTaken_ = false;
}

// True from the moment a state or an option is handed over until the render thread has run
// TakePending once.
bool ProjectRenderDelegate::HandOverPending() {
  std::lock_guard<std::mutex> lock(handOverMutex_);
  return !handOverTaken_;
}

void ProjectRenderDelegate::StitchingOptionsChanged(const QVariant& variant) {
  const _StitchingOptions in = StitchingOptionsFromVariant(variant);
  // Read before the mutex is taken, so the render thread does not wait while the document is
  // searched.
  const PreviewDocumentState document = ActiveDocumentState();
  std::lock_guard<std::mutex> lock(handOverMutex_);
  _StitchingOptions& p = pendingOptions_;
  // Merged, not replaced: a flag the render thread has not taken yet stays.
  if (in.logoEnabledChanged) {
    p.logoEnabledChanged = true;
    p.logoEnabled = in.logoEnabled;
    // The value is kept a second time outside pendingOptions_, because TakePending resets that
    // struct while the logo, lock and stabilization settings must outlive it.
    pendingLogoEnabled_ = in.logoEnabled;
  }
  if (in.logoPathChanged) {
    p.logoPathChanged = true;
    p.logoPath = in.logoPath;
    pendingLogoPath_ = in.logoPath;
  }
  if (in.directionalLockChanged) {
    p.directionalLockChanged = true;
    p.directionalLock = in.directionalLock;
    pendingDirectionalLock_ = in.directionalLock;
  }
  if (in.stabilizationChanged) {
    p.stabilizationChanged = true;
    p.stabilization = in.stabilization;
    pendingStabilization_ = in.stabilization;
  }
  // If one call brings fov 80 and a second brings distance 300 before the next frame, the render
  // thread gets both. Two fov values in that time leave only the later one.
  if (in.fovChanged) {
    p.fovChanged = true;
    p.fov = in.fov;
  }
  if (in.distanceChanged) {
    p.distanceChanged = true;
    p.distance = in.distance;
  }
  // These two carry no value: the size is read from the workspace settings and the offset is
  // worked out from the asset when they are applied.
  p.logoSizeChanged = p.logoSizeChanged || in.logoSizeChanged;
  p.offsetChanged = p.offsetChanged || in.offsetChanged;
  pendingDocument_ = document;
  handOverTaken_ = false;
}

// The view is the one the camera has now; timeMs is only stamped on the result and selects
// nothing. Without a sphere model, pan, tilt, distance and fov keep KeyFrame's defaults.
std::shared_ptr<KeyFrame> ProjectRenderDelegate::getKeyframe(long long timeMs) {
  auto keyframe = std::make_shared<KeyFrame>();
  keyframe->time = timeMs;
  keyframe->renderType = 0;
  std::shared_ptr<qelrender::SphereRenderModel> sphere;
  {
    // The copied pointer keeps the model alive if the render thread replaces it meanwhile. The
    // mutex is released before the controller is locked, so the two locks are not nested here.
    std::lock_guard<std::mutex> lock(handOverMutex_);
    sphere = publishedSphere_;
  }
  WithController(sphere, [&](qelrender::ICameraController& c) {
    const auto transform = c.GetTransform();
    keyframe->pan = std::get<0>(transform);
    keyframe->tilt = std::get<1>(transform);
    keyframe->distance = std::get<2>(transform);
    keyframe->fov = std::get<3>(transform);
  });
  return keyframe;
}

std::shared_ptr<qelrender::Asset> ProjectRenderDelegate::PresentedAsset() {
  std::lock_guard<std::mutex> lock(handOverMutex_);
  return publishedAsset_;
}

// Two steps on two threads: the published asset goes at once, so PresentedAsset returns null
// without waiting for a frame, while the models are released by the render thread in its next
// TakePending.
void ProjectRenderDelegate::DropPicture() {
  {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    publishedAsset_.reset();
  }
  dropPicture_ = true;
}

void ProjectRenderDelegate::PrepareForAsset() {
  if (!project || !project->GetSource()) return;
  const std::shared_ptr<qelrender::Asset> first = project->GetSource()->GetSourceInfoByIndex(0);
  if (!first) return;
  // Only the source's first file is looked at, and its stabilizer is resolved ahead of the first
  // frame only if the metadata reports gyro data.
  if (MetadataCache::singleton()->resolveMetadata(PathOf(*first)).gyroAvailable) {
    StabilizerFactory::singleton()->Resolve(first.get());
  }
}

// ---- render thread ----

void ProjectRenderDelegate::TakePending() {
  // exchange both reads and clears the request, so each one is carried out once even though
  // TakePending runs from two callbacks.
  if (dropStabilizer_.exchange(false)) stabilizer.reset();
  if (dropPicture_.exchange(false)) {
    // Without a root model the renderer clears the view; the next file's
    // first frame makes a new one.
    asset.reset();
    stabilizer.reset();
    rootModel.reset();
    sphereModel.reset();
    render->SetRootRenderModel(nullptr);
    PublishSphereModel();
  }
  // Locked only after the drop branch, because PublishSphereModel takes this same non-recursive
  // mutex and would deadlock under it.
  std::lock_guard<std::mutex> lock(handOverMutex_);
  const _StitchingOptions& p = pendingOptions_;
  // The flags are or-ed, not assigned: one left over from an earlier frame, such as a logo path
  // that no model could show yet, must survive a hand-over that does not mention it.
  options.logoEnabledChanged = options.logoEnabledChanged || p.logoEnabledChanged;
  options.logoPathChanged = options.logoPathChanged || p.logoPathChanged;
  options.directionalLockChanged = options.directionalLockChanged || p.directionalLockChanged;
  options.stabilizationChanged = options.stabilizationChanged || p.stabilizationChanged;
  options.logoSizeChanged = options.logoSizeChanged || p.logoSizeChanged;
  options.offsetChanged = options.offsetChanged || p.offsetChanged;
  if (p.logoEnabledChanged) options.logoEnabled = p.logoEnabled;
  if (p.logoPathChanged) options.logoPath = p.logoPath;
  if (p.directionalLockChanged) options.directionalLock = p.directionalLock;
  if (p.stabilizationChanged) options.stabilization = p.stabilization;
  if (p.fovChanged) {
    options.fovChanged = true;
    options.fov = p.fov;
  }
  if (p.distanceChanged) {
    options.distanceChanged = true;
    options.distance = p.distance;
  }
  // Copied on every pass, flagged or not, since ToggleLogo also runs for newly created models and
  // needs the current values then.
  logoEnabled = pendingLogoEnabled_;
  logoPath = pendingLogoPath_;
  stabilizationEnabled = pendingStabilization_;
  directionalLockEnabled = pendingDirectionalLock_;
  document_ = pendingDocument_;
  pendingOptions_ = _StitchingOptions();
  handOverTaken_ = true;
}

void ProjectRenderDelegate::PublishSphereModel() {
  std::lock_guard<std::mutex> lock(handOverMutex_);
  publishedSphere_ = sphereModel;
  publishedAsset_ = asset;
}

// Runs for each source update. The asset is compared by pointer; a sample without one leaves the
// previous asset and model in place, and without any sample the time falls back to 0.
void ProjectRenderDelegate::SourceOnUpdate(qelrender::SequenceSource*,
                                           const std::shared_ptr<tav::VideoSampleGroup>&,
                                           const std::shared_ptr<tav::VideoSampleGroup>& current) {
  TakePending();
  std::shared_ptr<qelrender::Asset> presented;
  currentTimeMs = 0;
  twoFileGroup = false;
  if (current && !current->samples.empty() && current->samples.front()->meta) {
    const tav::MediaSampleMeta& meta = *current->samples.front()->meta;
    currentTimeMs = meta.mediaTimeMs;
    twoFileGroup = meta.groupSize == 2;
    presented = AssetOf(meta);
  }
  const bool changed = presented && presented != asset;
  if (changed) {
    asset = presented;
    // Called with the new asset but still the old sphere model; UpdateRenderModel publishes again
    // once the model has been updated.
    PublishSphereModel();
    UpdateStabilizer();
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(PathOf(*asset));
    // Bullet time is tested first, so a clip that is also marked as a panorama still gets the
    // fisheye view. Only other panoramas take the user's last view mode.
    if (metadata.bulletTime) {
      viewMode = kPanoFisheye;
    } else if (metadata.isPanorama) {
      viewMode = WorkspaceSettings::singleton()->lastPreviewPanoVewMode();
    } else {
      viewMode = kPanoEquirectangular;
    }
    modelDirty = true;
    viewModeDirty = true;
  }
  // In preview mode the camera follows the keyframes, so the model is updated on every frame and
  // not only when something has changed.
  if (inPreviewMode) {
    modelDirty = true;
    UpdateRenderModel();
  } else if (modelDirty) {
    UpdateRenderModel();
  }
  // Applied once per new asset and after the model update, so that it reaches the new asset's
  // sphere. Preview mode is left out because ApplyKeyframeView sets the camera there. Pan and tilt
  // keep their values.
  if (changed && asset->IsBulletTimeVideo() && sphereModel && !inPreviewMode &&
      document_.active && document_.hasPoint0) {
    WithController(sphereModel, [&](qelrender::ICameraController& c) {
      auto transform = c.GetTransform();
      std::get<2>(transform) = document_.point0Distance;
      std::get<3>(transform) = document_.point0Fov;
      c.SetTransform(transform);
    });
  }
  emit framePresented(currentTimeMs);
}

void ProjectRenderDelegate::UpdateRenderModel() {
  RenderModelChoice& c = *choice_;
  c.asset = asset;
  c.viewMode = viewMode;
  c.twoFileGroup = twoFileGroup;
  c.stabilizer = stabilizer;
  // Without an active document both settings count as off, whatever the snapshot holds.
  c.stabilization = document_.active && document_.stabilization;
  c.directionalLock = document_.active && document_.directionalLock;
  c.Update();
  PublishSphereModel();
  if (sphereModel) {
    if (inPreviewMode) ApplyKeyframeView();
    // With no sphere model viewModeDirty stays set, so the mode is applied as soon as a sphere
    // exists.
    if (viewModeDirty) UpdateViewMode(true);
  }
  modelDirty = false;
}

void ProjectRenderDelegate::ApplyKeyframeView() {
  if (!project || !project->GetRender()) return;
  // Looked up by the current frame's media time. The tuple order pan, tilt, distance, fov is the
  // one getKeyframe reads back by index.
  const RenderInfo info = project->GetRender()->GetRenderInfo(currentTimeMs);
  WithController(sphereModel, [&](qelrender::ICameraController& c) {
    c.SetTransform(std::make_tuple(info.view.pan, info.view.tilt, info.view.distance, info.view.fov));
  });
}

// Reached through choice_'s applyOffset callback. The preview offset is computed first and then
// adjusted for the shell type, which is 0 without an active document. Clearing the flag here ends
// the rebuilds that OnRender would otherwise start on every frame.
void ProjectRenderDelegate::UpdateRenderModelOffset(qelrender::RenderModelType& type) {
  const int shell = document_.active ? document_.shellType : 0;
  type.SetOffset(OffsetHelper::protectionCaseOffset(OffsetHelper::previewOffset(asset),
                                                    static_cast<CameraShellType>(shell), asset));
  options.offsetChanged = false;
}

void ProjectRenderDelegate::RenderPlaneModel(qelrender::RenderModelType& type) {
  choice_->RenderPlaneModel(type);
}

void ProjectRenderDelegate::RenderPlaneStitchModel(qelrender::RenderModelType& type) {
  choice_->RenderPlaneStitchModel(type);
}

void ProjectRenderDelegate::RenderStereoStitchModel(qelrender::RenderModelType& type) {
  choice_->RenderStereoStitchModel(type);
}

// The order matters: options are taken, then the model is brought up to date, and only then are
// the toggles applied, because they act on the current rootModel and would otherwise change one
// about to be replaced.
void ProjectRenderDelegate::OnRender() {
  TakePending();
  if (options.offsetChanged) modelDirty = true;
  if (modelDirty) UpdateRenderModel();
  if (sphereModel) {
    // Done on every render because the sphere model may have been replaced since the last one. The
    // event's yaw and pitch are passed on as pan and tilt.
    auto* controller =
        dynamic_cast<qelrender::CameraController*>(sphereModel->GetCameraController().get());
    if (controller) {
      // The callback runs on the render thread with the controller locked.
      controller->lock();
      controller->SubscribeUserEvents([this](const qelrender::TransformEvent& event) {
        cameraInfo.pan = event.yaw;
        cameraInfo.tilt = event.pitch;
        cameraInfo.distance = event.distance;
        cameraInfo.fov = event.fov;
        emit cameraTransformChanged(cameraInfo);
      });
      controller->unlock();
    }
  }
  if (options.logoPathChanged) UpdateLogoImage();
  if (options.logoSizeChanged) UpdateLogoSize();
  if (options.logoEnabledChanged) ToggleLogo();
  if (options.stabilizationChanged) ToggleStabilization();
  if (options.directionalLockChanged) ToggleDirectionalStab();
  if (options.fovChanged) {
    // A value of -1 means "leave as it is": UpdateTransform changes only components above 0, so
    // this call touches the fov alone. The flag is cleared even if the asset is not bullet time,
    // so the request does not carry over to a later clip.
    UpdateTransform(options.fov, -1);
    options.fovChanged = false;
  }
  if (options.distanceChanged) {
    UpdateTransform(-1, options.distance);
    options.distanceChanged = false;
  }
}

void ProjectRenderDelegate::UpdateViewMode(bool animate) {
  using qelrender::SphereViewMode;
  WithController(sphereModel, [&](qelrender::ICameraController& c) {
    switch (viewMode.load()) {
      case kPanoFisheye: c.SetViewMode(SphereViewMode::Fisheye(animate)); break;
      case kPanoAsteroid: c.SetViewMode(SphereViewMode::Asteroid(animate)); break;
      case kPanoCrystalBall: c.SetViewMode(SphereViewMode::MagicBall(animate)); break;
      case kPanoPerspective: c.SetViewMode(SphereViewMode::Perspective(animate)); break;
      default: break;  // the flat panorama is a plane model
    }
  });
  viewModeDirty = false;
}

// With no asset the previous stabilizer is kept. For a video with a sequence stabilizer its own
// type is remembered, so that ToggleDirectionalStab can put it back when the lock is released.
void ProjectRenderDelegate::ResolveStabilizer() {
  if (!asset) return;
  stabilizer = StabilizerFactory::singleton()->Resolve(asset.get());
  if (asset->IsVideo() && stabilizer && stabilizer->ToSequenceStabilizer()) {
    stabType = stabilizer->GetStabType();
  }
}

void ProjectRenderDelegate::UpdateStabilizer() {
  ResolveStabilizer();
  // Gives null both for a missing root model and for one that cannot be stabilized; the stabilizer
  // is then only kept for UpdateRenderModel to pass to choice_.
  auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(rootModel.get());
  if (!feature) return;
  if (!stabilizer) {
    // Switched off explicitly, so that the model does not go on using the previous asset's
    // stabilizer.
    feature->EnableStabilizerFeature(false);
    return;
  }
  feature->SetStablizer(stabilizer);
  feature->EnableStabilizerFeature(document_.active && document_.stabilization);
}

void ProjectRenderDelegate::UpdateLogoImage() {
  auto* logo = dynamic_cast<qelrender::LogoFeature*>(rootModel.get());
  if (!logo) return;  // stays pending until a model shows logos
  logo->UpdateLogoImage(std::make_shared<qelrender::ImageAsset>(logoPath));
  options.logoPathChanged = false;
}

void ProjectRenderDelegate::UpdateLogoSize() {
  auto* logo = dynamic_cast<qelrender::LogoFeature*>(rootModel.get());
  if (logo) logo->SetLogoSize(LogoSizeAngle());
  // Cleared even without a logo model: ToggleLogo sets the current size whenever it enables the
  // logo.
  options.logoSizeChanged = false;
}

// Applies the complete logo state, not just the switch, because a newly created stitched model
// needs image, position and size as well. The flag can be dropped even when the model shows no
// logos, since onStitchedModelCreated calls this again.
void ProjectRenderDelegate::ToggleLogo() {
  options.logoEnabledChanged = false;
  auto* logo = dynamic_cast<qelrender::LogoFeature*>(rootModel.get());
  if (!logo) return;
  if (!logoEnabled) {
    logo->EnableLogoFeature(false);
    return;
  }
  logo->UpdateLogoImage(std::make_shared<qelrender::ImageAsset>(logoPath));
  if (!asset) return;
  int32_t trigger = 0;
  // All four conditions must hold; the read comes before the comparison, so trigger is compared
  // only after ReadInt32 succeeded. A value of 3 puts the logo at (-1, 0, 0); any other value,
  // camera or missing entry gives (0, -1, 0).
  const bool sideTrigger = asset->CaptureCamera() == qelrender::TavroCamera::Yenda &&
                           asset->HasMetadata("trigger_source", 1) &&
                           asset->ReadInt32("trigger_source", &trigger) && trigger == 3;
  logo->SetLogoPosition(sideTrigger ? glm::vec3(-1, 0, 0) : glm::vec3(0, -1, 0));
  logo->SetLogoSize(LogoSizeAngle());
  logo->EnableLogoFeature(true);
}

void ProjectRenderDelegate::ToggleStabilization() {
  auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(rootModel.get());
  if (feature && stabilizer) {
    feature->SetStablizer(stabilizer);
    feature->EnableStabilizerFeature(stabilizationEnabled);
    // OnRender has already passed its model update by now, so the rebuild happens with the next
    // frame.
    modelDirty = true;
  }
  options.stabilizationChanged = false;
}

void ProjectRenderDelegate::ToggleDirectionalStab() {
  // Returning here leaves directionalLockChanged set, which is what makes the next OnRender try
  // again.
  if (!document_.active) return;  // retried with the next frame
  if (document_.stabilization && stabilizer && stabilizer->ToSequenceStabilizer() && asset &&
      asset->IsVideo() && !asset->IsBulletTimeVideo()) {
    if (directionalLockEnabled) {
      stabType = stabilizer->GetStabType();
      stabilizer->SetStabType(static_cast<tav::Stabilizer::STABTYPE>(kDirectionLockedStabType));
    } else {
      stabilizer->SetStabType(static_cast<tav::Stabilizer::STABTYPE>(stabType));
    }
  }
  options.directionalLockChanged = false;
}

// Only bullet time clips on a sphere are changed. The transform is read, edited and written back
// under one controller lock, so a user's movement cannot fall between the read and the write.
void ProjectRenderDelegate::UpdateTransform(float fov, float distance) {
  if (!asset || !asset->IsBulletTimeVideo() || !sphereModel) return;
  WithController(sphereModel, [&](qelrender::ICameraController& c) {
    auto transform = c.GetTransform();
    if (distance > 0) std::get<2>(transform) = distance;
    if (fov > 0) std::get<3>(transform) = fov;
    c.SetTransform(transform);
  });
}

}  // namespace zelvo
