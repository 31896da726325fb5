/*
 * Presents the clips to Qt as a two-level tree: one track row at the top and the clips as its
 * children, told apart by the internal id. Rows are inserted and removed between the matching
 * begin and end calls; appending, copying or removing a single clip then brings the trim range in
 * line with the new total. The trim range has two ways in: the setters, which also mark the window
 * and write the document, and the restore path, which only updates the model. Pixel positions rest
 * on tickInterval_ * tickTimeFactor_, the pixels per second.
 */
#include "models/timeline_tracks_model.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/project_settings.h"
#include "utilities/metadata_cache.h"

namespace zelvo {
namespace {

// Internal id of the track's index. A clip's index carries its track's row there instead, so this
// value must stay one that no row can take.
constexpr quintptr kTrackId = quintptr(-1);

// Null both without an application object and without an active project, so callers test the
// result before each use.
std::shared_ptr<ProjectSettings> activeDocument() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

}  // namespace

TimelineTracksModel::TimelineTracksModel(QObject* parent) : QAbstractItemModel(parent) {
  // With the defaults this is 50 * 1.0 / 30, about 1.67 pixels per frame.
  cursorStep_ = tickInterval_ * tickTimeFactor_ / referenceFrameRate_;
  emit referenceFrameRateChanged(referenceFrameRate_);
  emit cursorStepChanged(cursorStep_);
}

QModelIndex TimelineTracksModel::trackIndex() const { return createIndex(0, 0, kTrackId); }

bool TimelineTracksModel::isClip(int track, int clipIndex) const {
  return track == 0 && clipIndex >= 0 && clipIndex < clips_.size();
}

QModelIndex TimelineTracksModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row == 0 ? trackIndex() : QModelIndex();
  // Only the track has children; anything else would name a clip that is not there.
  if (parent.internalId() != kTrackId || row >= clips_.size()) return {};
  // The parent's row goes into the internal id because parent() has nothing else to rebuild the
  // track's index from.
  return createIndex(row, column, quintptr(parent.row()));
}

QModelIndex TimelineTracksModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kTrackId) return {};
  return createIndex(int(child.internalId()), 0, kTrackId);
}

int TimelineTracksModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 1;
  // Clips are leaves: without the 0 a view would look for children under them.
  return parent.internalId() == kTrackId ? clips_.size() : 0;
}

int TimelineTracksModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TimelineTracksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kTrackId) {
    switch (role) {
      case Qt::DisplayRole:
        return index.row() == 0 ? QStringLiteral("Video Track") : QStringLiteral("Audio Track");
      case DurationRole:
        // For the track this role is a length in pixels, while for a clip it is seconds.
        return tracksAreaLength();
      case AudioRole:
        return index.row() == 1;
      default:
        return {};
    }
  }
  // An index kept from before a removal may name a row that is gone; it gets an empty value rather
  // than an out-of-range read.
  if (index.row() >= clips_.size()) return {};
  const ClipInfo& clip = clips_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case NameRole:
      return clip.name;
    case SourceRole:
      return clip.source;
    case DurationRole:
      return clip.duration;
    case InRole:
      return clip.in;
    case OutRole:
      return clip.out;
    case AudioRole:
      return index.internalId() == 1;
    case FpsRole:
      return clip.fps;
    default:
      return {};
  }
}

bool TimelineTracksModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

QHash<int, QByteArray> TimelineTracksModel::roleNames() const {
  return {{NameRole, "name"},   {SourceRole, "source"},       {DurationRole, "duration"}, {InRole, "in"},
          {OutRole, "out"},     {AudioRole, "audio"},         {FpsRole, "fps"},
          {AudioLevelsRole, "audioLevels"}, {TrimInRole, "trimIn"}, {TrimOutRole, "trimOut"}};
}

int TimelineTracksModel::tracksAreaLength() const {
  double length = 0.0;
  for (const ClipInfo& clip : clips_) length += tickInterval_ * tickTimeFactor_ * clip.duration;
  // Rounds half up to whole pixels: 2.25 s at 50 pixels per second is 112.5 and gives 113.
  return int(std::floor(std::max(0.0, length) + 0.5));
}

void TimelineTracksModel::setTrackHeight(int height) {
  trackHeight_ = height;
  emit trackHeightChanged();
}

void TimelineTracksModel::setTickTimeFactor(double factor) {
  tickTimeFactor_ = factor;
  // Computed before any signal goes out, so a handler of either signal reads the new factor and
  // the new step together.
  cursorStep_ = tickInterval_ * factor / referenceFrameRate_;
  emit cursorStepChanged(cursorStep_);
  emit tickTimeFactorChanged();
  emit tracksAreaLengthChanged();
}

void TimelineTracksModel::setTickInterval(int interval) {
  tickInterval_ = interval;
  emit tickIntervalChanged(interval);
  emit tracksAreaLengthChanged();
}

