// A project's keyframe store: the view keyframes in time order and the
// animations between neighbours. The GUI thread fills and clears it; the
// render thread and the export render worker ask it for the view at a time.
#pragma once

#include <QMatrix4x4>
#include <QObject>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "project/keyframe.h"

namespace zelvo {

struct RenderInfo {
  bool flag = false;
  QMatrix4x4 transform;  // identity
  int renderType = 0;
  SphericalRenderInfo view;
};

class ProjectRender : public QObject {
  Q_OBJECT

 public:
  ProjectRender();

  // True also when the keyframe is already listed.
  bool AddKeyFrame(const std::shared_ptr<KeyFrame>& keyframe);
  // Only between listed keyframes that are neighbours in time order.
  bool AddAnimation(std::shared_ptr<KeyFrameAnimation>& animation);
  int IndexOfKeyFrame(const std::shared_ptr<KeyFrame>& keyframe);
  bool ContainsKeyFrame(const std::shared_ptr<KeyFrame>& keyframe);
  void SortKeyFrame();
  void SortAnimations();
  // Both ends included; each removed keyframe is signalled and takes its
  // animations along.
  void RemoveKeyFrameWithin(int64_t fromMs, int64_t toMs);
  void ClearAll();
  RenderInfo GetRenderInfo(int64_t timeMs);

  // Copies of the lists, taken under the lock.
  QVector<std::shared_ptr<KeyFrame>> KeyFrames();
  QVector<std::shared_ptr<KeyFrameAnimation>> Animations();
  // Drops the animations `drop` says so of; for the editor.
  void RemoveAnimationsIf(const std::function<bool(const KeyFrameAnimation&)>& drop);

 signals:
  void KeyFrameRemoved(sp<KeyFrame> frame);

 private slots:
  void OnKeyFrameRemoved(const sp<KeyFrame>& keyframe);

 private:
  QVector<std::shared_ptr<KeyFrameAnimation>> animations;
  QVector<std::shared_ptr<KeyFrame>> keyframes;
  // Recursive: operations call each other, and the removal signal's slot runs
  // inside the remover's lock. The standard one, so thread checkers see it.
  std::recursive_mutex mutex;
};

}  // namespace zelvo
