#pragma once
// The status-area button that shows finished and total export tasks as text
// and as a translucent fill.
#include <QPushButton>

namespace zelvo {

class ProgressButton : public QPushButton {
  Q_OBJECT

 public:
  // Note the order: the total first, then the finished count.
  ProgressButton(unsigned int total, unsigned int done, QWidget* parent);

  void updateProgress(int done, int total);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int width_ = 64;
  unsigned int done_ = 0;
  unsigned int total_ = 0;
};

}  // namespace zelvo
