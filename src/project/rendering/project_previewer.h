#pragma once
// The preview pipeline of one project on one GL widget: the on-screen
// renderer with its frame source and render delegate, made once, and the
// preview engine over the project's tracks, rebuilt for every later file.
// Turns the engine's notifications into signals, maps project times to the
// engine's media times and relays the player's requests to the delegate.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QVariant>

#include "project/keyframe.h"

namespace Lumen {
class LumenWidget;
}
namespace qelrender {
class HybridRender;
class SequenceSource;
}  // namespace qelrender
namespace tav {
class Previewer2;
class RenderTrack;
}  // namespace tav

namespace zelvo {

class CudaContext;
class Project;
class ProjectRenderDelegate;

// How long the GUI thread waits for the renderer's first report. A renderer
// without an OpenGL 3.3 context never reports; the wait must not freeze the
// editor for good.
constexpr int kRendererInitTimeoutMs = 20000;
// preparedError's code when the renderer did not report in time.
constexpr int kRendererInitFailedCode = -1001;
// preparedError's code when the project gave no video or no audio track;
// when its file did not open, the open's code is reported instead.
constexpr int kMissingTrackCode = 1;

class ProjectPreviewer : public QObject {
  Q_OBJECT

 public:
  ProjectPreviewer(std::shared_ptr<Project> project, Lumen::LumenWidget* widget);
  ~ProjectPreviewer() override;

  // The first file: the renderer, then the engine.
  void Prepare();
  // False when the renderer did not report in time (it is stopped again and
  // preparedError follows from the event loop).
  bool InitRenderer();
  void CreatePreviwer();
  // Every later file: a new engine, the same renderer, source and delegate.
  void RecreatePreviewer();
  // Stops and drops the engine. The project's clip source has no lock: the
  // owner calls this before it changes the project under a running engine.
  void ReleaseEngine();
  void Destroy();

  void Seek(long long projectTimeMs);
  long long GetCurrentOriginTimeMs() const;
  std::shared_ptr<KeyFrame> getSphereInfo(long long timeMs);
  void takeScreenshot(const QString& path);

  std::shared_ptr<Project> GetProject() const { return project; }
  std::shared_ptr<tav::Previewer2> GetEngine() const { return previewer; }
  std::shared_ptr<ProjectRenderDelegate> GetDelegate() const { return delegate; }
  std::shared_ptr<qelrender::HybridRender> GetRender() const { return render; }
  std::shared_ptr<qelrender::SequenceSource> GetFrameSource() const { return source; }

  // Tests shorten the wait for the renderer's report.
  static void SetRendererInitTimeoutForTesting(int ms);

  // The player reads and writes these directly; the engine's event thread
  // writes `playing` and `prepareSucceeded` and reads the loop range.
  std::atomic<bool> looping{true};
  std::atomic<int64_t> loopStartMs{0};
  std::atomic<int64_t> loopEndMs{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> prepareSucceeded{false};
  // Playback reached the end without looping: the engine stands there and
  // plays nothing more until it seeks. Cleared by a seek and a new engine.
  std::atomic<bool> atEnd{false};

 signals:
  void playCompleted();
  void seekCompleted();
  void playError(int code, const std::string& message);
  void prepared();
  void preparedError(int code);
  void previewerRecreated();
  void prepareStarted();
  void cameraTransformChanged(const zelvo::SphericalRenderInfo& info);
  // From the engine's thread to this object's: which engine prepared, and how.
  void prepareReported(int engine, int value);
  void playErrorReported(int engine, int code, const std::string& message);

 public slots:
  void onStitchingOptionsChanged(const QVariant& options);
  void onPreviewerModeChanged();
  void onKeyframesChanged();
  void onCameraTransformChanged(const zelvo::SphericalRenderInfo& info);

 private:
  struct InitLatch;
  struct FrameHandOver;
  // The engine's media time of a project time (unchanged without a video track).
  int64_t MediaTimeOf(int64_t projectTimeMs) const;
  void HandOverDocument();
  void StopRenderer();
  void ReportLater(int code);
  // The current engine's reports are dropped from here on.
  void SilenceEngine();

  std::shared_ptr<Project> project;
  Lumen::LumenWidget* widget = nullptr;
  std::shared_ptr<qelrender::HybridRender> render;
  std::shared_ptr<qelrender::SequenceSource> source;
  std::shared_ptr<tav::Previewer2> previewer;
  std::shared_ptr<ProjectRenderDelegate> delegate;
  std::shared_ptr<CudaContext> cudaContext;
  std::shared_ptr<tav::RenderTrack> videoTrack;
  // Outlives InitRenderer: the renderer's notifier keeps signalling it.
  std::shared_ptr<InitLatch> initLatch_;
  // Shared by the engine's video callback and the renderer's notifier.
  std::shared_ptr<FrameHandOver> handOver_;
  // Cleared before the current engine is released.
  std::shared_ptr<std::atomic<bool>> engineLive_;
  // The GUI thread's own count of engines, and the one whose reports count.
  int engines_ = 0;
  int liveEngine_ = 0;
  bool rendererFailed_ = false;
};

}  // namespace zelvo
