// A lock file beside a project file or an autosave copy: one holder at a time
// among editors (processes), and among threads.
//
// A holder makes the file (O_EXCL), locks it (flock) and writes its id into
// it, the lines a QLockFile writes. A lock is its holder's only while the file
// at its path is the very file the holder made and locked and reads back the
// holder's id: a holder stalled between two steps (a suspended laptop, a
// stopped process) may find its file taken over, and then holds nothing and
// removes nothing. Nothing is ever removed by path that was not looked at,
// locked, and found still at that path.
//
// `flock` alone does not tell that a lock is free: a folder seen through a
// FUSE view, sshfs, SMB without lock forwarding or NFS with local locks gives
// each editor locks of its own, and some disks have none. So a holder renews
// its lock file (sets its modification time) every kLockRenewalMs while it
// holds it, and a lock whose holder may still run (another host, or a running
// process of this program on this host since its last boot) counts as left
// behind only once this process has watched it go unrenewed for
// kUnrenewedLockMs. A holder that stalls longer may lose its lock: it checks
// that it still holds it (stillOwn()) before it changes what the lock guards.
//
// A lock file is left behind at once when its holder is surely gone: it
// names a process of this host that is gone, runs another program now, or
// ran before the host's last boot; or it names none (its writer died between
// making it and writing into it) and is older than kOwnerlessLockAgeMs. One
// remover at a time removes such a file, under a turn lock "<lock>.rmlock" of
// the same kind. A holder letting go takes the same turn, and removes the
// file only when it reads back its id: some views of a folder report for an
// open file whichever file is at its name now, so a holder that lost its lock
// cannot tell by the file's numbers that the file there is its successor's.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace zelvo {

// How old a lock file that names no process (empty, or not a lock's
// contents) must be to count as left behind. Its writer names it right after
// making it, within microseconds; a few seconds still cover a writer
// descheduled on a loaded machine or writing to a slow network disk, and stay
// well inside the time a save waits for a lock. A writer stalled longer may
// lose the lock, and then knows it.
constexpr int kOwnerlessLockAgeMs = 5000;

// How often a holder renews its lock file. The coarsest modification times
// among the disks meant here are whole seconds (SFTP) or two (FAT): a renewal
// a second changes what a watcher sees at least every two seconds, for one
// attribute write a second per held lock.
constexpr int kLockRenewalMs = 1000;
// How long a lock whose holder may still run must be seen unrenewed to count
// as left behind: two of the coarsest renewals, plus a second of attribute
// caching (FUSE) and of a holder held up on a loaded machine. It is the same
// few seconds a lock that names no process waits, well inside a save's wait;
// a holder on this host that is gone needs no watching at all.
constexpr int kUnrenewedLockMs = 5000;

class LockFile {
 public:
  // Why the lock is not taken.
  enum class Obstacle {
    kNone,
    kHeld,           // a running holder has it (or a remover is looking at it)
    kNotToldYet,     // whether its holder is gone cannot be told yet: see readyInMs()
    kOtherUsers,     // left behind by another user, and not removable by this one
    kNotAFile,       // something that is no lock file stands at the path
    kCannotMake,     // it cannot be made or written: systemError() says why
  };

  explicit LockFile(const QString& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Called instead of a pause while another holds the lock, with the
  // milliseconds left of the wait; it returns after a short while, or false
  // to stop waiting.
  using Wait = std::function<bool(int msLeft)>;

  // Takes the lock, waiting up to `waitMs` while another holds it or while it
  // cannot be told left behind yet; a lock left behind is removed and taken.
  // True once it is held.
  bool take(int waitMs, const Wait& wait = {});
  // Removes the lock file, when it is still this holder's, and lets go.
  void release();
  bool held() const { return fd_ >= 0; }
  // Held, and the file at the path is still the one this holder made, with
  // its id: another has not taken it over.
  bool stillOwn() const;
  // Taken once, and a file that reads as another holder's (its contents are
  // not this holder's id) stands at the path now. False where nothing
  // stands there or it cannot be read (a share that is out of reach).
  bool takenOver() const;
  // Still this holder's, or taken again where its file is gone (removed as
  // left behind while this holder stalled, by a holder it took over from);
  // true once it is held. A lock taken over, or one that cannot be looked
  // at, is kept as it is.
  bool takeAgain();

  const QString& path() const { return path_; }
  Obstacle obstacle() const { return obstacle_; }
  // The file in the way: the lock file, or the turn lock of its removal.
  const QString& blockedBy() const { return blockedBy_; }
  int systemError() const { return error_; }
  // kNotToldYet: in how many milliseconds it can be told left behind.
  int readyInMs() const { return readyInMs_; }

 private:
  // The turn lock of a removal does not take turns itself.
  LockFile(const QString& path, bool guarded);
  bool tryOnce();
  // Removes the file at the path when it is this holder's, in its turn.
  void removeOwn();
  // Lets go of the descriptor; the file stays.
  void letGo();
  // Removes the file at the path when it is left behind. True when it is
  // gone (and the path may be tried again); otherwise the obstacle says why.
  bool removeLeft();
  void block(Obstacle obstacle, const QString& file, int error = 0, int readyInMs = 0);

  QString path_;
  bool guarded_ = true;
  int fd_ = -1;
  QByteArray id_;  // what this holder wrote into it
  Obstacle obstacle_ = Obstacle::kNone;
  QString blockedBy_;
  int error_ = 0;
  int readyInMs_ = 0;
};

// The steps of taking, letting go of and removing a lock. A test stops a
// process at one of them to stall it there.
enum class LockStep {
  kMade,      // the file is made, not locked yet
  kLocked,    // ... locked, not named yet
  kNamed,     // ... named, not checked yet
  kHeld,      // ... checked: held
  kLost,      // ... checked: another's file stands at the path; not held
  kRemoving,  // a file left behind is locked and checked, not removed yet
  kChecked,   // a holder checked that it still holds it (what it guards changes next)
};
// Called at each step with the lock file's path; null (the default) for none.
void setLockStepHookForTesting(void (*hook)(LockStep step, const QString& lockPath));
// The call that locks an open lock file, flock(2) by default (null): a test
// plays a disk that does not share file locks between editors, or has none.
void setFileLockCallForTesting(int (*call)(int fd, int operation));
// The monotonic clock, in milliseconds, that times how long a lock went
// unrenewed; null (the default) for the system's.
void setLockClockForTesting(qint64 (*now)());

}  // namespace zelvo
