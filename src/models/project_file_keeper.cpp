#include "models/project_file_keeper.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "llog/llog.h"
#include "models/lock_file.h"
#include "models/project_settings.h"

namespace zelvo {
namespace {

// A lock is held only while one file is looked at and written; another
// editor holding it longer has hung.
constexpr int kLockWaitMs = 10000;

QByteArray Digest(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool Occupied(const QString& path) {
  struct stat info;
  return lstat(Native(path).constData(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Both names lead to one file.
bool SameFile(const QString& a, const QString& b) {
  struct stat first, second;
  return stat(Native(a).constData(), &first) == 0 && stat(Native(b).constData(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether the folder cannot be written to by this process.
bool Unwritable(const QString& path) {
  return access(Native(path).constData(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

bool DiskFull(const QString& folder) {
  struct statvfs disk;
  return statvfs(Native(folder).constData(), &disk) == 0 && disk.f_bavail == 0;
}

void Fail(FileChange* change, FileChange::Failure failure, const QString& where, const QString& detail) {
  change->result = FileChange::kFailed;
  change->failure = failure;
  change->where = where;
  change->detail = detail;
}

// Why writing `path` failed, from what the folder and the file allow now;
// `error` and `text` are what the write reported.
void Explain(FileChange* change, const QString& path, QFileDevice::FileError error, const QString& text) {
  const QString folder = QFileInfo(path).absolutePath();
  if (error == QFileDevice::ResourceError || DiskFull(folder)) {
    Fail(change, FileChange::kNoSpace, folder, "the disk holding " + folder + " is full (" + text + ")");
  } else if (Unwritable(folder)) {
    Fail(change, FileChange::kNoPermission, folder, folder + " cannot be written (" + text + ")");
  } else if (QFileInfo::exists(path) && Unwritable(path)) {
    Fail(change, FileChange::kNoPermission, path, path + " cannot be written (" + text + ")");
  } else {
    Fail(change, FileChange::kOtherFailure, QString(), text);
  }
}

// Keeps a file that does not read under a name of its own beside it, as a
// second link to the same bytes: the file stays at its path until the new
// one takes its place, so a save stopped at any step leaves a file there.
// The name it was kept under, or empty.
QString KeepAside(const QString& path, FileChange* change) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString kept = keptAsideName(path);
    if (SameFile(path, kept)) return kept;
    bool done = link(Native(path).constData(), Native(kept).constData()) == 0;
    const int error = errno;
    // Taken since it was looked at: the next free name.
    if (!done && error == EEXIST) continue;
    if (!done && error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS) {
      Explain(change, kept, error == ENOSPC ? QFileDevice::ResourceError : QFileDevice::CopyError,
              SystemText(error));
      break;
    }
    if (!done) {
      // No links on this disk (some card file systems): a copy.
      QFile original(path);
      done = original.copy(kept);
      if (!done && Occupied(kept)) continue;
      if (!done) {
        Explain(change, kept, original.error(), original.errorString());
        break;
      }
    }
    LLOGW << "The unreadable file " << path.toStdString() << " is kept as " << kept.toStdString();
    return kept;
  }
  if (change->failure == FileChange::kNoFailure) Fail(change, FileChange::kOtherFailure, QString(), "no free name");
  LLOGE << "Cannot keep the unreadable file " << path.toStdString() << ": " << change->detail.toStdString();
  return QString();
}

// Moves a file that does not read out of the way (its removal); its new
// name, or empty when it could not be moved.
QString MoveAside(const QString& path) {
  const QString kept = keptAsideName(path);
  if (!QFile::rename(path, kept)) {
    LLOGE << "Cannot move the unreadable file " << path.toStdString() << " to " << kept.toStdString();
    return QString();
  }
  LLOGW << "The unreadable file " << path.toStdString() << " is kept as " << kept.toStdString();
  return kept;
}

// Holds the lock file beside `path` while it lives.
class FileLock {
 public:
  explicit FileLock(const QString& path, const LockWait& wait = {}) : lock_(path + ".lock") {
    const LockFile::Wait waited = [&](int msLeft) { return wait(msLeft) || !(givenUp_ = true); };
    if (!lock_.take(kLockWaitMs, wait ? waited : LockFile::Wait())) {
      LLOGE << "Cannot lock " << path.toStdString() << ": " << why().detail.toStdString();
    }
  }
  bool locked() const { return lock_.held(); }
  // Why it could not be locked.
  FileChange why() const {
    FileChange change = lockFailure(lock_);
    if (givenUp_) change.detail += "; the wait for it was given up";
    return change;
  }
  // Whether this lock and `alsoHeld` are still held, just before the change
  // they guard: a holder stalled past the time its renewals cover may have
  // lost them to another editor on a disk that does not share file locks.
  // `change` says which was lost when one was.
  bool stillHeld(const LockFile* alsoHeld, FileChange* change) const {
    const LockFile* lost = this->lost(alsoHeld);
    if (!lost) return true;
    Fail(change, FileChange::kLockLost, lost->path(),
         "the lock file " + lost->path() + " was taken over by another editor");
    return false;
  }
  // The first of this lock and `alsoHeld` that is no longer held; null when
  // both are.
  const LockFile* lost(const LockFile* alsoHeld) const {
    for (const LockFile* lock : {&lock_, alsoHeld}) {
      if (!lock || lock->stillOwn()) continue;
      LLOGE << "The lock file " << lock->path().toStdString() << " is no longer this editor's";
      return lock;
    }
    return nullptr;
  }

 private:
  LockFile lock_;
  bool givenUp_ = false;
};

}  // namespace

FileChange lockFailure(const LockFile& lock) {
  FileChange change;
  const QString& path = lock.path();
  const QString folder = QFileInfo(path).absolutePath();
  const int error = lock.systemError();
  switch (lock.obstacle()) {
    case LockFile::Obstacle::kHeld:
    case LockFile::Obstacle::kNotToldYet:
      Fail(&change, FileChange::kLockHeld, path, "the lock file " + path + " is held by another editor");
      if (lock.obstacle() == LockFile::Obstacle::kNotToldYet) change.readyInMs = lock.readyInMs();
      return change;
    case LockFile::Obstacle::kOtherUsers:
      Fail(&change, FileChange::kLockNotRemovable, lock.blockedBy(),
           "the lock file " + lock.blockedBy() + " was left behind by another user and cannot be removed");
      return change;
    case LockFile::Obstacle::kNotAFile:
      Fail(&change, FileChange::kLockInTheWay, lock.blockedBy(), "the lock file " + lock.blockedBy() + " is not a file");
      return change;
    case LockFile::Obstacle::kCannotMake:
    case LockFile::Obstacle::kNone:
      break;
  }
  if (error == EACCES || error == EPERM || error == EROFS || Unwritable(folder)) {
    Fail(&change, FileChange::kNoPermission, folder,
         "the lock file " + path + " cannot be made: no permission, or a read-only disk");
  } else if (error == ENOSPC || error == EDQUOT || DiskFull(folder)) {
    Fail(&change, FileChange::kNoSpace, folder, "the disk holding " + folder + " is full");
  } else {
    Fail(&change, FileChange::kOtherFailure, QString(),
         "the lock file " + path + " cannot be made" + (error ? ": " + SystemText(error) : QString()));
  }
  return change;
}

SeenFile seeProjectFile(const QString& path, ProjectSettings* document) {
  SeenFile seen;
  seen.present = !path.isEmpty() && Occupied(path);
  if (!seen.present) return seen;
  QByteArray bytes;
  const ProjectSettings::FileBytes found = ProjectSettings::readFile(path, &bytes);
  if (found == ProjectSettings::FileBytes::kNone || found == ProjectSettings::FileBytes::kNotAFile) return seen;
  // Whatever cannot be read is kept before anything takes its place.
  seen.regular = true;
  seen.readResult = ProjectSettings::kUnreadable;
  if (found != ProjectSettings::FileBytes::kRead) return seen;
  seen.digest = Digest(bytes);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  ProjectSettings scratch;
  ProjectSettings& target = document ? *document : scratch;
  seen.readResult = target.deserialize(&buffer);
  seen.version = target.version;
  return seen;
}

QString keptAsideName(const QString& path) {
  const QString base = path + ".unreadable";
  QString name = base;
  // Bounded: a disk that cannot be looked at makes every name look taken.
  for (int n = 2; n < 100000 && Occupied(name) && !SameFile(path, name); ++n) {
    name = base + "-" + QString::number(n);
  }
  return name;
}

FileChange replaceProjectFile(const QString& path, const SeenFile& seen, const QByteArray& bytes,
                              const SeenFile* agreed, const LockWait& wait, const LockFile* alsoHeld) {
  FileChange change;
  FileLock lock(path, wait);
  if (!lock.locked()) return lock.why();
  const SeenFile now = seeProjectFile(path);
  // A folder or the like in the file's place is no other editor's save: the
  // write below fails on it (a FIFO is replaced).
  const bool aFile = now.regular || !now.present;
  if (aFile && !now.sameAs(seen) && !(agreed && now.sameAs(*agreed))) {
    change.result = FileChange::kChanged;
    change.now = now;
    return change;
  }
  if (now.unreadable()) {
    change.keptAs = KeepAside(path, &change);
    if (change.keptAs.isEmpty()) return change;
  }
  QSaveFile file(path);
  // Unbuffered: a write that fails is known before the commit, which would
  // otherwise put a file cut short in the old one's place.
  bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size();
  QFileDevice::FileError error = file.error();
  QString errorText = file.errorString();
  // On the disk before the look at the locks, so that the commit's own flush
  // finds nothing left to write and the rename alone follows the look.
  const int synced = written ? fsync(file.handle()) : 0;
  const int syncError = errno;
  // (A disk that cannot flush says EINVAL, and the commit ignores it too.)
  if (synced != 0 && syncError != EINVAL && syncError != EROFS) {
    written = false;
    error = syncError == ENOSPC || syncError == EDQUOT ? QFileDevice::ResourceError : QFileDevice::WriteError;
    errorText = SystemText(syncError);
  }
  // Looked at last, so that a holder stalled anywhere before finds out. An
  // uncommitted QSaveFile goes with it; a second name of the file there
  // stays, as the lock's new holder may keep the file under it too.
  if (written && !lock.stillHeld(alsoHeld, &change)) {
    change.keptAs.clear();
    return change;
  }
  if (written && !file.commit()) {
    written = false;
    error = file.error();
    errorText = file.errorString();
  }
  if (!written) {
    Explain(&change, path, error, errorText);
    // An unwritten QSaveFile leaves the path alone: the file is still there,
    // and its second name goes.
    if (!change.keptAs.isEmpty() && SameFile(path, change.keptAs) && !QFile::remove(change.keptAs)) {
      LLOGE << "Cannot remove " << change.keptAs.toStdString();
    }
    change.keptAs.clear();
    return change;
  }
  change.result = FileChange::kDone;
  change.now.present = true;
  change.now.regular = true;
  change.now.digest = Digest(bytes);
  // A rename cannot be made to wait on a lock: a holder stalled between its
  // look and the rename puts its file in place all the same. Looked at again,
  // so that it is not told saved over a save it may have replaced.
  if (const LockFile* lost = lock.lost(alsoHeld)) {
    change.overtaken = true;
    change.where = lost->path();
    LLOGE << path.toStdString() << " took its place after another editor took over the lock file "
          << lost->path().toStdString() << "; a save made meanwhile may be replaced";
  }
  return change;
}

FileChange removeProjectFile(const QString& path, const SeenFile& seen, const LockFile* alsoHeld) {
  FileChange change;
  FileLock lock(path);
  if (!lock.locked()) return lock.why();
  const SeenFile now = seeProjectFile(path);
  if (!now.present) {
    change.result = FileChange::kDone;
    return change;
  }
  if (!now.sameAs(seen)) {
    change.result = FileChange::kChanged;
    change.now = now;
    return change;
  }
  if (!now.regular || !lock.stillHeld(alsoHeld, &change)) return change;
  if (now.unreadable()) {
    change.keptAs = MoveAside(path);
    if (change.keptAs.isEmpty()) return change;
  } else if (!QFile::remove(path)) {
    return change;
  }
  change.result = FileChange::kDone;
  return change;
}

}  // namespace zelvo
