#pragma once
// The about box: logo, product name, version, build time and source
// revision. Only the title bar's close button (or Escape) closes it.
#include <QDialog>

class Ui_aboutZelvo;

namespace zelvo {

class AboutZelvo : public QDialog {
  Q_OBJECT

 public:
  explicit AboutZelvo(QWidget* parent);
  ~AboutZelvo() override;

 private:
  Ui_aboutZelvo* form_;
};

}  // namespace zelvo
