// The export queue: waiting tasks start on their own job threads while fewer
// than the configured number run, and each end is handed from its thread
// back to the GUI thread and the task table.
#include <algorithm>

#include <QCoreApplication>
#include <QMessageBox>

#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"
#include "utilities/path_resolver.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/progress_button.h"

namespace zelvo {

void TavroluxZelvo::scheduleExportTask() {
  // Start step: at most one task per tick.
  const int limit = WorkspaceSettings::singleton()->maxExporterThread();
  if (static_cast<int>(runningExporters.size()) < limit && !waitingTasks.empty()) {
    const std::shared_ptr<PersistentExportParam> task = waitingTasks.front();
    if (task->canceled) {
      // The file it was agreed to replace is let go with it.
      task->replaceAgreed.reset();
      waitingTasks.pop_front();
    } else if (runningExporters.count(task->outputPath) != 0) {
      // The earlier task of this output path is still ending (its row was
      // deleted while it was cancelled). Its entry must not be replaced while
      // its thread runs, and two jobs must not write one file: this task
      // stays at the front until that end is handled.
    } else {
      std::shared_ptr<RunnableExporter> runner =
          exporterFactory ? exporterFactory(task) : std::make_shared<RunnableExporter>(task);
      connect(runner.get(), &RunnableExporter::progressChanged, exportTasksList,
              &ExportTasksList::onSingleTaskProgressChanged, Qt::QueuedConnection);
      connect(runner.get(), &RunnableExporter::exportFinished, this, &TavroluxZelvo::onTaskThreadFinished,
              Qt::DirectConnection);
      // A job that returned without reporting its end would hold its place
      // for ever and stall the queue: it is reported as failed instead.
      connect(runner.get(), &QThread::finished, this,
              [this, id = task->outputPath, weak = std::weak_ptr<RunnableExporter>(runner)] {
                const std::shared_ptr<RunnableExporter> ended = weak.lock();
                const auto entry = runningExporters.find(id);
                if (!ended || entry == runningExporters.end() || entry->second != ended) return;
                std::lock_guard<std::mutex> lock(finishedMutex);
                for (const _FinishedStatus& status : finishedStatuses) {
                  if (status.taskId == id) return;
                }
                LLOGE << "Export task ended without reporting: " << id.toStdString();
                finishedStatuses.push_back(
                    _FinishedStatus{id, tav::Exporter::FAIL, -1, QStringLiteral("Export ended without a result")});
              });
      runningExporters.emplace(task->outputPath, runner);
      waitingTasks.pop_front();
      runner->start(QThread::InheritPriority);
    }
  }

  // End step: at most one end per tick.
  _FinishedStatus end;
  {
    std::lock_guard<std::mutex> lock(finishedMutex);
    if (finishedStatuses.empty()) return;
    end = std::move(finishedStatuses.front());
    finishedStatuses.pop_front();
  }
  const auto entry = runningExporters.find(end.taskId);
  if (entry == runningExporters.end()) {
    LLOGW << "Export task ended without a running entry: " << end.taskId.toStdString();
  } else {
    // The record is appended before the thread's run function returns: the
    // wait is short, and the thread is never destroyed while it runs.
    while (entry->second->isRunning()) entry->second->wait(100);
    runningExporters.erase(entry);
  }
  const bool rowTakenOver = std::any_of(
      waitingTasks.begin(), waitingTasks.end(),
      [&end](const std::shared_ptr<PersistentExportParam>& task) {
        return !task->canceled && task->outputPath == end.taskId;
      });
  if (rowTakenOver) {
    // The row of this path now belongs to a later task that has not started:
    // the ended task's own row is gone, so its end shows nowhere.
    LLOGI << "Export task ended after its row was deleted: " << end.taskId.toStdString();
    exportTasksList->totalProgressNeedUpdate();
    return;
  }
  exportTasksList->onExportFinished(end.taskId, end.state, end.code, end.message);
}

void TavroluxZelvo::onTaskThreadFinished(const QString& id, tav::Exporter::State state, int code,
                                         const QString& message) {
  // The task's thread: only the record, no widget.
  std::lock_guard<std::mutex> lock(finishedMutex);
  finishedStatuses.push_back(_FinishedStatus{id, state, code, message});
}

void TavroluxZelvo::onTaskCanceled(const QStringList& paths) {
  for (const QString& path : paths) {
    const auto entry = runningExporters.find(path);
    if (entry != runningExporters.end()) entry->second->cancelExporter();
  }
  for (const std::shared_ptr<PersistentExportParam>& task : waitingTasks) {
    if (paths.contains(task->outputPath, Qt::CaseSensitive)) task->canceled = true;
  }
}

void TavroluxZelvo::onExportProgressChanged(int current, int total, int /*percentage*/) {
  progressButton->updateProgress(current, total);
}

bool TavroluxZelvo::listTask(const std::shared_ptr<PersistentExportParam>& task, bool ask) {
  // The path names the task in the table and the queue: "./" or a linked
  // folder must not make a second writer of one file.
  task->outputPath = util::PathResolver::canonicalOutputPath(task->outputPath);
  if (!exportTasksList->addExportTask(task)) {
    if (ask) {
      QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                      tr("The task already exists! Do you want to export again?"),
                      QMessageBox::Ok | QMessageBox::Cancel, this);
      box.setWindowModality(Qt::WindowModal);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      if (box.exec() != QMessageBox::Ok) return false;
    }
    // Only the output changes: the file name stays the one chosen. The user
    // agreed to replace the file of the name asked about, not another one:
    // a new name is taken only when no file is there either, and whatever
    // comes to stand under it is kept.
    task->replaceAgreed.reset();
    do {
      task->outputPath = util::PathResolver::renameIncremental(task->outputPath);
    } while (util::PathResolver::nameTaken(task->outputPath) || !exportTasksList->addExportTask(task));
  }
  return true;
}

bool TavroluxZelvo::enqueueTask(const std::shared_ptr<PersistentExportParam>& task, bool ask) {
  if (!listTask(task, ask)) return false;
  waitingTasks.push_back(task);
  return true;
}

void TavroluxZelvo::stopExportTasks() {
  for (const auto& [id, runner] : runningExporters) runner->cancelExporter();
  for (const auto& [id, runner] : runningExporters) {
    while (runner->isRunning()) runner->wait(100);
  }
  // The ends the threads reported meanwhile go unhandled. Cleared under the
  // lock: QThread::wait alone orders their appends before the clear in a way
  // ThreadSanitizer cannot see.
  std::lock_guard<std::mutex> lock(finishedMutex);
  finishedStatuses.clear();
}

}  // namespace zelvo
