#pragma once
// The strip under the player canvas: keyframe button and time code, trim and
// playback buttons, snapshot and aspect-ratio menu, volume pop-up and full
// screen. Turns clicks into signals, shows the play, time and volume state,
// and enables its buttons for the kind of file and the preview mode.
#include <QWidget>

#include <cstdint>

#include "models/project_settings.h"

class QLabel;
class QMenu;
class QSlider;

namespace zelvo {

class CustomButton;

// The vertical volume slider with a mute button, popped up from the tool
// bar's volume button.
class VolumeControl : public QWidget {
  Q_OBJECT

 public:
  explicit VolumeControl(QWidget* parent);

  // Shows "<vol>%", unlike a slider move, which shows the plain number.
  void setCurrentVol(int vol);
  void increaseVolume();
  void decreaseVolume();
  void mute();

  QSlider* slider;
  CustomButton* muteButton;
  QLabel* label;
  // The slider value before the mute button muted; 0 when not muted that way.
  int savedVolume = 0;

 signals:
  void adjustVolume(int vol);

 private:
  void showVolumeImage(int vol);
};

class PlayerToolBar : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerToolBar(QWidget* parent);

  void enableUIStates(bool enable, const QString& path);
  // The image of the active document's ratio (16:9 without one).
  void updateAspectRatioButton();
  void prepareForImagePreview(bool isImage);
  void updateFullscreenState(bool fullScreen);
  void updateVolumeState(bool muted);
  // 0 mutes, 1 raises, anything else lowers the volume by one step.
  void updateVolume(int step);

  CustomButton* keyframeButton;
  QLabel* timeLabel;
  CustomButton* trimLeftButton;
  CustomButton* trimBeginButton;
  CustomButton* playButton;
  CustomButton* trimEndButton;
  CustomButton* trimRightButton;
  CustomButton* snapshotButton;
  CustomButton* volumeButton;
  VolumeControl* volumeControl;
  CustomButton* fullScreenButton;
  CustomButton* aspectRatioButton;
  PanoAspectRatio aspectRatio{2, 1};

  QMenu* volumeMenu() const { return volumeMenu_; }
  QMenu* aspectRatioMenu() const { return aspectRatioMenu_; }

 signals:
  void playClicked();
  void seekToBeginClicked();
  void seekToEndClicked();
  void trimLeftClicked();
  void trimRightClicked();
  void takeSnapshotClicked();
  void volumeChanged(int vol);
  void fullScreenMode();
  void markAsKeyframe();
  void aspectRatioChanged(PanoAspectRatio ratio);

 public slots:
  void onPlayerStatusChanged(bool isPlaying);
  void onPlayerPrepared(int64_t durationMs, bool isPlaying);
  void onPlayerSeekCompleted();
  void onPlayerPreviewerRecreated();
  void onSetTimeCode(int64_t currentMs, int64_t durationMs);
  void onResetStates();
  void onFakePlayClicked();
  void onPreviewerModeChanged();
  void onChooseAspectRatio();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void initAspectRatios();
  void setAspectRatioImage(const QString& path);

  QMenu* volumeMenu_ = nullptr;
  QMenu* aspectRatioMenu_ = nullptr;
};

// "HH:mm:ss" of the whole seconds of `ms`, past 24 hours too ("25:13:07").
QString playerTimeCode(int64_t ms);

}  // namespace zelvo
