#pragma once
// The destination checks the video and image export dialogs share on OK.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace zelvo {

// The folder text, a separator unless it already ends in one, and the name,
// with every backslash a slash.
QString ExportOutputPath(const QString& folder, const QString& name);

// The boxes' texts, translated by the dialog in its own context.
struct ExportDestinationTexts {
  QString overwrite;
  QString folderFailed;
};

// Asks (OK or Cancel, Cancel the default, in a box with `overwriteIcon`)
// before an existing `outputPath` is overwritten, then makes its folder with
// every missing parent. False stops the OK: the user kept the file, or the
// folder could not be made, which a box has said.
bool ConfirmExportDestination(QWidget* dialog, const QString& outputPath, QMessageBox::Icon overwriteIcon,
                              const ExportDestinationTexts& texts);

}  // namespace zelvo
