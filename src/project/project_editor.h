// The one way the application changes a project's clips; keeps the keyframe
// store consistent as clips come and go. Runs on the thread that fills the
// project.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project/project_source.h"

namespace zelvo {

class Project;

class ProjectEditor : public QObject {
  Q_OBJECT

 public:
  explicit ProjectEditor(std::shared_ptr<Project> project);

  // (0, 0) is the whole file; a negative index appends.
  bool AddVideoClipItem(std::vector<std::string> files, int64_t startMs, int64_t endMs, int index);
  bool AddSingleImageSequenceItem(const QString& path, int64_t durationMs, float framerate,
                                  int index);
  // Every item, then every keyframe and animation.
  void Clear();
  // Anchored keyframes follow their item.
  void AdjustKeyFrame();
  // Drops animations whose ends are no longer neighbours in time order.
  void AdjustAnimation();

 private slots:
  void OnItemRemoved(sp<ProjectItem> item);
  void OnItemAdded(sp<ProjectItem> item);
  void OnItemMoved(sp<ProjectItem> item, int64_t from, int64_t to);
  void OnItemSplited(sp<ProjectItem> item, QVector<sp<ProjectItem>> pieces);

 private:
  bool AddItem(const std::shared_ptr<ProjectItem>& item, int index);

  std::shared_ptr<Project> project;
  std::map<std::shared_ptr<KeyFrame>, RelativeFrameTime> anchors;
};

}  // namespace zelvo
