// Lock files between processes: a helper takes a copy's lock or saves a
// project file in a process of its own (tests/helper/lock_helper.cpp), and
// stops itself between two steps of a lock, as a suspended laptop or a
// stopped editor stalls there; this process is the other editor. A stall that
// lasts is made by ageing the stalled file, never by waiting for it.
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

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "models/autosave_copies.h"
#include "models/project_file_keeper.h"
#include "testsupport/hang_limit.h"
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
  // A helper saving those bytes, stopped at `step` of the lock file `ending`.
  std::unique_ptr<Helper> Saving(const std::string& name, const char* step, const char* ending) {
    return std::make_unique<Helper>(std::vector<std::string>{"save", file_.toStdString(), Bytes(name), step, ending});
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

}  // namespace
}  // namespace zelvo::test
