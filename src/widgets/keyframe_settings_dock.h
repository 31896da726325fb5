#pragma once
// The tabs beside the timeline where the user edits the selected keyframe
// (time, pan, tilt, field of view, distance, projection preset) or the
// easing of the selected transition. Edits go out as signals and mark the
// window modified; updates from the model or the player block the fields'
// signals. GUI thread only.
#include <QString>
#include <QTabWidget>

#include <cstdint>

#include "models/keyframe_model.h"
#include "models/project_settings.h"
#include "project/keyframe.h"

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

namespace zelvo {

class KeyFrameSettingsDock : public QTabWidget {
  Q_OBJECT

 public:
  explicit KeyFrameSettingsDock(QWidget* parent = nullptr);

  void showKeyframeNodeSettings(const QString& name);
  void hideAllTabs();
  void disableSettingsPanel(bool disable);
  void loadKeyframeSettings(const QString& name, KeyframeNodeType type);
  void initTimeWidgets(int hours, int minutes, float seconds);
  // A copy of the selected keyframe with its own KeyFrame; an empty id when
  // nothing is selected or there is no project.
  TransitionKeyFrame getKeyframeParams();
  // The times a keyframe may take: its neighbours, else the trim range.
  void getValidRange(const QString& name, qint64& start, qint64& end);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QSpinBox* minuteField() const { return minutes_; }
  QDoubleSpinBox* secondsField() const { return seconds_; }
  QDoubleSpinBox* panField() const { return pan_; }
  QDoubleSpinBox* tiltField() const { return tilt_; }
  QDoubleSpinBox* fovField() const { return fov_; }
  QDoubleSpinBox* distanceField() const { return distance_; }
  QListWidget* projectionList() const { return projections_; }
  QListWidget* transitionList() const { return transitions_; }
  QPushButton* deleteButton() const { return delete_; }
  QWidget* keyframePage() const { return keyframePage_; }

 signals:
  void keyframeParamsChanged(const zelvo::TransitionKeyFrame& keyframe);
  void transitionParamsChanged(const zelvo::Transition& tran);
  void panoModeChanged(PanoViewMode mode);
  void deleteKeyframeClicked();
  void keyframeMoved(const QString& keyframeName, int64_t newTimeMs);

 public slots:
  void onCameraTransformChanged(const zelvo::SphericalRenderInfo& info);
  void onMinuteChanged(int newValue);
  void onSecondChanged(double newValue);

 private:
  void initKeyFrameSettings();
  void initTransition();
  void onPanChanged(double value);
  void onTiltChanged(double value);
  void onFovChanged(double value);
  void onDistanceChanged(double value);
  // Stores one view value in a copy of the selected keyframe when it differs.
  void editValue(float KeyFrame::*member, float value);
  void onPresetClicked(QListWidgetItem* item);
  void onTransitionChanged(int row);
  // Moves the selected keyframe to a new time, or warns on a clash.
  bool commitTime(TransitionKeyFrame& keyframe, qint64 newTimeMs);

  QWidget* keyframePage_;
  QListWidget* transitions_;
  QSpinBox* minutes_;
  QDoubleSpinBox* seconds_;
  QDoubleSpinBox* pan_;
  QDoubleSpinBox* tilt_;
  QDoubleSpinBox* fov_;
  QDoubleSpinBox* distance_;
  QPushButton* delete_;
  QListWidget* projections_;
  QLabel* colon_;
};

}  // namespace zelvo
