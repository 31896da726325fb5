// The keyframe row of the QML timeline: one row per keyframe point and one
// per transition line between neighbouring points, in time order. The rows
// decide which keyframes the active project document has: after every
// insertion or removal the document's records are rebuilt from them, keeping
// the values of records that already exist. The rows carry names and times
// only; the view values live in the document. The selected and copied names
// are the application object's. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QVector>

#include <cstdint>

namespace zelvo {

enum KeyframeNodeType : int {
  kPoint = 0,
  kLine = 1,
};

struct _KeyframeNode {
  // A point: its keyframe id. A line: "<earlier point>-<later point>", the
  // connection of its transition.
  QString name;
  int type = kPoint;
  qint64 inTime = 0;   // ms
  qint64 outTime = 0;  // ms; a point's equals inTime
  // Set until the next rebuild: the keyframe a pasted point copies, or the
  // line a merged line replaces (whose easing it keeps).
  QString sourceName;

  // Named, and a point has no length while a line has one.
  bool isWellFormed() const;
};

}  // namespace zelvo

Q_DECLARE_TYPEINFO(zelvo::_KeyframeNode, Q_MOVABLE_TYPE);

namespace zelvo {

class KeyframeModel : public QAbstractItemModel {
  Q_OBJECT
  Q_PROPERTY(QString selectedKeyframe READ selectedKeyframe WRITE setSelectedKeyframe NOTIFY selectedKeyframeChanged)
  Q_PROPERTY(double beginKeyframeTime READ beginKeyframeTime NOTIFY beginKeyframeTimeChanged)
  Q_PROPERTY(double endKeyframeTime READ endKeyframeTime NOTIFY endKeyframeTimeChanged)

 public:
  enum Roles {
    NameRole = Qt::UserRole + 1,  // 257
    TypeRole,
    InTimeRole,
    OutTimeRole,
  };

  explicit KeyframeModel(QObject* parent = nullptr);

  // Every top-level row has one child row; views use the top level only.
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QHash<int, QByteArray> roleNames() const override;

  // Adds a point named "point<N>" at the time and selects it; callers check
  // isPositionValid first. `sourceName` is the copied keyframe for a paste.
  void insertKeyframe(qint64 timeMs, const QString& sourceName);
  // Rebuilds the rows from the active document (the document is unchanged).
  void restoreFromProject();
  // Rebuilds the active document's keyframes and transitions from the rows.
  void updateKeyframeNodes();

  QString selectedKeyframe() const;
  void setSelectedKeyframe(const QString& name);
  bool isPositionValid(qint64 timeMs) const;
  bool isNodeExist(const QString& name) const;
  // -1 for an empty name, a line's name or no such point.
  qint64 getKeyframeTime(const QString& name) const;
  // Seconds; -1 without rows.
  double beginKeyframeTime() const;
  double endKeyframeTime() const;

  const QVector<_KeyframeNode>& nodes() const { return nodes_; }
  unsigned pointCounter() const { return pointCounter_; }

  // Drag bounds of a point, both included.
  Q_INVOKABLE uint getPrecedingTimeForKeyframe(QString name);
  Q_INVOKABLE uint getSuccessorTimeForKeyframe(QString name);

 public slots:
  // Point names only; a line's name is refused.
  void removeKeyframe(QString name);
  void copyKeyframe(QString name);
  // Empties the rows; the document is left as it is.
  void removeAllKeyframeNodes();
  void timelineScaled(int value);
  // The document already holds the new time.
  void onKeyframeMoved(QString keyframeName, int64_t newTimeMs);
  // The end of a drag on the timeline: writes the document's keyframe time
  // without a rebuild.
  void onKeyframeDraged(QString keyframeName, uint newTimeMs);

 signals:
  void selectedKeyframeChanged(QString name);
  void keyframeSelected(QString name, int64_t timeMs);
  void keyframesChanged();
  void beginKeyframeTimeChanged();
  void endKeyframeTimeChanged();

 private:
  void appendKeyframeNode(const _KeyframeNode& point);
  void insertKeyframeNode(const _KeyframeNode& point);
  bool removeKeyframeNode(const QString& name);
  // The line between the points of rows `first` and `second`.
  _KeyframeNode createLine(int first, int second) const;
  int findNodeIndex(const _KeyframeNode& node) const;
  int findNodeIndex(const QString& name) const;
  static QString getTransitionName(const _KeyframeNode& first, const _KeyframeNode& second);
  void reloadKeyframeModel(const QString& name, qint64 timeMs);
  // One announced insertion; a row that is not well-formed is not added.
  void insertRow(int row, const _KeyframeNode& node);
  void removeRowsAnnounced(int first, int last);
  void emitTimeRange();
  void clearSelection();
  void markMainWindowModified();

  QVector<_KeyframeNode> nodes_;
  unsigned pointCounter_ = 0;
};

}  // namespace zelvo
