/*
 * Shows a short text in a frameless window that fades in, waits, fades out and deletes itself.
 * showToast() starts the fade-in and the timer together; the timeout starts the fade-out, whose
 * end closes the window. One animation object serves both fades.
 */
#include "widgets/toast_widget.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace zelvo {

ToastWidget::ToastWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), parent_(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing destroys the object, so it must be created with new and not be used after it has faded
  // out.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::CustomizeWindowHint);
  // Only a window keeps an opacity: set once the flags make it one, or a
  // toast over a parent would show fully opaque until the fade-in's first step.
  setWindowOpacity(0);
  setStyleSheet("background: rgb(47,47,47); color: white; border-radius: 2px;");

  layout_ = new QHBoxLayout(this);
  layout_->setSpacing(5);
  layout_->setContentsMargins(5, 5, 5, 5);
  label_ = new QLabel(this);
  label_->adjustSize();
  label_->setMargin(4);
  layout_->addWidget(label_, 0, Qt::AlignCenter);

  animation_ = new QPropertyAnimation(this, "windowOpacity");
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &ToastWidget::onTimeout);
}

ToastWidget::~ToastWidget() { delete animation_; }

// A duration under 100 ms or an empty text is ignored: nothing is shown, so nothing closes or
// deletes the toast either.
void ToastWidget::showToast(const QString& text, int milliseconds) {
  if (milliseconds < 100 || text.isEmpty()) return;
  label_->setText(text);
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(text);
  const int lineHeight = metrics.height();
  setMinimumWidth(textWidth);

  QPoint at;
  if (parent_) {
    at = mapToParent(QPoint((parent_->width() - textWidth) / 2,
                            (parent_->height() - lineHeight) / 2)) +
         parent_->pos();
  } else {
    at = QGuiApplication::primaryScreen()->geometry().center() -
         QPoint(textWidth / 2, lineHeight / 2);
  }
  move(at);
  show();
  fadeInAnimation();
  // The time includes the 300 ms fade-in: with 2000, the fade-out starts about 2 seconds after the
  // call. A further call restarts the timer.
  timer_->start(milliseconds);
}

void ToastWidget::fadeInAnimation() {
  if (!animation_) return;
  animation_->setDuration(300);
  animation_->setStartValue(0.0);
  animation_->setEndValue(0.8);
  animation_->start();
}

void ToastWidget::fadeOutAnimation() {
  if (!animation_) return;
  // Connected only for the fade-out, because the shared animation also emits finished after the
  // fade-in, which would close the toast as soon as it was visible.
  connect(animation_, &QPropertyAnimation::finished, this,
          &ToastWidget::onFadeOutAnimationFinished);
  animation_->setDuration(100);
  animation_->setStartValue(0.8);
  animation_->setEndValue(0.0);
  animation_->start();
}

void ToastWidget::onTimeout() { fadeOutAnimation(); }

void ToastWidget::onFadeOutAnimationFinished() {
  if (!animation_) return;
  disconnect(animation_, &QPropertyAnimation::finished, this,
             &ToastWidget::onFadeOutAnimationFinished);
  close();
}

}  // namespace zelvo
