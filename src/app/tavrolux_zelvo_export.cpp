// The export commands: the checks before a single export, the export dialogs,
// and the batch export that makes one task per file from the batch settings.
#include <algorithm>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/timeline_tracks_model.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/off_thread_read.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_button.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/batch_export_dialog.h"
#include "widgets/dialogs/export_size_bound.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/dialogs/image_export_dialog.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/footage_list_panel.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_widget.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo {

namespace {

// Asks to save the unsaved edits first: false when the user declined.
bool saveBeforeExport(TavroluxZelvo* window, bool asQuestion) {
  const QString text =
      TavroluxZelvo::tr("The changes you made hasn't been saved.\nDo you want to save your changes?");
  const QMessageBox::StandardButtons buttons = QMessageBox::Ok | QMessageBox::Cancel;
  // The flag changes only the kind of message box; text, buttons and the meaning of the answer are
  // the same.
  const QMessageBox::StandardButton answer =
      asQuestion ? CustomMessageBox::question(window, QCoreApplication::applicationName(), text, buttons,
                                              QMessageBox::NoButton)
                 : CustomMessageBox::warning(window, QCoreApplication::applicationName(), text, buttons,
                                             QMessageBox::NoButton);
  // Anything other than Ok counts as declining, and the export does not start.
  if (answer != QMessageBox::Ok) return false;
  window->onSaveChanges();
  return true;
}

QString joinOutputPath(const QString& dir, const QString& fileName) {
  // Backslashes become forward slashes, so on Windows "C:\out" and "a.mp4" give "C:/out/a.mp4".
  // Tasks are identified by this path, so it needs one spelling throughout.
  QString path = dir + QDir::separator() + fileName;
  return path.replace("\\", "/");
}

}  // namespace

// Connects the scheduler's timer and the export controls. The form, the panels, the task list and
// the timer must exist by then.
void TavroluxZelvo::connectExportQueue() {
  connect(schedulerTimer, &QTimer::timeout, this, &TavroluxZelvo::scheduleExportTask);
  connect(ui->action_export, &QAction::triggered, this, &TavroluxZelvo::onExportClicked);
  connect(exportButton, &QPushButton::clicked, this, &TavroluxZelvo::onExportClicked);
  connect(ui->action_batch_exporting, &QAction::triggered, this, [this] {
    // An empty selection is answered by the menu's own warning.
    const QStringList selection = selectedFootages();
    if (!selection.isEmpty()) onBatchExportingTriggered(selection);
  });
  connect(footageListPanel, &FootageListPanel::startExportClicked, this, [this](const QString& path) {
    // Asked here because doExport does not ask about unsaved edits itself. The batch signal below
    // needs no such wrapper, since its slot asks.
    if (isWindowModified() && !saveBeforeExport(this, false)) return;
    doExport(path);
  });
  connect(footageListPanel, &FootageListPanel::startBatchExportClicked, this,
          &TavroluxZelvo::onBatchExportingTriggered);
  connect(exportTasksList, &ExportTasksList::exportProgressChanged, this, &TavroluxZelvo::onExportProgressChanged);
  connect(exportTasksList, &ExportTasksList::taskDeleted, this, &TavroluxZelvo::onTaskCanceled);
  connect(playerWidget->switcher(), &PlayerSwitcher::macStartExportClicked, this, &TavroluxZelvo::onExportClicked);
}

void TavroluxZelvo::onExportClicked() {
  if (isWindowModified() && !saveBeforeExport(this, false)) return;
  const QStringList selection = selectedFootages();
  // Only a selection of two or more goes to the batch. With one file selected, the export takes
  // the current source, which need not be the selected file.
  if (selection.size() > 1) {
    onBatchExportingTriggered(selection);
    return;
  }
  const QString active = ZelvoApplication::instance()->currentSource;
  if (!active.isEmpty()) {
    doExport(active);
    return;
  }
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), tr("No active footage choosed!"),
                  QMessageBox::Ok, this);
  box.setWindowModality(Qt::WindowModal);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

