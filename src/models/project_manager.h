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
// autosave copies) as it last read or wrote it. A save replaces a file only
// as it was seen then (see project_file_keeper.h): a file another editor
// wrote since is reported, not overwritten, and one that does not read is
// kept under a name of its own before its place is written.
//
// Autosave copies are one per running editor (see autosave_copies.h): the
// manager writes, replaces and removes only the copies it holds and those
// the user declined at import. Work restored from a copy is unsaved work
// until a save: its copy stays, and the project file counts as the copy
// recorded it, so that a save over a newer one asks first.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

#include "models/project_file_keeper.h"
#include "models/project_settings.h"

namespace zelvo {

class CopyOwnership;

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
  // document to save. While another editor holds the file's lock, `wait`
  // (when given) is called instead of a pause (see LockWait).
  FileChange saveProjectChecked(const QString& path, const SeenFile* agreed = nullptr, const LockWait& wait = {});
  // Writes the copy `autosavePath`, which becomes this manager's: never a
  // copy another running editor holds, nor one that changed since this
  // manager last saw it (another editor's work: refused with a W line,
  // false). The copy records the project file as this manager last saw it.
  bool saveTemporaryProject(const QString& path, const QString& autosavePath);
  // Where this manager's autosaves of `path` go: the copy it holds (while it
  // still holds it, or once its lock, removed behind it, is made again),
  // else the first one that no running editor holds and that is free (no
  // copy there, or the one the user declined at import, unchanged). A copy
  // whose lock cannot be looked at stays this manager's until its save. Empty when none can be taken. A copy whose lock's place holds
  // something other than a lock file counts as held; `inTheWay`, when given,
  // gets those places.
  QString autosaveCopyFor(const QString& path, QStringList* inTheWay = nullptr);
  // Removes this manager's copies of `path` and those the user declined,
  // each only as this manager last saw it (a copy that does not read is
  // moved aside instead), and lets them go. A declined copy that a running
  // editor took since stays. False when one of them stays.
  bool removeAutosaveCopy(const QString& path);

  // The restore offer at import. The copies of `path` that no running editor
  // holds, in the order of their names; each is held here (no other editor
  // is offered it) until it is restored, or let go.
  // A copy whose lock names no process yet (an editor made it just now, or
  // died making it) is offered once its lock can be told left behind: while
  // there is one, `wait` (when given) is called with the milliseconds until
  // then; it returns after some of them, or false to stop waiting (the copy
  // is then not offered).
  QStringList offerAutosaveCopies(const QString& path, const std::function<bool(int ms)>& wait = {});
  // Reads the offered `copy` into a new document of `path`, which replaces
  // the stored one. The copy becomes this manager's (its autosaves replace
  // it, a save or a discard removes it), and the project file counts as the
  // copy recorded it: it is written over unasked only while it is still the
  // one the copy was made from. False when the copy does not read: it stays,
  // this manager's and reported by unreadableFiles, and the document comes
  // from the project file.
  bool restoreAutosaveCopy(const QString& path, const QString& copy);
  // The user declined the offered `copy`: it stays, and this manager's
  // autosave may take its place, or a save remove it, while it is unchanged.
  void declineAutosaveCopy(const QString& path, const QString& copy);
  // Lets go of the offered copies of `path` that were not restored.
  void releaseOfferedCopies(const QString& path);
  // Whether the document of `path` was restored from a copy and not saved
  // since: unsaved work.
  bool hasRestoredWork(const QString& path) const;

  // The files of the document of `path` that do not read, each as it was
  // seen: the project file as found at load, the copies restored or declined.
  struct UnreadableFile {
    QString file;
    SeenFile seen;
  };
  QList<UnreadableFile> unreadableFiles(const QString& path) const;
  // A new document for `path` read from `filePath`; empty unless it read
  // with result 0. The map is not touched.
  std::shared_ptr<ProjectSettings> deserilizeProject(const QString& path, const QString& filePath);
  void updateProject(const QString& path, const std::shared_ptr<ProjectSettings>& project);
  // Forgets the document and lets go of its copies, which stay on disk.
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
  // The first autosave copy: projectFilePath() plus ".temp".
  static QString autosaveFilePath(const QString& mediaPath);

 private:
  // What this manager last saw of `file`, a file of the document of `path`;
  // a file it never looked at counts as absent.
  SeenFile seen(const QString& path, const QString& file) const;
  void see(const QString& path, const QString& file, const SeenFile& seen);
  // Whether this manager knows the project file of `path` as it was when its
  // document was made: not after a restore from a copy that did not record it.
  bool recordKnown(const QString& path) const;
  // A hold on `copy` when neither this manager nor another running editor
  // has one; `failure` says why another editor's lock could not be taken.
  std::shared_ptr<CopyOwnership> takeUnheld(const QString& copy, FileChange* failure = nullptr);
  // Lets go of the held copies of `path`: every one, or the offered ones.
  // Called with the lock held.
  void releaseLocked(const QString& path, bool offeredOnly);

  // A copy this manager holds for the document of `path`: its own (its
  // autosaves go there) or one offered for restore.
  struct HeldCopy {
    QString path;
    std::shared_ptr<CopyOwnership> ownership;
    bool own = false;
  };

  mutable std::mutex mutex_;
  QMap<QString, std::shared_ptr<ProjectSettings>> projects_;
  QMap<QString, QMap<QString, SeenFile>> seen_;
  QMap<QString, HeldCopy> held_;                     // by copy
  QMap<QString, QMap<QString, SeenFile>> declined_;  // by media path, then copy
  QSet<QString> restored_;
  QSet<QString> unrecorded_;  // media paths whose project file is not known
};

}  // namespace zelvo
