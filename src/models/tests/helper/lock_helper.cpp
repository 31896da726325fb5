// A lock taken as the editor takes it, in a process of its own that a test
// stalls between the lock's steps or kills there:
//   zelvo_lock_helper [locks <view>] own <copy> [<step> <path ending>]
//   zelvo_lock_helper [locks <view>] save <project file> <file holding the new bytes> [<step> <path ending>]
// With "locks", the disk is as the view ("unshared", "fuse" or "none", see
// testsupport/lock_views.h) has it.
// With a step (made, locked, named, held, lost, removing, checked), every step of a
// lock file whose path ends so is reported as a line "<step> <path>", and at
// the first of the named step the process stops itself (SIGSTOP) until the
// test continues it (SIGCONT) or kills it.
// own: takes the copy's ownership and says "held" or "not held"; once its
// standard input ends, says "kept" or "lost" (another took the copy over),
// lets go and says "released".
// save: saves as the editor's save does, made from what stands at the path
// when it starts, and says "saved", "changed", "lost" (its lock was taken
// over before it wrote), "overtaken" (written, but its lock was taken over
// before the file took its place) or "failed".
// Exits 0, or 2 on bad arguments.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <QFile>
#include <QString>

#include "llog/llog.h"
#include "models/autosave_copies.h"
#include "models/lock_file.h"
#include "models/project_file_keeper.h"
#include "testsupport/lock_views.h"

namespace {

const char* const kStepNames[] = {"made", "locked", "named", "held", "lost", "removing", "checked"};

int g_stopAt = -1;
QString g_ending;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

void AtStep(zelvo::LockStep step, const QString& path) {
  if (!path.endsWith(g_ending)) return;
  const int index = static_cast<int>(step);
  Say(std::string(kStepNames[index]) + " " + path.toStdString());
  if (index != g_stopAt) return;
  g_stopAt = -1;
  raise(SIGSTOP);
}

}  // namespace

int main(int argc, char** argv) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  if (argc > 2 && std::strcmp(argv[1], "locks") == 0) {
    if (!zelvo::test::SeeDiskAs(argv[2])) return 2;
    argc -= 2;
    argv += 2;
  }
  const std::string mode = argc > 2 ? argv[1] : "";
  const int arguments = mode == "own" ? 3 : mode == "save" ? 4 : 0;
  if (arguments == 0 || (argc != arguments && argc != arguments + 2)) return 2;
  if (argc == arguments + 2) {
    for (int i = 0; i < static_cast<int>(std::size(kStepNames)); ++i) {
      if (std::strcmp(argv[arguments], kStepNames[i]) == 0) g_stopAt = i;
    }
    if (g_stopAt < 0) return 2;
    g_ending = QString::fromLocal8Bit(argv[arguments + 1]);
    zelvo::setLockStepHookForTesting(AtStep);
  }
  const QString path = QString::fromLocal8Bit(argv[2]);
  if (mode == "own") {
    std::unique_ptr<zelvo::CopyOwnership> held = zelvo::CopyOwnership::take(path);
    Say(held ? "held" : "not held");
    char rest[64];
    while (read(0, rest, sizeof(rest)) > 0) {
    }
    if (held) Say(held->stillHeld() ? "kept" : "lost");
    held.reset();
    Say("released");
    return 0;
  }
  QFile input(QString::fromLocal8Bit(argv[3]));
  if (!input.open(QIODevice::ReadOnly)) return 2;
  const QByteArray bytes = input.readAll();
  const zelvo::FileChange change = zelvo::replaceProjectFile(path, zelvo::seeProjectFile(path), bytes);
  Say(change.result == zelvo::FileChange::kDone && change.overtaken ? "overtaken"
      : change.result == zelvo::FileChange::kDone                   ? "saved"
      : change.result == zelvo::FileChange::kChanged                ? "changed"
      : change.failure == zelvo::FileChange::kLockLost              ? "lost"
                                                                    : "failed");
  return 0;
}
