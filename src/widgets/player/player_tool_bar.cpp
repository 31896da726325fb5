/*
 * Shows the state of playback and passes clicks on as signals; it doesn't touch the player itself.
 * Volume changes all go through the slider: drags, single steps and the mute button move it, and
 * its valueChanged travels through adjustVolume to volumeChanged. A chosen aspect ratio is written
 * to the active document before aspectRatioChanged goes out. Which buttons work depends on the
 * file's metadata and on the application's previewerMode, which has to be set before
 * onPreviewerModeChanged runs. Both pop-up menus pass through eventFilter, which places them over
 * their buttons.
 */
#include "widgets/player/player_tool_bar.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_button.h"
#include "widgets/dialogs/custom_ratio_dialog.h"
#include "widgets/styled_background.h"
#include "widgets/time_code.h"

namespace zelvo {
namespace {

// Action data of the aspect-ratio menu's custom entry.
constexpr int kCustomRatioData = 0;

// One preset of the menu: the action's data, the ratio it selects, and the image used for both the
// menu entry and the button.
struct RatioEntry {
  int data;
  PanoAspectRatio ratio;
  const char* image;
};
// The data values must be unique and not 0, which belongs to the custom entry. 2.35:1 is held in
// whole numbers as 235 to 100.
constexpr RatioEntry kRatioEntries[] = {
    {1, {1, 1}, ":/player/ratio1"},       {4, {4, 3}, ":/player/ratio4"},
    {9, {9, 16}, ":/player/ratio9"},      {16, {16, 9}, ":/player/ratio16"},
    {235, {235, 100}, ":/player/ratio235"},
};
constexpr char kCustomRatioImage[] = ":/player/custom_ratio";

// A ratio outside the table counts as custom, so 2:1 gives the custom image.
QString imageOfRatio(const PanoAspectRatio& ratio) {
  for (const RatioEntry& entry : kRatioEntries) {
    if (entry.ratio == ratio) return entry.image;
  }
  return kCustomRatioImage;
}

CustomButton* makeButton(const QString& toolTip, const QString& image, QWidget* parent) {
  auto* button = new CustomButton(toolTip, image, parent);
  button->setFixedSize(24, 24);
  return button;
}

void setImage(CustomButton* button, const QString& path) {
  button->imagePath = path;
  button->update();
}

// Without an application object the tool bar behaves as in panorama mode.
PreviewerMode currentPreviewerMode() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->previewerMode : PANO_MODE;
}

std::shared_ptr<ProjectSettings> activeDocument() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

}  // namespace

// The integer division drops the fraction of a second: 1999 ms shows as 00:00:01.
QString playerTimeCode(int64_t ms) { return timeCodeOfSeconds(ms / 1000); }

