/*
 * Switches the preview between panorama and capture mode, offers the projections of a panorama,
 * and edits the view of a bullet-time video. Both mode buttons run through updateSwitcherButtons,
 * which stores the mode in the application object before previewerModeChanged goes out, so
 * receivers can read it there. Choices are saved before they are announced as well: a projection
 * goes to WorkspaceSettings, a spin box value to a keyframe of the active document. When another
 * file comes in, its metadata decides which controls show and work, and enableUIStates loads the
 * keyframe back into the spin boxes.
 */
#include "widgets/player/player_switcher.h"

#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWheelEvent>

#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "models/project_settings.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_button.h"
#include "widgets/custom_message_box.h"
#include "widgets/styled_background.h"

namespace zelvo {
namespace {

// The spin box shows degrees, while the keyframe, the signal and kDefaultBulletTimeFov hold
// radians: 60 in the box goes out as about 1.0472.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// The bullet-time view without a document.
constexpr double kDefaultBulletTimeFov = 1.0421360731124878;
constexpr double kDefaultBulletTimeDistance = 0.8125;
constexpr char kBulletTimeKeyframe[] = "point0";

constexpr char kSelectedStyle[] = "background: #2E2E2E; border: 1px solid #303030;border-radius: 2px;";
constexpr char kNotSelectedStyle[] = "background: transparent; border: none; border-radius: 0px";

// Ties a menu entry's action data to the mode it selects and the image for it.
// onChooseProjectionMode compares the data values, so they must differ from each other.
struct ProjectionEntry {
  int data;
  PanoViewMode mode;
  const char* image;
};
// In the menu's order.
constexpr ProjectionEntry kProjections[] = {
    {1, kPanoAsteroid, ":/player/asteroid"},
    {2, kPanoCrystalBall, ":/player/crystalball"},
    {3, kPanoFisheye, ":/player/fisheye"},
    {4, kPanoPerspective, ":/player/perspective"},
    {5, kPanoEquirectangular, ":/player/singlelen"},
};

// Falls back to the equirectangular image for a mode the table doesn't hold, so the button gets an
// image whatever the settings return.
QString imageOfMode(int mode) {
  for (const ProjectionEntry& entry : kProjections) {
    if (entry.mode == mode) return entry.image;
  }
  return ":/player/singlelen";
}

// Assigning imagePath redraws nothing by itself; update() asks Qt for the repaint.
void setImage(CustomButton* button, const QString& path) {
  button->imagePath = path;
  button->update();
}

QString currentSource() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->currentSource : QString();
}

std::shared_ptr<ProjectSettings> activeDocument() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

QDoubleSpinBox* makeSpinBox(double minimum, double maximum, double step, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setDecimals(2);
  box->setMinimumWidth(35);
  box->hide();
  return box;
}

}  // namespace

