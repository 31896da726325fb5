/*
 * Turns a file set into the single clip of a project and drives the previewer that plays it into
 * the GL view. setPreviewPath fills the project and starts the previewer, whose signals then come
 * back to the handlers here: prepare started, prepared or failed, seek completed, play completed
 * or failed. These handlers update the shared state (the previewer's playing flag, playFailed,
 * failed, the loading indicator) and pass the news on as the canvas's own signals. The engine
 * reads the project, so it has to be released or destroyed before the project is cleared. Most
 * calls do nothing while there is no previewer.
 */
#include "widgets/player/player_canvas.h"

#include <algorithm>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "editor2/preview2/previewer2.h"
#include "ffcodecext/mp4/refusal.h"
#include "llog/llog.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/project_source.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "utilities/metadata_cache.h"
#include "utilities/picture_refusal.h"
#include "widgets/custom_message_box.h"

namespace zelvo {

// While interaction is off, the listed input events are accepted and reported as handled, so
// neither the GL view nor a parent widget acts on them. Other events, such as paint and resize,
// still reach the base class and the view keeps drawing.
bool RenderingWidget::event(QEvent* e) {
  if (!interactionEnabled) {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
        e->accept();
        return true;
      default:
        break;
    }
  }
  return Lumen::LumenWidget::event(e);
}

LoadingWidget::LoadingWidget(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::FramelessWindowHint);
  setWindowModality(Qt::WindowModal);
  auto* label = new QLabel(this);
  // The label is the movie's parent and deletes it, so the animation lives exactly as long as the
  // box. The empty format lets Qt detect the image type.
  auto* movie = new QMovie(":/base/loading", QByteArray(), label);
  label->setMovie(movie);
  movie->start();
  auto* layout = new QHBoxLayout();
  layout->addWidget(label);
  setLayout(layout);
}

// The editor works on the same project object that the previewer is given later. No previewer
// exists until the first setPreviewPath, so the other methods have to check for it.
PlayerCanvas::PlayerCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName("playerCanvas");
  project = std::make_shared<Project>();
  projectEditor = std::make_shared<ProjectEditor>(project);
  renderingWidget = new RenderingWidget(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(renderingWidget);
}

// The player goes first, while the GL view it draws into still exists; child widgets are deleted
// only after this body. The loading box has no parent, so it must be deleted here.
PlayerCanvas::~PlayerCanvas() {
  destroyPlayer();
  closeLoadingWidget();
}

// The first call builds the previewer and later calls reuse it with the new clip. Both failure
// flags are reset here, so a file that failed does not block the one after it.
void PlayerCanvas::setPreviewPath(const std::vector<QString>& paths, bool video) {
  isVideo = video;
  playFailed = false;
  failed = false;
  // The engine reads the clip source on its own threads: it goes before the
  // project changes.
  if (previewer) previewer->ReleaseEngine();
  projectEditor->Clear();
  if (isVideo) {
    std::vector<std::string> files;
    for (const QString& path : paths) files.push_back(path.toLocal8Bit().toStdString());
    projectEditor->AddVideoClipItem(files, 0, 0, -1);
  } else if (!paths.empty()) {
    // A still uses the first path only. With no paths at all the project simply stays empty.
    projectEditor->AddSingleImageSequenceItem(paths[0], 30000000, 1.0f, -1);
  }

  // A reused previewer still has its connections from the first call; connecting again would run
  // each handler twice per signal.
  if (previewer) {
    previewer->RecreatePreviewer();
    return;
  }
  previewer = std::make_shared<ProjectPreviewer>(project, renderingWidget);
  // The setting is read only when a previewer is built; after that onEnableLooping changes the
  // flag.
  previewer->looping = WorkspaceSettings::singleton()->loopPlayback();
  ProjectPreviewer* p = previewer.get();
  connect(p, &ProjectPreviewer::playCompleted, this, &PlayerCanvas::onPlayCompleted);
  connect(p, &ProjectPreviewer::seekCompleted, this, &PlayerCanvas::onSeekCompleted);
  connect(p, &ProjectPreviewer::playError, this, &PlayerCanvas::onPlayError);
  connect(p, &ProjectPreviewer::prepareStarted, this, &PlayerCanvas::onPrepareStarted);
  connect(p, &ProjectPreviewer::previewerRecreated, this, &PlayerCanvas::playerPreviewerRecreated);
  connect(p, &ProjectPreviewer::cameraTransformChanged, this, &PlayerCanvas::cameraTransformChanged);
  connect(p, &ProjectPreviewer::preparedError, this, &PlayerCanvas::onPrepareError);
  connect(p, &ProjectPreviewer::prepared, this, &PlayerCanvas::onPrepared);
  // Comes after the connections, so that no signal sent during the preparation is missed.
  previewer->Prepare();
}

