#include "models/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSysInfo>

#include "llog/llog.h"
#include "utilities/file_identity.h"

namespace zelvo {
namespace {

void (*g_stepHook)(LockStep, const QString&) = nullptr;
int (*g_fileLock)(int, int) = nullptr;
qint64 (*g_clock)() = nullptr;

void Step(LockStep step, const QString& path) {
  if (g_stepHook) g_stepHook(step, path);
}

int FileLock(int fd, int operation) { return g_fileLock ? g_fileLock(fd, operation) : flock(fd, operation); }

qint64 SteadyMs() {
  if (g_clock) return g_clock();
  static QElapsedTimer started = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return started.elapsed();
}

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// More than any lock's contents; the rest is not read.
constexpr int kLockBytes = 4096;

// How long a holder letting go waits for the removers' turn. Removers hold it
// for a moment; one killed inside a removal leaves it to be told left behind
// by the same rules as the lock, which the lock that stays then waits for
// instead.
constexpr int kReleaseTurnWaitMs = 1000;

// The file name of the program process `pid` ("self" for this one) runs, as
// QLockFile writes it; empty when it cannot be read.
QByteArray ProgramOf(const QByteArray& pid) {
  char target[PATH_MAX];
  const QByteArray link = "/proc/" + pid + "/exe";
  const ssize_t size = readlink(link.constData(), target, sizeof(target));
  if (size <= 0 || size >= static_cast<ssize_t>(sizeof(target))) return QByteArray();
  QByteArray path(target, static_cast<int>(size));
  static const QByteArray deleted = " (deleted)";
  if (path.endsWith(deleted)) path.chop(deleted.size());
  return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray ProgramName() { return ProgramOf("self"); }

QByteArray HostName() { return QSysInfo::machineHostName().toUtf8(); }

// What this process writes into a lock it takes: the lines a QLockFile
// writes, so that each reads the other's.
QByteArray OwnId() {
  static const QByteArray rest =
      ProgramName() + '\n' + HostName() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
  // Not kept: a forked process names itself.
  return QByteArray::number(static_cast<qint64>(getpid())) + '\n' + rest;
}

// Up to `limit` bytes from the start of the open file; false when a read
// failed (what came before it is kept).
bool ReadFrom(int fd, int limit, QByteArray* bytes) {
  bytes->resize(limit);
  int got = 0;
  bool read = true;
  while (got < limit) {
    const ssize_t n = pread(fd, bytes->data() + got, limit - got, got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read = false;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  bytes->truncate(got);
  return read;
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

// The contents of the file at the path now, read by name as another process
// reads them; false when no file stands there or it cannot be read.
bool ReadAt(const QString& path, int limit, QByteArray* bytes) {
  const int fd = open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadFrom(fd, limit, bytes);
  close(fd);
  return read;
}

QByteArray ReadBack(const QString& path, int limit) {
  QByteArray bytes;
  return ReadAt(path, limit, &bytes) ? bytes : QByteArray();
}

// The open file is the one at the path, as far as the file system's numbers
// tell: some views of a folder know files by their names only, and report
// for an open file whichever file is at its name now. Only the contents
// (ReadBack) tell a holder's file from its successor's there.
bool AtPath(int fd, const QString& path) {
  const std::shared_ptr<util::FileLookup> lookup = util::FileLookup::current();
  const std::optional<util::FileIdentity> opened = lookup->ofDescriptor(fd);
  const std::optional<util::FileIdentity> there = lookup->atName(path);
  return opened && there && opened->device == there->device && opened->inode == there->inode;
}

// The holder a lock's contents name: the lines of a QLockFile, a process id,
// its program, host, machine and boot. Lines a writer left out are empty.
struct Holder {
  pid_t pid = 0;
  QByteArray program;
  QByteArray host;
  QByteArray machine;
  QByteArray boot;
};

// False when the contents name no process.
bool NamedHolder(const QByteArray& contents, Holder* holder) {
  const int end = contents.indexOf('\n');
  if (end <= 0 || end > 10) return false;
  for (int i = 0; i < end; ++i) {
    if (contents[i] < '0' || contents[i] > '9') return false;
  }
  const qint64 number = contents.left(end).toLongLong();
  if (number <= 0 || number > INT_MAX) return false;
  const QList<QByteArray> lines = contents.split('\n');
  holder->pid = static_cast<pid_t>(number);
  holder->program = lines.value(1);
  holder->host = lines.value(2);
  holder->machine = lines.value(3);
  holder->boot = lines.value(4);
  return true;
}

// Whether the holder is surely gone, as only this host can tell: its process
// ran before the last boot, has ended, or its id went to another program.
// Anywhere else, or when it cannot be told, it may still run.
bool HolderGone(const Holder& holder) {
  static const QByteArray machine = QSysInfo::machineUniqueId();
  static const QByteArray boot = QSysInfo::bootUniqueId();
  const bool thisHost = (holder.host.isEmpty() || holder.host == HostName()) &&
                        (holder.machine.isEmpty() || holder.machine == machine);
  if (!thisHost) return false;
  if (!holder.boot.isEmpty() && !boot.isEmpty() && holder.boot != boot) return true;
  if (kill(holder.pid, 0) != 0 && errno == ESRCH) return true;
  const QByteArray running = ProgramOf(QByteArray::number(static_cast<qint64>(holder.pid)));
  return !running.isEmpty() && !holder.program.isEmpty() && running != holder.program;
}

// Renews the lock files this process holds: one thread for all of them, from
// the first lock taken to the end of the process.
class Renewer {
 public:
  static Renewer& instance() {
    // Never destroyed: locks may be let go of while the process ends.
    static Renewer* renewer = new Renewer();
    return *renewer;
  }
  void add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.insert(fd);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    changed_.notify_one();
  }
  // Once it returns, the descriptor is not touched any more.
  void remove(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.erase(fd);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (fds_.empty()) {
        changed_.wait(lock);
        continue;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(kLockRenewalMs));
      // Under the lock: a descriptor let go of may be reused for any file.
      for (const int fd : fds_) futimens(fd, nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> fds_;
  bool started_ = false;
};

// What this process saw of a lock whose holder may still run, and since when.
struct Watched {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {0, 0};
  QByteArray contents;
  qint64 since = 0;      // when this modification time was first seen
  bool renewed = false;  // a renewal of this file was seen
};

std::mutex g_watchMutex;
QHash<QString, Watched> g_watched;

enum class Renewal { kRenewed, kNotYet, kUnrenewed };

// Whether the lock at `path`, as it stands (`info`, `contents`), went
// unrenewed for kUnrenewedLockMs while this process watched it. kNotYet when
// it was not watched that long, nor seen renewed: in `readyInMs` it can be
// told.
Renewal Watch(const QString& path, const struct stat& info, const QByteArray& contents, int* readyInMs) {
  const qint64 now = SteadyMs();
  std::lock_guard<std::mutex> lock(g_watchMutex);
  // Forgetting only makes a watch start again.
  if (g_watched.size() > 256) g_watched.clear();
  auto it = g_watched.find(path);
  if (it == g_watched.end() || it->device != info.st_dev || it->inode != info.st_ino || it->contents != contents) {
    Watched first;
    first.device = info.st_dev;
    first.inode = info.st_ino;
    first.modified = info.st_mtim;
    first.contents = contents;
    first.since = now;
    g_watched.insert(path, first);
    *readyInMs = kUnrenewedLockMs;
    return Renewal::kNotYet;
  }
  Watched& seen = *it;
  if (seen.modified.tv_sec != info.st_mtim.tv_sec || seen.modified.tv_nsec != info.st_mtim.tv_nsec) {
    seen.modified = info.st_mtim;
    seen.since = now;
    seen.renewed = true;
    return Renewal::kRenewed;
  }
  const qint64 watched = now - seen.since;
  if (watched >= kUnrenewedLockMs) return Renewal::kUnrenewed;
  if (seen.renewed) return Renewal::kRenewed;
  *readyInMs = static_cast<int>(kUnrenewedLockMs - watched);
  return Renewal::kNotYet;
}

// Locks an open lock file. A remover that looks at a file just made holds
// its lock for a moment; false when it keeps it.
bool LockOpened(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (FileLock(fd, LOCK_EX | LOCK_NB) == 0) return true;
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
  // Without file locks (another error), the names and renewals tell.
  if (FileLock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
    look->found = Look::kHeld;
    return;
  }
  // Replaced since it was opened: looked at again.
  if (!AtPath(fd, path)) {
    look->found = Look::kGone;
    return;
  }
  QByteArray contents;
  ReadFrom(fd, kLockBytes, &contents);
  Holder holder;
  if (NamedHolder(contents, &holder)) {
    // Its holder locked it before naming it and keeps it locked while it
    // runs, but the lock may be in another editor's view of the disk only.
    if (HolderGone(holder)) {
      look->found = Look::kLeft;
      return;
    }
    switch (Watch(path, info, contents, &look->readyInMs)) {
      case Renewal::kRenewed:
        look->found = Look::kHeld;
        break;
      case Renewal::kNotYet:
        look->found = Look::kYoung;
        break;
      case Renewal::kUnrenewed:
        look->found = Look::kLeft;
        break;
    }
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

void setFileLockCallForTesting(int (*call)(int, int)) { g_fileLock = call; }

void setLockClockForTesting(qint64 (*now)()) { g_clock = now; }

LockFile::LockFile(const QString& path) : LockFile(path, true) {}

LockFile::LockFile(const QString& path, bool guarded) : path_(path), guarded_(guarded) {}

LockFile::~LockFile() { release(); }

void LockFile::block(Obstacle obstacle, const QString& file, int error, int readyInMs) {
  obstacle_ = obstacle;
  blockedBy_ = file;
  error_ = error;
  readyInMs_ = readyInMs;
}

bool LockFile::take(int waitMs, const Wait& wait) {
  QDeadlineTimer deadline(qMax(waitMs, 0));
  int pause = 20;
  for (;;) {
    if (tryOnce()) return true;
    if (obstacle_ != Obstacle::kHeld && obstacle_ != Obstacle::kNotToldYet) return false;
    const qint64 left = deadline.remainingTime();
    if (left <= 0) return false;
    if (wait) {
      if (!wait(static_cast<int>(left))) return false;
      continue;
    }
    qint64 sleep = qMin<qint64>(pause, left);
    if (obstacle_ == Obstacle::kNotToldYet) sleep = qMin<qint64>(sleep, readyInMs_);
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
    id_ = id;
    Renewer::instance().add(fd_);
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
      block(Obstacle::kNotToldYet, path_, 0, look.readyInMs);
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

bool LockFile::stillOwn() const {
  const bool own = fd_ >= 0 && AtPath(fd_, path_) && ReadBack(path_, id_.size() + 1) == id_;
  if (own) Step(LockStep::kChecked, path_);
  return own;
}

bool LockFile::takenOver() const {
  QByteArray contents;
  return !id_.isEmpty() && ReadAt(path_, id_.size() + 1, &contents) && contents != id_;
}

bool LockFile::takeAgain() {
  if (stillOwn()) return true;
  struct stat info;
  if (lstat(Native(path_).constData(), &info) == 0 || errno != ENOENT) return false;
  letGo();
  if (!tryOnce()) return false;
  LLOGW << "The lock file " << path_.toStdString() << " was gone; taken again";
  return true;
}

void LockFile::release() {
  if (fd_ < 0) return;
  removeOwn();
  letGo();
}

void LockFile::removeOwn() {
  // In the removers' turn: no remover can take the file away and another
  // holder make its own between the look and the removal. Without the turn
  // the file stays, and goes by the rules of a lock left behind.
  std::unique_ptr<LockFile> turn;
  if (guarded_) {
    turn.reset(new LockFile(path_ + ".rmlock", false));
    if (!turn->take(kReleaseTurnWaitMs)) {
      LLOGW << "The lock file " << path_.toStdString() << " is left: its removal's turn lock is held";
      return;
    }
  }
  if (!stillOwn()) {
    LLOGW << "The lock file " << path_.toStdString() << " is no longer this editor's; left as it is";
    return;
  }
  if (unlink(Native(path_).constData()) != 0 && errno != ENOENT) {
    LLOGW << "Cannot remove the lock file " << path_.toStdString();
  }
}

void LockFile::letGo() {
  if (fd_ < 0) return;
  Renewer::instance().remove(fd_);
  close(fd_);
  fd_ = -1;
}

}  // namespace zelvo