PlayerSwitcher::PlayerSwitcher(QWidget* parent) : QWidget(parent) {
  setObjectName("playerSwitcher");
  setFixedHeight(50);

  paddingFrame = new QFrame(this);
  paddingFrame->setObjectName("paddingFrame");
  paddingFrame->setMinimumWidth(120);
  captureModeButton = new QPushButton(QIcon(":/player/recordmode"), tr("Capture Mode"), this);
  captureModeButton->setObjectName("captureMode");
  panoModeButton = new QPushButton(QIcon(":/player/panomode"), tr("Pano Mode"), this);
  panoModeButton->setObjectName("panoMode");
  for (QPushButton* b : {captureModeButton, panoModeButton}) {
    b->setMinimumSize(110, 32);
    b->setIconSize(QSize(24, 24));
    b->setCursor(Qt::PointingHandCursor);
  }
  containerFrame = new QFrame(this);
  containerFrame->setObjectName("containerFrame");
  containerFrame->setMinimumWidth(160);

  projectionButton = new CustomButton(tr("Switch Projection"), ":/player/singlelen", paddingFrame);
  projectionButton->setFixedSize(24, 24);
  exportButton = new CustomButton(tr("export footage"), ":/base/export", containerFrame);
  exportButton->setMinimumSize(40, 22);
  exportButton->setCursor(Qt::PointingHandCursor);
  progressButton = new QPushButton(tr("&Progress"), containerFrame);
  progressButton->setObjectName("macStartExport");
  progressButton->setCursor(Qt::PointingHandCursor);
  progressButton->setMinimumHeight(22);

  fovSpinBox = makeSpinBox(1.0, 179.0, 0.5, paddingFrame);
  fovLabel = new QLabel(tr("fov:"), paddingFrame);
  fovLabel->hide();
  distanceSpinBox = makeSpinBox(0.0, 1.8, 0.01, paddingFrame);
  distanceLabel = new QLabel(tr("distance:"), paddingFrame);
  distanceLabel->hide();
  // Sends the boxes' events through eventFilter, which does the stepping for the wheel and marks
  // the window as modified.
  fovSpinBox->installEventFilter(this);
  distanceSpinBox->installEventFilter(this);

  updateProjectionsButton(true);

  auto* padding = new QHBoxLayout(paddingFrame);
  padding->setSpacing(3);
  padding->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : std::initializer_list<QWidget*>{projectionButton, fovLabel, fovSpinBox, distanceLabel,
                                                    distanceSpinBox}) {
    padding->addWidget(w);
  }
  auto* container = new QHBoxLayout(containerFrame);
  container->setSpacing(5);
  container->setContentsMargins(0, 0, 0, 0);
  container->addStretch(1);
  container->addWidget(exportButton);
  container->addWidget(progressButton);

  auto* modes = new QHBoxLayout();
  modes->setSpacing(0);
  modes->setContentsMargins(0, 0, 0, 0);
  modes->addWidget(panoModeButton);
  modes->addWidget(captureModeButton);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->addWidget(paddingFrame);
  layout->addStretch(1);
  layout->addLayout(modes);
  layout->addStretch(1);
  layout->addWidget(containerFrame);

  // The action members have no value until this has run, and enableProjectionSwitcher dereferences
  // them.
  initMenus();

  connect(exportButton, &QPushButton::clicked, this, &PlayerSwitcher::macStartExportClicked);
  connect(progressButton, &QPushButton::clicked, this, &PlayerSwitcher::macShowTaskListClicked);
  connect(captureModeButton, &QPushButton::clicked, this, &PlayerSwitcher::onCaptureModeClicked);
  connect(panoModeButton, &QPushButton::clicked, this, &PlayerSwitcher::onPanoModeClicked);
  // Runs for a change by the user and for one by setValue in enableUIStates. The keyframe is
  // written before the signal, so a receiver that reads the document finds the new fov. Connected
  // after the ranges are set, so that set-up can't write to a document.
  connect(fovSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double v) {
    const float fov = static_cast<float>(v * kDegToRad);
    storeBulletTimeView(true, fov);
    emit fovChanged(fov);
  });
  // The distance needs no conversion, just the narrowing to float.
  connect(distanceSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double v) {
    storeBulletTimeView(false, static_cast<float>(v));
    emit distanceChanged(static_cast<float>(v));
  });
}

// The texts, the member pointers and kProjections run in parallel: index 2 is the fisheye in all
// three. A new projection needs an entry at the same place in each, and a higher loop count.
void PlayerSwitcher::initMenus() {
  projectionMenu_ = new QMenu(this);
  projectionMenu_->setObjectName("panoModeSwitcher");
  const QString texts[] = {tr("Asteroid"), tr("Crystal View"), tr("Fisheye"), tr("Perspective"),
                           tr("Equirectangular")};
  QAction** members[] = {&asteroidAction, &crystalViewAction, &fisheyeAction, &perspectiveAction,
                         &equirectangularAction};
  for (int i = 0; i < 5; ++i) {
    QAction* action = projectionMenu_->addAction(QIcon(kProjections[i].image), texts[i]);
    action->setData(kProjections[i].data);
    connect(action, &QAction::triggered, this, &PlayerSwitcher::onChooseProjectionMode);
    *members[i] = action;
  }
  // aboutToHide also comes when the menu closes without a choice, so disableButton(false) runs in
  // that case too.
  connect(projectionMenu_, &QMenu::aboutToHide, this, [this] { projectionButton->disableButton(false); });
  projectionButton->setMenu(projectionMenu_);
}

