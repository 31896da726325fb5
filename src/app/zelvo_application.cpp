/*
 * Creates the project manager with the application object and ties the copied and selected
 * keyframe names to the active file.
 */
#include "app/zelvo_application.h"

#include "models/project_manager.h"

namespace zelvo {

ZelvoApplication::ZelvoApplication(int& argc, char** argv)
    : QApplication(argc, argv), projectManager(std::make_shared<ProjectManager>()) {}

ZelvoApplication::~ZelvoApplication() = default;

void ZelvoApplication::setCurrentSource(const QString& path) {
  // Setting the current path again keeps both keyframe names.
  if (path == currentSource) return;
  currentSource = path;
  copiedKeyframe = QLatin1String("");
  selectedKeyframe = QLatin1String("");
}

std::shared_ptr<ProjectSettings> ZelvoApplication::getActiveProject() {
  if (currentSource.isEmpty()) return {};
  return projectManager->getProject(currentSource);
}

}  // namespace zelvo
