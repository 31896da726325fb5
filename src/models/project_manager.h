// The open project documents, one per media file path.
//
// Every project-file and autosave path of a media file comes from
// projectFilePath(): load, save, autosave, restore and discard. Two media
// files of the same name in different folders get a project file each.
//
// The map is locked: still-image export jobs call getProject on their own
// threads. Documents themselves are GUI-thread objects.
//
// The manager remembers each file of a document (its project file and its
// autosave copy) as it last read or wrote it. A save replaces a file only as
// it was seen then (see project_file_keeper.h): a file another editor wrote
// since is reported, not overwritten, and one that does not read is kept
// under a name of its own before its place is written.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "models/project_file_keeper.h"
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
  // True when the project file was written, or there was nothing to save;
  // false when it failed or the file changed since it was read (see below).
  bool saveProject(const QString& path);
  // Writes the project file unless it changed on disk since this manager read
  // or wrote it (kChanged, with the file found in `now`); a changed file is
  // written over only when it is still `agreed`. kDone also when there is no
  // document to save.
  FileChange saveProjectChecked(const QString& path, const SeenFile* agreed = nullptr);
  // Never over a copy that changed since this manager last saw it: that is
  // another editor's autosave (refused with a W line, false).
  bool saveTemporaryProject(const QString& path, const QString& autosavePath);
  // Removes the autosave copy of `path` when it is as this manager last saw
  // it; a copy that does not read is moved aside instead. False when it
  // stays.
  bool removeAutosaveCopy(const QString& path);
  // The files of the document of `path` found at load that do not read
  // (project file first, then its autosave copy), each as it was seen.
  struct UnreadableFile {
    QString file;
    SeenFile seen;
  };
  QList<UnreadableFile> unreadableFiles(const QString& path) const;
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
  // What this manager last saw of `file`, a file of the document of `path`;
  // a file it never looked at counts as absent.
  SeenFile seen(const QString& path, const QString& file) const;
  void see(const QString& path, const QString& file, const SeenFile& seen);

  mutable std::mutex mutex_;
  QMap<QString, std::shared_ptr<ProjectSettings>> projects_;
  QMap<QString, QMap<QString, SeenFile>> seen_;
};

}  // namespace zelvo
