// Project files and their autosave copies are replaced or removed only as
// this editor last saw them, and their bytes are never lost when they do not
// read: another window's save is not overwritten unasked, and a file of a
// newer format or a damaged one is kept under a name of its own first (and
// stays at its path until the new file takes its place). Every change
// happens under a lock file beside the file, so that two editors cannot both
// pass the check before either writes, and only while that lock is still
// this editor's (see lock_file.h). Only regular files are read.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace zelvo {

class LockFile;
class ProjectSettings;

// A project or autosave file as it stood when it was read or written.
struct SeenFile {
  bool present = false;    // something stood at the path
  bool regular = false;    // ... and it was a file
  QByteArray digest;       // SHA-1 of its bytes; empty when it could not be read
  int readResult = 0;      // ProjectSettings::ReadResult of its bytes; 0 when none stood there
  QString version;         // the format version of its root, when it had one

  // The same bytes (or the same absence) as `other`.
  bool sameAs(const SeenFile& other) const {
    return present == other.present && regular == other.regular && digest == other.digest;
  }
  // A file whose bytes this editor cannot take in.
  bool unreadable() const { return regular && readResult != 0; }
};

// Looks at the path; a regular file is read into `document` when one is
// given (a scratch document otherwise), so that its result is known. What
// stands there but cannot be read counts as a file that does not read.
SeenFile seeProjectFile(const QString& path, ProjectSettings* document = nullptr);

// Where a file that does not read is kept before it is replaced or removed:
// the path followed by ".unreadable", or by ".unreadable-2", "-3" and so on,
// the first name that is free or already holds this very file (kept by a
// save that did not finish).
QString keptAsideName(const QString& path);

struct FileChange {
  enum Result {
    kDone,     // written, or removed
    kChanged,  // the file is not as it was seen: left alone
    kFailed,   // could not be locked, kept aside, written or removed; left as it was
  };
  // Why a change failed.
  enum Failure {
    kNoFailure,
    kLockHeld,          // another editor holds the lock file `where`
    kLockNotRemovable,  // the lock file `where`, left behind by another user, cannot be removed
    kLockInTheWay,      // something other than a lock file stands at `where`
    kLockLost,          // another editor took over the lock file `where` before the change was made
    kNoPermission,      // `where` (the folder or the file) cannot be written
    kNoSpace,           // the disk that holds the folder `where` is full
    kOtherFailure,      // the system's words are in `detail`
  };
  Result result = kFailed;
  // kDone, yet another editor took over the lock `where` while this one was
  // held up: the file took its place after the look at the lock, and may
  // have replaced a save that editor made meanwhile.
  bool overtaken = false;
  SeenFile now;    // kDone: what stands at the path now; kChanged: the file found there
  QString keptAs;  // kDone: where a file that did not read was kept first
  Failure failure = kNoFailure;
  QString where;
  QString detail;  // kFailed: why, for the log
  // kLockHeld by a lock that names no process yet: in how many milliseconds
  // it can be told whether its writer died.
  int readyInMs = 0;
};

// Why `lock` could not be taken: kLockHeld when another holds it, else what
// keeps it from being made or removed.
FileChange lockFailure(const LockFile& lock);

// While another editor holds the lock: called with the milliseconds left of
// the wait, instead of a pause; false gives up (kLockHeld).
using LockWait = std::function<bool(int msLeft)>;

// Writes `bytes` to the path atomically when what stands there is still
// `seen`, or is `agreed` (what the user was shown and agreed to write over),
// and `alsoHeld`, when given, is still held (stillOwn) as the file takes its
// place. The new file is flushed before that last look, so that only its
// rename follows; the locks are looked at again after it (`overtaken`).
FileChange replaceProjectFile(const QString& path, const SeenFile& seen, const QByteArray& bytes,
                              const SeenFile* agreed = nullptr, const LockWait& wait = {},
                              const LockFile* alsoHeld = nullptr);
// Removes the file when it is still `seen`, and `alsoHeld`, when given, is
// still held; nothing there is done already.
FileChange removeProjectFile(const QString& path, const SeenFile& seen, const LockFile* alsoHeld = nullptr);

}  // namespace zelvo