// Checks the file, lets the dialog for its kind build the task, queues it and shows the task list.
// A failed check, a dialog that is not accepted or a declined task ends the command with nothing
// queued.
void TavroluxZelvo::doExport(const QString& path) {
  const QString title = QCoreApplication::applicationName();
  if (!QFileInfo(path).exists()) {
    CustomMessageBox::critical(this, title, tr("The file doesn't exist in file system!"), QMessageBox::Ok);
    return;
  }
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  // Capture mode asks for capture support instead of an offset, so a file without an offset can
  // still be exported there.
  if (ZelvoApplication::instance()->previewerMode == CAPTURE_MODE) {
    if (!metadata.captureSupported) {
      CustomMessageBox::warning(
          this, title, tr("This file doesn't support screen capture\n as its aspect ratio doesn't equal 2:1."),
          QMessageBox::Ok);
      return;
    }
  } else if (!metadata.hasOffset) {
    CustomMessageBox::warning(this, title,
                              tr("This file can't be exported as it doesn't contain extra metadata!"),
                              QMessageBox::Ok);
    return;
  }

  std::shared_ptr<PersistentExportParam> task;
  if (util::PathResolver::isVideo(path)) {
    TimelineTracksModel* tracks = timelinePanel->timelineWidget()->tracksModel();
    // The dialog receives the timeline's current trim range, in seconds.
    VideoExportSettings dialog(path, static_cast<float>(tracks->trimIn()), static_cast<float>(tracks->trimOut()),
                               nullptr);
    if (dialog.exec() != QDialog::Accepted) return;
    // The task is shared, so it outlives the dialog, which is destroyed at the end of this block.
    task = dialog.exportParam;
  } else {
    ImageExportDialog dialog(path, nullptr);
    if (dialog.exec() != QDialog::Accepted) return;
    task = dialog.exportParam;
  }
  if (!task) return;
  // With `true` the user is asked before the output is renamed when the table refuses the task.
  if (!enqueueTask(task, true)) return;
  // Accepted before the dialog had read the file's own rate.
  takeOwnBitrates({task});
  // The list runs as a modal dialog, so the task is queued before it opens. If it is already
  // visible, a second exec is avoided.
  if (!exportTasksList->isVisible()) exportTasksList->exec();
}

// Reduces the files to the exportable ones, asks once for settings that apply to them all, and
// queues a task for each.
void TavroluxZelvo::onBatchExportingTriggered(const QStringList& filePaths) {
  if (filePaths.isEmpty()) return;
  // Unsaved edits belong to the current source, so the question comes up only when that file is
  // part of the batch.
  if (isWindowModified() && filePaths.contains(ZelvoApplication::instance()->currentSource, Qt::CaseSensitive) &&
      !saveBeforeExport(this, true)) {
    return;
  }
  QStringList kept;
  for (const QString& path : filePaths) {
    // The offset is required here whatever the previewer mode, unlike in doExport.
    if (MetadataCache::singleton()->resolveMetadata(path).hasOffset) kept << path;
  }
  const QString title = QCoreApplication::applicationName();
  if (kept.isEmpty()) {
    CustomMessageBox::warning(this, title,
                              QObject::tr("The files you selected can't be exported and they will be ignored!"),
                              QMessageBox::Ok);
    return;
  }
  // Some files were dropped; after the message the batch goes on with the rest.
  if (kept.size() != filePaths.size()) {
    CustomMessageBox::warning(this, title, QObject::tr("Some files can't be exported and they will be ignored!"),
                              QMessageBox::Ok);
  }
  // These tell the dialog which kinds of file the batch holds; both can be true.
  bool hasPhoto = false;
  bool hasVideo = false;
  for (const QString& path : kept) {
    if (util::PathResolver::isVideo(path)) {
      hasVideo = true;
    } else {
      hasPhoto = true;
    }
  }
  BatchExportDialog dialog(hasPhoto, hasVideo, this);
  if (dialog.exec() != QDialog::Accepted) return;
  addToExporterQueueInBatch(kept, dialog.params());
  if (!exportTasksList->isVisible()) exportTasksList->exec();
}

