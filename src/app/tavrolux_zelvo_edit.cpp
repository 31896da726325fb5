// The main window's editing commands: keyframes, the trim range, the
// screenshot with its poll, the lens-offset calibration and its reset.
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <string>

#include "QELRender/Media/Asset.h"
#include "app/tavrolux_zelvo.h"
#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/keyframe_model.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "models/timeline_tracks_model.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/metadata_cache.h"
#include "utilities/offset_helper.h"
#include "utilities/path_resolver.h"
#include "utilities/tavro_metadata.h"
#include "widgets/custom_message_box.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/player/player_widget.h"
#include "widgets/stitching_dock.h"
#include "widgets/stitching_options.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"
#include "widgets/toast_widget.h"

namespace zelvo {

namespace {

// Carries out the commands that edit the open project's keyframes, trim range and lens offset, and
// saves screenshots of the preview. The timeline handlers fetch the models on each call, check the
// playhead time or the selection against them, and either refuse with a message or change the
// model. Keyframe and offset edits then mark the window modified for the current source; the trim
// handlers set no mark here. A new lens offset is stored in the metadata cache first, and only
// then is the canvas told that the offset changed. The form, player, timeline and side panel must
// exist before connectEditCommands runs.
constexpr int kScreenshotPolls = 5;
constexpr int kToastMs = 2000;

// Truncates instead of rounding: 1.2345 s becomes 1234 ms. The trim limits go through this before
// they are compared with the playhead, which counts whole milliseconds.
int64_t ToMs(double seconds) { return static_cast<int64_t>(seconds * 1000); }

}  // namespace

// The reference leads to one static object, so assigning to it replaces the dialog for every later
// screenshot.
SaveFileDialog& saveFileDialog() {
  static SaveFileDialog dialog = [](const SaveFileRequest& request) {
    return QFileDialog::getSaveFileName(request.parent, request.caption, request.name, request.filter);
  };
  return dialog;
}

// Menu entries, tool bar buttons and panel signals share the same slots, which is why the checks
// live in the slots and not here. Call it once: a second call would connect everything again and
// each click would run its command twice.
void TavroluxZelvo::connectEditCommands() {
  connect(ui->action_add_keyframe, &QAction::triggered, this, &TavroluxZelvo::onAddKeyframe);
  connect(ui->action_copy_keyframe, &QAction::triggered, this, &TavroluxZelvo::onCopyKeyframe);
  connect(ui->action_paste_keyframe, &QAction::triggered, this, &TavroluxZelvo::onPasteKeyframe);
  connect(ui->action_delete_keyframe, &QAction::triggered, this, &TavroluxZelvo::onDeleteKeyframe);
  connect(ui->action_clear_all, &QAction::triggered, this, &TavroluxZelvo::onClearAllKeyframes);
  connect(ui->action_jump_to_start, &QAction::triggered, this, &TavroluxZelvo::onJumpToTrimStart);
  connect(ui->action_jump_to_end, &QAction::triggered, this, &TavroluxZelvo::onJumpToTrimEnd);
  connect(ui->action_mark_as_trim_start, &QAction::triggered, this, &TavroluxZelvo::onMarkAsTrimStart);
  connect(ui->action_mark_as_trim_end, &QAction::triggered, this, &TavroluxZelvo::onMarkAsTrimEnd);
  connect(ui->action_take_snapshot, &QAction::triggered, this, &TavroluxZelvo::onTakeSnapshot);

  PlayerToolBar* toolBar = playerWidget->toolBar();
  connect(timelinePanel->settingsDock(), &KeyFrameSettingsDock::deleteKeyframeClicked, this,
          &TavroluxZelvo::onDeleteKeyframe);
  connect(playerWidget, &PlayerWidget::seekToTrimBegin, this, &TavroluxZelvo::onJumpToTrimStart);
  connect(playerWidget, &PlayerWidget::seekToTrimEnd, this, &TavroluxZelvo::onJumpToTrimEnd);
  connect(toolBar, &PlayerToolBar::trimLeftClicked, this, &TavroluxZelvo::onMarkAsTrimStart);
  connect(toolBar, &PlayerToolBar::trimRightClicked, this, &TavroluxZelvo::onMarkAsTrimEnd);
  connect(toolBar, &PlayerToolBar::takeSnapshotClicked, this, &TavroluxZelvo::onTakeSnapshot);
  connect(toolBar, &PlayerToolBar::markAsKeyframe, this, &TavroluxZelvo::onAddKeyframe);
  connect(stitchingPanel, &StitchingPreferencePanel::offsetNeedUpdate, this, &TavroluxZelvo::onOffsetCalibration);
  connect(stitchingPanel, &StitchingPreferencePanel::offsetReset, this, &TavroluxZelvo::onOffsetReset);
  // A shell is offered only where the preview can stitch with it, judged on
  // the offset the preview renders.
  stitchingPanel->stitchingDock()->setShellSupported([this](int shell) {
    // Fetched at each call, so the answer follows the file being previewed at that moment and not
    // the one present when the panel was wired.
    const std::shared_ptr<qelrender::Asset> asset = playerWidget->canvas()->getCurrentAsset();
    return OffsetHelper::protectionCaseSupported(OffsetHelper::previewOffset(asset),
                                                 static_cast<CameraShellType>(shell), asset);
  });
}

// The title text carries the "[*]" placeholder in which Qt shows the mark that setWindowModified
// turns on. The export commands read the same flag to decide whether to ask about saving.
void TavroluxZelvo::markModified(const QString& path) {
  updateWindowTitle(path);
  setWindowModified(true);
}

// Only shows the message; the caller must return by itself.
void TavroluxZelvo::refuse(const QString& text) {
  CustomMessageBox::warning(this, QCoreApplication::applicationName(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void TavroluxZelvo::showToast(const QString& text) {
  auto* toast = new ToastWidget(this);
  toast->showToast(text, kToastMs);
}

// Takes the playhead time through its checks in turn: a node still selected, the trim range, then
// a position already occupied. The first one that fails gives the message, and the model is
// touched only after all have passed.
void TavroluxZelvo::onAddKeyframe() {
  ZelvoApplication* app = ZelvoApplication::instance();
  TimelineWidget* timeline = timelinePanel->timelineWidget();
  KeyframeModel* keyframes = timeline->keyframeModel();
  TimelineTracksModel* tracks = timeline->tracksModel();
  const int64_t t = playerWidget->canvas()->getCurrentTimeInMs();
  // Ends without a message when there is no usable time or the timeline has no models.
  if (t < 0 || !keyframes || !tracks) return;
  // A node still selected on the timeline counts as occupying the playhead.
  if (!app->selectedKeyframe.isEmpty()) {
    refuse(tr("Key frames should not locate at the same time point!"));
    return;
  }
  // Both limits belong to the range: with a trim of 1.0 to 5.0 s, 1000 and 5000 ms pass and 5001
  // ms is refused.
  if (t < ToMs(tracks->trimIn()) || t > ToMs(tracks->trimOut())) {
    refuse(tr("Key frames should be located in the trim range!"));
    return;
  }
  if (!keyframes->isPositionValid(t)) {
    refuse(tr("Key frames should not locate at the same time point!"));
    return;
  }
  keyframes->insertKeyframe(t, QString());
  markModified(app->currentSource);
}

// The application's selection decides whether anything is selected, while the model's own
// selection names the node to remove. A "-" in the name marks a transition, which is refused.
void TavroluxZelvo::onDeleteKeyframe() {
  ZelvoApplication* app = ZelvoApplication::instance();
  KeyframeModel* keyframes = timelinePanel->timelineWidget()->keyframeModel();
  if (app->selectedKeyframe.isEmpty()) {
    refuse(tr("Please select the key frame you want to delete!"));
    return;
  }
  if (!keyframes) return;
  const QString name = keyframes->selectedKeyframe();
  if (name.contains('-')) {
    refuse(tr("Transition can't be deleted manually!"));
    return;
  }
  // The model may have no selection although the application holds one; then nothing is removed
  // and the window is not marked modified.
  if (name.isEmpty()) return;
  keyframes->removeKeyframe(name);
  markModified(app->currentSource);
}

void TavroluxZelvo::onCopyKeyframe() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (app->selectedKeyframe.isEmpty()) {
    refuse(tr("No keyframe has been selected."));
    return;
  }
  if (app->selectedKeyframe.contains('-')) {
    refuse(tr("Transition can't be cloned!"));
    return;
  }
  // Only the node's name is kept, and the project is unchanged, so there is no modified mark.
  app->copiedKeyframe = app->selectedKeyframe;
}

// Applies the range and position checks of onAddKeyframe but not its selection check: the node
// that was just copied can still be selected, and that must not block the paste.
void TavroluxZelvo::onPasteKeyframe() {
  ZelvoApplication* app = ZelvoApplication::instance();
  TimelineWidget* timeline = timelinePanel->timelineWidget();
  KeyframeModel* keyframes = timeline->keyframeModel();
  TimelineTracksModel* tracks = timeline->tracksModel();
  const int64_t t = playerWidget->canvas()->getCurrentTimeInMs();
  if (t < 0 || !keyframes || !tracks) return;
  if (t < ToMs(tracks->trimIn()) || t > ToMs(tracks->trimOut())) {
    refuse(tr("Key frames should be pasted in the range of trimmers!"));
    return;
  }
  if (!keyframes->isPositionValid(t)) {
    refuse(tr("Key frames should not locate at the same time point!"));
    return;
  }
  // An empty clipboard inserts a keyframe from the current view, as Add does.
  keyframes->insertKeyframe(t, app->copiedKeyframe);
  markModified(app->currentSource);
}

void TavroluxZelvo::onClearAllKeyframes() {
  ZelvoApplication* app = ZelvoApplication::instance();
  const std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  if (!project) return;
  // The project's keyframe list decides whether there is anything to clear, before the user is
  // asked; the removal itself goes through the timeline's model.
  if (project->timeline.recording.keyframes.isEmpty()) {
    refuse(tr("No keyframes need to be cleared!"));
    return;
  }
  const QMessageBox::StandardButton answer =
      CustomMessageBox::question(this, QCoreApplication::applicationName(), tr("Are you sure to clear all keyframes?"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
  if (answer == QMessageBox::Cancel) return;
  KeyframeModel* keyframes = timelinePanel->timelineWidget()->keyframeModel();
  if (!keyframes) return;
  keyframes->removeAllKeyframeNodes();
  keyframes->updateKeyframeNodes();
  markModified(app->currentSource);
}

// Moves the trim start to the playhead, provided that no keyframe would fall before it and that it
// does not pass the trim end.
void TavroluxZelvo::onMarkAsTrimStart() {
  TimelineWidget* timeline = timelinePanel->timelineWidget();
  KeyframeModel* keyframes = timeline->keyframeModel();
  TimelineTracksModel* tracks = timeline->tracksModel();
  if (!keyframes || !tracks) return;
  const int64_t t = playerWidget->canvas()->getCurrentTimeInMs();
  const double first = keyframes->beginKeyframeTime();
  // A negative first time switches this check off. With a first keyframe at 2.5 s, a playhead at
  // 2500 ms is accepted and 2501 ms is refused.
  if (first >= 0 && static_cast<double>(t) > first * 1000) {
    refuse(tr("Trimmer range should contain all keyframes!"));
    return;
  }
  if (ToMs(tracks->trimOut()) >= t) {
    // The model takes seconds; dividing by 1000.0 keeps the milliseconds, so 1500 becomes 1.5.
    tracks->setTrimIn(t / 1000.0);
  } else {
    refuse(tr("Start trimmer should be larger than end trimmer!"));
  }
}

void TavroluxZelvo::onMarkAsTrimEnd() {
  TimelineWidget* timeline = timelinePanel->timelineWidget();
  KeyframeModel* keyframes = timeline->keyframeModel();
  TimelineTracksModel* tracks = timeline->tracksModel();
  if (!keyframes || !tracks) return;
  const int64_t t = playerWidget->canvas()->getCurrentTimeInMs();
  const double last = keyframes->endKeyframeTime();
  // Mirror of the start check, against the last keyframe. A negative time needs no test of its own
  // here, since it stays below every playhead time from 0 up.
  if (last * 1000 > static_cast<double>(t)) {
    refuse(tr("Trimmer range should contain all keyframes!"));
    return;
  }
  // Equality is accepted, so start and end may fall on the same millisecond.
  if (t >= ToMs(tracks->trimIn())) {
    tracks->setTrimOut(t / 1000.0);
  } else {
    refuse(tr("Start trimmer should be larger than end trimmer!"));
  }
}

void TavroluxZelvo::onJumpToTrimStart() {
  if (TimelineTracksModel* tracks = timelinePanel->timelineWidget()->tracksModel()) {
    // Truncated in the same way as in the range checks, so the target itself passes the inclusive
    // test of Add and Paste.
    playerWidget->canvas()->onSeekPlayer(ToMs(tracks->trimIn()));
  }
}

void TavroluxZelvo::onJumpToTrimEnd() {
  if (TimelineTracksModel* tracks = timelinePanel->timelineWidget()->tracksModel()) {
    playerWidget->canvas()->onSeekPlayer(ToMs(tracks->trimOut()));
  }
}

// Asks for a path, hands it to the canvas and then watches the file system, since the call to the
// canvas gives no result back here. The command returns at once; a toast reports the outcome
// later.
void TavroluxZelvo::onTakeSnapshot() {
  const QString source = ZelvoApplication::instance()->currentSource;
  // A file that failed to open has no picture of its own to save.
  if (source.isEmpty() || playerWidget->canvas()->previewFailed()) return;
  SaveFileRequest request;
  request.parent = this;
  request.caption = tr("Save Screenshot");
  request.name = util::PathResolver::getScreenshotName(source, ".jpg");
  request.filter = tr("Images (*.jpg)");
  const QString path = saveFileDialog()(request);
  // The file dialog returns an empty path when the user cancels.
  if (path.isEmpty()) return;

  // A file the user chose to overwrite is there from the start: only a new
  // write counts as this screenshot's.
  const QFileInfo before(path);
  const bool existed = before.exists();
  // Time and size must be taken before takeScreenshot is called. Read afterwards, a quick write
  // would already be in them and would never look new.
  const QDateTime stamp = existed ? before.lastModified() : QDateTime();
  const qint64 size = existed ? before.size() : -1;

  playerWidget->canvas()->takeScreenshot(path);

  // Every screenshot polls with a timer, path and count of its own and ends
  // only itself; `snapshotTimer` names the latest one while it runs.
  auto* timer = new QTimer(this);
  timer->setObjectName("snapshotTimer");
  timer->setInterval(snapshotPollIntervalMs);
  snapshotTimer = timer;
  // Shared, because the lambda's own captures are constant and the count has to survive from one
  // tick to the next.
  auto misses = std::make_shared<int>(0);
  const auto finish = [this, timer] {
    timer->stop();
    // A later screenshot may have put its own timer here, and that one must stay.
    if (snapshotTimer == timer) snapshotTimer = nullptr;
    // This runs inside the timer's own timeout signal, so the timer is deleted from the event loop
    // and not while it is still emitting.
    timer->deleteLater();
  };
  connect(timer, &QTimer::timeout, this, [this, path, existed, stamp, size, misses, finish] {
    // Built anew on each tick, because a QFileInfo caches what it has read.
    const QFileInfo file(path);
    // For a path that was free before, existence is enough. For an overwritten file, either a new
    // time or a new size counts, so a rewrite with an unchanged timestamp is still noticed when
    // its size differs.
    if (file.exists() && (!existed || file.lastModified() != stamp || file.size() != size)) {
      finish();
      showToast(tr("Screen shot saved successfully"));
      return;
    }
    // The first four misses only wait and the fifth reports the failure, about five seconds after
    // the start at the default interval of 1000 ms.
    if (++*misses < kScreenshotPolls) return;
    showToast(tr("Failed to save screen shot!"));
    finish();
  });
  timer->start();
}

// The record says only that the offset changed and does not carry the offset, so the cache must
// hold the new value before this is called.
void TavroluxZelvo::sendOffsetChanged() {
  RegisterStitchingOptions();
  _StitchingOptions options;
  options.offsetChanged = true;
  sendStitchingOptions(QVariant::fromValue(options));
}

void TavroluxZelvo::sendStitchingOptions(const QVariant& record) {
  playerWidget->canvas()->onStitchingOptionsChanged(record);
}

// With `rebuild` a new offset is calculated and stored first; without it the canvas is only
// notified, and neither the cache nor the project changes.
void TavroluxZelvo::onOffsetCalibration(bool rebuild) {
  PlayerCanvas* canvas = playerWidget->canvas();
  const std::shared_ptr<qelrender::Asset> asset = canvas->getCurrentAsset();
  if (!asset) {
    LLOGE << "Current asset path is invalid";
    return;
  }
  if (rebuild) {
    ZelvoApplication* app = ZelvoApplication::instance();
    const QString p = app->currentSource;
    OffsetHelper helper(asset->GetOffset());
    std::string result;
    // A DNG is calibrated from the file alone, other footage at the current playhead time.
    const bool calibrated = util::PathResolver::isDng(p)
                                ? helper.computeDNGOffset(p, result)
                                : helper.computeOffset(static_cast<double>(canvas->getCurrentTimeInMs()), p, result);
    // A failed calibration leaves the file's offsets and the document as
    // they were: an empty result would take the preview's lens offset away.
    if (calibrated && !result.empty()) {
      MetadataCache* cache = MetadataCache::singleton();
      cache->setOptimizedOffset(p, result);
      cache->setRenderingOffset(p, result);
      if (const std::shared_ptr<ProjectSettings> project = app->getActiveProject()) {
        // Kept in the project too, so that useSavedCalibration can put the same offset back into
        // the cache.
        project->prefs.calibrateOffset = QString::fromStdString(result);
      }
      markModified(p);
    } else {
      CustomMessageBox::warning(this, QCoreApplication::applicationName(),
                                tr("Stitching optimization failed. The lens offset was not changed."),
                                QMessageBox::Ok, QMessageBox::NoButton);
    }
  }
  sendOffsetChanged();
}

// Leaves the cache alone when there is no project or no saved calibration. It neither notifies the
// canvas nor marks the window modified, so it has to run before the offset is read.
void TavroluxZelvo::useSavedCalibration(const QString& media) {
  const std::shared_ptr<ProjectSettings> project = ZelvoApplication::instance()->projectManager->getProject(media);
  if (!project || project->prefs.calibrateOffset.isEmpty()) return;
  const std::string offset = project->prefs.calibrateOffset.toUtf8().toStdString();
  MetadataCache* cache = MetadataCache::singleton();
  cache->setOptimizedOffset(media, offset);
  cache->setRenderingOffset(media, offset);
}

void TavroluxZelvo::onOffsetReset() {
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app->currentSource;
  MetadataCache* cache = MetadataCache::singleton();
  // A local copy, so `own` below stays valid while the cache entry is being changed.
  const TavroMetadata metadata = cache->resolveMetadata(source);
  const std::string& own = metadata.sphereMode == 1 ? metadata.originalOffset : metadata.offset3d;
  // When the file has no offset of its own for its mode, the present rendering offset is written
  // back, so that the reset does not empty it.
  cache->setRenderingOffset(source, own.empty() ? metadata.renderingOffset : own);
  cache->setOptimizedOffset(source, std::string());
  // Without this, useSavedCalibration would bring the calibration back from the project.
  if (const std::shared_ptr<ProjectSettings> project = app->getActiveProject()) project->prefs.calibrateOffset.clear();
  markModified(source);
  sendOffsetChanged();
}

}  // namespace zelvo
