/*
 * Keeps a flat list of point and line rows in step with the active document's recording. Inserting
 * or removing a keyframe edits the rows first; updateKeyframeNodes then looks up the old records
 * by name and hands the recording a complete new set. Loading goes the other way, from records to
 * rows, and a drag changes one record and its rows without a rebuild. The selected name sits on
 * the application object, and the time sent with it is looked up in the rows, so rows have to be
 * up to date before a point is selected.
 */
#include "models/keyframe_model.h"

#include <QMetaType>

#include <memory>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/project_settings.h"
#include "project/keyframe.h"

namespace zelvo {
namespace {

// Internal id of top-level indexes. A child index carries its parent's row there instead, and no
// row number reaches this value.
constexpr quintptr kTopLevelId = quintptr(-1);
constexpr uint kNoUpperBound = 4294967295u;

// Null without an application object or an active project; callers check before touching the
// recording.
std::shared_ptr<ProjectSettings> activeDocument() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

// The view presets a keyframe taken from the player is matched against,
// exactly, as the floats the keyframe stores.
struct PanoPreset {
  int mode;
  float tilt;
  float fov;
  float distance;
};
constexpr PanoPreset kPanoPresets[] = {
    {kPanoFisheye, 0.0f, 1.3089969f, 0.6f},
    {kPanoAsteroid, -1.5707964f, 2.3911011f, 1.0f},
    {kPanoCrystalBall, 0.0f, 1.3089969f, 1.8f},
    {kPanoPerspective, 0.0f, 1.5707964f, 0.0f},
};

// Pan and roll play no part. Tilt 0, fov 1.5707964 and distance 0 give kPanoPerspective; the
// slightest difference in one of the three gives kPanoCustom.
int panoModeOf(const KeyFrame& view) {
  for (const PanoPreset& preset : kPanoPresets) {
    if (view.tilt == preset.tilt && view.fov == preset.fov && view.distance == preset.distance) return preset.mode;
  }
  return kPanoCustom;
}

// Leaves the time and render type of the target alone, so a pasted keyframe keeps its own time.
// The target's keyframe pointer must be set.
void copyView(const KeyFrame& from, TransitionKeyFrame& to) {
  to.keyframe->distance = from.distance;
  to.keyframe->fov = from.fov;
  to.keyframe->tilt = from.tilt;
  to.keyframe->pan = from.pan;
  to.keyframe->roll = from.roll;
}

}  // namespace

bool _KeyframeNode::isWellFormed() const {
  if (name.isEmpty()) return false;
  // Two points at the same time therefore get no line: createLine would give it equal times, and
  // insertRow drops it.
  return type == kPoint ? inTime == outTime : inTime != outTime;
}

KeyframeModel::KeyframeModel(QObject* parent) : QAbstractItemModel(parent) {
  // Slots and signals carry times as "int64_t"; queued and QML calls need the name.
  qRegisterMetaType<int64_t>("int64_t");
}

QModelIndex KeyframeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < nodes_.size() ? createIndex(row, column, kTopLevelId) : QModelIndex();
  // Only row 0 under a top-level row exists, and it has no children itself. The child of row 3 is
  // row 0 with internal id 3, from which parent() finds its way back.
  if (parent.internalId() != kTopLevelId || row > 0) return {};
  return createIndex(row, column, quintptr(parent.row()));
}

QModelIndex KeyframeModel::parent(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == kTopLevelId) return {};
  return createIndex(int(index.internalId()), 0, kTopLevelId);
}

int KeyframeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return nodes_.size();
  return parent.internalId() == kTopLevelId ? 1 : 0;
}

int KeyframeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant KeyframeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= nodes_.size()) return {};
  const _KeyframeNode& node = nodes_.at(index.row());
  switch (role) {
    case NameRole:
      return node.name;
    case TypeRole:
      return node.type;
    case InTimeRole:
      return qlonglong(node.inTime);
    case OutTimeRole:
      return qlonglong(node.outTime);
    default:
      return {};
  }
}

bool KeyframeModel::setData(const QModelIndex&, const QVariant&, int) { return true; }

