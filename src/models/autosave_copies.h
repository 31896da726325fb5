// Autosave copies of a project file, one per running editor, so that two
// editors of one clip never write, offer or remove each other's unsaved work.
//
// The first copy is "<project file>.temp" (the name copies have always had),
// the next ones "<project file>.temp-2", "-3" and so on. An editor owns a
// copy through a lock file beside it ("<copy>.owner", see lock_file.h) that
// it holds while it runs. Once that editor is gone (a crash, a kill, a power
// cut) the lock is left behind and the next editor can take the copy over, so
// a copy whose owner died is offered for restore and a live editor's copy
// never is. So is a lock that names no process once it is older than its
// writer needs (see kOwnerlessLockAgeMs): its editor died while making it.
//
// A copy also records the project file it was made from ("made_from" in its
// meta element: "none", or "sha1:" and the 40 hex digits of the SHA-1 of the
// file's bytes), so that restored work is written over that file only while
// it is still the one the copy was made from. Readers that do not know the
// attribute ignore it.
//
// A project file saved over work that stood in copies records them too
// ("supersedes" in its meta element: their "sha1:" records, blank-separated),
// so that a copy left behind by an editor killed between its save and the
// copy's removal is removed at the next import, not offered as newer work.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "models/project_file_keeper.h"

namespace zelvo {

// More copies of one clip than editors ever run at once: a name numbered
// beyond it is no copy.
constexpr int kMaxAutosaveCopies = 1000;

// The `number`th copy of `projectFile` (1 is "<file>.temp").
QString autosaveCopyName(const QString& projectFile, int number);
// The copies that stand beside `projectFile` as regular files, in the order
// of their numbers.
QStringList autosaveCopiesOf(const QString& projectFile);

// This editor's hold on one copy; let go when destroyed.
class CopyOwnership {
 public:
  // Null when a running editor (this one included) holds the copy, or the
  // lock cannot be made or removed; `failure`, when given, then says which
  // (kLockHeld with `readyInMs` for a lock that cannot be told left behind
  // yet).
  static std::unique_ptr<CopyOwnership> take(const QString& copy, FileChange* failure = nullptr);
  ~CopyOwnership();
  // The lock it holds the copy through; another editor may take it over from
  // a holder stalled long enough (see lock_file.h).
  const LockFile& lock() const { return *lock_; }
  bool stillHeld() const;
  // Another editor holds the copy now (see LockFile::takenOver).
  bool takenOver() const;
  // Held again where its lock was taken away and nobody else holds it (see
  // LockFile::takeAgain).
  bool takeAgain();
  CopyOwnership(const CopyOwnership&) = delete;
  CopyOwnership& operator=(const CopyOwnership&) = delete;

 private:
  explicit CopyOwnership(std::unique_ptr<LockFile> lock);
  std::unique_ptr<LockFile> lock_;
};

// The record a copy carries of the project file as its editor last saw it;
// empty when that is unknown (the file could not be read).
QString madeFromRecord(const SeenFile& projectFile);
// The project file a record names, to compare with what stands there now;
// false for a record that does not have one of the two forms exactly.
bool madeFromFile(const QString& record, SeenFile* projectFile);

}  // namespace zelvo
