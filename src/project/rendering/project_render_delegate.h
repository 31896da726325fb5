#pragma once
// The application's hand on the preview's on-screen renderer. On the render
// thread it keeps the root model fitting the presented file (plain, stitched
// or stereo), attaches the gyro stabiliser, applies the side panel's
// choices, points the camera at the project's keyframes in capture mode and
// sets the view preset. The GUI thread hands it the panel's records and a
// copy of what it needs of the active project document; the render thread
// never reads the application object, the project manager or a document.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QString>

#include "QELRender/Source/SequenceSource.h"
#include "project/keyframe.h"
#include "widgets/stitching_options.h"

class QVariant;

namespace qelrender {
class Asset;
class HybridRender;
class RenderModel;
class RenderModelType;
class SphereRenderModel;
class Stabilizer;
}  // namespace qelrender

namespace zelvo {

class Project;
class RenderModelChoice;
class RenderModelFactory;

// What the render thread needs of the active project document, copied on
// the GUI thread.
struct PreviewDocumentState {
  bool active = false;
  bool stabilization = false;
  bool directionalLock = false;
  int shellType = 0;
  // The bullet-time keyframe "point0".
  bool hasPoint0 = false;
  float point0Fov = 0;
  float point0Distance = 0;
};

// Snapshot sizes by the document's aspect ratio: the presets' own sizes, a
// custom pair as pixels, and a pair with a side below 100 (a preset kept as
// its ratio, 2:1) scaled to a height of 1080 with an even width.
void ScreenshotSizeForRatio(int ratioWidth, int ratioHeight, int* width, int* height);

class ProjectRenderDelegate : public QObject, public qelrender::SequenceSourceListener {
  Q_OBJECT

 public:
  ProjectRenderDelegate(std::shared_ptr<Project>& project,
                        std::shared_ptr<qelrender::HybridRender>& render);
  ~ProjectRenderDelegate() override;

  // Render thread.
  void SourceOnUpdate(qelrender::SequenceSource* source,
                      const std::shared_ptr<tav::VideoSampleGroup>& previous,
                      const std::shared_ptr<tav::VideoSampleGroup>& current) override;
  void OnRender();

  // GUI thread: merges the record into the pending one (taken by the next
  // frame) and copies the active document's state.
  void StitchingOptionsChanged(const QVariant& options);
  // GUI thread: the active document's state as the render thread sees it.
  void SetDocumentState(const PreviewDocumentState& state);
  static PreviewDocumentState ActiveDocumentState();
  // Whether a record or document copy still waits for the render thread.
  bool HandOverPending();

  void InvalidateRenderModel() { modelDirty = true; }
  void SetInPreviewMode(bool preview) { inPreviewMode = preview; }
  // The render thread drops its stabiliser (the preview engine was rebuilt).
  void ClearStabilizer() { dropStabilizer_ = true; }
  // Preview event thread: fills the stabiliser cache for the first clip.
  void PrepareForAsset();
  // GUI thread: the live camera view as a keyframe.
  std::shared_ptr<KeyFrame> getKeyframe(long long timeMs);
  // GUI thread: saves the next frame at the size the file and the document
  // ask for; the file is written later, on the render thread.
  void TakeScreenshot(const QString& path);
  // GUI thread: the asset of the frame last presented.
  std::shared_ptr<qelrender::Asset> PresentedAsset();
  // GUI thread: the view lets go of the presented file; from its next frame
  // on it shows no picture until another file's frame is presented.
  void DropPicture();

  // Written by the player canvas and the previewer (GUI thread), read on
  // the render thread.
  std::atomic<int> viewMode{4};
  std::atomic<bool> viewModeDirty{false};
  std::atomic<bool> modelDirty{false};
  std::atomic<bool> inPreviewMode{false};

  // Render thread steps.
  void UpdateRenderModel();
  void UpdateStabilizer();
  void ResolveStabilizer();
  void UpdateRenderModelOffset(qelrender::RenderModelType& type);
  void RenderPlaneModel(qelrender::RenderModelType& type);
  void RenderPlaneStitchModel(qelrender::RenderModelType& type);
  void RenderStereoStitchModel(qelrender::RenderModelType& type);
  void UpdateViewMode(bool animate);
  void UpdateTransform(float fov, float distance);
  void UpdateLogoImage();
  void UpdateLogoSize();
  void ToggleLogo();
  void ToggleStabilization();
  void ToggleDirectionalStab();

  // Render thread: what the steps work on.
  std::shared_ptr<qelrender::RenderModel> GetRootModel() const { return rootModel; }
  std::shared_ptr<qelrender::Asset> GetAsset() const { return asset; }
  const _StitchingOptions& GetOptions() const { return options; }
  int GetSavedStabType() const { return stabType; }

 signals:
  void cameraTransformChanged(const zelvo::SphericalRenderInfo& info);
  // Render thread: a presented frame of this media time has its model and
  // view set (the file's view mode, capture mode's keyframe view).
  void framePresented(qint64 mediaTimeMs);

 private:
  // Takes the pending record and document state under the lock.
  void TakePending();
  void ApplyKeyframeView();
  void PublishSphereModel();

  std::shared_ptr<qelrender::HybridRender> render;
  std::shared_ptr<qelrender::SphereRenderModel> sphereModel;
  std::shared_ptr<qelrender::RenderModel> rootModel;
  std::shared_ptr<RenderModelFactory> modelFactory;
  std::shared_ptr<qelrender::Stabilizer> stabilizer;
  std::shared_ptr<qelrender::Asset> asset;
  std::shared_ptr<Project> project;
  int64_t currentTimeMs = 0;
  bool twoFileGroup = false;
  int stabType = 0;
  // Render thread's working record: a flag stays set until its step ran.
  _StitchingOptions options;
  std::string logoPath;
  QString screenshotPath;
  bool logoEnabled = false;
  bool stabilizationEnabled = false;
  bool directionalLockEnabled = false;
  SphericalRenderInfo cameraInfo;
  PreviewDocumentState document_;
  std::unique_ptr<RenderModelChoice> choice_;

  // Hand-over between the GUI thread and the render thread.
  std::mutex handOverMutex_;
  _StitchingOptions pendingOptions_;
  bool pendingLogoEnabled_ = false;
  bool pendingStabilization_ = false;
  bool pendingDirectionalLock_ = false;
  std::string pendingLogoPath_;
  PreviewDocumentState pendingDocument_;
  bool handOverTaken_ = true;
  // Published by the render thread for the GUI thread's reads.
  std::shared_ptr<qelrender::Asset> publishedAsset_;
  std::shared_ptr<qelrender::SphereRenderModel> publishedSphere_;
  std::atomic<bool> dropStabilizer_{false};
  std::atomic<bool> dropPicture_{false};
};

}  // namespace zelvo
