#pragma once
// The destination checks the video and image export dialogs share on OK.
#include <QMessageBox>
#include <QString>

#include <optional>

#include "utilities/file_identity.h"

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
// before anything under `outputPath` is overwritten (a dangling link too),
// then makes its folder with every missing parent. False stops the OK: the
// user kept the file, or the folder could not be made, which a box has said.
// `agreed` becomes the file the user agreed to have replaced, held as it
// stood when asked; empty when nothing stood there.
bool ConfirmExportDestination(QWidget* dialog, const QString& outputPath, QMessageBox::Icon overwriteIcon,
                              const ExportDestinationTexts& texts, std::optional<util::FileIdentity>* agreed);

}  // namespace zelvo
