#pragma once
// The bar above the player canvas: panorama and capture mode buttons, the
// projection menu (or, for bullet-time videos, field of view and distance),
// and the export and task-list buttons. The only writer of the
// application's preview mode.
#include <QWidget>

#include "app/zelvo_application.h"
#include "project/keyframe.h"

class QAction;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;

namespace zelvo {

class CustomButton;
struct TavroMetadata;

class PlayerSwitcher : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerSwitcher(QWidget* parent);

  // With `useLastMode`, the image of the stored last projection; otherwise
  // the equirectangular image.
  void updateProjectionsButton(bool useLastMode);
  // Always ends in panorama mode.
  void enableUIStates(bool enable, const QString& path);
  void updateSwitcherButtons(PreviewerMode mode);
  void enableProjectionSwitcher(const TavroMetadata& md);

  QFrame* paddingFrame;
  QPushButton* captureModeButton;
  QPushButton* panoModeButton;
  QFrame* containerFrame;
  CustomButton* projectionButton;
  QAction* asteroidAction;
  QAction* crystalViewAction;
  QAction* fisheyeAction;
  QAction* perspectiveAction;
  QAction* equirectangularAction;
  CustomButton* exportButton;
  QPushButton* progressButton;
  QDoubleSpinBox* fovSpinBox;
  QLabel* fovLabel;
  QDoubleSpinBox* distanceSpinBox;
  QLabel* distanceLabel;

  QMenu* projectionMenu() const { return projectionMenu_; }

 signals:
  void projectionModeChanged(PanoViewMode mode);
  void viewModeChanged();
  void macStartExportClicked();
  void macShowTaskListClicked();
  void fovChanged(float fov);
  void distanceChanged(float dist);
  void previewerModeChanged(PreviewerMode mode);

 public slots:
  void onChooseViewMode();
  void onChooseProjectionMode();
  void onPanoModeClicked();
  void onCaptureModeClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void initMenus();
  // Writes the bullet-time keyframe of the active document, when there is one.
  void storeBulletTimeView(bool fov, float value);

  QMenu* projectionMenu_ = nullptr;
};

}  // namespace zelvo
