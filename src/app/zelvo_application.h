// Least application object: the running instance and its project manager,
// as the application services reach them. The application shell replaces it.
#pragma once

#include <QApplication>

#include <memory>

#include "models/project_manager.h"

namespace zelvo {

class ZelvoApplication : public QApplication {
 public:
  ZelvoApplication(int& argc, char** argv)
      : QApplication(argc, argv), projectManager(std::make_shared<ProjectManager>()) {}

  // The running application, or null when the process has none (or another
  // kind of application object).
  static ZelvoApplication* instance() {
    return dynamic_cast<ZelvoApplication*>(QCoreApplication::instance());
  }

  std::shared_ptr<ProjectManager> projectManager;
};

}  // namespace zelvo
