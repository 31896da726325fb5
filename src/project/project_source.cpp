/*
 * Holds the project's items in order and works out their start times from it. No start is stored:
 * a lookup adds up the durations of the items before, so an insertion or removal shifts the later
 * ones without further work. The track builders walk the same list, so clips are added in timeline
 * order.
 */
#include "project/project_source.h"

#include "editor2/preview2/render_track.h"

namespace zelvo {

bool ProjectSource::AddItemAt(const std::shared_ptr<ProjectItem>& item, int index) {
  // This test comes first, so adding a listed item again succeeds whatever the index, without
  // moving it or signalling.
  if (items.contains(item)) return true;
  if (index < 0 || index > items.size()) return false;
  items.insert(index, item);
  emit ItemAdded(item);
  return true;
}

// Taken by value because Clear passes a reference into the list itself, which removeOne would
// overwrite or destroy before the signal is sent.
void ProjectSource::RemoveItem(std::shared_ptr<ProjectItem> item) {
  if (!items.removeOne(item)) return;
  emit ItemRemoved(item);
}

void ProjectSource::Clear() {
  while (!items.isEmpty()) RemoveItem(items.first());
}

std::shared_ptr<ProjectItem> ProjectSource::FindItem(int64_t timeMs) {
  for (int i = items.size() - 1; i >= 0; --i) {
    // Items of 2000 and 3000 ms start at 0 and 2000, so time 1999 gives the first, and both 2000
    // and 9000 the second.
    if (GetStartTimeMs(items[i]) <= timeMs) return items[i];
  }
  return nullptr;
}

std::shared_ptr<qelrender::Asset> ProjectSource::GetSourceInfo(int64_t timeMs) {
  const std::shared_ptr<ProjectItem> item = FindItem(timeMs);
  return item ? item->GetSourceInfo() : nullptr;
}

std::shared_ptr<qelrender::Asset> ProjectSource::GetSourceInfoByIndex(unsigned index) {
  if (index >= unsigned(items.size())) return nullptr;
  return items[int(index)]->GetSourceInfo();
}

int64_t ProjectSource::GetStartTimeMs(const std::shared_ptr<ProjectItem>& item) {
  int64_t start = 0;
  for (const std::shared_ptr<ProjectItem>& listed : items) {
    if (listed == item) break;
    start += listed->GetDurationMs();
  }
  return start;
}

int64_t ProjectSource::GetStartTimeMs(int index) {
  // Positions are clamped: below 0 gives the start of the timeline, at or past the count its end.
  if (index < 0) return 0;
  if (index < items.size()) return GetStartTimeMs(items[index]);
  return GetTotalDurationMs();
}

int64_t ProjectSource::GetTotalDurationMs() const {
  int64_t total = 0;
  for (const std::shared_ptr<ProjectItem>& item : items) total += item->GetDurationMs();
  return total;
}

RelativeFrameTime ProjectSource::GetRelativeTimeMs(int64_t timeMs) {
  int64_t end = 0;
  for (int i = 0; i < items.size(); ++i) {
    const int64_t start = end;
    end += items[i]->GetDurationMs();
    // With items of 2000 and 3000 ms, time 2000 is the first item at 2000 and 2500 the second at
    // 500. A negative time keeps its negative offset.
    if (end >= timeMs) return RelativeFrameTime{items[i], timeMs - start, i};
  }
  return RelativeFrameTime();
}

int64_t ProjectSource::GetFrameTimeMs(const RelativeFrameTime& time) {
  // The start is worked out anew and the stored index ignored, so the result follows an item that
  // has moved.
  return GetStartTimeMs(time.item) + time.relativeTimeMs;
}

std::shared_ptr<tav::RenderTrack> ProjectSource::CreateVideoTrack(int* failure) {
  auto track = std::make_shared<tav::RenderTrack>(tav::AVType::VIDEO);
  for (const std::shared_ptr<ProjectItem>& item : items) {
    const std::shared_ptr<tav::Clip> clip = item->CreateMediaClip(tav::AVType::VIDEO, failure);
    // One item without a clip fails the whole track, and the clips already added are dropped with
    // it.
    if (!clip) return nullptr;
    track->AddClip(clip);
  }
  return track;
}

std::shared_ptr<tav::RenderTrack> ProjectSource::CreateAudioTrack() {
  auto track = std::make_shared<tav::RenderTrack>(tav::AVType::AUDIO);
  for (const std::shared_ptr<ProjectItem>& item : items) {
    const std::shared_ptr<tav::Clip> clip = item->CreateMediaClip(tav::AVType::AUDIO);
    if (clip) track->AddClip(clip);
  }
  return track;
}

std::shared_ptr<tav::RenderTrack> ProjectSource::CreateBGMTrack() {
  // The caller gets an empty audio track, not null.
  return std::make_shared<tav::RenderTrack>(tav::AVType::AUDIO);
}

}  // namespace zelvo
