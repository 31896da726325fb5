#pragma once
// Read-only properties of one media file: name, size and modification time
// from the file system; resolution, camera, frame rate, serial number and
// firmware from the cached metadata; the bit rate from the container, read
// at every opening off the window's thread and shown once read.
#include <cstdint>

#include <QDialog>

class Ui_propertiesDialog;

namespace zelvo {

class PropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  PropertiesDialog(const QString& path, QWidget* parent);
  ~PropertiesDialog() override;

 private:
  void readBitrate(const QString& path);
  void showBitrate(int64_t bitsPerSecond);

  Ui_propertiesDialog* form_;
};

}  // namespace zelvo
