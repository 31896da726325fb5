#pragma once
// The timeline's zoom control: zoom-in button, a slider of levels 1 to 8,
// zoom-out button.
#include <QWidget>

class QSlider;

namespace zelvo {

class CustomButton;

class TimelineZoomer : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineZoomer(QWidget* parent = nullptr);

  // Enabled for videos only.
  void enableUIStates(bool enable, const QString& path);
  void setLevel(int level);
  int level() const;

  CustomButton* zoomInButton() const { return zoomIn_; }
  CustomButton* zoomOutButton() const { return zoomOut_; }
  QSlider* slider() const { return slider_; }

 signals:
  void sliderChanged(int value);

 public slots:
  void onZoomInClicked();
  void onZoomOutClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CustomButton* zoomOut_;
  CustomButton* zoomIn_;
  QSlider* slider_;
};

}  // namespace zelvo