QHash<int, QByteArray> KeyframeModel::roleNames() const {
  // Replaces the base class's role names instead of adding to them, so QML delegates see these
  // four.
  return {{NameRole, "name"}, {TypeRole, "type"}, {InTimeRole, "inTime"}, {OutTimeRole, "outTime"}};
}

// Rows.

void KeyframeModel::insertRow(int row, const _KeyframeNode& node) {
  // Dropped without a signal or a result; callers that need to know compare the row count or look
  // at the type of the row afterwards.
  if (!node.isWellFormed()) return;
  beginInsertRows(QModelIndex(), row, row);
  nodes_.insert(row, node);
  endInsertRows();
}

// Both ends are included: 2 to 4 removes three rows. Callers make sure the range is not empty, as
// beginRemoveRows needs.
void KeyframeModel::removeRowsAnnounced(int first, int last) {
  beginRemoveRows(QModelIndex(), first, last);
  nodes_.remove(first, last - first + 1);
  endRemoveRows();
}

QString KeyframeModel::getTransitionName(const _KeyframeNode& first, const _KeyframeNode& second) {
  // The empty name makes the line built from it malformed, so insertRow refuses that too.
  if (!first.isWellFormed() || !second.isWellFormed()) return {};
  return first.name + "-" + second.name;
}

_KeyframeNode KeyframeModel::createLine(int first, int second) const {
  _KeyframeNode line;
  line.type = kLine;
  line.name = getTransitionName(nodes_[first], nodes_[second]);
  // Runs from point to point: point0 at 1000 and point1 at 3000 give "point0-point1" from 1000 to
  // 3000.
  line.inTime = nodes_[first].inTime;
  line.outTime = nodes_[second].inTime;
  return line;
}

int KeyframeModel::findNodeIndex(const _KeyframeNode& node) const {
  return node.isWellFormed() ? findNodeIndex(node.name) : -1;
}

int KeyframeModel::findNodeIndex(const QString& name) const {
  if (name.isEmpty()) return -1;
  for (int i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].name == name) return i;
  }
  return -1;
}

void KeyframeModel::appendKeyframeNode(const _KeyframeNode& point) {
  const int row = nodes_.size();
  insertRow(row, point);
  // The size check tells whether the point was accepted. The line is built from the last two rows,
  // then inserted between them: P0, P1 becomes P0, P0-P1, P1.
  if (nodes_.size() >= 2 && nodes_.size() == row + 1) insertRow(row, createLine(row - 1, row));
  updateKeyframeNodes();
}

void KeyframeModel::insertKeyframeNode(const _KeyframeNode& point) {
  // Finds the first row that starts after the new time. A line starts with its earlier point, so
  // for A at 1000, A-B, B at 3000 and a new time of 2000 this stops at B, row 2, with the spanning
  // line just before it.
  int later = 0;
  while (later < nodes_.size() && nodes_[later].inTime <= point.inTime) ++later;
  if (later == nodes_.size()) {
    appendKeyframeNode(point);
    return;
  }
  int row = later;
  if (later > 0 && nodes_[later - 1].type == kLine) {
    // The line spanning the new time gives way to the point and two lines.
    row = later - 1;
    removeRowsAnnounced(row, row);
  }
  // Continuing that example with X: A, X, B, then A, A-X, X, B, then A, A-X, X, X-B, B.
  insertRow(row, point);
  // Rows that stopped alternating get no line against a neighbouring line.
  if (row > 0 && nodes_[row - 1].type == kPoint) {
    insertRow(row, createLine(row - 1, row));
    // The point moved down by one only if the line was accepted; with equal times it is still at
    // `row`.
    if (nodes_[row].type == kLine) ++row;
  }
  if (row + 1 < nodes_.size() && nodes_[row + 1].type == kPoint) insertRow(row + 1, createLine(row, row + 1));
  updateKeyframeNodes();
}

