#include "project/rendering/project_previewer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QMetaObject>

#include "Core/PlatformData.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/Base/RenderModelType.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "editor2/preview2/previewer2.h"
#include "editor2/preview2/render_track.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/project_source.h"
#include "project/rendering/project_render_delegate.h"
#include "utilities/cuda_context.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "widgets/stitching_options.h"

namespace zelvo {

namespace {
std::atomic<int> rendererInitTimeoutMs{kRendererInitTimeoutMs};
// Play errors leave the engine's thread queued, with their description.
const int kStdStringType = qRegisterMetaType<std::string>("std::string");
}  // namespace

// Set by the renderer's notifier on the render thread. A report that comes
// before the GUI thread starts waiting stays in `inited`.
struct ProjectPreviewer::InitLatch {
  std::mutex mutex;
  std::condition_variable cv;
  bool inited = false;

  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      inited = true;
    }
    cv.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [this] { return inited; });
  }
};

// The frame source ignores groups put before the render thread has set it
// up, which on a busy machine can be after the engine's first groups. The
// last such group is put again once the source is ready: a still has only
// the one, and the preview would otherwise stay empty.
struct ProjectPreviewer::FrameHandOver {
  std::mutex mutex;
  std::weak_ptr<qelrender::SequenceSource> source;
  bool sourceReady = false;
  std::shared_ptr<tav::VideoSampleGroup> early;

  // The engine's video worker. Under the lock, so that a group put again
  // never lands after a later one.
  void Put(const std::shared_ptr<tav::VideoSampleGroup>& group) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!sourceReady) early = group;
    if (std::shared_ptr<qelrender::SequenceSource> target = source.lock()) target->PutSample(group);
  }
  // The render thread, after the source's Init or Destroy.
  void SourceChanged(bool ready) {
    std::lock_guard<std::mutex> lock(mutex);
    sourceReady = ready;
    if (!ready) return;
    std::shared_ptr<qelrender::SequenceSource> target = source.lock();
    if (early && target) target->PutSample(early);
    early.reset();
  }
  // The group kept for later is of a replaced engine or an old position.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex);
    early.reset();
  }
};

ProjectPreviewer::ProjectPreviewer(std::shared_ptr<Project> project, Lumen::LumenWidget* widget)
    : project(std::move(project)), widget(widget), cudaContext(std::make_shared<CudaContext>()) {
  // Read on this object's thread: a report queued just before its engine's
  // release must not arrive after it. A signal rather than a posted closure,
  // so that nothing of ours crosses the threads.
  connect(
      this, &ProjectPreviewer::prepareReported, this,
      [this](int engine, int value) {
        if (engine != liveEngine_) return;
        if (value == 0) {
          emit prepared();
        } else {
          emit preparedError(value);
        }
      },
      Qt::QueuedConnection);
  // A released engine's failure (a seek queued behind a prepare that failed)
  // would stop a player that shows another file, or show a second message.
  connect(
      this, &ProjectPreviewer::playErrorReported, this,
      [this](int engine, int code, const std::string& message) {
        if (engine == liveEngine_) emit playError(code, message);
      },
      Qt::QueuedConnection);
}

ProjectPreviewer::~ProjectPreviewer() = default;

void ProjectPreviewer::SetRendererInitTimeoutForTesting(int ms) { rendererInitTimeoutMs = ms; }

void ProjectPreviewer::Prepare() {
  if (!InitRenderer()) return;
  CreatePreviwer();
}

bool ProjectPreviewer::InitRenderer() {
  rendererFailed_ = false;
  render = std::make_shared<qelrender::HybridRender>(Lumen::PlatformData::Create());
  auto latch = std::make_shared<InitLatch>();
  initLatch_ = latch;
  auto handOver = std::make_shared<FrameHandOver>();
  handOver_ = handOver;
  render->SetNotifier([latch, handOver](qelrender::HybridRender::NotifyType type, int, int,
                                        const qelrender::HybridRender::State&) {
    if (type == qelrender::HybridRender::NOTIFY_INITED) latch->Signal();
    if (type == qelrender::HybridRender::NOTIFY_SOURCE_INITED) handOver->SourceChanged(true);
    if (type == qelrender::HybridRender::NOTIFY_SOURCE_DESTROYED) handOver->SourceChanged(false);
  });
  render->SetFps(30.0);
  render->SetRootRenderModel(std::make_shared<qelrender::SphereRenderModel>(
      qelrender::RenderModelType(qelrender::RenderModelType::SPHERE_EQUIRECTANGULAR)));
  delegate = std::make_shared<ProjectRenderDelegate>(project, render);

  RegisterStitchingOptions();
  _StitchingOptions first;
  first.logoEnabledChanged = true;
  first.logoPathChanged = true;
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  first.logoEnabled = settings->enableDefaultLogo();
  first.logoPath = settings->defaultLogoPath().toLocal8Bit().toStdString();
  delegate->StitchingOptionsChanged(StitchingOptionsToVariant(first));
  HandOverDocument();

  source = std::make_shared<qelrender::SequenceSource>(true);
  {
    std::lock_guard<std::mutex> lock(handOver->mutex);
    handOver->source = source;
  }
  source->SetListener(delegate.get());
  render->SetSource(source);
  render->Start();
  if (widget) widget->setRenderer(render.get());
  connect(delegate.get(), &ProjectRenderDelegate::cameraTransformChanged, this,
          &ProjectPreviewer::onCameraTransformChanged, Qt::QueuedConnection);

  if (latch->Wait(std::chrono::milliseconds(rendererInitTimeoutMs.load()))) return true;
  LLOGE << "the renderer did not report its initialisation within " << rendererInitTimeoutMs.load()
        << " ms; no OpenGL 3.3 display?";
  StopRenderer();
  rendererFailed_ = true;
  ReportLater(kRendererInitFailedCode);
  return false;
}

