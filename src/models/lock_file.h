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
// A lock file is left behind once its holder is gone: it is unlocked (the
// system drops the flock of a process that ends) and names a process (on a
// disk without file locks: a process of this host that is gone), or it names
// none (its writer died between making it and writing into it) and is older
// than kOwnerlessLockAgeMs. One remover at a time removes such a file, under
// a turn lock "<lock>.rmlock" of the same kind.
#pragma once

#include <QString>

namespace zelvo {

// How old a lock file that names no process (empty, or not a lock's
// contents) must be to count as left behind. Its writer names it right after
// making it, within microseconds; a few seconds still cover a writer
// descheduled on a loaded machine or writing to a slow network disk, and stay
// well inside the time a save waits for a lock. A writer stalled longer may
// lose the lock, and then knows it.
constexpr int kOwnerlessLockAgeMs = 5000;

class LockFile {
 public:
  // Why the lock is not taken.
  enum class Obstacle {
    kNone,
    kHeld,           // a running holder has it (or a remover is looking at it)
    kNamesNoOneYet,  // it names no process and is too young to tell: see readyInMs()
    kOtherUsers,     // left behind by another user, and not removable by this one
    kNotAFile,       // something that is no lock file stands at the path
    kCannotMake,     // it cannot be made or written: systemError() says why
  };

  explicit LockFile(const QString& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock, waiting up to `waitMs` while another holds it or while it
  // names no process yet; a lock left behind is removed and taken. True once
  // it is held.
  bool take(int waitMs);
  // Removes the lock file, when it is still this holder's, and lets go.
  void release();
  bool held() const { return fd_ >= 0; }

  const QString& path() const { return path_; }
  Obstacle obstacle() const { return obstacle_; }
  // The file in the way: the lock file, or the turn lock of its removal.
  const QString& blockedBy() const { return blockedBy_; }
  int systemError() const { return error_; }
  // kNamesNoOneYet: in how many milliseconds it can be told left behind.
  int readyInMs() const { return readyInMs_; }

 private:
  // The turn lock of a removal does not take turns itself.
  LockFile(const QString& path, bool guarded);
  bool tryOnce();
  // Removes the file at the path when it is left behind. True when it is
  // gone (and the path may be tried again); otherwise the obstacle says why.
  bool removeLeft();
  void block(Obstacle obstacle, const QString& file, int error = 0, int readyInMs = 0);

  QString path_;
  bool guarded_ = true;
  int fd_ = -1;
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
};
// Called at each step with the lock file's path; null (the default) for none.
void setLockStepHookForTesting(void (*hook)(LockStep step, const QString& lockPath));

}  // namespace zelvo