bool KeyframeModel::removeKeyframeNode(const QString& name) {
  if (name.isEmpty() || nodes_.isEmpty()) return false;
  const int i = findNodeIndex(name);
  if (i < 0) return false;
  const bool lineBefore = i > 0 && nodes_[i - 1].type == kLine;
  const bool lineAfter = i + 1 < nodes_.size() && nodes_[i + 1].type == kLine;
  if (lineBefore && lineAfter) {
    // A-X, X, X-B become A-B, which keeps the easing of A-X.
    const _KeyframeNode first = nodes_[i - 1];
    const _KeyframeNode second = nodes_[i + 1];
    removeRowsAnnounced(i - 1, i + 1);
    _KeyframeNode merged;
    merged.type = kLine;
    // Takes the part before the first hyphen of one name and the part after it of the other:
    // "point0-point1" and "point1-point2" give "point0-point2". This relies on ids without a
    // hyphen.
    merged.name = first.name.section('-', 0, 0) + "-" + second.name.section('-', 1);
    merged.inTime = first.inTime;
    merged.outTime = second.outTime;
    merged.sourceName = first.name;
    insertRow(i - 1, merged);
  } else {
    // An end point goes with its one line; a neighbouring point (rows that
    // stopped alternating) stays.
    removeRowsAnnounced(lineBefore ? i - 1 : i, lineAfter ? i + 1 : i);
  }
  emitTimeRange();
  // Clears the selection whichever point was selected, not just the removed one.
  clearSelection();
  updateKeyframeNodes();
  return true;
}

// Operations.

void KeyframeModel::insertKeyframe(qint64 timeMs, const QString& sourceName) {
  if (timeMs < 0) return;
  _KeyframeNode point;
  // After a restore the counter starts at the number of records, which may be a name in use: with
  // point0 and point2 loaded it tries point2, then settles on point3.
  do {
    point.name = QStringLiteral("point") + QString::number(pointCounter_++);
  } while (isNodeExist(point.name));
  point.type = kPoint;
  point.inTime = point.outTime = timeMs;
  point.sourceName = sourceName;
  if (nodes_.isEmpty()) {
    appendKeyframeNode(point);
  } else {
    insertKeyframeNode(point);
  }
  emitTimeRange();
  // Comes after the insertion, because the signal carries the time found in the rows.
  setSelectedKeyframe(point.name);
  markMainWindowModified();
}

void KeyframeModel::removeKeyframe(QString name) {
  if (name.contains('-')) {
    // Lines go with their points; a line alone has nothing to remove.
    LLOGW << "Refused to remove the transition " << name.toStdString() << " as a keyframe";
    return;
  }
  removeKeyframeNode(name);
  ZelvoApplication* app = ZelvoApplication::instance();
  // Forgets the copied name along with its keyframe, as a later paste would look for a record that
  // is gone.
  if (app && app->copiedKeyframe == name) app->copiedKeyframe = QLatin1String("");
  markMainWindowModified();
}

void KeyframeModel::copyKeyframe(QString name) {
  ZelvoApplication* app = ZelvoApplication::instance();
  // Just the name is kept. The view values are read from the recording when the pasted point is
  // rebuilt, so later edits of the source show in the paste.
  if (app && !name.isEmpty()) app->copiedKeyframe = name;
}

void KeyframeModel::removeAllKeyframeNodes() {
  if (nodes_.isEmpty()) return;
  removeRowsAnnounced(0, nodes_.size() - 1);
  clearSelection();
  // New names start at point0 again. updateKeyframeNodes is not called here: without rows it would
  // clear the recording.
  pointCounter_ = 0;
  emitTimeRange();
}

// The scale is not kept; the signals make bindings on the two times evaluate again.
void KeyframeModel::timelineScaled(int) { emitTimeRange(); }

