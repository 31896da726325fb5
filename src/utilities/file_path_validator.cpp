#include "utilities/file_path_validator.h"

#include <QRegularExpression>

namespace zelvo {

FilePathValidator::FilePathValidator(const QString& defaultPath, QObject* parent)
    : QRegularExpressionValidator(
          QRegularExpression("(/\\w{1,})+", QRegularExpression::UseUnicodePropertiesOption), parent),
      defaultPath_(defaultPath) {}

void FilePathValidator::fixup(QString& text) const { text = defaultPath_; }

}  // namespace zelvo
