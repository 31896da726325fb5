// Lock files between processes: a helper takes a copy's lock or saves a
// project file in a process of its own (tests/helper/lock_helper.cpp), and
// stops itself between two steps of a lock, as a suspended laptop or a
// stopped editor stalls there; this process is the other editor. A stall that
// lasts is made by ageing the stalled file, never by waiting for it; where a
// lock is judged by its renewals, a live helper renews it in real time and a
// stalled one does not, and a lock nobody renews is watched on a clock the
// test moves.
#include "models/lock_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "models/autosave_copies.h"
#include "models/project_file_keeper.h"
#include "testsupport/hang_limit.h"
#include "testsupport/lock_views.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {
namespace {

// The helper in a process of its own, its standard input and output piped
// to the test.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {ZELVO_LOCK_HELPER};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~Helper() {
    EndInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  pid_t pid() const { return pid_; }
  // The next line it says; empty once it ended without one (or at the hang
  // limit).
  std::string Line() {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_, POLLIN, 0};
      char chunk[256];
      const ssize_t n = poll(&ready, 1, kHangLimitMs) == 1 ? read(output_, chunk, sizeof(chunk)) : 0;
      if (n <= 0) return std::string();
      pending_.append(chunk, n);
    }
  }
  // The next line that is not a lock's step ("<step> <path>").
  std::string Verdict() {
    for (std::string line = Line();; line = Line()) {
      if (line.find(' ') == std::string::npos || line.rfind("not held", 0) == 0) return line;
      steps_.push_back(line);
    }
  }
  // Reads on until it reports the step line `step`; false when it ends first.
  bool Reached(const std::string& step) {
    for (std::string line = Line(); !line.empty(); line = Line()) {
      steps_.push_back(line);
      if (line == step) return true;
    }
    return false;
  }
  // The steps it reported, in order.
  const std::vector<std::string>& steps() const { return steps_; }
  // Waits until it reported the step line `step` and stopped itself there.
  bool StoppedAt(const std::string& step) {
    int status = 0;
    return Reached(step) && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  void Continue() { kill(pid_, SIGCONT); }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void EndInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> steps_;
};

QString Q(const std::string& path) { return QString::fromStdString(path); }

// Makes the file look as if it was made days ago, as a stall that lasts
// leaves it.
void Age(const QString& path, time_t seconds = 3 * 86400) {
  const struct timespec then[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), then, 0), 0) << path.toStdString();
}

// An empty lock file made days ago: its writer died between making it and
// writing into it.
void LeaveEmptyLock(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.close();
  Age(path);
}

// The process the lock file at `path` names; 0 when there is none.
qint64 Holder(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
}

// This process sees the disk as `view` ("unshared", "fuse" or "none", see
// testsupport/lock_views.h; "shared" for a local disk's ways) until the end
// of the scope.
class SeenAs {
 public:
  explicit SeenAs(const std::string& view) { SeeDiskAs(view); }
  ~SeenAs() { SeeDiskAs("shared"); }
  SeenAs(const SeenAs&) = delete;
  SeenAs& operator=(const SeenAs&) = delete;
};

// The clock that times how long a lock went unrenewed, moved by the test
// until the end of the scope.
class MovedClock {
 public:
  MovedClock() {
    now_ = 1000;
    setLockClockForTesting([] { return now_.load(); });
  }
  ~MovedClock() { setLockClockForTesting(nullptr); }
  MovedClock(const MovedClock&) = delete;
  MovedClock& operator=(const MovedClock&) = delete;
  void Pass(qint64 ms) { now_ += ms; }

 private:
  static std::atomic<qint64> now_;
};
std::atomic<qint64> MovedClock::now_{0};

