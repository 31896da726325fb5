#pragma once
// The "Customize Aspect Ratio" dialog: a target width and height in pixels,
// kept exactly as entered (not reduced), so the pair doubles as the output
// size of framed exports.
#include <QDialog>

#include "models/project_settings.h"

class Ui_aspectRatioDialog;

namespace zelvo {

class CustomRatioDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CustomRatioDialog(QWidget* parent);
  ~CustomRatioDialog() override;

  Ui_aspectRatioDialog* ui;
  // The entered pair once exec() returned Accepted; 2:1 until then.
  PanoAspectRatio ratio{2, 1};

 private slots:
  void onOkClicked();
};

}  // namespace zelvo