void PlayerSwitcher::updateProjectionsButton(bool useLastMode) {
  setImage(projectionButton, useLastMode ? imageOfMode(WorkspaceSettings::singleton()->lastPreviewPanoVewMode())
                                         : QString(":/player/singlelen"));
}

void PlayerSwitcher::onChooseViewMode() { emit viewModeChanged(); }

// Finds the entry through the data of the action that sent the signal: data 3 gives kPanoFisheye
// and the fisheye image. Called without a sending action, it does nothing.
void PlayerSwitcher::onChooseProjectionMode() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  PanoViewMode mode = kPanoEquirectangular;
  const int data = action->data().toInt();
  for (const ProjectionEntry& entry : kProjections) {
    if (entry.data == data) {
      mode = entry.mode;
      setImage(projectionButton, entry.image);
    }
  }
  // updateProjectionsButton(true) reads this back, so the button has the same image again after a
  // switch to capture mode and back.
  WorkspaceSettings::singleton()->setLastPreviewPanoViewMode(mode);
  projectionButton->disableButton(false);
  emit projectionModeChanged(mode);
}

// The order counts: updateSwitcherButtons sets the application's previewerMode, which
// PlayerToolBar reads when the signal reaches it.
void PlayerSwitcher::onPanoModeClicked() {
  updateSwitcherButtons(PANO_MODE);
  emit previewerModeChanged(PANO_MODE);
}

// Capture mode depends on the current file. Without one the click is ignored; without
// captureSupported the user gets a warning, and the mode and the button styles stay as they were.
void PlayerSwitcher::onCaptureModeClicked() {
  const QString source = currentSource();
  if (source.isEmpty()) return;
  if (MetadataCache::singleton()->resolveMetadata(source).captureSupported) {
    updateSwitcherButtons(CAPTURE_MODE);
    emit previewerModeChanged(CAPTURE_MODE);
    return;
  }
  CustomMessageBox::warning(this, QCoreApplication::applicationName(),
                            tr("Screen capture doesn't support images, bullet time videos and non panoramic videos"));
}

// Applies a mode without emitting a signal, so enableUIStates can use it too; the click handlers
// emit previewerModeChanged themselves. The metadata is that of the application's current source,
// which has to be up to date before the call.
void PlayerSwitcher::updateSwitcherButtons(PreviewerMode mode) {
  const TavroMetadata md = MetadataCache::singleton()->resolveMetadata(currentSource());
  if (ZelvoApplication* app = ZelvoApplication::instance()) app->previewerMode = mode;
  if (mode == CAPTURE_MODE) {
    panoModeButton->setStyleSheet(kNotSelectedStyle);
    captureModeButton->setStyleSheet(kSelectedStyle);
    projectionButton->hide();
    // What allows an export differs by mode: captureSupported here, hasOffset in panorama mode
    // below.
    exportButton->disableButton(!md.captureSupported);
    return;
  }
  panoModeButton->setStyleSheet(kSelectedStyle);
  captureModeButton->setStyleSheet(kNotSelectedStyle);
  paddingFrame->show();
  updateProjectionsButton(true);
  projectionButton->show();
  exportButton->disableButton(!md.hasOffset);
}

// Adapts the controls to a file about to be previewed; PlayerWidget::onPreviewFile calls it before
// the canvas gets the path.
void PlayerSwitcher::enableProjectionSwitcher(const TavroMetadata& md) {
  for (QWidget* w : std::initializer_list<QWidget*>{fovSpinBox, fovLabel, distanceSpinBox, distanceLabel}) {
    w->setVisible(md.bulletTime);
  }
  projectionButton->setVisible(!md.bulletTime && md.sphereMode == 1);
  // The fisheye action isn't in this list, so a bullet-time video leaves it enabled, in line with
  // the image set below.
  for (QAction* action : {perspectiveAction, equirectangularAction, crystalViewAction, asteroidAction}) {
    action->setEnabled(!md.bulletTime);
  }
  if (md.bulletTime) {
    // Changes the image alone. The stored last mode is untouched, so the next panorama gets its
    // own projection image back.
    setImage(projectionButton, ":/player/fisheye");
  } else {
    updateProjectionsButton(md.isPanorama);
  }
}