void TimelineTracksModel::setCursorStep(double step) {
  // Replaces the derived step until the next setTickTimeFactor() computes it again.
  cursorStep_ = step;
  emit cursorStepChanged(step);
}

void TimelineTracksModel::setReferenceFrameRate(double fps) {
  referenceFrameRate_ = fps;
  emit referenceFrameRateChanged(fps);
}

double TimelineTracksModel::clampTrimIn(double seconds) const {
  // A trim-out of 0 or less means none is set, so the clips' total length is the limit instead.
  const double bound = trimOut_ > 0 ? trimOut_ : totalDuration();
  // The lower limit is applied last, so the result is never negative. With a trim-out of 8, 10
  // becomes 8 and -2 becomes 0.
  return std::max(std::min(seconds, bound), 0.0);
}

double TimelineTracksModel::clampTrimOut(double seconds) const {
  // The total is applied last and wins over the trim-in. With a trim-in of 3 and a total of 10, 2
  // becomes 3 and 12 becomes 10. Values of 0 or less pass unchanged, as they stand for no
  // trim-out.
  return seconds > 0 ? std::min(totalDuration(), std::max(seconds, trimIn_)) : seconds;
}

void TimelineTracksModel::setTrimIn(double seconds) {
  const double v = clampTrimIn(seconds);
  // Compared after clamping, so dragging on past a limit neither marks the window modified nor
  // signals again.
  if (v == trimIn_) return;
  trimIn_ = v;
  WindowManager::singleton()->setWindowModified(true);
  if (const std::shared_ptr<ProjectSettings> document = activeDocument()) {
    // The document holds whole milliseconds and the fraction is dropped: 1.2345 s is stored as
    // 1234. Without an active project the model's own value still changes.
    document->timeline.trimStart = qint64(v * 1000);
  }
  emit trimInChanged();
}

void TimelineTracksModel::setTrimOut(double seconds) {
  seconds = clampTrimOut(seconds);
  if (seconds == trimOut_) return;
  trimOut_ = seconds;
  WindowManager::singleton()->setWindowModified(true);
  if (const std::shared_ptr<ProjectSettings> document = activeDocument()) {
    document->timeline.trimEnd = qint64(seconds * 1000);
  }
  emit trimOutChanged();
}

// Goes through the setters, so a range that differs from the full one marks the window modified
// and is written to the document. With no clips the total is 0, which leaves no trim-out.
void TimelineTracksModel::resetTrimRange() {
  setTrimIn(0);
  setTrimOut(totalDuration());
}

void TimelineTracksModel::restoreTrimRange(qint64 startMs, qint64 endMs) {
  // Bounded by this range's own end: the end shown until now may be another
  // file's.
  double w = endMs / 1000.0;
  // An end of 0 or less is kept as it is, since it means no trim-out and not a point to clamp.
  if (w > 0) w = std::min(w, totalDuration());
  // With 2500 and 9000 ms on a 6 s timeline, the end becomes 6 and the start stays 2.5.
  const double v = std::max(std::min(startMs / 1000.0, w > 0 ? w : totalDuration()), 0.0);
  if (v != trimIn_) {
    trimIn_ = v;
    emit trimInChanged();
  }
  if (w != trimOut_) {
    trimOut_ = w;
    emit trimOutChanged();
  }
  // Sent even when neither point changed, so the listener still moves to the start of the range.
  // The position is in whole seconds: 2.5 is sent as 2.
  if (trimIn_ != 0) emit seeked(int(trimIn_));
}

double TimelineTracksModel::totalDuration() const {
  double total = 0.0;
  for (const ClipInfo& clip : clips_) total += clip.duration;
  return total;
}

int TimelineTracksModel::getClipIndexAt(int track, int position) const {
  if (track != 0 || position < 0) return -1;
  for (int i = 0; i < clips_.size(); ++i) {
    // Each clip is tested against its own in and out points, not against its place in the row of
    // clips. In 0 and out 10 match positions 1 to 9.
    if (clips_[i].in < position && position < clips_[i].out) return i;
  }
  return -1;
}

int TimelineTracksModel::trimClipIn(int, int, int) { return 1; }

void TimelineTracksModel::notifyClipIn(int track, int clipIndex) {
  if (!isClip(track, clipIndex)) return;
  const QModelIndex clip = index(clipIndex, 0, trackIndex());
  emit dataChanged(clip, clip, {AudioLevelsRole});
}

int TimelineTracksModel::trimClipOut(int, int, int) { return 0; }

void TimelineTracksModel::notifyClipOut(int track, int clipIndex) { notifyClipIn(track, clipIndex); }

bool TimelineTracksModel::moveClip(int, int) { return true; }

