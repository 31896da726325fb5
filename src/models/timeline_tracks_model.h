// The clip track of the QML timeline: the clips as display records, the zoom
// geometry (pixels per second, cursor step) and the active file's trim range
// in seconds. Trimming marks the main window modified and writes the range,
// in milliseconds, into the active project document. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

namespace zelvo {

struct ClipInfo {
  int trackIndex = 0;
  QString name;
  QString source;
  double duration = 0.0;  // seconds
  int in = 0;
  int out = 0;
  double fps = 0.0;
};

class TimelineTracksModel : public QAbstractItemModel {
  Q_OBJECT
  Q_PROPERTY(int trackHeight READ trackHeight WRITE setTrackHeight NOTIFY trackHeightChanged)
  Q_PROPERTY(double tickTimeFactor READ tickTimeFactor WRITE setTickTimeFactor NOTIFY tickTimeFactorChanged)
  Q_PROPERTY(int tracksAreaLength READ tracksAreaLength NOTIFY tracksAreaLengthChanged)
  Q_PROPERTY(int tickInterval READ tickInterval WRITE setTickInterval NOTIFY tickIntervalChanged)
  Q_PROPERTY(double cursorStep READ cursorStep WRITE setCursorStep NOTIFY cursorStepChanged)
  Q_PROPERTY(double referenceFrameRate READ referenceFrameRate WRITE setReferenceFrameRate NOTIFY
                 referenceFrameRateChanged)
  Q_PROPERTY(double trimIn READ trimIn WRITE setTrimIn NOTIFY trimInChanged)
  Q_PROPERTY(double trimOut READ trimOut WRITE setTrimOut NOTIFY trimOutChanged)

 public:
  enum Roles {
    NameRole = Qt::UserRole + 1,  // 257
    SourceRole,
    DurationRole,
    InRole,
    OutRole,
    AudioRole,
    FpsRole,
    AudioLevelsRole,
    TrimInRole,
    TrimOutRole,  // 266
  };

  explicit TimelineTracksModel(QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QHash<int, QByteArray> roleNames() const override;

  int trackHeight() const { return trackHeight_; }
  double tickTimeFactor() const { return tickTimeFactor_; }
  int tracksAreaLength() const;
  int tickInterval() const { return tickInterval_; }
  double cursorStep() const { return cursorStep_; }
  double referenceFrameRate() const { return referenceFrameRate_; }
  double trimIn() const { return trimIn_; }
  double trimOut() const { return trimOut_; }

  void setTrackHeight(int height);
  // Also recomputes the cursor step, with the tick interval of this moment.
  void setTickTimeFactor(double factor);
  void setTickInterval(int interval);
  void setCursorStep(double step);
  void setReferenceFrameRate(double fps);
  // Clamped into the clips' length; a change marks the main window modified
  // and is written into the active document.
  void setTrimIn(double seconds);
  // Clamped to at least the trim-in and at most the clips' length; 0 or less
  // means no trim-out point.
  void setTrimOut(double seconds);

  double totalDuration() const;
  // The first clip strictly containing the position; -1 when none.
  int getClipIndexAt(int trackIndex, int position) const;
  const QList<ClipInfo>& clips() const { return clips_; }

 public slots:
  int trimClipIn(int trackIndex, int clipIndex, int delta);
  void notifyClipIn(int trackIndex, int clipIndex);
  int trimClipOut(int trackIndex, int clipIndex, int delta);
  void notifyClipOut(int trackIndex, int clipIndex);
  bool moveClip(int clipIndex, int position);
  // The new clip's row; -1 for a track other than 0.
  int appendClip(int trackIndex, QString url);
  void removeClip(int trackIndex, int clipIndex);
  // Positions are in the unit of the clips' in and out points.
  void splitClip(int trackIndex, int clipIndex, int position);
  bool switchClip(int trackIndex, int clipIndex1, int clipIndex2);
  void copyClip(int trackIndex, int clipIndex);
  // The trim points stay.
  void removeAllClips();
  Q_INVOKABLE void reload();
  Q_INVOKABLE qlonglong position2TimeMs(qlonglong position);
  Q_INVOKABLE qlonglong timeMs2Position(qlonglong time_ms);

 signals:
  void trackHeightChanged();
  void tickTimeFactorChanged();
  void tracksAreaLengthChanged();
  void tickIntervalChanged(int stepSize);
  void cursorStepChanged(double stepSize);
  void referenceFrameRateChanged(double fps);
  void trimInChanged();
  void trimOutChanged();
  void seeked(int position);
  void created();
  void loaded();
  void closed();
  void modified();
  void durationChanged();

 private:
  QModelIndex trackIndex() const;
  bool isClip(int trackIndex, int clipIndex) const;
  double clampTrimIn(double seconds) const;
  double clampTrimOut(double seconds) const;
  void resetTrimRange();
  // A stored range brought back without marking or writing anything.
  void restoreTrimRange(qint64 startMs, qint64 endMs);

  QList<ClipInfo> clips_;
  double tickTimeFactor_ = 1.0;
  int trackHeight_ = 36;
  int tickInterval_ = 50;
  double cursorStep_ = 0.0;
  double referenceFrameRate_ = 30.0;
  double trimIn_ = 0.0;
  double trimOut_ = 0.0;
};

}  // namespace zelvo