VolumeControl::VolumeControl(QWidget* parent) : QWidget(parent) {
  slider = new QSlider(Qt::Vertical, this);
  // Range and value are set before the signals are connected, so the starting 40 isn't announced
  // through adjustVolume.
  slider->setRange(0, 100);
  slider->setValue(40);
  slider->setTickInterval(1);
  muteButton = new CustomButton(tr("volume"), ":/player/volume", this);
  muteButton->setFixedSize(24, 24);
  label = new QLabel(QString("%1%").arg(40), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addWidget(slider, 1, Qt::AlignHCenter);
  layout->addWidget(muteButton);

  // Runs for a change by the user and by code alike, but not when the slider is set to the value
  // it already has.
  connect(slider, &QSlider::valueChanged, this, [this](int v) {
    showVolumeImage(v);
    label->setText(QString::number(v));
    emit adjustVolume(v);
  });
  connect(muteButton, &QPushButton::clicked, this, [this] {
    // savedVolume doubles as the muted flag. At 40 the first click saves 40 and moves the slider
    // to 0; the second moves it back to 40 and clears the flag. Saving has to come before
    // setValue(0), which would lose the old value.
    if (savedVolume == 0) {
      savedVolume = slider->value();
      slider->setValue(0);
    } else {
      slider->setValue(savedVolume);
      savedVolume = 0;
    }
  });
}

void VolumeControl::showVolumeImage(int vol) {
  setImage(muteButton, vol != 0 ? ":/player/volume" : ":/player/mute");
}

// The label comes last because a changed slider value runs the handler that writes the plain
// number: from 40 to 41 the label becomes "41" and then "41%". The image is set directly as well,
// since an unchanged value doesn't run that handler. Callers keep `vol` within 0 to 100; the
// slider would clamp it, the label wouldn't.
void VolumeControl::setCurrentVol(int vol) {
  showVolumeImage(vol);
  slider->setValue(vol);
  label->setText(QString("%1%").arg(vol));
}

// At 100 nothing happens and no signal goes out; decreaseVolume stops at 0 in the same way.
void VolumeControl::increaseVolume() {
  if (slider->value() < 100) setCurrentVol(slider->value() + 1);
}

void VolumeControl::decreaseVolume() {
  if (slider->value() > 0) setCurrentVol(slider->value() - 1);
}

// Unlike the mute button, this leaves savedVolume as it is.
void VolumeControl::mute() { setCurrentVol(0); }

PlayerToolBar::PlayerToolBar(QWidget* parent) : QWidget(parent) {
  setObjectName("playerToolBar");
  setFixedHeight(50);
  keyframeButton = makeButton(tr("Mark as key frame"), ":/timeline/keyframe", this);
  timeLabel = new QLabel("00:00:00/00:00:00", this);
  trimLeftButton = makeButton(tr("Trim left"), ":/player/trimleft", this);
  trimBeginButton = makeButton(tr("Trim begin position"), ":/player/trimstart", this);
  playButton = makeButton(tr("Play or pause"), ":/player/play", this);
  trimEndButton = makeButton(tr("Trim end position"), ":/player/trimend", this);
  trimRightButton = makeButton(tr("Trim right"), ":/player/trimright", this);
  snapshotButton = makeButton(tr("Take snapshot"), ":/player/snapshot", this);
  volumeButton = makeButton(tr("Play volume"), ":/player/volume", this);
  // The button is just the first parent: setDefaultWidget below hands the control to the widget
  // action, which owns it from then on.
  volumeControl = new VolumeControl(volumeButton);
  fullScreenButton = makeButton(tr("Full screen"), ":/player/fullscreen", this);
  // Has to run before the layout is filled, since it creates aspectRatioButton.
  initAspectRatios();

  volumeMenu_ = new QMenu(this);
  auto* volumeAction = new QWidgetAction(volumeMenu_);
  volumeAction->setDefaultWidget(volumeControl);
  volumeMenu_->addAction(volumeAction);
  // Lets eventFilter move the menu when it is shown; the aspect-ratio menu gets the same filter in
  // initAspectRatios.
  volumeMenu_->installEventFilter(this);
  volumeButton->setMenu(volumeMenu_);

  // The state before a file is loaded. enableUIStates and onPreviewerModeChanged change it later.
  keyframeButton->disableButton(true);
  volumeButton->disableButton(true);
  aspectRatioButton->hide();

  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(10);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(keyframeButton);
  layout->addWidget(timeLabel);
  layout->addStretch(1);
  for (QWidget* w : {trimLeftButton, trimBeginButton, playButton, trimEndButton, trimRightButton,
                     snapshotButton, aspectRatioButton}) {
    layout->addWidget(w);
  }
  layout->addStretch(1);
  layout->addWidget(volumeButton);
  layout->addWidget(fullScreenButton);

  connect(playButton, &QPushButton::clicked, this, &PlayerToolBar::playClicked);
  connect(trimBeginButton, &QPushButton::clicked, this, &PlayerToolBar::seekToBeginClicked);
  connect(trimEndButton, &QPushButton::clicked, this, &PlayerToolBar::seekToEndClicked);
  connect(trimLeftButton, &QPushButton::clicked, this, &PlayerToolBar::trimLeftClicked);
  connect(trimRightButton, &QPushButton::clicked, this, &PlayerToolBar::trimRightClicked);
  connect(snapshotButton, &QPushButton::clicked, this, &PlayerToolBar::takeSnapshotClicked);
  connect(fullScreenButton, &QPushButton::clicked, this, &PlayerToolBar::fullScreenMode);
  connect(keyframeButton, &QPushButton::clicked, this, &PlayerToolBar::markAsKeyframe);
  // Brings the button's image in line with the slider before the value is passed on; 0 gives the
  // mute image.
  connect(volumeControl, &VolumeControl::adjustVolume, this, [this](int v) {
    updateVolumeState(v == 0);
    emit volumeChanged(v);
  });
}

// The texts are matched to kRatioEntries by position, so both must keep the same order and length.
// A preset added to the table without a text would read past the end of `texts`.
void PlayerToolBar::initAspectRatios() {
  aspectRatioButton = makeButton(tr("Aspect Ratio"), ":/player/ratio16", this);
  aspectRatioMenu_ = new QMenu(this);
  aspectRatioMenu_->setObjectName("aspectRatioSwitcher");
  const QString texts[] = {tr("Ratio 1:1"), tr("Ratio 4:3"), tr("Ratio 9:16"), tr("Ratio 16:9"),
                           tr("Ratio 2.35:1")};
  int i = 0;
  for (const RatioEntry& entry : kRatioEntries) {
    QAction* action = aspectRatioMenu_->addAction(QIcon(entry.image), texts[i++]);
    action->setData(entry.data);
  }
  // Without this entry a custom ratio could never be chosen.
  QAction* custom = aspectRatioMenu_->addAction(QIcon(kCustomRatioImage), tr("Custom..."));
  custom->setData(kCustomRatioData);
  // Connects after the custom entry is added, so that one handler serves it and the presets.
  for (QAction* action : aspectRatioMenu_->actions()) {
    connect(action, &QAction::triggered, this, &PlayerToolBar::onChooseAspectRatio);
  }
  connect(aspectRatioMenu_, &QMenu::aboutToHide, this, [this] { aspectRatioButton->disableButton(false); });
  aspectRatioMenu_->installEventFilter(this);
  aspectRatioButton->setMenu(aspectRatioMenu_);
}

void PlayerToolBar::setAspectRatioImage(const QString& path) { setImage(aspectRatioButton, path); }

void PlayerToolBar::onPlayerStatusChanged(bool isPlaying) {
  setImage(playButton, isPlaying ? ":/player/pause" : ":/player/play");
}

// The current time goes back to zero; later positions arrive through onSetTimeCode.
void PlayerToolBar::onPlayerPrepared(int64_t durationMs, bool isPlaying) {
  onPlayerStatusChanged(isPlaying);
  timeLabel->setText(QString("00:00:00/%1").arg(playerTimeCode(durationMs)));
}

// PlayerWidget connects the same canvas signal to onUpdateTimeCode, which refreshes the label
// after a seek.
void PlayerToolBar::onPlayerSeekCompleted() {}

void PlayerToolBar::onPlayerPreviewerRecreated() { timeLabel->setText("00:00:00/00:00:00"); }

void PlayerToolBar::onSetTimeCode(int64_t currentMs, int64_t durationMs) {
  timeLabel->setText(QString("%1/%2").arg(playerTimeCode(currentMs), playerTimeCode(durationMs)));
}

// A duration of 0 and no playback give the play image and an all-zero time code.
void PlayerToolBar::onResetStates() { onPlayerPrepared(0, false); }

// Presses the real button, so playClicked goes out as it does for the user. click() has no effect
// on a disabled button.
void PlayerToolBar::onFakePlayClicked() { playButton->click(); }

void PlayerToolBar::updateFullscreenState(bool fullScreen) {
  setImage(fullScreenButton, fullScreen ? ":/player/quit_fullscreen" : ":/player/fullscreen");
}

void PlayerToolBar::updateVolumeState(bool muted) {
  setImage(volumeButton, muted ? ":/player/mute" : ":/player/volume");
}

// Works through volumeControl, so volumeChanged follows if the slider value really changes.
void PlayerToolBar::updateVolume(int step) {
  if (step == 0) {
    volumeControl->mute();
  } else if (step == 1) {
    volumeControl->increaseVolume();
  } else {
    volumeControl->decreaseVolume();
  }
}

void PlayerToolBar::enableUIStates(bool enable, const QString& path) {
  for (CustomButton* b :
       {playButton, trimBeginButton, trimEndButton, trimLeftButton, trimRightButton, snapshotButton}) {
    b->disableButton(!enable);
  }
  // Marking key frames belongs to capture mode, where onPreviewerModeChanged turns this button on.
  keyframeButton->disableButton(true);
  fullScreenButton->disableButton(false);
  const TavroMetadata md = MetadataCache::singleton()->resolveMetadata(path);
  // The volume needs a video that isn't bullet-time; for an image or with `enable` false the
  // button is off.
  volumeButton->disableButton(!(enable && md.isVideo && !md.bulletTime));
  if (enable && md.bulletTime) {
    // The image is brought up to date before the button appears.
    updateAspectRatioButton();
    aspectRatioButton->show();
  } else {
    aspectRatioButton->hide();
  }
  aspectRatioButton->disableButton(!enable);
}

// The label turns transparent instead of being hidden, so it keeps its place in the layout. The
// snapshot button isn't in the list and keeps the state that enableUIStates gave it.
void PlayerToolBar::prepareForImagePreview(bool isImage) {
  timeLabel->setStyleSheet(isImage ? "color: transparent;" : "color: rgba(255, 255, 255, 0.8);");
  for (CustomButton* b : {trimBeginButton, trimEndButton, trimLeftButton, trimRightButton, playButton}) {
    b->disableButton(isImage);
  }
}

// Takes the mode from the application object, so PlayerSwitcher must have stored it before its
// signal leads here.
void PlayerToolBar::onPreviewerModeChanged() {
  const bool capture = currentPreviewerMode() == CAPTURE_MODE;
  keyframeButton->disableButton(!capture);
  if (capture) {
    updateAspectRatioButton();
    aspectRatioButton->show();
    return;
  }
  ZelvoApplication* app = ZelvoApplication::instance();
  const QString source = app ? app->currentSource : QString();
  // Outside capture mode the ratio button is shown for bullet-time videos alone.
  if (MetadataCache::singleton()->resolveMetadata(source).bulletTime) {
    setAspectRatioImage(":/player/ratio16");
    aspectRatioButton->show();
  } else {
    aspectRatioButton->hide();
  }
}

void PlayerToolBar::updateAspectRatioButton() {
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  setAspectRatioImage(imageOfRatio(document ? document->timeline.aspectRatio : PanoAspectRatio{16, 9}));
}

// Turns the sending action's data into a ratio: 235 gives 235 to 100 from the table, while 0 asks
// the user in a dialog.
void PlayerToolBar::onChooseAspectRatio() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  const int data = action->data().toInt();
  if (data == kCustomRatioData) {
    CustomRatioDialog dialog(nullptr);
    // Cancelling leaves before anything has changed: the ratio, the image, the document and the
    // modified flag stay as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    aspectRatio = dialog.ratio;
    // The custom image stands for whatever was entered. updateAspectRatioButton later goes by the
    // value, so an entered 16:9 then gets the preset's image.
    setAspectRatioImage(kCustomRatioImage);
  } else {
    for (const RatioEntry& entry : kRatioEntries) {
      if (entry.data == data) {
        aspectRatio = entry.ratio;
        setAspectRatioImage(entry.image);
      }
    }
  }
  WindowManager::singleton()->setWindowModified(true);
  aspectRatioButton->disableButton(false);
  // Written before the signal, so that a receiver reading the document sees the new ratio. Without
  // a document the choice is kept in aspectRatio alone.
  if (const std::shared_ptr<ProjectSettings> document = activeDocument()) {
    document->timeline.aspectRatio = aspectRatio;
  }
  emit aspectRatioChanged(aspectRatio);
}

bool PlayerToolBar::eventFilter(QObject* watched, QEvent* event) {
  TavroluxZelvo* window = WindowManager::singleton()->mainWindowRef();
  // In full screen, or before there is a main window, the menu stays where Qt put it. Other events
  // than Show pass untouched.
  if (!window || window->isFullScreen() || event->type() != QEvent::Show) return false;
  // Above the button and centred on it, instead of Qt's place under it.
  QWidget* button = watched == volumeMenu_ ? volumeButton
                    : watched == aspectRatioMenu_ ? aspectRatioButton : nullptr;
  auto* menu = qobject_cast<QMenu*>(watched);
  if (button && menu) {
    const QPoint p = menu->pos();
    // Qt's position is the button's lower left corner. With a 24 by 24 button and a 120 by 150
    // menu at (300, 500), x becomes 300 - 48 = 252 and y becomes 500 - 150 - 24 = 326, so the menu
    // ends at 476, the button's upper edge.
    menu->move(p.x() + (button->width() - menu->width()) / 2, p.y() - menu->height() - button->height());
  }
  return true;
}

void PlayerToolBar::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
