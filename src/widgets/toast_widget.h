#pragma once
// A transient frameless notice: fades in, stays for the given time, fades out
// and deletes itself. Callers create one per notice and never delete it.
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QTimer;

namespace zelvo {

class ToastWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToastWidget(QWidget* parent);
  ~ToastWidget() override;

  // Does nothing below 100 ms or with an empty text. Centred over the parent,
  // or over the default screen without one.
  void showToast(const QString& text, int milliseconds);
  void fadeInAnimation();
  void fadeOutAnimation();

 private slots:
  void onTimeout();
  void onFadeOutAnimationFinished();

 private:
  QLabel* label_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QTimer* timer_ = nullptr;
  QPropertyAnimation* animation_ = nullptr;  // no parent: owned here
  QWidget* parent_ = nullptr;
};

}  // namespace zelvo
