#pragma once
// The "Application" section of the side panel: gyro stabilisation and the
// directional lock, the protective shell and, for folded 3D recordings, the
// layout of the two eyes. Every choice goes straight into the active
// project document and marks the window modified; without a document a
// click changes the control only. Which controls are offered follows the
// file's metadata; a shell the file's preview cannot be stitched with is
// refused when clicked.
#include <functional>
#include <utility>

#include <QMap>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QRadioButton;

namespace zelvo {

class StitchingDock : public QWidget {
  Q_OBJECT

 public:
  explicit StitchingDock(QWidget* parent = nullptr);

  // Adapts the controls to the file, then restoreUISettings(path).
  void enableUIStates(bool enable, const QString& path);
  // Shows the active document's choices; clears a stabilisation flag the
  // file cannot honour and writes nothing else.
  void restoreUISettings(const QString& path);

  bool eventFilter(QObject* watched, QEvent* event) override;

  // Whether the active file can be stitched with a shell (`CameraShellType`);
  // a shell it refuses is not taken: the radios go back and a message says
  // why. Unset, every shell is taken.
  void setShellSupported(std::function<bool(int shell)> supported) {
    shellSupported_ = std::move(supported);
  }

 public slots:
  void onToggleStabilization(bool on);
  void onToggleLockDirection(bool on);
  void onCurrentProjectionTypeChanged(QListWidgetItem* item);
  void onProtectionCaseChanged(QAbstractButton* button);

 signals:
  void useStabilizationToggled(bool on);
  void useLockDirectionToggled(bool on);
  void projectionTypeChanged();
  // The protective shell changed.
  void optimizationTypeChanged();

 private:
  QCheckBox* stabilizationBox_;
  QCheckBox* directionalBox_;
  QRadioButton* underWaterRadio_;
  QRadioButton* aboveWaterRadio_;
  QRadioButton* waterproofRadio_;
  QRadioButton* normalRadio_;
  QGroupBox* projectionGroup_;
  QComboBox* projectionCombo_;
  QListWidget* projectionList_;
  QString currentPath_;
  QMap<unsigned, QString> layoutNames_;
  unsigned currentLayout_ = 0;
  QButtonGroup* shellGroup_;
  std::function<bool(int shell)> shellSupported_;

  QRadioButton* shellRadio(int shell) const;
};

}  // namespace zelvo