void KeyframeModel::restoreFromProject() {
  if (!nodes_.isEmpty()) removeRowsAnnounced(0, nodes_.size() - 1);
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document) return;
  const RecordingModel& recording = document->timeline.recording;
  const QVector<TransitionKeyFrame>& records = recording.keyframes;
  if (records.isEmpty()) {
    LLOGI << "Project has no associated keyframes.";
    return;
  }
  pointCounter_ = unsigned(records.size());

  // Collected aside, so that views get one insertion for the whole project.
  QVector<_KeyframeNode> rows;
  auto has = [&rows](const QString& name) {
    for (const _KeyframeNode& row : rows) {
      if (row.name == name) return true;
    }
    return false;
  };
  // An inner record comes by twice, as the end of one pair and the start of the next; the name
  // check keeps one row of it.
  auto addPoint = [&](const TransitionKeyFrame& record) {
    _KeyframeNode point;
    point.name = record.id;
    point.inTime = point.outTime = record.keyframe->time;
    if (point.isWellFormed() && !has(point.name)) rows.append(point);
  };
  for (int i = 0; i + 1 < records.size(); ++i) {
    const TransitionKeyFrame& from = records[i];
    const TransitionKeyFrame& to = records[i + 1];
    const QString connection = from.id + "-" + to.id;
    const Transition transition = recording.findTransition(connection);
    // A pair without its transition adds neither point here. For A, B, C without B-C, the first
    // pair adds A and B and the call after the loop adds C, which leaves B and C as neighbours
    // with no line.
    if (transition.connection != connection) {
      LLOGE << "Invalid keyframe data: missing connected transition for " << from.id.toStdString() << " and "
            << to.id.toStdString();
      continue;
    }
    addPoint(from);
    _KeyframeNode line;
    line.name = transition.connection;
    line.type = kLine;
    line.inTime = from.keyframe->time;
    line.outTime = to.keyframe->time;
    if (line.isWellFormed()) rows.append(line);
    addPoint(to);
  }
  // Also the one place where a single record gets its row, as the loop needs pairs.
  addPoint(records.last());

  if (!rows.isEmpty()) {
    beginInsertRows(QModelIndex(), 0, rows.size() - 1);
    // The old rows were removed at the top, so the announced range covers the whole list.
    nodes_ = rows;
    endInsertRows();
  }
  emitTimeRange();
}

void KeyframeModel::updateKeyframeNodes() {
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document) return;
  RecordingModel& recording = document->timeline.recording;
  if (nodes_.isEmpty()) {
    recording.clearAll();
    emit keyframesChanged();
    return;
  }
  // Built aside: the lookups in the loop need the old records, which stay in the recording until
  // updateAllNodes replaces them.
  QVector<Transition> transitions;
  QVector<TransitionKeyFrame> keyframes;
  for (_KeyframeNode& node : nodes_) {
    if (node.type == kLine) {
      Transition transition;
      if (!recording.getOldTransition(node.name, transition)) {
        transition.connection = node.name;
        if (!node.sourceName.isEmpty()) {
          const Transition source = recording.findTransition(node.sourceName);
          // A failed lookup shows as a different connection; the line then keeps the default
          // easing.
          if (source.connection == node.sourceName) transition.easingFunc = source.easingFunc;
        }
      }
      transitions.append(transition);
    } else {
      TransitionKeyFrame record;
      // A record that exists is taken over whole, with its own time rather than the row's. That is
      // why a drag has to write the record itself.
      if (!recording.getOldKeyframe(node.name, record)) {
        record.id = node.name;
        record.keyframe->time = node.inTime;
        record.keyframe->renderType = 1;
        // An empty id means there is no source or it was not found. The view then comes from the
        // player at this time, and stays at its defaults if the player gives none.
        const TransitionKeyFrame source =
            node.sourceName.isEmpty() ? TransitionKeyFrame() : recording.findKeyframe(node.sourceName);
        if (!source.id.isEmpty()) {
          copyView(*source.keyframe, record);
          record.panoMode = source.panoMode;
        } else if (const std::shared_ptr<KeyFrame> view =
                       WindowManager::singleton()->getSphereInfoFromModel(node.inTime)) {
          copyView(*view, record);
          record.panoMode = panoModeOf(*view);
        }
      }
      keyframes.append(record);
    }
    // Used once: after this rebuild the record exists under its own name, and the source may be
    // removed.
    node.sourceName.clear();
  }
  recording.updateAllNodes(transitions, keyframes);
  emit keyframesChanged();
}

// Selection and lookups.

QString KeyframeModel::selectedKeyframe() const {
  const ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->selectedKeyframe : QString();
}

void KeyframeModel::setSelectedKeyframe(const QString& name) {
  if (ZelvoApplication* app = ZelvoApplication::instance()) app->selectedKeyframe = name;
  // Sent even when the name is unchanged, so that moving the selected point reports its new time.
  // The time is -1 when the selection is cleared.
  emit keyframeSelected(name, getKeyframeTime(name));
  emit selectedKeyframeChanged(name);
}

