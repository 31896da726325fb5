#include "models/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>

#include "llog/llog.h"

namespace zelvo {
namespace {

void (*g_stepHook)(LockStep, const QString&) = nullptr;

void Step(LockStep step, const QString& path) {
  if (g_stepHook) g_stepHook(step, path);
}

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// More than any lock's contents; the rest is not read.
constexpr int kLockBytes = 4096;

// The program's file name, as QLockFile writes it.
QByteArray ProgramName() {
  char target[PATH_MAX];
  const ssize_t size = readlink("/proc/self/exe", target, sizeof(target));
  if (size <= 0 || size >= static_cast<ssize_t>(sizeof(target))) return QByteArray();
  QByteArray path(target, static_cast<int>(size));
  static const QByteArray deleted = " (deleted)";
  if (path.endsWith(deleted)) path.chop(deleted.size());
  return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray HostName() { return QSysInfo::machineHostName().toUtf8(); }

// What this process writes into a lock it takes: the lines a QLockFile
// writes, so that each reads the other's.
QByteArray OwnId() {
  static const QByteArray rest =
      ProgramName() + '\n' + HostName() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
  // Not kept: a forked process names itself.
  return QByteArray::number(static_cast<qint64>(getpid())) + '\n' + rest;
}

// Up to `limit` bytes from the start of the open file.
QByteArray ReadFrom(int fd, int limit) {
  QByteArray bytes(limit, '\0');
  int got = 0;
  while (got < limit) {
    const ssize_t n = pread(fd, bytes.data() + got, limit - got, got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  bytes.truncate(got);
  return bytes;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  int done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.constData() + done, bytes.size() - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<int>(n);
  }
  return true;
}

// The contents at the path now, read by name as another process reads them.
QByteArray ReadBack(const QString& path, int limit) {
  const int fd = open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return QByteArray();
  const QByteArray bytes = ReadFrom(fd, limit);
  close(fd);
  return bytes;
}

// The open file is the one at the path.
bool AtPath(int fd, const QString& path) {
  struct stat opened, there;
  return fstat(fd, &opened) == 0 && lstat(Native(path).constData(), &there) == 0 &&
         opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

// The process a lock's contents name (its first line, a process id) and its
// host (the third); false when they name none.
bool NamedProcess(const QByteArray& contents, pid_t* pid, QByteArray* host) {
  const int end = contents.indexOf('\n');
  if (end <= 0 || end > 10) return false;
  for (int i = 0; i < end; ++i) {
    if (contents[i] < '0' || contents[i] > '9') return false;
  }
  const qint64 number = contents.left(end).toLongLong();
  if (number <= 0 || number > INT_MAX) return false;
  *pid = static_cast<pid_t>(number);
  const QList<QByteArray> lines = contents.split('\n');
  *host = lines.size() > 2 ? lines[2] : QByteArray();
  return true;
}

// Locks an open lock file. A remover that looks at a file just made holds
// its lock for a moment; false when it keeps it.
bool LockOpened(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // A disk without file locks: the names in the files tell.
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What stands at a lock's path, looked at with its lock held.
struct Look {
  enum Found { kGone, kHeld, kYoung, kLeft, kNotAFile, kOtherUsers, kFailed };
  Found found = kGone;
  int fd = -1;
  uid_t owner = 0;
  int readyInMs = 0;
  int error = 0;

  Look() = default;
  Look(const Look&) = delete;
  Look& operator=(const Look&) = delete;
  ~Look() { clear(); }
  void clear() {
    if (fd >= 0) close(fd);
    fd = -1;
    found = kGone;
    owner = 0;
    readyInMs = 0;
    error = 0;
  }
};

void LookAt(const QString& path, Look* look) {
  look->clear();
  const int fd = open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    struct stat info;
    if (error == ENOENT) {
      look->found = Look::kGone;
    } else if (error == ELOOP) {
      look->found = Look::kNotAFile;
    } else if (error == EACCES && lstat(Native(path).constData(), &info) == 0 && info.st_uid != geteuid()) {
      look->found = Look::kOtherUsers;
    } else {
      look->found = Look::kFailed;
      look->error = error;
    }
    return;
  }
  look->fd = fd;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    look->found = Look::kFailed;
    look->error = errno;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    look->found = Look::kNotAFile;
    return;
  }
  look->owner = info.st_uid;
  bool fileLocks = true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK || errno == EINTR) {
      look->found = Look::kHeld;
      return;
    }
    fileLocks = false;
  }
  // Replaced since it was opened: looked at again.
  if (!AtPath(fd, path)) {
    look->found = Look::kGone;
    return;
  }
  const QByteArray contents = ReadFrom(fd, kLockBytes);
  pid_t pid = 0;
  QByteArray host;
  if (NamedProcess(contents, &pid, &host)) {
    // Its holder locked it before naming it and keeps it locked while it
    // runs. Without file locks: while the process runs, or on another host.
    const bool gone = (host.isEmpty() || host == HostName()) && kill(pid, 0) != 0 && errno == ESRCH;
    look->found = fileLocks || gone ? Look::kLeft : Look::kHeld;
    return;
  }
  const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  const qint64 age = QDateTime::currentMSecsSinceEpoch() - modified;
  // Either way: a clock set back leaves a lock from the future.
  if (qAbs(age) > kOwnerlessLockAgeMs) {
    look->found = Look::kLeft;
  } else {
    look->found = Look::kYoung;
    look->readyInMs = static_cast<int>(kOwnerlessLockAgeMs - age + 1);
  }
}

}  // namespace

void setLockStepHookForTesting(void (*hook)(LockStep, const QString&)) { g_stepHook = hook; }

LockFile::LockFile(const QString& path) : LockFile(path, true) {}

LockFile::LockFile(const QString& path, bool guarded) : path_(path), guarded_(guarded) {}

LockFile::~LockFile() { release(); }

void LockFile::block(Obstacle obstacle, const QString& file, int error, int readyInMs) {
  obstacle_ = obstacle;
  blockedBy_ = file;
  error_ = error;
  readyInMs_ = readyInMs;
}

bool LockFile::take(int waitMs) {
  QDeadlineTimer deadline(qMax(waitMs, 0));
  int pause = 20;
  for (;;) {
    if (tryOnce()) return true;
    if (obstacle_ != Obstacle::kHeld && obstacle_ != Obstacle::kNamesNoOneYet) return false;
    qint64 sleep = qMin<qint64>(pause, deadline.remainingTime());
    if (sleep <= 0) return false;
    if (obstacle_ == Obstacle::kNamesNoOneYet) sleep = qMin<qint64>(sleep, readyInMs_);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    pause = qMin(pause * 2, 500);
  }
}

bool LockFile::tryOnce() {
  if (fd_ >= 0) return true;
  block(Obstacle::kNone, QString());
  const QByteArray native = Native(path_);
  // Bounded: others may keep making the lock anew as it is removed.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno != EEXIST) {
        block(Obstacle::kCannotMake, path_, errno);
        return false;
      }
      if (!removeLeft()) return false;
      continue;
    }
    Step(LockStep::kMade, path_);
    if (!LockOpened(fd)) {
      // Not removed: the remover that holds it judges it.
      close(fd);
      block(Obstacle::kHeld, path_);
      return false;
    }
    Step(LockStep::kLocked, path_);
    const QByteArray id = OwnId();
    if (!WriteAll(fd, id)) {
      const int error = errno;
      if (AtPath(fd, path_)) unlink(native.constData());
      close(fd);
      block(Obstacle::kCannotMake, path_, error);
      return false;
    }
    Step(LockStep::kNamed, path_);
    // A holder stalled before it locked its file may find it removed as left
    // behind, and another's in its place: that one is not removed here.
    if (!AtPath(fd, path_) || ReadBack(path_, id.size() + 1) != id) {
      Step(LockStep::kLost, path_);
      LLOGW << "The lock file " << path_.toStdString() << " was taken over before it was named";
      close(fd);
      continue;
    }
    fd_ = fd;
    Step(LockStep::kHeld, path_);
    return true;
  }
  block(Obstacle::kHeld, path_);
  return false;
}

