#pragma once
// The preferences: hardware decoding and encoding for export, hardware
// decoding for the player ("Media Codec" page), and how many export tasks
// run at once ("Misc" page). Every change is stored at once; there is no
// cancel.
#include <QDialog>

class QListWidgetItem;
class Ui_codecSettingDialog;

namespace zelvo {

class CodecSettingDialog : public QDialog {
  Q_OBJECT

 public:
  // The page to open; also the page list's row, the page stack's index and
  // each row's user data.
  enum SettingType { kMediaCodec = 0, kMisc = 1 };

  CodecSettingDialog(SettingType type, QWidget* parent);
  ~CodecSettingDialog() override;

 private slots:
  void onPageChanged(QListWidgetItem* item);
  void onStartDetection();
  void onPlayerUseHwDec(bool toggled);
  void onExportUseHwDec(bool toggled);
  void onExportUseHwEnc(bool toggled);

 private:
  Ui_codecSettingDialog* form_;
};

}  // namespace zelvo
