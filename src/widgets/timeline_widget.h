#pragma once
// The host of the QML timeline and its bridge to the player and the two
// item models, and the quick widget that turns wheel events into zoom and
// scroll requests. GUI thread only.
#include <QPoint>
#include <QQuickWidget>
#include <QString>
#include <QWidget>

#include <cstdint>

class QQmlContext;
class QQmlEngine;

namespace zelvo {

class KeyframeModel;
class TimelineTracksModel;

class TimelineQuickWidget : public QQuickWidget {
  Q_OBJECT

 public:
  TimelineQuickWidget(QQmlEngine* engine, QWidget* parent);

 signals:
  void shouldScaleTimeline(int angleDelta);
  void shouldScrollTimeline(int angleDelta, const QPoint& pixelDelta);

 protected:
  bool event(QEvent* event) override;
  // Wheel events never reach the scene: no modifier scrolls, exactly
  // Control zooms; the event stays unaccepted for the parents.
  void wheelEvent(QWheelEvent* event) override;
};

class TimelineWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged)
  Q_PROPERTY(int currentTime READ currentTime)
  Q_PROPERTY(int currentTrack READ currentTrack WRITE setCurrentTrack NOTIFY currentTrackChanged)
  Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
  Q_PROPERTY(bool draggingPlayHead MEMBER draggingPlayHead_)

 public:
  explicit TimelineWidget(QWidget* parent = nullptr);
  ~TimelineWidget() override;

  int position() const { return int(position_); }
  // At most the tracks' length; no lower bound.
  void setPosition(qint64 position);
  int currentTime() const { return int(currentTime_); }
  int currentTrack() const { return currentTrack_; }
  // 0 or 1; other values are ignored.
  void setCurrentTrack(int track);
  int selection() const { return selection_; }
  void setSelection(int selection);
  bool draggingPlayHead() const { return draggingPlayHead_; }
  int zoomLevel() const { return zoomLevel_; }

  KeyframeModel* keyframeModel() const { return keyframeModel_; }
  TimelineTracksModel* tracksModel() const { return tracksModel_; }
  TimelineQuickWidget* quickWidget() const { return quickWidget_; }

  // Sets the scene's source when forced or not set yet; otherwise, or when
  // forced, reloads the tracks model.
  void load(bool force);
  // The clip under a position: track 0 only; -1 for both without a hit.
  void chooseClipAtPosition(int position, int& trackIndex, int& clipIndex);

 signals:
  void positionChanged(int64_t time);
  void loopPlayback(int64_t start);
  void currentTrackChanged();
  void selectionChanged();
  void clipClicked();
  void updateTimelineCursor(double pos);
  void shouldScaleTimeline(int angleDelta);
  void shouldScrollTimeline(int angleDelta, const QPoint& pixelDelta);

 public slots:
  void onVisibilityChanged(bool visible);
  void addClip(int trackIndex, const QString& url);
  void copyClip(int trackIndex = -1);
  void cutClip(int trackIndex = -1, int clipIndex = -1);
  void splitClip(int trackIndex = -1, int clipIndex = -1);
  void removeClip(int trackIndex = -1, int clipIndex = -1);
  void removeAllClips();
  void onTimeCodeChanged(int64_t currentTimeMs);
  void onTimelineZoomed(int value);
  void onClipClicked();
  void onPreviewerModeChanged();
  // "hh:mm:ss" of a frame count at the tracks model's reference rate, past 24 hours too.
  QString timecode(int frames);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KeyframeModel* keyframeModel_;
  TimelineTracksModel* tracksModel_;
  TimelineQuickWidget* quickWidget_;
  // The scene's own context under the shared engine's root.
  QQmlContext* context_ = nullptr;
  qint64 position_ = 0;
  int currentTrack_ = 0;
  int selection_ = 0;
  int zoomLevel_ = 2;
  qint64 currentTime_ = 0;
  bool draggingPlayHead_ = false;
};

}  // namespace zelvo
