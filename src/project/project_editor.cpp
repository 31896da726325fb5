/*
 * Passes clip changes on to the project's source and repairs the keyframe store from the signals
 * the source sends back. Each slot first re-times the anchored keyframes and then drops animations
 * that no longer join neighbours. That order is needed, because the animation check reads the
 * times just written.
 */
#include "project/project_editor.h"

#include "project/items/single_image_sequence_item.h"
#include "project/items/video_clip_item.h"
#include "project/project.h"
#include "project/project_render.h"

namespace zelvo {

ProjectEditor::ProjectEditor(std::shared_ptr<Project> edited) : project(std::move(edited)) {
  // The pointer form: ItemMoved carries int where the slot takes int64_t.
  ProjectSource* source = project->GetSource().get();
  // These are default connections: an emit on this object's own thread runs the slot at once, so
  // the store is adjusted before the source's call returns.
  connect(source, &ProjectSource::ItemRemoved, this, &ProjectEditor::OnItemRemoved);
  connect(source, &ProjectSource::ItemAdded, this, &ProjectEditor::OnItemAdded);
  connect(source, &ProjectSource::ItemMoved, this, &ProjectEditor::OnItemMoved);
  connect(source, &ProjectSource::ItemSplited, this, &ProjectEditor::OnItemSplited);
}

bool ProjectEditor::AddItem(const std::shared_ptr<ProjectItem>& item, int index) {
  const std::shared_ptr<ProjectSource> source = project->GetSource();
  // With three items, -1 becomes 3 and appends. An index above the count is passed on unchanged
  // for the source to refuse.
  return source->AddItemAt(item, index < 0 ? source->Count() : index);
}

bool ProjectEditor::AddVideoClipItem(std::vector<std::string> files, int64_t startMs, int64_t endMs,
                                     int index) {
  return AddItem(std::make_shared<VideoClipItem>(files, startMs, endMs), index);
}

bool ProjectEditor::AddSingleImageSequenceItem(const QString& path, int64_t durationMs,
                                               float framerate, int index) {
  return AddItem(std::make_shared<SingleImageSequenceItem>(path, durationMs, framerate), index);
}

void ProjectEditor::Clear() {
  // The source goes first, as its removal signals still run the slots here; ClearAll then drops
  // whatever is left without signalling.
  project->GetSource()->Clear();
  project->GetRender()->ClearAll();
}

void ProjectEditor::AdjustKeyFrame() {
  const std::shared_ptr<ProjectSource> source = project->GetSource();
  for (const std::shared_ptr<KeyFrame>& keyframe : project->GetRender()->KeyFrames()) {
    const auto anchor = anchors.find(keyframe);
    // The list is a copy but its pointers are shared, so this writes into the stored keyframe. An
    // anchor 500 ms into an item that now starts at 3000 gives 3500.
    if (anchor != anchors.end()) keyframe->time = source->GetFrameTimeMs(anchor->second);
  }
}

void ProjectEditor::AdjustAnimation() {
  ProjectRender* render = project->GetRender().get();
  render->RemoveAnimationsIf([render](const KeyFrameAnimation& animation) {
    if (animation.start->time > animation.end->time) return true;
    // A start at position 2 needs its end at 3. A keyframe added between them moves the end to 4,
    // and the animation is dropped.
    return render->IndexOfKeyFrame(animation.end) != render->IndexOfKeyFrame(animation.start) + 1;
  });
}

void ProjectEditor::OnItemRemoved(sp<ProjectItem> item) {
  const int64_t start = project->GetSource()->GetStartTimeMs(item);
  project->GetRender()->RemoveKeyFrameWithin(start, start + item->GetDurationMs());
  AdjustKeyFrame();
  AdjustAnimation();
}

void ProjectEditor::OnItemAdded(sp<ProjectItem>) {
  AdjustKeyFrame();
  AdjustAnimation();
}

void ProjectEditor::OnItemMoved(sp<ProjectItem>, int64_t, int64_t) {
  AdjustKeyFrame();
  AdjustAnimation();
}

void ProjectEditor::OnItemSplited(sp<ProjectItem>, QVector<sp<ProjectItem>>) {
  AdjustKeyFrame();
  AdjustAnimation();
}

}  // namespace zelvo
