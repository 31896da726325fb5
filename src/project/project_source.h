// The ordered clip items of a project, laid end to end on the project
// timeline without gaps: maps project times to items and back, and builds
// the preview engine's tracks. No lock: it changes on the GUI thread only
// while no preview or export of its project reads it.
#pragma once

#include <QObject>
#include <QVector>

#include <cstdint>
#include <memory>

#include "project/items/project_item.h"
#include "project/keyframe.h"

namespace qelrender {
class Asset;
}

namespace tav {
class RenderTrack;
}

namespace zelvo {

// A project time as (item, ms from the item's start, item position).
struct RelativeFrameTime {
  std::shared_ptr<ProjectItem> item;
  int64_t relativeTimeMs = 0;
  int index = 0;
};

class ProjectSource : public QObject {
  Q_OBJECT

 public:
  // True without change for a listed item; false for an index outside 0 to
  // the item count.
  bool AddItemAt(const std::shared_ptr<ProjectItem>& item, int index);
  void RemoveItem(std::shared_ptr<ProjectItem> item);
  void Clear();

  // The last item starting at or before the time: a boundary belongs to the
  // later item, a time past the end to the last one; null for a negative time.
  std::shared_ptr<ProjectItem> FindItem(int64_t timeMs);
  std::shared_ptr<qelrender::Asset> GetSourceInfo(int64_t timeMs);
  std::shared_ptr<qelrender::Asset> GetSourceInfoByIndex(unsigned index);
  // The total duration for an item not in the list.
  int64_t GetStartTimeMs(const std::shared_ptr<ProjectItem>& item);
  int64_t GetStartTimeMs(int index);
  int64_t GetTotalDurationMs() const;
  // Unlike FindItem, an item's end belongs to it, a negative time to the
  // first item and a time past the end to none.
  RelativeFrameTime GetRelativeTimeMs(int64_t timeMs);
  int64_t GetFrameTimeMs(const RelativeFrameTime& time);

  // Null when any item gives no video clip; `failure` then takes the error
  // code of its file's open, if that failed (ProjectItem::CreateMediaClip).
  std::shared_ptr<tav::RenderTrack> CreateVideoTrack(int* failure = nullptr);
  // Items without sound are left out.
  std::shared_ptr<tav::RenderTrack> CreateAudioTrack();
  std::shared_ptr<tav::RenderTrack> CreateBGMTrack();

  int Count() const { return items.size(); }
  std::shared_ptr<ProjectItem> ItemAt(int index) const { return items.value(index); }

 signals:
  void ItemRemoved(sp<ProjectItem> item);
  void ItemAdded(sp<ProjectItem> item);
  // Declared for moves and splits, which the source does not make.
  void ItemMoved(sp<ProjectItem> item, int from_index, int to_index);
  void ItemSplited(sp<ProjectItem> item, QVector<sp<ProjectItem>> pieces);

 private:
  QVector<std::shared_ptr<ProjectItem>> items;
};

}  // namespace zelvo
