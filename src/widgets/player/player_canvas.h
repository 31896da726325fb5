#pragma once
// The middle of the player: the GL view in which the preview is drawn, the
// preview's project, and from the first preview on the previewer that
// drives renderer and engine. Turns a file set into the project's one clip,
// shows a loading indicator while the engine prepares, plays a prepared
// video over the whole project and reports a file that cannot be prepared.
// GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "Gfx/LumenWidget.h"
#include "project/keyframe.h"

class QEvent;

namespace qelrender {
class Asset;
}

namespace zelvo {

class Project;
class ProjectEditor;
class ProjectPreviewer;

// The GL view; ignores the user's presses, moves, keys and wheel turns
// while interaction is off (a seek is under way).
class RenderingWidget : public Lumen::LumenWidget {
 public:
  explicit RenderingWidget(QWidget* parent = nullptr) : Lumen::LumenWidget(parent, Qt::WindowFlags()) {}
  bool interactionEnabled = true;

 protected:
  bool event(QEvent* e) override;
};

// The loading indicator: a frameless window-modal box with the animation.
class LoadingWidget : public QDialog {
  Q_OBJECT

 public:
  explicit LoadingWidget(QWidget* parent = nullptr);
};

class PlayerCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerCanvas(QWidget* parent = nullptr);
  ~PlayerCanvas() override;

  // Previews a file set: a video of all its files, or the first file as a
  // still.
  void setPreviewPath(const std::vector<QString>& paths, bool isVideo);
  void destroyPlayer();
  bool isPlaying() const;
  void setLoopStart(int64_t ms);
  void setLoopEnd(int64_t ms);
  void showLoadingWidget();
  int64_t getDurationMs() const;
  int64_t getCurrentTimeInMs() const;
  void invalidatePreviewer();
  std::shared_ptr<KeyFrame> getSphereInfo(int64_t timeMs);
  // Saves a picture only while the view shows the previewed file.
  void takeScreenshot(const QString& path);
  std::shared_ptr<qelrender::Asset> getCurrentAsset() const;
  // The last file set given failed to prepare: the player holds no clip
  // until the next one.
  bool previewFailed() const { return failed; }
  // What the user is told of a file that failed to open with `errorCode`:
  // why it was refused (tav::mp4::RefusalOf), damage unless the code says
  // otherwise.
  static QString refusalText(int errorCode);

  RenderingWidget* getRenderingWidget() const { return renderingWidget; }
  std::shared_ptr<ProjectPreviewer> getPreviewer() const { return previewer; }
  PanoViewMode getPanoMode() const { return panoMode; }
  LoadingWidget* getLoadingWidget() const { return loadingWidget; }

 signals:
  void playerStatusChanged(bool isPlaying);
  void playerPlayCompleted();
  void playerSeekCompleted();
  void playerErrorOccured(int code);
  void playerPrepareFinished(int64_t durationMs, bool isPlaying);
  void playerPrepareErrorOccured(int error_code);
  void playerPreviewerRecreated();
  void cameraTransformChanged(zelvo::SphericalRenderInfo keyframe);

 public slots:
  void onPlayClicked();
  void onVolumeLevelUp();
  void onVolumeLevelDown();
  void onVolumeMute();
  void onSeekPlayer(int64_t posInMs);
  void onPanoModeChanged(zelvo::PanoViewMode mode);
  void onPreviewModeEnabled(bool enable);
  void onEnableLooping(bool loop);
  void onViewModeChanged();
  void onVolumeChanged(int vol);
  void onStitchingOptionsChanged(const QVariant& var);
  void onPreviewerModeChanged();

 private slots:
  void onPrepareStarted();
  void onSeekCompleted();

 private:
  void onPrepared();
  void onPrepareError(int errorCode);
  void onPlayCompleted();
  void onPlayError(int code, const std::string& description);
  void closeLoadingWidget();
  void setEngineVolume(double volume);

  RenderingWidget* renderingWidget = nullptr;
  std::shared_ptr<ProjectEditor> projectEditor;
  std::shared_ptr<ProjectPreviewer> previewer;
  std::shared_ptr<Project> project;
  PanoViewMode panoMode = kPanoEquirectangular;
  bool isVideo = true;
  // The engine failed while playing and reads no more until a seek.
  bool playFailed = false;
  bool failed = false;
  LoadingWidget* loadingWidget = nullptr;
};

}  // namespace zelvo
