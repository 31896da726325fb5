// The application object: which media file is active, the selected and
// copied keyframe names, the preview mode, the project documents of every
// opened file and the main window. GUI-thread state read and written
// directly; still-image export jobs reach `projectManager` from their own
// threads (the manager locks its map).
#pragma once

#include <QApplication>
#include <QString>

#include <memory>

namespace zelvo {

class ProjectManager;
class ProjectSettings;
class TavroluxZelvo;

// Registered as the meta-type "PreviewerMode" by the player.
enum PreviewerMode : int {
  PANO_MODE = 0,
  CAPTURE_MODE = 1,
};

class ZelvoApplication : public QApplication {
  Q_OBJECT

 public:
  ZelvoApplication(int& argc, char** argv);
  ~ZelvoApplication() override;

  // The running application, or null when the process has none (or another
  // kind of application object).
  static ZelvoApplication* instance() { return qobject_cast<ZelvoApplication*>(QCoreApplication::instance()); }

  // For a path other than the current one: makes it current, then empties
  // the copied and the selected keyframe names.
  void setCurrentSource(const QString& path);
  // The active file's document; empty without an active file.
  std::shared_ptr<ProjectSettings> getActiveProject();

  TavroluxZelvo* mainWindow = nullptr;  // not owned
  QString currentSource;
  QString selectedKeyframe;
  QString copiedKeyframe;
  PreviewerMode previewerMode = PANO_MODE;
  std::shared_ptr<ProjectManager> projectManager;
};

}  // namespace zelvo