bool LockFile::removeLeft() {
  Look look;
  LookAt(path_, &look);
  std::unique_ptr<LockFile> turn;
  if (look.found == Look::kLeft && guarded_) {
    // One remover at a time, looking again once it is its turn; the turn
    // lock of one that died goes by the same rules.
    look.clear();
    turn.reset(new LockFile(path_ + ".rmlock", false));
    if (!turn->tryOnce()) {
      block(turn->obstacle_, turn->blockedBy_, turn->error_, turn->readyInMs_);
      return false;
    }
    LookAt(path_, &look);
  }
  switch (look.found) {
    case Look::kGone:
      return true;
    case Look::kHeld:
      block(Obstacle::kHeld, path_);
      return false;
    case Look::kYoung:
      block(Obstacle::kNamesNoOneYet, path_, 0, look.readyInMs);
      return false;
    case Look::kNotAFile:
      block(Obstacle::kNotAFile, path_);
      return false;
    case Look::kOtherUsers:
      block(Obstacle::kOtherUsers, path_);
      return false;
    case Look::kFailed:
      block(Obstacle::kCannotMake, path_, look.error);
      return false;
    case Look::kLeft:
      break;
  }
  Step(LockStep::kRemoving, path_);
  // Locked here: no one else removes it, and its maker, should it still
  // run, cannot lock it any more.
  if (!AtPath(look.fd, path_)) return true;
  if (unlink(Native(path_).constData()) == 0) {
    LLOGW << "The lock file " << path_.toStdString() << " was left behind; removed";
    return true;
  }
  const int error = errno;
  if (error == ENOENT) return true;
  if ((error == EACCES || error == EPERM) && look.owner != geteuid()) {
    block(Obstacle::kOtherUsers, path_, error);
  } else {
    block(Obstacle::kCannotMake, path_, error);
  }
  return false;
}

void LockFile::release() {
  if (fd_ < 0) return;
  // Removed while it is still this holder's file; its lock keeps removers
  // away until then.
  if (AtPath(fd_, path_)) {
    if (unlink(Native(path_).constData()) != 0 && errno != ENOENT) {
      LLOGW << "Cannot remove the lock file " << path_.toStdString();
    }
  } else {
    LLOGW << "The lock file " << path_.toStdString() << " is no longer this editor's; left as it is";
  }
  close(fd_);
  fd_ = -1;
}

}  // namespace zelvo