int TimelineTracksModel::appendClip(int track, QString url) {
  if (track != 0) return -1;
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(url);
  ClipInfo clip;
  clip.name = url;
  clip.source = url;
  clip.duration = metadata.durationMs / 1000.0;
  // The out point is in whole seconds while the duration keeps its fraction: a 12.7 s file gets
  // out 12 and duration 12.7.
  clip.out = int(clip.duration);
  clip.fps = metadata.frameRate;
  const int row = clips_.size();
  // Views must hear of the new row before the list grows, and the row is the old size because the
  // clip goes at the end. The trim code below needs the clip already in the list, since it clamps
  // against totalDuration().
  beginInsertRows(trackIndex(), row, row);
  clips_.append(clip);
  endInsertRows();

  const std::shared_ptr<ProjectSettings> document = activeDocument();
  // The document meets the file as it is now: one kept in memory may be of
  // a longer file replaced under the same name since.
  if (document) document->timeline.fitToDuration(metadata.durationMs);
  // A stored end of 0 means the project has no range yet, so the full length is set and written to
  // it. Otherwise the stored range is shown without marking the project as changed.
  if (!document || document->timeline.trimEnd == 0) {
    resetTrimRange();
  } else {
    restoreTrimRange(document->timeline.trimStart, document->timeline.trimEnd);
  }
  emit tracksAreaLengthChanged();
  return row;
}

void TimelineTracksModel::removeClip(int track, int clipIndex) {
  if (!isClip(track, clipIndex)) return;
  beginRemoveRows(trackIndex(), clipIndex, clipIndex);
  clips_.removeAt(clipIndex);
  endRemoveRows();
  // Runs after the removal so that the range spans what is left. Removing the last clip gives 0 to
  // 0.
  resetTrimRange();
  emit tracksAreaLengthChanged();
}

void TimelineTracksModel::splitClip(int track, int clipIndex, int position) {
  if (!isClip(track, clipIndex)) return;
  // Copied before the head is cut, because the tail needs the original out point. The position is
  // used as given, so both durations are positive only for one strictly between in and out.
  // Splitting 0 to 12 at 5 gives 0 to 5 and 5 to 12, lasting 5 and 7.
  ClipInfo tail = clips_[clipIndex];
  ClipInfo& head = clips_[clipIndex];
  head.out = position;
  head.duration = position - head.in;
  const QModelIndex changed = index(clipIndex, 0, trackIndex());
  emit dataChanged(changed, changed, {DurationRole, OutRole});

  tail.in = position;
  tail.duration = tail.out - position;
  beginInsertRows(trackIndex(), clipIndex + 1, clipIndex + 1);
  // Inserting can move the list's storage, so the head reference must not be used from here on.
  clips_.insert(clipIndex + 1, tail);
  endInsertRows();
}

bool TimelineTracksModel::switchClip(int track, int clipIndex1, int clipIndex2) {
  if (clipIndex1 == clipIndex2 || !isClip(track, clipIndex1) || !isClip(track, clipIndex2)) return false;
  clips_.swapItemsAt(clipIndex1, clipIndex2);
  for (int row : {clipIndex1, clipIndex2}) {
    const QModelIndex changed = index(row, 0, trackIndex());
    emit dataChanged(changed, changed, {InRole, DurationRole, OutRole});
  }
  return true;
}

void TimelineTracksModel::copyClip(int track, int clipIndex) {
  if (!isClip(track, clipIndex)) return;
  const ClipInfo copy = clips_[clipIndex];
  const int row = clips_.size();
  beginInsertRows(trackIndex(), row, row);
  clips_.append(copy);
  endInsertRows();
  // The copy goes to the end of the track and lengthens it, and the trim range widens to match: 2
  // to 5 on a single 10 s clip becomes 0 to 20.
  resetTrimRange();
  emit tracksAreaLengthChanged();
}

void TimelineTracksModel::removeAllClips() {
  while (!clips_.isEmpty()) {
    const int last = clips_.size() - 1;
    // Taken from the end one row at a time, so each announced row is the one removed and no
    // remaining clip changes its row.
    beginRemoveRows(trackIndex(), last, last);
    clips_.removeLast();
    endRemoveRows();
  }
  emit tracksAreaLengthChanged();
}

void TimelineTracksModel::reload() {
  // A reset with no change in between makes attached views drop their indexes and read everything
  // again.
  beginResetModel();
  endResetModel();
}

qlonglong TimelineTracksModel::position2TimeMs(qlonglong position) {
  const double pixelsPerSecond = tickInterval_ * tickTimeFactor_;
  // A zero zoom has no time for a pixel; keep the conversion defined.
  if (pixelsPerSecond == 0) return 0;
  // The fraction of a millisecond is dropped. At 50 pixels per second, 125 pixels is 2500 ms.
  return qlonglong(position / pixelsPerSecond * 1000);
}

qlonglong TimelineTracksModel::timeMs2Position(qlonglong time_ms) {
  // Drops the fraction too, so a round trip can lose time: at 50 pixels per second, 30 ms is 1.5
  // pixels, becomes 1, and converts back to 20 ms.
  return qlonglong(tickInterval_ * (time_ms / 1000.0) * tickTimeFactor_);
}

}  // namespace zelvo