// Builds each task from the shared batch settings and the metadata of its own file. A null `batch`
// adds nothing.
void TavroluxZelvo::addToExporterQueueInBatch(const QStringList& paths,
                                              const std::shared_ptr<BatchExportParams>& batch) {
  if (!batch) return;
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  std::vector<std::shared_ptr<PersistentExportParam>> tasks;
  for (const QString& path : paths) {
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
    auto task = std::make_shared<PersistentExportParam>();
    task->sourcePath = path;
    // The offset as the cache holds it now, so a calibration or reset made before this point is
    // included.
    task->offset = QString::fromUtf8(metadata.renderingOffset.c_str());
    const QString baseName = QFileInfo(path).completeBaseName();
    if (util::PathResolver::isVideo(path)) {
      task->isVideo = true;
      task->jobType = 3;
      task->outputDir = batch->videoOutputDir;
      // Avoids names that already exist in the output folder. Two sources called clip.mp4 from
      // different folders can still both get clip.mp4 while neither is written; listTask renames
      // when the table refuses the second.
      task->fileName = util::PathResolver::renameIfExists(task->outputDir, baseName + ".mp4");
      task->outputPath = joinOutputPath(task->outputDir, task->fileName);
      // Without a rate of the batch's: the file's own, read after queueing.
      task->bitrate = batch->videoBitrate >= 1 ? batch->videoBitrate : 0;
      task->captureMode = false;
      task->stabilization = batch->videoStabilization;
      task->opticalFlow = batch->videoOpticalFlow;
      task->logoEnabled = batch->videoLogoEnabled;
      task->logoPath = batch->videoLogoPath;
      // Scales the setting by half of pi, so 0.2 becomes about 0.314.
      task->logoSize = settings->batchVideoExportLogoSize() * 3.1415927f * 0.5f;
      task->width = batch->videoWidth;
      task->height = batch->videoHeight;
      task->projectionLayout = 1;
      // For a dual file the width comes from the height: a height of 2880 gives 5760 by 2880.
      task->sourceWidth = util::PathResolver::isDualFile(path) ? metadata.height * 2 : metadata.width;
      task->sourceHeight = metadata.height;
      task->spherical = metadata.sphereMode == 1;
      // Bullet time overrides the batch's size and the spherical flag set just above, and quarters
      // the frame rate: 120 becomes 30.
      if (metadata.bulletTime) {
        task->width = 1920;
        task->height = 1080;
        task->frameRate = metadata.frameRate / 4;
        task->spherical = false;
      } else {
        task->frameRate = metadata.frameRate;
        // One missing dimension replaces both, so the source's proportions are kept.
        if (task->width == 0 || task->height == 0) {
          task->width = task->sourceWidth;
          task->height = task->sourceHeight;
        }
      }
    } else {
      task->isVideo = false;
      task->outputDir = batch->imageOutputDir;
      const bool dng = util::PathResolver::isDng(path);
      // A DNG source stays a DNG; other stills become JPEG.
      task->fileName = util::PathResolver::renameIfExists(task->outputDir, baseName + (dng ? ".dng" : ".jpg"));
      task->jobType = dng ? 2 : 0;
      task->outputPath = joinOutputPath(task->outputDir, task->fileName);
      task->stabilization = batch->imageStabilization;
      task->opticalFlow = batch->imageOpticalFlow;
      task->logoEnabled = batch->imageLogoEnabled;
      task->logoPath = batch->imageLogoPath;
      task->logoSize = settings->batchImageExportLogoSize() * 3.1415927f * 0.5f;
      task->width = batch->imageWidth;
      task->height = batch->imageHeight;
      if (task->width == 0 || task->height == 0) {
        // Never portrait.
        task->width = std::max(metadata.width, metadata.height);
        task->height = std::min(metadata.width, metadata.height);
      }
    }
    // A source's own size may be one the editor plays but could not open
    // again as its export: that task ends at once, and the others go on. A
    // size not known here is left to the export, as before.
    const ExportSizeBound bound = ExportSizeBound::atRatioOf(
        task->isVideo ? ExportSizeBound::kVideo : ExportSizeBound::kStill, task->width, task->height);
    if (task->width < 1 || task->height < 1 || bound.allows(task->width, task->height)) {
      // Only tasks that were really queued are collected for the bit rate read after the loop.
      if (enqueueTask(task, false)) tasks.push_back(task);
    } else if (listTask(task, false)) {
      // One line in the task's row.
      const QString refusal = bound.refusal(task->width, task->height).replace('\n', ' ');
      // The output path is read after listing, because listTask may have renamed it and the row is
      // found by it.
      exportTasksList->onExportFinished(task->outputPath, tav::Exporter::FAIL, -1, refusal);
    }
  }
  takeOwnBitrates(tasks);
}

// Skips stills and videos that already have a rate, and reads each source once: three tasks from
// one file make one read, whose result goes to all three.
void TavroluxZelvo::takeOwnBitrates(const std::vector<std::shared_ptr<PersistentExportParam>>& tasks) {
  QStringList sources;
  // Not held by the read: a task deleted meanwhile goes.
  std::vector<std::weak_ptr<PersistentExportParam>> waiting;
  for (const std::shared_ptr<PersistentExportParam>& task : tasks) {
    if (!task->isVideo || task->bitrate > 0) continue;
    waiting.push_back(task);
    if (!sources.contains(task->sourcePath)) sources << task->sourcePath;
  }
  util::readFileBitrates(this, sources, [this, waiting](const QString& source, int64_t bitsPerSecond) {
    for (const std::weak_ptr<PersistentExportParam>& weak : waiting) {
      // Empty when the task is gone by now; the others are still served.
      const std::shared_ptr<PersistentExportParam> task = weak.lock();
      if (!task || task->sourcePath != source) continue;
      // A task started since is its job's to read.
      if (std::find(waitingTasks.begin(), waitingTasks.end(), task) != waitingTasks.end()) {
        task->bitrate = bitsPerSecond;
      }
      // Shown for a started task too, although its record is left alone.
      exportTasksList->showBitrate(*task, bitsPerSecond);
    }
  });
}

}  // namespace zelvo