// Can be called repeatedly. The project, its editor and the GL view survive, so a later
// setPreviewPath starts over with a new previewer.
void PlayerCanvas::destroyPlayer() {
  // The pipeline stops before the project it reads is cleared.
  if (previewer) {
    previewer->Destroy();
    // Someone else may still hold the old previewer: it reports no more here.
    disconnect(previewer.get(), nullptr, this, nullptr);
    previewer.reset();
  }
  projectEditor->Clear();
  failed = false;
}

bool PlayerCanvas::isPlaying() const { return previewer && previewer->playing; }

// Loop bounds are in milliseconds and are dropped when there is no previewer. onPrepared resets
// both for a video, so a trim range has to be set after playerPrepareFinished.
void PlayerCanvas::setLoopStart(int64_t ms) {
  if (previewer) previewer->loopStartMs = ms;
}

void PlayerCanvas::setLoopEnd(int64_t ms) {
  if (previewer) previewer->loopEndMs = ms;
}

void PlayerCanvas::onEnableLooping(bool loop) {
  if (previewer) previewer->looping = loop;
}

// The pointer is cleared after the delete, so a second call, or the one in the destructor, finds
// nothing to do.
void PlayerCanvas::closeLoadingWidget() {
  if (!loadingWidget) return;
  loadingWidget->hide();
  delete loadingWidget;
  loadingWidget = nullptr;
}

void PlayerCanvas::showLoadingWidget() {
  // An indicator of an earlier prepare that never ended goes first.
  closeLoadingWidget();
  loadingWidget = new LoadingWidget(nullptr);
  QRect area;
  if (TavroluxZelvo* window = WindowManager::singleton()->mainWindowRef()) area = window->geometry();
  // QRect::right() is left + width - 1, so a window at x = 100 with width 800 gives (100 + 899) /
  // 2 = 499, and the box's left edge lands at 467. Without a main window the rectangle is empty
  // and the centre comes out as 0, 0.
  const QPoint centre((area.left() + area.right()) / 2, (area.top() + area.bottom()) / 2);
  loadingWidget->move(centre - QPoint(32, 50));
  // show() returns at once, unlike exec(), so the preparation goes on and its end can close the
  // box.
  loadingWidget->show();
}

void PlayerCanvas::onPrepareStarted() { showLoadingWidget(); }

void PlayerCanvas::onPrepared() {
  if (loadingWidget && loadingWidget->isVisible()) closeLoadingWidget();
  // A still ends here: it has nothing to play, and playerPrepareFinished is emitted for videos
  // only.
  if (!isVideo || !previewer) return;
  if (std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine()) {
    engine->Play();
    previewer->playing = true;
  }
  const std::shared_ptr<Project> previewed = previewer->GetProject();
  const int64_t d = previewed ? previewed->GetSource()->GetTotalDurationMs() : 0;
  // The loop first covers the whole project: a clip of 12 seconds gives 0 to 12000.
  previewer->loopStartMs = 0;
  previewer->loopEndMs = d;
  emit playerPrepareFinished(d, true);
}

// Unlike onPlayError, which keeps the clip, this empties the player. The failed flag makes
// onPlayClicked do nothing until setPreviewPath or destroyPlayer resets it. Both signals are sent
// before the message box opens.
void PlayerCanvas::onPrepareError(int errorCode) {
  if (loadingWidget && loadingWidget->isVisible()) closeLoadingWidget();
  LLOGE << "player error occurred, code: " << errorCode;
  // Nothing of this file can be shown, and the picture of the file before
  // would pass for it: the player holds no clip. The engine that failed
  // goes before the project it reads is cleared.
  failed = true;
  if (previewer) {
    previewer->ReleaseEngine();
    if (const std::shared_ptr<ProjectRenderDelegate> delegate = previewer->GetDelegate()) delegate->DropPicture();
  }
  projectEditor->Clear();
  emit playerStatusChanged(false);
  emit playerPrepareErrorOccured(errorCode);
  CustomMessageBox::critical(this, QCoreApplication::applicationName(), refusalText(errorCode), QMessageBox::Ok,
                             QMessageBox::NoButton);
}