void ProjectPreviewer::StopRenderer() {
  if (widget) widget->removeRenderer();
  if (render) {
    render->Quit();
    render.reset();
  }
  delegate.reset();
  source.reset();
}

// From the event loop, so that a caller's handler (a modal box) does not run
// inside the call that failed.
void ProjectPreviewer::ReportLater(int code) {
  QMetaObject::invokeMethod(
      this, [this, code] { emit preparedError(code); }, Qt::QueuedConnection);
}

void ProjectPreviewer::HandOverDocument() {
  if (delegate && ZelvoApplication::instance())
    delegate->SetDocumentState(ProjectRenderDelegate::ActiveDocumentState());
}

void ProjectPreviewer::CreatePreviwer() {
  if (previewer) return;
  previewer = std::make_shared<tav::Previewer2>();
  auto live = std::make_shared<std::atomic<bool>>(true);
  engineLive_ = live;
  const int serial = ++engines_;
  liveEngine_ = serial;
  previewer->SetNotifier([this, live, serial](tav::Previewer2* engine, tav::PreviewerNotifyType type, int value,
                                      int, const std::string&, const std::string& desc, const tav::any&) {
    // A released engine still finishes the prepare it had begun; its report
    // would pass for the next file's.
    if (!live->load()) return;
    switch (type) {
      case tav::PreviewerNotifyType::PREPARE:
        prepareSucceeded = value == 0;
        if (value == 0) {
          if (delegate) delegate->PrepareForAsset();
          LLOGI << "Succeed to prepare player";
        } else {
          LLOGE << "Faield to prepare player";
        }
        emit prepareReported(serial, value);
        break;
      case tav::PreviewerNotifyType::COMPLETE: {
        const bool again = looping;
        // The player reads these when the report reaches it.
        if (!again) {
          playing = false;
          atEnd = true;
        }
        emit playCompleted();
        if (again) {
          engine->Seek(MediaTimeOf(loopStartMs));
          engine->Play();
          playing = true;
        }
        break;
      }
      case tav::PreviewerNotifyType::SEEK:
        emit seekCompleted();
        break;
      case tav::PreviewerNotifyType::FAIL:
        LLOGE << "player error occurred";
        emit playErrorReported(serial, value, desc);
        playing = false;
        break;
    }
  });
  if (!project) return;

  const std::shared_ptr<ProjectSource> projectSource = project->GetSource();
  // A file that does not open reports why, as the engine's open would.
  int failure = kMissingTrackCode;
  std::shared_ptr<tav::RenderTrack> video = projectSource->CreateVideoTrack(&failure);
  std::shared_ptr<tav::RenderTrack> audio = projectSource->CreateAudioTrack();
  std::shared_ptr<tav::RenderTrack> music = projectSource->CreateBGMTrack();
  if (!video || !audio) {
    ReportLater(video ? kMissingTrackCode : failure);
    return;
  }
  std::vector<std::shared_ptr<tav::RenderTrack>> tracks;
  if (video->GetClipCount() > 0) {
    tracks.push_back(video);
    videoTrack = video;
  } else {
    videoTrack.reset();
  }
  if (audio->GetClipCount() > 0) tracks.push_back(audio);
  if (music && music->GetClipCount() > 0) tracks.push_back(music);

  previewer->SetSource(tracks);
  // The engine is released before the source and the delegate go, so the
  // render callback never outlives them; it holds its own references anyway.
  std::shared_ptr<FrameHandOver> frames = handOver_;
  previewer->SetVideoRender([projectSource, frames](const std::shared_ptr<tav::VideoSampleGroup>& group) {
    const std::shared_ptr<tav::MediaSample> first =
        group && !group->samples.empty() ? group->samples.front() : nullptr;
    const int64_t timeMs = first && first->meta ? first->meta->mediaTimeMs : 0;
    std::shared_ptr<qelrender::Asset> asset = projectSource->GetSourceInfo(timeMs);
    if (!asset) return;
    if (first && first->meta && first->meta->extras.find("asset") == first->meta->extras.end())
      first->meta->extras["asset"] = asset;
    if (frames) frames->Put(group);
  });
  tav::PreviewerOptions options;
  options[tav::PreviewerOptionKey::kEnableHwaccel] = WorkspaceSettings::singleton()->hardwareDecodingPreview();
  options[tav::PreviewerOptionKey::kThreads] = 0;
  previewer->SetOptions(options);
  previewer->SetVolume(0.4);
  previewer->SetPlayRate(1.0);
  previewer->PrepareAsync(0);
  emit prepareStarted();
}

