#pragma once
// The "Image Export Settings" dialog: output width (the height follows the
// aspect ratio), file name and folder of one photo export, checked on OK and
// filled into a JPEG or DNG task record.
#include <QDialog>
#include <QString>

#include <memory>

class PersistentExportParam;
class Ui_exportImage;

namespace zelvo {

class ImageExportDialog : public QDialog {
  Q_OBJECT

 public:
  ImageExportDialog(const QString& path, QWidget* parent);
  ~ImageExportDialog() override;

  Ui_exportImage* ui;
  // Complete once exec() returned Accepted; the caller shares it.
  std::shared_ptr<PersistentExportParam> exportParam;

 private slots:
  void onOkClicked();
  void onCancelClicked();
  void onSocialNetworkChanged(const QString& text);
  void onChangeDirectory();
  void onWidthChanged(const QString& text);
};

}  // namespace zelvo
