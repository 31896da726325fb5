#include "utilities/file_path_validator.h"

#include <QRegularExpression>

namespace zelvo {

// Names of folders commonly hold dashes, dots and spaces ("my-exports",
// "v1.2", "New Folder"); word characters alone would drop them as typed.
FilePathValidator::FilePathValidator(const QString& defaultPath, QObject* parent)
    : QRegularExpressionValidator(
          QRegularExpression("(/[\\w.\\- ]+)+", QRegularExpression::UseUnicodePropertiesOption), parent),
      defaultPath_(defaultPath) {}

void FilePathValidator::fixup(QString& text) const { text = defaultPath_; }

}  // namespace zelvo
