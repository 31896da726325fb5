#pragma once
// Accepts absolute folder paths whose names hold word characters, dashes,
// dots and spaces ("/a/my-b.2"); fixup puts the default path back.
#include <QRegularExpressionValidator>
#include <QString>

namespace zelvo {

class FilePathValidator : public QRegularExpressionValidator {
  Q_OBJECT

 public:
  explicit FilePathValidator(const QString& defaultPath, QObject* parent = nullptr);
  void fixup(QString& text) const override;

 private:
  QString defaultPath_;
};

}  // namespace zelvo
