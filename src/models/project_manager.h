// Least project manager: one document per media path, made on first request.
// The project model replaces it with the one that reads and writes project
// files.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>

#include "models/project_settings.h"

namespace zelvo {

class ProjectManager {
 public:
  // Empty for an empty path.
  std::shared_ptr<ProjectSettings> getProject(const QString& path) {
    if (path.isEmpty()) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<ProjectSettings>& project = projects_[path];
    if (!project) {
      project = std::make_shared<ProjectSettings>();
      project->source = path;
      project->prefs.source = path;
    }
    return project;
  }

 private:
  std::mutex mutex_;
  std::map<QString, std::shared_ptr<ProjectSettings>> projects_;
};

}  // namespace zelvo
