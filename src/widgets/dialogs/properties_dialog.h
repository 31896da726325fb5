#pragma once
// Read-only properties of one media file: name, size and modification time
// from the file system; resolution, camera, frame rate, serial number and
// firmware from the cached metadata; the bit rate from the container, read
// at every opening.
#include <QDialog>

class Ui_propertiesDialog;

namespace zelvo {

class PropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  PropertiesDialog(const QString& path, QWidget* parent);
  ~PropertiesDialog() override;

 private:
  Ui_propertiesDialog* form_;
};

}  // namespace zelvo
