/*
 * Keeps the keyframes and the animations between them, and answers which view applies at a given
 * time. Adding sorts the lists, so a lookup can take the first animation spanning the time, or
 * else walk the keyframes until one lies past it. Removing a keyframe emits a signal, and this
 * object's own slot then drops the animations that use it. The two sorts take no lock themselves
 * and rely on the caller's.
 */
#include "project/project_render.h"

#include <algorithm>
#include <utility>

namespace zelvo {

ProjectRender::ProjectRender() {
  // Direct on the emitting thread, so the slot runs inside the caller's lock.
  connect(this, &ProjectRender::KeyFrameRemoved, this, &ProjectRender::OnKeyFrameRemoved);
}

bool ProjectRender::AddKeyFrame(const std::shared_ptr<KeyFrame>& keyframe) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Compares pointers, so a different keyframe with the same time is still added.
  if (!keyframes.contains(keyframe)) {
    keyframes.append(keyframe);
    SortKeyFrame();
  }
  return true;
}

bool ProjectRender::AddAnimation(std::shared_ptr<KeyFrameAnimation>& animation) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (animations.contains(animation)) return true;
  const int from = IndexOfKeyFrame(animation->start);
  const int to = IndexOfKeyFrame(animation->end);
  // Both keyframes must be added before their animation. The tests for -1 are needed: a missing
  // start would otherwise give -1 + 1 = 0 and match an end at position 0.
  if (from == -1 || to == -1 || to != from + 1) return false;
  animations.append(animation);
  SortAnimations();
  return true;
}

int ProjectRender::IndexOfKeyFrame(const std::shared_ptr<KeyFrame>& keyframe) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return keyframes.indexOf(keyframe);
}

bool ProjectRender::ContainsKeyFrame(const std::shared_ptr<KeyFrame>& keyframe) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return IndexOfKeyFrame(keyframe) != -1;
}

void ProjectRender::SortKeyFrame() {
  // Stable, so keyframes with equal times stay in the order they were added, and GetRenderInfo
  // holds the later one.
  std::stable_sort(keyframes.begin(), keyframes.end(),
                   [](const std::shared_ptr<KeyFrame>& a, const std::shared_ptr<KeyFrame>& b) {
                     return a->time < b->time;
                   });
}

void ProjectRender::SortAnimations() {
  std::stable_sort(animations.begin(), animations.end(),
                   [](const std::shared_ptr<KeyFrameAnimation>& a,
                      const std::shared_ptr<KeyFrameAnimation>& b) {
                     return a->start->time < b->start->time;
                   });
}

void ProjectRender::RemoveKeyFrameWithin(int64_t fromMs, int64_t toMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (int i = 0; i < keyframes.size();) {
    // This copy keeps the keyframe alive for the signal after removeAt. The index advances only
    // past kept entries, since a removal moves the next one into place i.
    const std::shared_ptr<KeyFrame> keyframe = keyframes[i];
    if (keyframe->time < fromMs || keyframe->time > toMs) {
      ++i;
      continue;
    }
    keyframes.removeAt(i);
    emit KeyFrameRemoved(keyframe);
  }
}

void ProjectRender::OnKeyFrameRemoved(const sp<KeyFrame>& keyframe) {
  RemoveAnimationsIf([&](const KeyFrameAnimation& animation) {
    // A keyframe in the middle can end one animation and start the next; both go.
    return animation.start == keyframe || animation.end == keyframe;
  });
}

void ProjectRender::RemoveAnimationsIf(const std::function<bool(const KeyFrameAnimation&)>& drop) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (int i = 0; i < animations.size();) {
    // The predicate runs under the lock while the loop indexes the list: it may query this store,
    // but must not change the animations.
    if (drop(*animations[i])) {
      animations.removeAt(i);
    } else {
      ++i;
    }
  }
}

void ProjectRender::ClearAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  keyframes.clear();
  animations.clear();
}

RenderInfo ProjectRender::GetRenderInfo(int64_t timeMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  RenderInfo info;
  // Without as_const the loop would detach the list, copying it whenever a caller still holds one
  // from Animations().
  for (const std::shared_ptr<KeyFrameAnimation>& animation : std::as_const(animations)) {
    // The start is included and the end is not. Between keyframes at 1000 and 3000, time 1500 asks
    // for the view at 500, while 3000 falls to the next animation or to the held keyframe.
    if (animation->start->time <= timeMs && timeMs < animation->end->time) {
      info.renderType = animation->start->renderType;
      info.view = animation->GetKeyFrame(timeMs - animation->start->time)->View();
      return info;
    }
  }
  // Hold the last keyframe at or before the time; before the first, the defaults.
  const KeyFrame defaults;
  const KeyFrame* held = &defaults;
  for (const std::shared_ptr<KeyFrame>& keyframe : std::as_const(keyframes)) {
    // Relies on the time order: the first later keyframe ends the walk.
    if (keyframe->time > timeMs) break;
    held = keyframe.get();
  }
  info.renderType = held->renderType;
  info.view = held->View();
  return info;
}

QVector<std::shared_ptr<KeyFrame>> ProjectRender::KeyFrames() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return keyframes;
}

QVector<std::shared_ptr<KeyFrameAnimation>> ProjectRender::Animations() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return animations;
}

}  // namespace zelvo