void KeyframeModel::clearSelection() { setSelectedKeyframe(QLatin1String("")); }

bool KeyframeModel::isPositionValid(qint64 timeMs) const {
  if (timeMs < 0) return false;
  for (const _KeyframeNode& node : nodes_) {
    // Exact to the millisecond: with a point at 2000, 2000 is refused and 2001 is accepted. Lines
    // do not count, as a new point may split one.
    if (node.type == kPoint && node.inTime == timeMs) return false;
  }
  return true;
}

bool KeyframeModel::isNodeExist(const QString& name) const { return findNodeIndex(name) >= 0; }

qint64 KeyframeModel::getKeyframeTime(const QString& name) const {
  const int i = findNodeIndex(name);
  return i >= 0 && nodes_[i].type == kPoint ? nodes_[i].inTime : -1;
}

double KeyframeModel::beginKeyframeTime() const { return nodes_.isEmpty() ? -1.0 : nodes_.first().inTime / 1000.0; }

// With alternating rows the last one is a point, so its inTime is the end: 1500 ms gives 1.5.
double KeyframeModel::endKeyframeTime() const { return nodes_.isEmpty() ? -1.0 : nodes_.last().inTime / 1000.0; }

void KeyframeModel::emitTimeRange() {
  emit beginKeyframeTimeChanged();
  emit endKeyframeTimeChanged();
}

void KeyframeModel::markMainWindowModified() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (app && app->mainWindow) app->mainWindow->setWindowModified(true);
}

// Moving points.

void KeyframeModel::reloadKeyframeModel(const QString& name, qint64 timeMs) {
  const int i = findNodeIndex(name);
  if (i < 0) return;
  beginResetModel();
  nodes_[i].inTime = nodes_[i].outTime = timeMs;
  if (i > 0) nodes_[i - 1].outTime = timeMs;
  if (i + 1 < nodes_.size()) nodes_[i + 1].inTime = timeMs;
  endResetModel();
  emitTimeRange();
}

void KeyframeModel::onKeyframeMoved(QString keyframeName, int64_t newTimeMs) {
  // An unknown name must not become the selection.
  if (findNodeIndex(keyframeName) < 0) return;
  reloadKeyframeModel(keyframeName, newTimeMs);
  setSelectedKeyframe(keyframeName);
}

void KeyframeModel::onKeyframeDraged(QString keyframeName, uint newTimeMs) {
  if (findNodeIndex(keyframeName) < 0 || keyframeName.contains('-')) return;
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document) return;
  RecordingModel& recording = document->timeline.recording;
  TransitionKeyFrame record = recording.findKeyframe(keyframeName);
  if (record.id.isEmpty()) return;
  // A drag that ends where it began just selects the point; the project is not marked as modified.
  if (record.keyframe->time == qint64(newTimeMs)) {
    setSelectedKeyframe(keyframeName);
    return;
  }
  record.keyframe->time = newTimeMs;
  // The record goes first, so that what reacts to the model's signals finds the new time in the
  // document already.
  recording.updateKeyframeNode(record);
  reloadKeyframeModel(keyframeName, newTimeMs);
  setSelectedKeyframe(keyframeName);
  WindowManager::singleton()->setWindowModified(true);
}

uint KeyframeModel::getPrecedingTimeForKeyframe(QString name) {
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document || name.contains('-')) return 0;
  const int i = findNodeIndex(name);
  // The row before a point is its line, whose inTime is the earlier point's time. The first point,
  // or an unknown name, is bounded by the trim start instead.
  if (i > 0) return uint(nodes_[i - 1].inTime);
  return uint(document->timeline.trimStart);
}

uint KeyframeModel::getSuccessorTimeForKeyframe(QString name) {
  const std::shared_ptr<ProjectSettings> document = activeDocument();
  if (!document || name.contains('-')) return kNoUpperBound;
  const int i = findNodeIndex(name);
  // The following line's outTime is the next point's time; the last point is bounded by the trim
  // end.
  if (i >= 0 && i + 1 < nodes_.size()) return uint(nodes_[i + 1].outTime);
  return uint(document->timeline.trimEnd);
}

}  // namespace zelvo