// Asks for a picture refusal first; an empty text means the code is none of those, and it is then
// read as an mp4 refusal.
QString PlayerCanvas::refusalText(int errorCode) {
  const QString picture = util::PictureFormatRefusalText(errorCode);
  if (!picture.isEmpty()) return picture;
  // A file refused for what it is, not for damage, says so: the user can do
  // something about each of these.
  switch (tav::mp4::RefusalOf(errorCode)) {
    case tav::mp4::Refusal::kTooLong:
      return tr("Failed to load the file since it is longer than the editor can read.");
    case tav::mp4::Refusal::kEncrypted:
      return tr("Failed to load the file since it is encrypted.");
    case tav::mp4::Refusal::kUnreadVideo:
      return tr("Failed to load the file since its video format is not supported.");
    case tav::mp4::Refusal::kNoPicture:
      return tr("Failed to load the file since it holds no picture. It may be incomplete.");
    case tav::mp4::Refusal::kNoVideo:
      return tr("Failed to load the file since it holds no picture.");
    // Damage shares the general message after the switch, which also serves a value that no case
    // names. With no default label, compilers can warn when a new enumerator is left out.
    case tav::mp4::Refusal::kDamaged:
      break;
  }
  return tr("Failed to load the file since it's corrupted.");
}

// The clip stays loaded, so the user can try again. playFailed tells the next onPlayClicked to
// seek before it plays, and the seek clears the flag.
void PlayerCanvas::onPlayError(int code, const std::string& description) {
  LLOGE << "playback failed, code: " << code << ", " << description;
  // The engine has stopped reading: the player shows it stopped, not playing.
  playFailed = true;
  if (previewer) {
    if (std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine()) engine->Pause();
    previewer->playing = false;
  }
  emit playerErrorOccured(code);
  emit playerStatusChanged(false);
  CustomMessageBox::critical(this, QCoreApplication::applicationName(),
                             tr("Playback stopped because an error occurred while reading the file."), QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void PlayerCanvas::onPlayCompleted() {
  // Without looping the engine stopped at the end: the player shows it.
  if (previewer && previewer->atEnd) emit playerStatusChanged(false);
  // Sent whether playback stopped or loops on; only the status change above depends on atEnd.
  emit playerPlayCompleted();
}

// Toggles between play and pause by the previewer's playing flag. After a failed preparation there
// is no clip to play, so the click is ignored.
void PlayerCanvas::onPlayClicked() {
  if (!previewer || failed) return;
  const std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine();
  if (previewer->playing) {
    if (engine) {
      engine->Pause();
      previewer->playing = false;
    }
    emit playerStatusChanged(false);
  } else {
    if (engine) {
      // After a failure the engine reads nothing more until it seeks: it
      // starts again where the picture stopped.
      if (playFailed) {
        // The failure is checked before atEnd, so playback that broke off resumes at its current
        // position, not at the loop start. The playing flag is false in this branch, so neither
        // seek emits a status change.
        onSeekPlayer(getCurrentTimeInMs());
      } else if (previewer->atEnd) {
        // Stopped at the end, it plays again from the loop start (the trim-in).
        onSeekPlayer(previewer->loopStartMs);
      }
      engine->Play();
      previewer->playing = true;
    }
    emit playerStatusChanged(true);
  }
}

// A seek leaves the player paused: if it was playing, the engine is paused and listeners are told.
// A caller that wants to play on must start the engine afterwards, as onPlayClicked does.
void PlayerCanvas::onSeekPlayer(int64_t posInMs) {
  if (!previewer) return;
  playFailed = false;
  // Input to the view stays off until onSeekCompleted decides about it again.
  renderingWidget->interactionEnabled = false;
  previewer->Seek(posInMs);
  if (previewer->playing) {
    if (std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine()) engine->Pause();
    previewer->playing = false;
    emit playerStatusChanged(false);
  }
}

void PlayerCanvas::onSeekCompleted() {
  QString current;
  if (ZelvoApplication* app = ZelvoApplication::instance()) current = app->currentSource;
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(current);
  // For a file whose metadata has bulletTime set, the view stays closed to input after the seek as
  // well.
  renderingWidget->interactionEnabled = !metadata.bulletTime;
  emit playerSeekCompleted();
}

// Returns 0 when there is no previewer or it has no project, so 0 does not prove an empty clip.
int64_t PlayerCanvas::getDurationMs() const {
  if (!previewer || !previewer->GetProject()) return 0;
  return previewer->GetProject()->GetSource()->GetTotalDurationMs();
}

int64_t PlayerCanvas::getCurrentTimeInMs() const {
  return previewer ? previewer->GetCurrentOriginTimeMs() : 0;
}

void PlayerCanvas::invalidatePreviewer() {
  if (previewer) previewer->onKeyframesChanged();
}

// Returns null without a previewer, so callers have to check the result.
std::shared_ptr<KeyFrame> PlayerCanvas::getSphereInfo(int64_t timeMs) {
  return previewer ? previewer->getSphereInfo(timeMs) : nullptr;
}

void PlayerCanvas::takeScreenshot(const QString& path) {
  if (!previewer || !previewer->GetDelegate()) return;
  // Until the previewed file's first frame is presented the view shows the
  // file before it, or nothing; that picture must not take this file's name.
  const std::shared_ptr<qelrender::Asset> current = getCurrentAsset();
  // Compares the asset objects themselves, not their paths: the frame on screen must come from the
  // very asset the project holds now. An empty project gives no asset and so no screenshot.
  if (!current || previewer->GetDelegate()->PresentedAsset() != current) return;
  previewer->takeScreenshot(path);
}

// The project holds one clip, so index 0 is the previewed file. The result can be null and must be
// checked, as takeScreenshot does.
std::shared_ptr<qelrender::Asset> PlayerCanvas::getCurrentAsset() const {
  return project->GetSource()->GetSourceInfoByIndex(0);
}

// Without a previewer the mode is not remembered either, so getPanoMode keeps returning the
// earlier one.
void PlayerCanvas::onPanoModeChanged(PanoViewMode mode) {
  if (!previewer) return;
  panoMode = mode;
  if (const std::shared_ptr<ProjectRenderDelegate> delegate = previewer->GetDelegate()) {
    // The mode is written before the dirty flag and the invalidation, so a redraw they cause finds
    // the new value.
    delegate->viewMode = static_cast<int>(mode);
    delegate->viewModeDirty = true;
    delegate->InvalidateRenderModel();
  }
}

void PlayerCanvas::onPreviewModeEnabled(bool enable) {
  if (!previewer) return;
  if (const std::shared_ptr<ProjectRenderDelegate> delegate = previewer->GetDelegate())
    delegate->SetInPreviewMode(enable);
}

void PlayerCanvas::onViewModeChanged() {}

// Takes the engine's scale, where the volume steps below stay within 0.0 and 1.0. Nothing is
// stored here, so a volume set while there is no engine is lost.
void PlayerCanvas::setEngineVolume(double volume) {
  if (!previewer) return;
  if (const std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine()) engine->SetVolume(volume);
}

// Converts a percentage: 70 becomes 0.7. Dividing by 100.0 matters, since integer division would
// turn everything below 100 into 0.
void PlayerCanvas::onVolumeChanged(int vol) { setEngineVolume(vol / 100.0); }

// The previous level is not kept; to end the mute a caller has to send the volume again through
// onVolumeChanged.
void PlayerCanvas::onVolumeMute() { setEngineVolume(0.0); }

// Steps from the engine's own level, so it also works after a mute. The sum is capped: 0.995 would
// give 1.005 and becomes 1.0.
void PlayerCanvas::onVolumeLevelUp() {
  if (!previewer || !previewer->GetEngine()) return;
  setEngineVolume(std::min(1.0, previewer->GetEngine()->GetVolume() + 0.01));
}

// The mirror of the step up, with a floor: 0.005 would give -0.005 and becomes 0.0.
void PlayerCanvas::onVolumeLevelDown() {
  if (!previewer || !previewer->GetEngine()) return;
  setEngineVolume(std::max(0.0, previewer->GetEngine()->GetVolume() - 0.01));
}

// Passed on unread; the previewer interprets the variant. Without a previewer the change is
// dropped, not kept for the next one.
void PlayerCanvas::onStitchingOptionsChanged(const QVariant& var) {
  if (previewer) previewer->onStitchingOptionsChanged(var);
}

void PlayerCanvas::onPreviewerModeChanged() {
  if (previewer) previewer->onPreviewerModeChanged();
}

}  // namespace zelvo