// A lock file as this program writes it (a QLockFile's lines: process id,
// program, host, machine, boot), naming `pid` on `host` in the boot `boot`;
// this host and boot when those are empty.
void LeaveNamedLock(const QString& path, qint64 pid, const QByteArray& host = {}, const QByteArray& boot = {}) {
  QFile::remove(path);
  QByteArray bytes;
  {
    QLockFile real(path);
    ASSERT_TRUE(real.tryLock(0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll();
  }
  QList<QByteArray> lines = bytes.split('\n');
  ASSERT_GE(lines.size(), 5);
  lines[0] = QByteArray::number(pid);
  if (!host.isEmpty()) lines[2] = host;
  if (!boot.isEmpty()) lines[4] = boot;
  WriteFileText(path.toStdString(), lines.join('\n').toStdString());
}

// Two editors take one copy's lock while the first stalls at one step of
// its own lock, or of the removal of a lock left behind: whatever the step,
// one of them holds it, the lock file names that one, and the other removes
// nothing when it lets go.
TEST(LockFileTest, OneHolderWhateverStallsBetweenTheSteps) {
  TempDir dir;
  const QString copy = Q(dir.File("p.tavprj.temp"));
  const QString lock = copy + ".owner";
  const QString turn = lock + ".rmlock";
  const struct {
    const char* what;
    const char* step;  // where the helper stalls
    bool turnLock;     // ... in the turn lock of a removal, not the lock itself
    bool leftBefore;   // an empty lock left days ago stands there first
    bool lasts;        // the stall outlasts the rule for a lock that names no one
    bool helperHolds;
  } cases[] = {
      {"made, stalled long: taken over", "made", false, false, true, false},
      {"locked, stalled long", "locked", false, false, true, true},
      {"named, stalled long", "named", false, false, true, true},
      {"made, a moment", "made", false, false, false, true},
      {"removing a lock left behind", "removing", false, true, false, true},
      {"made the turn lock, stalled long: taken over", "made", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(lock);
    QFile::remove(turn);
    if (c.leftBefore) LeaveEmptyLock(lock);
    const QString stalled = c.turnLock ? turn : lock;
    Helper helper({"own", copy.toStdString(), c.step, c.turnLock ? ".rmlock" : ".owner"});
    ASSERT_TRUE(helper.StoppedAt(std::string(c.step) + " " + stalled.toStdString()));
    if (c.lasts) Age(stalled);

    // This editor: holds the copy exactly when the helper will not.
    std::unique_ptr<CopyOwnership> ours = CopyOwnership::take(copy);
    EXPECT_EQ(ours == nullptr, c.helperHolds);
    helper.Continue();
    EXPECT_EQ(helper.Verdict(), c.helperHolds ? "held" : "not held");
    const bool lost = std::find(helper.steps().begin(), helper.steps().end(), "lost " + stalled.toStdString()) !=
                      helper.steps().end();
    EXPECT_EQ(lost, !c.helperHolds);
    EXPECT_EQ(Holder(lock), c.helperHolds ? helper.pid() : getpid());

    helper.EndInput();
    if (c.helperHolds) {
      EXPECT_EQ(helper.Verdict(), "kept");
    }
    EXPECT_EQ(helper.Verdict(), "released");
    if (ours) {
      // The helper let go of nothing of this editor's: the copy stays held.
      EXPECT_EQ(Holder(lock), getpid());
      EXPECT_EQ(CopyOwnership::take(copy), nullptr);
      ours.reset();
    }
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_FALSE(QFileInfo::exists(turn));
  }
}

// Saves of one project file in a folder of the test's own, by helpers.
class LockedSaveTest : public ::testing::Test {
 protected:
  // A file holding a project file's bytes that name `name`; its path.
  std::string Bytes(const std::string& name) {
    WriteFileText(dir_.File(name), "<project version=\"1.0.0\"><meta source=\"" + name + "\"/></project>\n");
    return dir_.File(name);
  }
  // A helper saving those bytes, stopped at `step` of the lock file `ending`,
  // on a disk seen as `view` (see SeenAs).
  std::unique_ptr<Helper> Saving(const std::string& name, const char* step, const char* ending,
                                 const std::string& view = "shared") {
    return std::make_unique<Helper>(
        std::vector<std::string>{"locks", view, "save", file_.toStdString(), Bytes(name), step, ending});
  }

  TempDir dir_;
  const QString file_ = Q(dir_.File("p.tavprj"));
  const std::string lock_ = file_.toStdString() + ".lock";
};

// Two saves of one project file, both made from the file as it was: the
// first stalls after making its lock file until the second takes the lock
// over, and goes on while the second holds it. The first finds its lock
// lost and waits; the second's save stays, and the first never says saved.
TEST_F(LockedSaveTest, ASaveStalledInItsLockDoesNotWriteOverAnother) {
  const std::unique_ptr<Helper> first = Saving("a", "made", ".lock");
  ASSERT_TRUE(first->StoppedAt("made " + lock_));
  Age(Q(lock_));
  const std::unique_ptr<Helper> second = Saving("b", "held", ".lock");
  ASSERT_TRUE(second->StoppedAt("held " + lock_));

  first->Continue();
  ASSERT_TRUE(first->Reached("lost " + lock_));
  EXPECT_EQ(std::count(first->steps().begin(), first->steps().end(), "held " + lock_), 0);
  second->Continue();
  EXPECT_EQ(second->Verdict(), "saved");
  // Changed since it read it, or (on a machine slow enough to use up its
  // wait) held by the other: never saved.
  const std::string verdict = first->Verdict();
  EXPECT_TRUE(verdict == "changed" || verdict == "failed") << verdict;
  EXPECT_EQ(ReadFileText(file_.toStdString()), ReadFileText(dir_.File("b")));
  EXPECT_FALSE(QFileInfo::exists(Q(lock_)));
}

// A remover killed right after it made its turn lock leaves that lock empty.
// It goes by the rule of the lock it guards, not by QLockFile's half minute:
// once older than that rule, a save takes both over at once.
TEST_F(LockedSaveTest, ATurnLockLeftByAKillAgesAsTheLockItGuards) {
  const QString turn = Q(lock_ + ".rmlock");
  LeaveEmptyLock(Q(lock_));
  // Killed there: its helper goes at the end of the statement.
  ASSERT_TRUE(Saving("killed", "made", ".rmlock")->StoppedAt("made " + turn.toStdString()));
  ASSERT_TRUE(QFileInfo::exists(turn));
  Age(turn, (kOwnerlessLockAgeMs + 999) / 1000 + 1);
  const FileChange saved = replaceProjectFile(file_, SeenFile(), QByteArray::fromStdString(ReadFileText(Bytes("new"))));
  EXPECT_EQ(saved.result, FileChange::kDone) << saved.detail.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Q(lock_)));
  EXPECT_FALSE(QFileInfo::exists(turn));
}

// Where the editors' file locks are not shared (each view of the folder has
// locks of its own) or the disk has none, a lock is judged by its holder and
// its renewals. A running holder renews its lock and keeps it for longer than
// a lock goes unrenewed; stalled (stopped, as a suspended laptop is), it stops
// renewing and the lock is taken over once unrenewed that long, and the
// stalled holder finds it lost when it goes on, and letting go of it removes
// nothing of the new holder's, also where the file's numbers follow its name
// (the old holder's open file then looks like the new holder's). A killed
// holder's lock is taken at once.
TEST(LockFileTest, WhereLocksAreNotSharedALiveHolderKeepsItsLockAndAStalledOneLosesIt) {
  TempDir dir;
  const QString copy = Q(dir.File("p.tavprj.temp"));
  const QString lock = copy + ".owner";
  for (const std::string view : {"unshared", "fuse", "none"}) {
    SCOPED_TRACE(view);
    SeenAs seen(view);
    Helper holder({"locks", view, "own", copy.toStdString()});
    ASSERT_EQ(holder.Verdict(), "held");
    {
      LockFile ours(lock);
      EXPECT_FALSE(ours.take(kUnrenewedLockMs + 2 * kLockRenewalMs));
      EXPECT_EQ(ours.obstacle(), LockFile::Obstacle::kHeld);
      EXPECT_EQ(Holder(lock), holder.pid());

      ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
      ASSERT_TRUE(ours.take(kHangLimitMs));
      EXPECT_EQ(Holder(lock), getpid());
      holder.Continue();
      holder.EndInput();
      EXPECT_EQ(holder.Verdict(), "lost");
      EXPECT_EQ(holder.Verdict(), "released");
      // The stalled holder removed nothing of this one's.
      EXPECT_TRUE(ours.stillOwn());
      EXPECT_EQ(Holder(lock), getpid());
    }
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_FALSE(QFileInfo::exists(lock + ".rmlock"));

    Helper killed({"locks", view, "own", copy.toStdString()});
    ASSERT_EQ(killed.Verdict(), "held");
    killed.Kill();
    EXPECT_NE(CopyOwnership::take(copy), nullptr);
    EXPECT_FALSE(QFileInfo::exists(lock));
  }
}

// Locks that nobody renews, as editors on other hosts, of other boots or
// gone left them, on every kind of disk. A holder this host knows is gone (its
// process ended, runs another program now, or ran before the last boot) is
// let go of at once; one that may still run (on another host, or this
// program's running process) once the lock went unrenewed long enough, and
// not while it is renewed.
TEST(LockFileTest, ALockIsTakenAtOnceFromAHolderSurelyGoneAndOnceUnrenewedFromOneThatMayRun) {
  TempDir dir;
  QProcess other;
  other.start("cat", QStringList());
  ASSERT_TRUE(other.waitForStarted());
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const struct {
    const char* what;
    qint64 pid;
    QByteArray host;
    QByteArray boot;
    bool atOnce;
  } cases[] = {
      {"an earlier boot, its process id running again", 1, {}, "0b0e5e8a-0000-4000-8000-000000000000", true},
      {"a process that is gone", gone, {}, {}, true},
      {"a process id another program runs now", other.processId(), {}, {}, true},
      {"this program's running process", getpid(), {}, {}, false},
      {"another host", other.processId(), "another-host", {}, false},
  };
  ASSERT_NE(QSysInfo::bootUniqueId(), cases[0].boot);
  int locks = 0;
  for (const std::string view : {"shared", "unshared", "none"}) {
    SeenAs seen(view);
    for (const auto& c : cases) {
      SCOPED_TRACE(view + ": " + c.what);
      MovedClock clock;
      // A lock of its own: what this process watched of one is not another's.
      const QString lock = Q(dir.File("p" + std::to_string(++locks) + ".tavprj.lock"));
      LeaveNamedLock(lock, c.pid, c.host, c.boot);
      LockFile taker(lock);
      if (c.atOnce) {
        EXPECT_TRUE(taker.take(0));
        continue;
      }
      EXPECT_FALSE(taker.take(0));
      EXPECT_EQ(taker.obstacle(), LockFile::Obstacle::kNotToldYet);
      EXPECT_EQ(taker.readyInMs(), kUnrenewedLockMs);
      // Renewed as its holder renews it: held, however long it is watched.
      for (int renewal = 1; renewal <= 3; ++renewal) {
        clock.Pass(kUnrenewedLockMs);
        Age(lock, renewal);
        EXPECT_FALSE(taker.take(0));
        EXPECT_EQ(taker.obstacle(), LockFile::Obstacle::kHeld);
      }
      clock.Pass(kUnrenewedLockMs - 1);
      EXPECT_FALSE(taker.take(0));
      clock.Pass(1);
      EXPECT_TRUE(taker.take(0));
      EXPECT_EQ(Holder(lock), getpid());
    }
  }
  other.closeWriteChannel();
  EXPECT_TRUE(other.waitForFinished());
}

// Where locks are not shared, a save stalled in its lock (right after taking
// it, before it looked at the file) stops renewing it, and another editor
// takes the lock over once it went unrenewed. The stalled save, going on,
// writes nothing: the lock at the path is not its own ("lost"), or the file
// is not as it read it ("changed").
TEST_F(LockedSaveTest, WhereLocksAreNotSharedASaveStalledPastItsRenewalsWritesNothing) {
  for (const std::string view : {"unshared", "none"}) {
    for (const bool otherSaves : {false, true}) {
      SCOPED_TRACE(view + (otherSaves ? ": the other saves" : ": the other holds the lock"));
      QFile::remove(file_);
      SeenAs seen(view);
      const std::unique_ptr<Helper> stalled = Saving("a", "held", ".lock", view);
      ASSERT_TRUE(stalled->StoppedAt("held " + lock_));
      if (otherSaves) {
        // Its wait for the lock outlasts the stalled one's renewals.
        const FileChange saved =
            replaceProjectFile(file_, SeenFile(), QByteArray::fromStdString(ReadFileText(Bytes("b"))));
        ASSERT_EQ(saved.result, FileChange::kDone) << saved.detail.toStdString();
        stalled->Continue();
        EXPECT_EQ(stalled->Verdict(), "changed");
        EXPECT_EQ(ReadFileText(file_.toStdString()), ReadFileText(dir_.File("b")));
      } else {
        LockFile ours(Q(lock_));
        ASSERT_TRUE(ours.take(kHangLimitMs));
        stalled->Continue();
        EXPECT_EQ(stalled->Verdict(), "lost");
        EXPECT_FALSE(QFileInfo::exists(file_));
        EXPECT_TRUE(ours.stillOwn());
      }
      EXPECT_FALSE(QFileInfo::exists(Q(lock_)));
    }
  }
}

// A save stalled after its last look at its lock, just before its file takes
// the project file's place (a laptop's lid closed there), while another save
// comes. On a local disk it keeps its lock: the other save waits and gives up,
// and the stalled one saves. Where locks are not shared, the other takes the
// lock over once it went unrenewed and saves; the stalled one's rename cannot
// be stopped any more and replaces that save, but it is not told saved: it
// finds its lock taken over ("overtaken").
TEST_F(LockedSaveTest, ASaveStalledBeforeItsRenameIsNotToldSavedOverAnother) {
  for (const std::string view : {"shared", "unshared", "fuse"}) {
    SCOPED_TRACE(view);
    const bool shared = view == "shared";
    QFile::remove(file_);
    SeenAs seen(view);
    MovedClock clock;
    const std::unique_ptr<Helper> stalled = Saving("a", "checked", ".lock", view);
    ASSERT_TRUE(stalled->StoppedAt("checked " + lock_));
    // The other save watches the stalled one's lock go unrenewed on the
    // test's clock; a lock still held is given up after a few looks.
    int waits = 0;
    const LockWait wait = [&](int) {
      clock.Pass(kUnrenewedLockMs);
      return ++waits < 3;
    };
    const FileChange other =
        replaceProjectFile(file_, SeenFile(), QByteArray::fromStdString(ReadFileText(Bytes("b"))), nullptr, wait);
    EXPECT_EQ(other.result, shared ? FileChange::kFailed : FileChange::kDone) << other.detail.toStdString();
    EXPECT_EQ(other.failure, shared ? FileChange::kLockHeld : FileChange::kNoFailure);
    EXPECT_FALSE(other.overtaken);
    stalled->Continue();
    EXPECT_EQ(stalled->Verdict(), shared ? "saved" : "overtaken");
    EXPECT_EQ(ReadFileText(file_.toStdString()), ReadFileText(dir_.File("a")));
    EXPECT_FALSE(QFileInfo::exists(Q(lock_)));
  }
}

}  // namespace
}  // namespace zelvo::test
