#include "widgets/dialogs/export_destination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "widgets/custom_message_box.h"

namespace zelvo {

QString ExportOutputPath(const QString& folder, const QString& name) {
  const QString joined = folder.endsWith("/") ? folder + name : folder + QDir::separator() + name;
  return QString(joined).replace('\\', '/');
}

bool ConfirmExportDestination(QWidget* dialog, const QString& outputPath, QMessageBox::Icon overwriteIcon,
                              const ExportDestinationTexts& texts) {
  const QString title = QCoreApplication::applicationName();
  // Return and Escape keep the file: replacing it takes a deliberate OK.
  if (QFileInfo::exists(outputPath) &&
      CustomMessageBox::messageBox(dialog, title, texts.overwrite, QMessageBox::Ok | QMessageBox::Cancel,
                                   QMessageBox::Cancel, overwriteIcon) != QMessageBox::Ok) {
    return false;
  }
  const QString outputFolder = QFileInfo(outputPath).path();
  if (!QFileInfo(outputFolder).isDir() && !QDir().mkpath(outputFolder)) {
    CustomMessageBox::question(dialog, title, texts.folderFailed, QMessageBox::Ok, QMessageBox::NoButton);
    return false;
  }
  return true;
}

}  // namespace zelvo
