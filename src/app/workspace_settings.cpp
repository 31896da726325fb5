#include "app/workspace_settings.h"

#include <QDir>

namespace zelvo {

WorkspaceSettings* WorkspaceSettings::singleton() {
  static WorkspaceSettings* const settings = new WorkspaceSettings();
  return settings;
}

QString WorkspaceSettings::lastVisitedDir() const {
  return lastVisitedDir_.isEmpty() ? QDir::homePath() : lastVisitedDir_;
}

void WorkspaceSettings::setLastVisitedDir(const QString& dir) {
  if (dir == lastVisitedDir_) return;
  lastVisitedDir_ = dir;
  emit lastVisitedDirChanged();
}

}  // namespace zelvo