void ProjectPreviewer::SilenceEngine() {
  if (engineLive_) engineLive_->store(false);
  engineLive_.reset();
  liveEngine_ = 0;
}

void ProjectPreviewer::ReleaseEngine() {
  if (!previewer) return;
  SilenceEngine();
  previewer->Pause();
  previewer->Release();
  previewer.reset();
  // Groups the old engine queued but the renderer has not shown yet would
  // otherwise be presented after, or instead of, the next file's first group.
  if (source) source->Flush();
  if (handOver_) handOver_->Forget();
  playing = false;
  prepareSucceeded = false;
  atEnd = false;
}

void ProjectPreviewer::RecreatePreviewer() {
  ReleaseEngine();
  if (rendererFailed_) {
    // Without a renderer nothing can be shown: every file fails alike.
    emit previewerRecreated();
    ReportLater(kRendererInitFailedCode);
    return;
  }
  CreatePreviwer();
  if (delegate) {
    delegate->ClearStabilizer();
    delegate->SetInPreviewMode(false);
    HandOverDocument();
  }
  emit previewerRecreated();
}

int64_t ProjectPreviewer::MediaTimeOf(int64_t projectTimeMs) const {
  if (!videoTrack || !project) return projectTimeMs;
  const RelativeFrameTime relative = project->GetSource()->GetRelativeTimeMs(projectTimeMs);
  int64_t mediaMs = projectTimeMs;
  if (!relative.item || !videoTrack->MapSrcTimeToMediaTime(relative.index, relative.relativeTimeMs, &mediaMs))
    return projectTimeMs;
  return mediaMs;
}

void ProjectPreviewer::Seek(long long projectTimeMs) {
  const int64_t mediaMs = MediaTimeOf(projectTimeMs);
  if (!previewer) return;
  // Groups the renderer has not shown yet are of the old position. Left in
  // its queue of two they would be shown after the seek, and a lagging
  // renderer's full queue would drop the seek's own group: the picture
  // would stay at the old time. Dropped before the seek starts, so that
  // its own group cannot be among them; one the engine hands over while
  // the seek begins still leaves that group room.
  if (handOver_) handOver_->Forget();
  if (source) source->Flush();
  atEnd = false;
  previewer->Seek(mediaMs);
}

long long ProjectPreviewer::GetCurrentOriginTimeMs() const {
  if (!videoTrack || !previewer || !project) return 0;
  const int64_t positionMs = previewer->GetPlayPosition().positionMs;
  int clipIndex = 0;
  int64_t srcMs = 0;
  if (!videoTrack->MapMediaTimeToSrcTime(positionMs, &clipIndex, &srcMs)) return 0;
  return project->GetSource()->GetStartTimeMs(clipIndex) + srcMs;
}

std::shared_ptr<KeyFrame> ProjectPreviewer::getSphereInfo(long long timeMs) {
  return delegate ? delegate->getKeyframe(timeMs) : nullptr;
}

void ProjectPreviewer::takeScreenshot(const QString& path) {
  if (delegate) delegate->TakeScreenshot(path);
}

void ProjectPreviewer::onStitchingOptionsChanged(const QVariant& options) {
  if (delegate) delegate->StitchingOptionsChanged(options);
}

void ProjectPreviewer::onKeyframesChanged() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (project) {
    project->GetRender()->ClearAll();
    if (app) util::Helpers::loadKeyframes(project, app->getActiveProject());
  }
  if (delegate) {
    HandOverDocument();
    delegate->InvalidateRenderModel();
  }
}

void ProjectPreviewer::onPreviewerModeChanged() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!app) return;
  if (app->previewerMode == CAPTURE_MODE) {
    if (project) util::Helpers::loadKeyframes(project, app->getActiveProject());
    if (delegate) {
      HandOverDocument();
      delegate->viewMode = kPanoFisheye;
      delegate->viewModeDirty = true;
      delegate->InvalidateRenderModel();
      delegate->SetInPreviewMode(true);
    }
  } else if (app->previewerMode == PANO_MODE) {
    if (project) project->GetRender()->ClearAll();
    if (delegate) {
      HandOverDocument();
      delegate->SetInPreviewMode(false);
      const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(app->currentSource);
      delegate->viewMode = metadata.bulletTime
                               ? static_cast<int>(kPanoFisheye)
                               : static_cast<int>(WorkspaceSettings::singleton()->lastPreviewPanoVewMode());
      delegate->viewModeDirty = true;
      delegate->InvalidateRenderModel();
    }
  }
}

void ProjectPreviewer::onCameraTransformChanged(const SphericalRenderInfo& info) {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!app) return;
  const QString& selected = app->selectedKeyframe;
  if (selected.isEmpty() || selected.contains('-') || playing) return;
  emit cameraTransformChanged(info);
}

void ProjectPreviewer::Destroy() {
  if (previewer) {
    SilenceEngine();
    previewer->Release();
    previewer.reset();
  }
  playing = false;
  StopRenderer();
}

}  // namespace zelvo