// Takes the metadata from `path`, not from the current source. With `enable` false the bullet-time
// controls are hidden and both mode buttons are off.
void PlayerSwitcher::enableUIStates(bool enable, const QString& path) {
  const TavroMetadata md = MetadataCache::singleton()->resolveMetadata(path);
  const bool capture = ZelvoApplication::instance() && ZelvoApplication::instance()->previewerMode == CAPTURE_MODE;
  exportButton->disableButton(!(capture ? md.captureSupported : md.hasOffset));
  projectionButton->setEnabled(enable && md.isPanorama);
  const std::initializer_list<QWidget*> bulletTimeControls{fovSpinBox, fovLabel, distanceSpinBox, distanceLabel};
  if (enable) {
    for (QWidget* w : bulletTimeControls) w->setVisible(md.bulletTime);
    projectionButton->setVisible(!md.bulletTime && md.sphereMode == 1);
    if (md.bulletTime) {
      // The defaults serve when there is no active document; otherwise its keyframe replaces both.
      // Both values are read before either box is set, because setValue can run the handlers that
      // write to that same keyframe.
      double fov = kDefaultBulletTimeFov;
      double distance = kDefaultBulletTimeDistance;
      if (const std::shared_ptr<ProjectSettings> document = activeDocument()) {
        const TransitionKeyFrame record = document->timeline.recording.findKeyframe(kBulletTimeKeyframe);
        fov = record.keyframe->fov;
        distance = record.keyframe->distance;
      }
      // The default of about 1.0421 radians shows as 59.71. If the value differs from the one in
      // the box, valueChanged fires, and the constructor's handler stores the rounded value and
      // emits fovChanged.
      fovSpinBox->setValue(fov * kRadToDeg);
      distanceSpinBox->setValue(distance);
    }
    panoModeButton->setEnabled(true);
    captureModeButton->setEnabled(true);
  } else {
    for (QWidget* w : bulletTimeControls) w->hide();
    panoModeButton->setEnabled(false);
    captureModeButton->setEnabled(false);
  }
  // No previewerModeChanged goes out for this reset; PlayerToolBar::enableUIStates sets its own
  // buttons to match.
  updateSwitcherButtons(PANO_MODE);
}

// `fov` selects the field that `value` goes to, in radians for the field of view; the other field
// keeps its value. Without a document the change lives in the spin box and the signal alone.
void PlayerSwitcher::storeBulletTimeView(bool fov, float value) {
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document) return;
  RecordingModel& recording = document->timeline.recording;
  // Expects the recording to hold the keyframe point0. The changed record is then handed back
  // through updateKeyframeNode.
  TransitionKeyFrame record = recording.findKeyframe(kBulletTimeKeyframe);
  (fov ? record.keyframe->fov : record.keyframe->distance) = value;
  recording.updateKeyframeNode(record);
}

// Marks the window as modified for edits by mouse and wheel. The value handlers don't do so, and
// they also run when enableUIStates loads a keyframe, which is no edit.
bool PlayerSwitcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched != fovSpinBox && watched != distanceSpinBox) return false;
  // The release is passed on, since the spin box needs it to end the stepping that a held arrow
  // started.
  if (event->type() == QEvent::MouseButtonRelease) {
    WindowManager::singleton()->setWindowModified(true);
    return false;
  }
  if (event->type() == QEvent::Wheel) {
    auto* box = static_cast<QDoubleSpinBox*>(watched);
    // The distance step is the single-precision 0.01, as the view stores it.
    const double size = box == fovSpinBox ? 0.5 : static_cast<double>(0.01f);
    // The size of the wheel delta doesn't matter: 120 and 240 both move one step.
    const double step = static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? size : -size;
    // setValue rounds and clamps: 0.81 plus the distance step gives 0.82, and a fov of 179 plus
    // 0.5 stays 179.
    box->setValue(box->value() + step);
    WindowManager::singleton()->setWindowModified(true);
    // Consumed, or the spin box would add its own wheel step to this one.
    return true;
  }
  return false;
}

// A QWidget subclass doesn't draw a style sheet background by itself, so it has to be done in the
// paint event.
void PlayerSwitcher::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
