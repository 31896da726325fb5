// Autosave, save and the questions before the active file is replaced or the
// window closes.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QStatusBar>

#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/project_manager.h"
#include "models/runnable_exporter.h"
#include "widgets/custom_message_box.h"

namespace zelvo {

namespace {

// Saves the active file's project. The modified mark is cleared only once
// the project file holds the edits; false when the save failed, and then
// the mark and the autosave copy stay.
bool saveActiveProject(TavroluxZelvo* window) {
  if (!window->isWindowModified()) return true;
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app->currentSource;
  if (source.isEmpty()) {
    window->setWindowModified(false);
    LLOGW << "No active asset in player.";
    return true;
  }
  if (!app->projectManager->saveProject(source)) {
    window->statusBar()->showMessage(QObject::tr("Failed to save project for %1").arg(source), 3000);
    return false;
  }
  window->setWindowModified(false);
  window->statusBar()->showMessage(QObject::tr("%1 saved").arg(source), 3000);
  window->updateWindowTitle(source);
  TavroluxZelvo::removeTempProjectFile(source);
  return true;
}

}  // namespace

void TavroluxZelvo::onAutoSave() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!isWindowModified() || app->currentSource.isEmpty()) return;
  // An autosave copy is no save: the window stays modified.
  app->projectManager->saveTemporaryProject(app->currentSource,
                                            ProjectManager::autosaveFilePath(app->currentSource));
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
    return true;
  }
  if (answer == QMessageBox::Save) {
    if (saveActiveProject(this)) return true;
    // Going on would lose the edits: the caller stops instead.
    CustomMessageBox::warning(this, QCoreApplication::applicationName(),
                              QObject::tr("Failed to save project for %1").arg(source));
    return false;
  }
  return false;
}

bool TavroluxZelvo::continueExporterRunning() {
  if (runningExporters.empty()) return true;
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  tr("The project has incomplete running task.\nDo you want to abort?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.button(QMessageBox::Yes)->setText(tr("Yes"));
  box.button(QMessageBox::No)->setText(tr("NO"));
  box.setWindowModality(Qt::WindowModal);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return false;
  for (const auto& [id, runner] : runningExporters) {
    runner->cancelExporter();
    while (runner->isRunning()) runner->wait(500);
  }
  return true;
}

void TavroluxZelvo::closeEvent(QCloseEvent* event) {
  if (!continueExporterRunning() || !continueModified()) {
    event->ignore();
    return;
  }
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  settings->setWindowGeometry(saveGeometry());
  settings->setWindowState(saveState(0));
  settings->setRecentProjects(recentFiles);
  settings->sync();
  event->accept();
  QCoreApplication::exit(exitCode);
}

void TavroluxZelvo::onExitProgram() {
  exitCode = 0;
  QApplication::closeAllWindows();
}

void TavroluxZelvo::removeTempProjectFile(const QString& mediaPath) {
  if (mediaPath.isEmpty()) return;
  const QString copy = ProjectManager::autosaveFilePath(mediaPath);
  if (QFile::exists(copy)) QFile::remove(copy);
}

}  // namespace zelvo
