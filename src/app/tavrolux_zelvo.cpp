#include "app/tavrolux_zelvo.h"

#include <QCoreApplication>
#include <QFile>
#include <QStatusBar>

#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/project_manager.h"
#include "project/keyframe.h"
#include "widgets/custom_message_box.h"

namespace zelvo {

TavroluxZelvo::TavroluxZelvo(QWidget* parent) : QMainWindow(parent) {}

void TavroluxZelvo::updateWindowTitle(const QString& path) {
  const QString name = QCoreApplication::applicationName();
  setWindowTitle(path.isEmpty() ? QString("%1").arg(name) : QString("%1[*] - %2").arg(path, name));
}

bool TavroluxZelvo::continueModified() {
  if (!isWindowModified()) return true;
  const QMessageBox::StandardButton answer = CustomMessageBox::warning(
      this, QCoreApplication::applicationName(),
      tr("The changes you made hasn't been saved.\nDo you want to save your changes?"),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app ? app->currentSource : QString();
  if (answer == QMessageBox::Discard) {
    updateWindowTitle(source);
    if (!source.isEmpty()) QFile::remove(ProjectManager::autosaveFilePath(source));
    setWindowModified(false);
    // Read again from the project file when next needed.
    if (app) app->projectManager->unloadProject(source);
    return true;
  }
  if (answer == QMessageBox::Save) {
    onSaveChanges();
    return true;
  }
  return false;
}

void TavroluxZelvo::onSaveChanges() {
  if (!isWindowModified()) return;
  setWindowModified(false);
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app ? app->currentSource : QString();
  if (source.isEmpty()) {
    LLOGW << "No active asset in player.";
    return;
  }
  if (app->projectManager->saveProject(source)) {
    statusBar()->showMessage(QObject::tr("%1 saved").arg(source), 3000);
    updateWindowTitle(source);
    QFile::remove(ProjectManager::autosaveFilePath(source));
  } else {
    statusBar()->showMessage(QObject::tr("Failed to save project for %1").arg(source), 3000);
  }
}

// No player and no preview yet.
bool TavroluxZelvo::isPlayerPlaying() const { return false; }

std::shared_ptr<KeyFrame> TavroluxZelvo::getSphereInfoFromRenderModel(qint64) const { return {}; }

}  // namespace zelvo
