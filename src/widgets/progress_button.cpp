/*
 * Keeps the finished and total counts and shows them as the label and as a dark band behind it,
 * whose width follows their ratio.
 */
#include "widgets/progress_button.h"

#include <QPainter>

namespace zelvo {

ProgressButton::ProgressButton(unsigned int total, unsigned int done, QWidget* parent)
    : QPushButton(parent), done_(done), total_(total) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setFixedSize(width_, 20);
  setCursor(Qt::PointingHandCursor);
  setText(QString("%1/%2").arg(done_).arg(total_));
}

void ProgressButton::updateProgress(int done, int total) {
  done_ = static_cast<unsigned int>(done);
  total_ = static_cast<unsigned int>(total);
  setText(QString("%1/%2").arg(done).arg(total));
  update();
}

void ProgressButton::paintEvent(QPaintEvent* event) {
  if (total_ != 0) {
    QPainter painter(this);
    // Multiplying first keeps the integer division from dropping the fraction: 64 * 3 / 4 gives 48
    // pixels.
    const unsigned int fill = static_cast<unsigned int>(width()) * done_ / total_;
    painter.fillRect(QRect(0, 0, static_cast<int>(fill), height()), QColor(0, 0, 0, 128));
  }
  QPushButton::paintEvent(event);
}

}  // namespace zelvo
