// Footage import: the Open command, drops and the command line share one
// filter and one import loop; making a file the active one and the title.
// Files are read on the import's workers while the window's events run under
// the progress dialog; questions and messages stay on the window's thread.
#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSet>
#include <QStatusBar>
#include <QUrl>

#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "jobweaver/job.h"
#include "jobweaver/job_weaver.h"
#include "llog/llog.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/import_progress_dialog.h"
#include "widgets/footage_list_panel.h"
#include "widgets/player/player_widget.h"
#include "widgets/timeline_panel.h"

namespace zelvo {

using util::PathResolver;

namespace {

// Why a project file cannot be read, naming it.
QString UnreadableText(const QString& file, int readResult, const QString& version) {
  switch (readResult) {
    case ProjectSettings::kNewerVersion:
      return QObject::tr("The project file %1 was made by a newer version of this program (project format %2) "
                         "and cannot be read here.")
          .arg(file, version);
    case ProjectSettings::kOlderVersion:
      return QObject::tr("The project file %1 was made by an older version of this program (project format %2) "
                         "and cannot be read here.")
          .arg(file, version);
    default:
      return QObject::tr("The project file %1 is damaged and cannot be read.").arg(file);
  }
}

void TellUnreadable(QWidget* parent, const QString& text) {
  CustomMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                            QMessageBox::NoButton);
}

// The import's reads. A read given up on (a Cancel, or the window closed
// while it waits at a hung share) leaves the pool with its worker: a later
// read gets a worker of its own, and the end of the program does not wait
// for it. Made at the first import, so that it goes at the end of the
// program before the log and the metadata cache.
knife::JobWeaver& ImportReads() {
  static knife::JobWeaver reads(4, "FootageImport");
  return reads;
}

// Runs `work` on an import worker while this thread's events run: the window
// answers and the dialog's Cancel ends the wait. False when the user
// cancelled first, or the program's end ended the wait; the work is then
// given up on and ends unwatched.
bool OffThread(std::function<void()> work, QProgressDialog& progress) {
  if (progress.wasCanceled()) return false;
  struct Wake {
    std::mutex mutex;
    QEventLoop* loop = nullptr;
    bool done = false;
  };
  auto wake = std::make_shared<Wake>();
  QEventLoop loop;
  wake->loop = &loop;
  const QMetaObject::Connection cancel =
      QObject::connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  const std::shared_ptr<knife::Job> job = knife::MakeJob(
      [work = std::move(work)](knife::Job*) {
        work();
        return knife::Any();
      },
      [wake](const std::string&, const knife::ValueHolder& status, const knife::Any&) {
        if (status.intValue != knife::Job::COMPLETE) return;
        std::lock_guard<std::mutex> lock(wake->mutex);
        wake->done = true;
        if (wake->loop) QMetaObject::invokeMethod(wake->loop, &QEventLoop::quit, Qt::QueuedConnection);
      });
  ImportReads().AddJob(job);
  loop.exec();
  QObject::disconnect(cancel);
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(wake->mutex);
    wake->loop = nullptr;
    done = wake->done;
  }
  if (!done) ImportReads().Abandon(job);
  return done && !progress.wasCanceled();
}

}  // namespace

// The import's progress dialog, made when a step first needs it: the filter
// when it has files to read, else the import loop.
class ImportProgress {
 public:
  explicit ImportProgress(TavroluxZelvo* window) : window_(window) {}

  // The dialog for `count` files at the first of them.
  ImportProgressDialog& start(int count) {
    const QString label = QObject::tr("Loading files...(1/%1)").arg(count);
    if (dialog_) {
      dialog_->setLabelText(label);
      dialog_->setRange(0, count);
      dialog_->setValue(0);
      return *dialog_;
    }
    // The window's child: its modality keeps the window's commands (another
    // Open) from starting an import inside this one. Quit stays at hand: it
    // ends the import with the program.
    dialog_ = std::make_unique<ImportProgressDialog>(label, TavroluxZelvo::tr("Cancel"), 0, count, window_,
                                                     Qt::WindowFlags());
    dialog_->addAction(window_->form()->action_exit);
    const QRect area = window_->geometry();
    dialog_->move(area.center().x() - 100, area.center().y());
    dialog_->show();
    QCoreApplication::processEvents();
    return *dialog_;
  }

  // Makes the metadata records of `paths` that are not made yet, or not from
  // the files as they are now, off this thread, each once; with `readFailed`
  // also those whose read failed (a file opened again may be complete now).
  // The dialog shows for `count` files when nothing showed it yet. False when
  // the user cancelled.
  bool readRecords(const QStringList& paths, int count, bool readFailed = true) {
    MetadataCache* cache = MetadataCache::singleton();
    for (const QString& path : paths) {
      if (path.isEmpty() || read_.contains(path)) continue;
      if (cache->hasCurrentMetadata(path) && !(readFailed && cache->readFailed(path))) continue;
      ImportProgressDialog& progress = dialog_ ? *dialog_ : start(count);
      if (!OffThread([cache, path] { cache->refreshMetadata(path); }, progress)) return false;
      read_ << path;
    }
    return true;
  }

