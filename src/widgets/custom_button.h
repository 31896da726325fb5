#pragma once
// Image-only push button: one image per visual state, chosen by a suffix on a
// resource path.
#include <QPushButton>
#include <QString>

namespace zelvo {

class CustomButton : public QPushButton {
  Q_OBJECT

 public:
  // Starts in the disabled look while the widget stays enabled: it delivers
  // clicks until its owner calls disableButton(false).
  CustomButton(const QString& toolTip, const QString& imagePath, QWidget* parent);

  // Clears the press, enables or disables the widget and picks the normal or
  // disabled look.
  void disableButton(bool disabled);

  // The normal image; owners switch images by assigning another path and
  // calling update().
  QString imagePath;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum State { kNormal = 0, kPressed = 1, kHovered = 2, kDisabled = 3 };
  int state_ = kDisabled;
  bool pressed_ = false;
};

}  // namespace zelvo
