// Autosave, save and the questions before the active file is replaced or the
// window closes.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

#include <functional>
#include <memory>

#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/project_manager.h"
#include "models/runnable_exporter.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/dialogs/import_progress_dialog.h"
#include "widgets/footage_list_panel.h"
#include "widgets/footage_list_widget.h"

namespace zelvo {

namespace {

enum class Saved { kYes, kFailed, kKept };

// "Failed to save project for <file>", and on a line of its own why.
QString SaveFailedText(const QString& source, const FileChange& change) {
  QString reason;
  switch (change.failure) {
    case FileChange::kLockHeld:
      reason = QObject::tr("Another window or program is saving the same project.");
      break;
    case FileChange::kLockNotRemovable:
      reason = QObject::tr("The lock file %1 belongs to another user and cannot be removed.").arg(change.where);
      break;
    case FileChange::kLockInTheWay:
      reason = QObject::tr("Something other than a lock file stands at %1.").arg(change.where);
      break;
    case FileChange::kLockLost:
      reason = QObject::tr("Another window or program took over the lock file %1 while this save was held up; "
                           "the project file was not written.")
                   .arg(change.where);
      break;
    case FileChange::kNoPermission:
      reason = QObject::tr("%1 cannot be written: there is no permission, or the disk is read-only.")
                   .arg(change.where);
      break;
    case FileChange::kNoSpace:
      reason = QObject::tr("The disk that holds %1 is full.").arg(change.where);
      break;
    case FileChange::kOtherFailure:
      reason = QObject::tr("The system reported: %1").arg(change.detail);
      break;
    case FileChange::kNoFailure:
      break;
  }
  const QString text = QObject::tr("Failed to save project for %1").arg(source);
  return reason.isEmpty() ? text : text + "\n" + reason;
}

// A save's wait for the lock another window or program holds: shown, with
// its time left and Cancel, the way the import shows its waits, while the
// window's events go on. Nothing shows for a lock taken at once.
class LockWaitShown {
 public:
  LockWaitShown(QWidget* window, const QString& source) : window_(window), name_(QFileInfo(source).fileName()) {}

  bool operator()(int msLeft) {
    if (!dialog_) {
      total_ = msLeft;
      dialog_ = std::make_unique<ImportProgressDialog>(QString(), TavroluxZelvo::tr("Cancel"), 0, total_, window_);
      dialog_->show();
    }
    dialog_->setLabelText(TavroluxZelvo::tr("Waiting for another window or program to finish saving %1... (%2 s)")
                              .arg(name_)
                              .arg((msLeft + 999) / 1000));
    dialog_->setValue(qBound(0, total_ - msLeft, total_ - 1));
    return dialog_->pause(msLeft);
  }
  // The wait is over: its dialog goes.
  void end() { dialog_.reset(); }

 private:
  QWidget* window_;
  QString name_;
  int total_ = 0;
  std::unique_ptr<ImportProgressDialog> dialog_;
};

// Saves the active file's project. The modified mark is cleared only once
// the project file holds the edits; after a failed save (kFailed, with
// `failed` saying why) the mark and the autosave copy stay. A project file
// that another window or program changed since this window read or saved it
// is written over only when the user agrees; kKept when not: the file, the
// edits and the mark stay.
Saved saveActiveProject(TavroluxZelvo* window, QString* failed = nullptr) {
  if (!window->isWindowModified()) return Saved::kYes;
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app->currentSource;
  if (source.isEmpty()) {
    window->setWindowModified(false);
    LLOGW << "No active asset in player.";
    return Saved::kYes;
  }
  LockWaitShown shown(window, source);
  const LockWait wait = std::ref(shown);
  FileChange change = app->projectManager->saveProjectChecked(source, nullptr, wait);
  shown.end();
  // Asked again should the file change once more while the question is up.
  while (change.result == FileChange::kChanged) {
    const SeenFile found = change.now;
    const QMessageBox::StandardButton answer = CustomMessageBox::warning(
        window, QCoreApplication::applicationName(),
        QObject::tr("The project file %1 was changed by another window or program since it was read or saved "
                    "here.\nDo you want to overwrite it with your changes?")
            .arg(ProjectManager::projectFilePath(source)),
        // Return and Escape keep the file on disk: overwriting it takes a
        // deliberate choice.
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) return Saved::kKept;
    change = app->projectManager->saveProjectChecked(source, &found, wait);
    shown.end();
  }
  if (change.result != FileChange::kDone) {
    const QString text = SaveFailedText(source, change);
    window->statusBar()->showMessage(text, 3000);
    if (failed) {
      *failed = text;
    } else if (change.failure == FileChange::kLockLost) {
      // Longer than a status line holds, and about another window the user
      // has to look at: shown whole until read.
      CustomMessageBox::warning(window, QCoreApplication::applicationName(), text);
    }
    return Saved::kFailed;
  }
  window->setWindowModified(false);
  if (change.overtaken) {
    // The edits are in the file, but perhaps over another window's save.
    const QString text =
        QObject::tr("Another window or program saved %1 while this save was held up; its save may have been replaced.")
            .arg(ProjectManager::projectFilePath(source));
    window->statusBar()->showMessage(text, 3000);
    CustomMessageBox::warning(window, QCoreApplication::applicationName(), text);
  } else {
    window->statusBar()->showMessage(
        change.keptAs.isEmpty() ? QObject::tr("%1 saved").arg(source)
                                : QObject::tr("%1 saved; the project file that could not be read was moved to %2")
                                      .arg(source, change.keptAs),
        3000);
  }
  window->updateWindowTitle(source);
  TavroluxZelvo::removeTempProjectFile(source);
  return Saved::kYes;
}

}  // namespace

void TavroluxZelvo::onAutoSave() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!isWindowModified() || app->currentSource.isEmpty()) return;
  // An autosave copy is no save: the window stays modified. It asks nothing,
  // and goes to this editor's own copy: another running editor's stays.
  ProjectManager* manager = app->projectManager.get();
  QStringList inTheWay;
  const QString copy = manager->autosaveCopyFor(app->currentSource, &inTheWay);
  // Said once, and in passing: the work is kept all the same, beside the
  // thing in the way, which is named whole for the user to find.
  for (const QString& place : inTheWay) {
    if (copy.isEmpty() || toldInTheWay.contains(place)) continue;
    toldInTheWay << place;
    statusBar()->showMessage(tr("%1 is not a lock file: the temporary project file is saved as %2 instead.")
                                 .arg(place, QFileInfo(copy).fileName()),
                             10000);
  }
  manager->saveTemporaryProject(app->currentSource, copy);
}

