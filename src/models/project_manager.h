// The open project documents, one per media file path.
//
// Every project-file and autosave path of a media file comes from
// projectFilePath(): load, save, autosave, restore and discard. Two media
// files of the same name in different folders get a project file each.
//
// The map is locked: still-image export jobs call getProject on their own
// threads. Documents themselves are GUI-thread objects.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "models/project_settings.h"

namespace zelvo {

class ProjectManager : public QObject {
 public:
  ProjectManager() = default;

  // False only for an empty path; true when an entry exists (even an empty
  // one) or was made, or when the file cannot have a project.
  bool loadProject(const QString& path);
  // Loads on first request; an empty entry (and pointer) for a file that
  // cannot have a project (missing, ".jpg"). When two threads load one path,
  // both get the document stored first.
  std::shared_ptr<ProjectSettings> getProject(const QString& path);
  bool saveProject(const QString& path);
  bool saveTemporaryProject(const QString& path, const QString& autosavePath);
  // A new document for `path` read from `filePath`; empty unless it read
  // with result 0. The map is not touched.
  std::shared_ptr<ProjectSettings> deserilizeProject(const QString& path, const QString& filePath);
  void updateProject(const QString& path, const std::shared_ptr<ProjectSettings>& project);
  void unloadProject(const QString& path);
  void unloadAllProjects();

  // The project file of a media file, in this order:
  //  1. "<name>_<8 hex digits of the SHA-1 of its absolute path>.tavprj" in
  //     the project folder, when it exists;
  //  2. the plain "<name>.tavprj" when it does not exist, or its meta
  //     "source" is empty, is this file (both absolute and cleaned) or names
  //     a file that no longer exists (a moved file keeps its project);
  //  3. otherwise the hashed name.
  // Empty for an empty path.
  static QString projectFilePath(const QString& mediaPath);
  // The autosave copy: projectFilePath() plus ".temp".
  static QString autosaveFilePath(const QString& mediaPath);

 private:
  std::mutex mutex_;
  QMap<QString, std::shared_ptr<ProjectSettings>> projects_;
};

}  // namespace zelvo
