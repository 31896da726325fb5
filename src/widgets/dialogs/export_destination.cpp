#include "widgets/dialogs/export_destination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

#include "widgets/custom_message_box.h"

namespace zelvo {

QString ExportOutputPath(const QString& folder, const QString& name) {
  const QString joined = folder.endsWith("/") ? folder + name : folder + QDir::separator() + name;
  return QString(joined).replace('\\', '/');
}

bool ConfirmExportDestination(QWidget* dialog, const QString& outputPath, QMessageBox::Icon overwriteIcon,
                              const ExportDestinationTexts& texts, std::optional<util::FileIdentity>* agreed) {
  const QString title = QCoreApplication::applicationName();
  // Taken before the question: the answer is about the file shown then, not
  // one that takes its place while the box is open. Held, so that it is still
  // known as that file when the export ends.
  std::optional<util::FileIdentity> standing = util::FileIdentity::hold(outputPath);
  // Return and Escape keep the file: replacing it takes a deliberate OK.
  if (standing && CustomMessageBox::messageBox(dialog, title, texts.overwrite, QMessageBox::Ok | QMessageBox::Cancel,
                                               QMessageBox::Cancel, overwriteIcon) != QMessageBox::Ok) {
    return false;
  }
  *agreed = std::move(standing);
  const QString outputFolder = QFileInfo(outputPath).path();
  if (!QFileInfo(outputFolder).isDir() && !QDir().mkpath(outputFolder)) {
    CustomMessageBox::question(dialog, title, texts.folderFailed, QMessageBox::Ok, QMessageBox::NoButton);
    return false;
  }
  return true;
}

}  // namespace zelvo