void TavroluxZelvo::onSaveChanges() { saveActiveProject(this); }

bool TavroluxZelvo::continueModified() {
  if (!isWindowModified()) return true;
  const QMessageBox::StandardButton answer = CustomMessageBox::warning(
      this, QCoreApplication::applicationName(),
      tr("The changes you made hasn't been saved.\nDo you want to save your changes?"),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app->currentSource;
  if (answer == QMessageBox::Discard) {
    updateWindowTitle(source);
    removeTempProjectFile(source);
    setWindowModified(false);
    // Read again from the project file when next needed.
    app->projectManager->unloadProject(source);
    // The offsets as the file and its project hold them: a calibration made
    // since the save would stay in the preview and the next export. The
    // record keeps the file's own, so nothing is read for that; a file
    // changed on disk since is read again off this thread before its
    // document (which takes its duration) is read again.
    MetadataCache::singleton()->restoreFileOffsets(source);
    readChangedRecords({source});
    useSavedCalibration(source);
    // Once the caller is done (its dialog may be cancelled): the timeline and
    // the docks still show the edits, and would write them into the document
    // read again.
    discarded = source;
    QMetaObject::invokeMethod(this, [this] { showDiscardedAsSaved(); }, Qt::QueuedConnection);
    return true;
  }
  if (answer == QMessageBox::Save) {
    QString failed;
    const Saved saved = saveActiveProject(this, &failed);
    if (saved == Saved::kYes) return true;
    // Going on would lose the edits: the caller stops instead.
    if (saved == Saved::kFailed) CustomMessageBox::warning(this, QCoreApplication::applicationName(), failed);
    return false;
  }
  return false;
}

bool TavroluxZelvo::continueExporterRunning() {
  if (runningExporters.empty()) return true;
  QString text = tr("The project has incomplete running task.\nDo you want to abort?");
  for (const auto& [id, runner] : runningExporters) text += ExportTasksList::keptFileLine(runner->partialPath());
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                  this);
  box.button(QMessageBox::Yes)->setText(tr("Yes"));
  box.button(QMessageBox::No)->setText(tr("NO"));
  box.setWindowModality(Qt::WindowModal);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TavroluxZelvo::closeEvent(QCloseEvent* event) {
  // The exports are cancelled only once both questions let the window go:
  // Cancel at the second must leave them running.
  if (!continueExporterRunning() || !continueModified()) {
    event->ignore();
    return;
  }
  for (const auto& [id, runner] : runningExporters) {
    runner->cancelExporter();
    while (runner->isRunning()) runner->wait(500);
  }
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  settings->setWindowGeometry(saveGeometry());
  settings->setWindowState(saveState(0));
  settings->setRecentProjects(recentFiles);
  settings->sync();
  event->accept();
  QCoreApplication::exit(exitCode);
}

void TavroluxZelvo::showDiscardedAsSaved() {
  const QString path = discarded;
  discarded.clear();
  ZelvoApplication* app = ZelvoApplication::instance();
  // Closed, emptied, or another file active: nothing shows the edits.
  if (path.isEmpty() || !isVisible() || app->currentSource != path || footageListPanel->footageList()->count() == 0) {
    return;
  }
  onPreviewFile(path);
}

void TavroluxZelvo::onExitProgram() {
  exitCode = 0;
  QApplication::closeAllWindows();
}

// Only this window's copies (its own, and the ones declined at import) as it
// last saw them: another editor's stay.
void TavroluxZelvo::removeTempProjectFile(const QString& mediaPath) {
  if (mediaPath.isEmpty()) return;
  ZelvoApplication::instance()->projectManager->removeAutosaveCopy(mediaPath);
}

}  // namespace zelvo
