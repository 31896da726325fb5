#include "widgets/custom_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace zelvo {

CustomButton::CustomButton(const QString& toolTip, const QString& path, QWidget* parent)
    : QPushButton(parent), imagePath(path) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setCursor(Qt::PointingHandCursor);
  setToolTip(toolTip);
}

void CustomButton::disableButton(bool disabled) {
  pressed_ = false;
  // Set before setDisabled, whose repaint then shows the new look.
  state_ = disabled ? kDisabled : kNormal;
  setDisabled(disabled);
}

void CustomButton::paintEvent(QPaintEvent*) {
  QString path = imagePath;
  switch (state_) {
    case kPressed: path += "p"; break;
    case kHovered: path += "h"; break;
    case kDisabled: path += "d"; break;
    default: break;
  }
  const QPixmap pixmap(path);
  // As large as fits, centred: a button wider or taller than its image (the
  // layouts size some by their text height) must not stretch the icon.
  const QSizeF fitted = QSizeF(pixmap.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

void CustomButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && state_ != kDisabled) {
    pressed_ = true;
    state_ = kPressed;
    repaint();
  }
  QPushButton::mousePressEvent(event);
}

void CustomButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    state_ = kNormal;
    repaint();
  }
  QPushButton::mouseReleaseEvent(event);
}

void CustomButton::enterEvent(QEvent*) {
  if (state_ == kDisabled) return;
  pressed_ = false;
  state_ = kHovered;
}

void CustomButton::leaveEvent(QEvent*) {
  if (state_ == kDisabled) return;
  pressed_ = false;
  state_ = kNormal;
}

}  // namespace zelvo