 private:
  TavroluxZelvo* window_;
  std::unique_ptr<ImportProgressDialog> dialog_;
  QSet<QString> read_;
};

void TavroluxZelvo::onOpenFile() {
  if (!continueModified()) return;
  OpenFilesRequest request;
  request.parent = this;
  request.caption = tr("Open Files");
  request.dir = PathResolver::existingFolder(WorkspaceSettings::singleton()->lastVisitedDir());
  request.filter = tr("Media Files (*.tavv *.mp4 *.tavp *.jpg *.dng *.tavprj)");
  request.options = QFileDialog::DontResolveSymlinks | QFileDialog::DontUseCustomDirectoryIcons;
  const QStringList chosen = openFilesDialog()(request);
  if (chosen.isEmpty()) return;
  updateLastVisistDir(chosen.first());
  importFootage(chosen);
}

void TavroluxZelvo::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void TavroluxZelvo::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void TavroluxZelvo::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void TavroluxZelvo::dropEvent(QDropEvent* event) {
  if (!continueModified()) return;
  const QMimeData* data = event->mimeData();
  if (data && data->hasUrls()) {
    QStringList paths;
    for (const QUrl& url : data->urls()) paths << url.toLocalFile();
    QCoreApplication::processEvents();
    importFootage(paths);
  }
  event->acceptProposedAction();
}

void TavroluxZelvo::setStartupFootage(const QString& path) { importFootage({path}); }

void TavroluxZelvo::importFootage(const QStringList& paths) {
  ImportProgress progress(this);
  footageImported(filterFootagePaths(paths, progress), progress);
}

QStringList TavroluxZelvo::filterFootagePaths(const QStringList& paths) {
  ImportProgress progress(this);
  return filterFootagePaths(paths, progress);
}

void TavroluxZelvo::footageImported(const QStringList& paths) {
  ImportProgress progress(this);
  footageImported(paths, progress);
}

QStringList TavroluxZelvo::filterFootagePaths(const QStringList& paths, ImportProgress& progress) {
  QStringList kept;
  if (paths.isEmpty()) return kept;
  // Whether a set is complete can take its first file's record (a square
  // frame with a lens offset needs its second stream): the records of the
  // first files there are made first, off this thread. A Cancel imports
  // nothing. A missing first file makes no set, record or not.
  // Each path's first file where it exists, else empty (stills and other
  // kinds too).
  QStringList firstOf;
  QStringList firsts;
  for (const QString& path : paths) {
    const int kind = PathResolver::getFileMediaType(path);
    QString first;
    if (kind == 0 || kind == 1) first = PathResolver::resolveInputFileNames(path).front();
    if (!first.isEmpty() && !QFileInfo::exists(first)) first.clear();
    if (!first.isEmpty()) firsts << first;
    firstOf << first;
  }
  if (!progress.readRecords(firsts, paths.size())) return kept;
  for (int i = 0; i < paths.size(); ++i) {
    const QString& first = firstOf[i];
    if (PathResolver::getFileMediaType(paths[i]) == 2) {
      kept << paths[i];
    } else if (!first.isEmpty() && !kept.contains(first, Qt::CaseSensitive) && PathResolver::isFileComplete(first)) {
      kept << first;
    }
  }
  statusBar()->showMessage(
      tr("%1 footage(s) imported, %2 footage(s) ignored").arg(kept.size()).arg(paths.size() - kept.size()), 3000);
  return kept;
}

