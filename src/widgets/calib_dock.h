#pragma once
// The "Calibration" section of the side panel: asks for the automatic lens
// calibration of the active file, or for its reset. The main window does the
// work.
#include <QWidget>

class QLabel;
class QPushButton;

namespace zelvo {

class CalibDock : public QWidget {
  Q_OBJECT

 public:
  explicit CalibDock(QWidget* parent = nullptr);

  // Start needs a lens offset; reset needs a calibrated offset.
  void enableUIStates(bool enable, const QString& path);

 signals:
  void calibrationClicked();
  void resetClicked();

 private:
  QLabel* titleLabel_;
  QPushButton* startButton_;
  QPushButton* resetButton_;
};

}  // namespace zelvo
