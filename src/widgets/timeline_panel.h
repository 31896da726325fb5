#pragma once
// The bottom panel of the main window: the "Composition" header with the
// zoom control, the QML timeline and, beside it, the keyframe settings dock.
#include <QString>
#include <QWidget>

#include <cstdint>

#include "project/keyframe.h"

class QSplitter;

namespace zelvo {

class KeyFrameSettingsDock;
class TimelineWidget;
class TimelineZoomer;

class TimelinePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TimelinePanel(QWidget* parent = nullptr);

  TimelineWidget* timelineWidget() const { return timeline_; }
  KeyFrameSettingsDock* settingsDock() const { return dock_; }
  TimelineZoomer* zoomer() const { return zoomer_; }
  QWidget* settingsContainer() const { return settingsContainer_; }

  // Clears the selected keyframe of the application and the model.
  void setPreviewMode();
  void addClip(const QString& path);
  void clearTimeline();
  void enableUIStates(bool enable, const QString& path);
  void previewerModeChanged();

 signals:
  void keyframeModelChanged();
  void playerShouldSeek(int64_t current);
  void panoModeChanged(PanoViewMode mode);

 public slots:
  void onKeyframeSelected(const QString& name, int64_t timeMs);
  void onSwitchFile(const QString& filePath);
  void onScaleTimeline(int angleDelta);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* header_;
  QWidget* settingsContainer_;
  TimelineZoomer* zoomer_;
  TimelineWidget* timeline_;
  KeyFrameSettingsDock* dock_;
  QSplitter* splitter_;
};

}  // namespace zelvo