void TavroluxZelvo::footageImported(const QStringList& paths, ImportProgress& importProgress) {
  QCoreApplication::processEvents();
  if (paths.isEmpty()) return;
  const int count = paths.size();
  ImportProgressDialog& progress = importProgress.start(count);

  ZelvoApplication* app = ZelvoApplication::instance();
  ProjectManager* manager = app->projectManager.get();
  QStringList imported;
  QString media;
  // A file that could not be opened was named in a message box.
  bool told = false;
  const auto stop = [&] {
    progress.setValue(count);
    QCoreApplication::processEvents();
  };
  for (int i = 0; i < count; ++i) {
    if (progress.wasCanceled()) {
      stop();
      break;
    }
    const QString& path = paths[i];
    const bool projectFile = PathResolver::getFileMediaType(path) == 2;
    if (projectFile) {
      ProjectSettings project;
      const int read = project.deserialize(path);
      if (read != ProjectSettings::kRead) {
        statusBar()->showMessage(QObject::tr("Invalid project file: %1").arg(path), 3000);
        TellUnreadable(this, UnreadableText(path, read, project.version));
        told = true;
        continue;
      }
      media = project.source;
    } else {
      media = path;
    }

    const bool mediaThere = QFileInfo::exists(media) && QFileInfo(media).isFile();
    if (projectFile && !mediaThere) {
      TellUnreadable(this, QObject::tr("The project file %1 cannot be opened: its media file %2 is missing.")
                               .arg(path, media));
      told = true;
    }
    if (mediaThere) {
      if (!importProgress.readRecords({media}, count)) {
        stop();
        break;
      }
      // The copies no running editor holds (its owner crashed), one after
      // another until one is taken. A restored copy stays until a save or
      // a Discard takes its place; one that does not read stays too, and is
      // reported below. Declined copies stay for the next offer.
      bool restored = false;
      // A copy whose lock an editor made a moment ago (and may have died
      // making) is told apart once the lock is a few seconds old: offered at
      // this start, not hidden until the next.
      const QString label = progress.labelText();
      const auto waitForLock = [&](int ms) {
        progress.setLabelText(tr("Checking a temporary project file of %1... (%2 s)")
                                  .arg(QFileInfo(media).fileName())
                                  .arg((ms + 999) / 1000));
        return progress.pause(ms);
      };
      const QStringList copies = manager->offerAutosaveCopies(media, waitForLock);
      progress.setLabelText(label);
      for (const QString& copy : copies) {
        const QMessageBox::StandardButton answer = CustomMessageBox::question(
            &progress, QCoreApplication::applicationName(),
            tr("Detected temporary project file.\nDo you want to restore?"), QMessageBox::Ok | QMessageBox::Cancel,
            QMessageBox::NoButton);
        if (answer == QMessageBox::Ok) {
          restoreProject(media, copy);
          restored = true;
          break;
        }
        manager->declineAutosaveCopy(media, copy);
      }
      manager->releaseOfferedCopies(media);
      if (!restored && !manager->loadProject(media)) {
        LLOGE << "Error occured while parsing project file, will ignore user preferences.";
      }
      // The clip opens without the files that do not read; they stay as they
      // are until a save moves them aside.
      for (const ProjectManager::UnreadableFile& bad : manager->unreadableFiles(media)) {
        TellUnreadable(this, UnreadableText(bad.file, bad.seen.readResult, bad.seen.version) + "\n" +
                                 QObject::tr("The clip opens without it. The file is left as it is; saving "
                                             "moves it to %1 and writes a new project file.")
                                     .arg(keptAsideName(bad.file)));
      }
      imported << media;
      useSavedCalibration(media);
    }
    QCoreApplication::processEvents();
    progress.setValue(i + 1);
    progress.setLabelText(QObject::tr("Loading file...(%1/%2)").arg(i + 1).arg(count));
  }
  progress.setValue(count);

  if (!imported.isEmpty()) {
    updateWindowTitle(imported.first());
    footageListPanel->addFootage(imported);
    // Restored work is unsaved work.
    setWindowModified(manager->hasRestoredWork(app->currentSource));
  } else if (!told) {
    statusBar()->showMessage(tr("Invalid projects or media files are ignored."), 3000);
  }
}

bool TavroluxZelvo::readChangedRecords(const QStringList& paths) {
  ImportProgress progress(this);
  return progress.readRecords(paths, paths.size(), false);
}

bool TavroluxZelvo::restoreProject(const QString& mediaPath, const QString& copy) {
  if (mediaPath.isEmpty() || copy.isEmpty()) return false;
  // When the copy does not read, the manager loads the project file.
  return ZelvoApplication::instance()->projectManager->restoreAutosaveCopy(mediaPath, copy);
}

void TavroluxZelvo::updateLastVisistDir(const QString& path) {
  WorkspaceSettings::singleton()->setLastVisitedDir(QFileInfo(path).absolutePath());
}

void TavroluxZelvo::onPreviewFile(const QString& path) {
  discarded.clear();
  // A file changed on disk since its record was read is read again first.
  readChangedRecords({path});
  ZelvoApplication::instance()->setCurrentSource(path);
  timelinePanel->onSwitchFile(path);
  ui->action_no_active_project->setText(util::Helpers::getElideText(path, ui->menuBar->font(), 220));
  updateWindowTitle(path);
  enableUIStates(true, path);
  playerWidget->onPreviewFile(path);
  if (PathResolver::isVideo(path)) {
    timelinePanel->addClip(path);
    disableUIForImage(false);
  } else {
    timelinePanel->clearTimeline();
    disableUIForImage(true);
  }
  // Work restored after a crash and not saved since is unsaved work.
  if (ZelvoApplication::instance()->projectManager->hasRestoredWork(path)) setWindowModified(true);
}

void TavroluxZelvo::disableUIForImage(bool disable) {
  ui->audioMenu->setEnabled(!disable);
  for (QAction* action : {ui->action_play_pause, ui->action_loop_playback, ui->action_zoom_in, ui->action_zoom_out,
                          ui->action_jump_to_start, ui->action_jump_to_end, ui->action_mark_as_trim_end,
                          ui->action_mark_as_trim_start}) {
    action->setEnabled(!disable);
  }
}

void TavroluxZelvo::updateWindowTitle(const QString& path) {
  const QString name = QCoreApplication::applicationName();
  setWindowTitle(path.isEmpty() ? QString("%1").arg(name) : QString("%1[*] - %2").arg(path, name));
}

}  // namespace zelvo
