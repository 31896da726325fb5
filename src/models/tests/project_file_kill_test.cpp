// A save over a project file that does not read, stopped at each of its
// system calls in turn: the process killed there, or the call made to fail.
// Wherever it stops, a file stands at the project file's path (the old
// bytes, which the next open names again, or the new ones) and the old bytes
// are never lost. The save runs in a process of its own under strace.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "models/project_file_keeper.h"
#include "models/project_settings.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/tests/test_app.h"

namespace zelvo::test {
namespace {

// A sanitized helper's runtime makes system calls of its own inside the save
// and cannot report through calls made to fail: it is only killed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// One system call of the save: its name and its number among the calls of
// that name since the process started (strace counts injections so).
struct Call {
  std::string name;
  int occurrence = 0;
};

// The calls between the helper's two markers in a trace of one run.
std::vector<Call> SaveCalls(const std::string& trace) {
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  bool inside = false;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t paren = line.find('(');
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0 || paren == std::string::npos) continue;
    const std::string name = line.substr(0, paren);
    const int occurrence = ++seen[name];
    if (line.find("zelvo-save-begins") != std::string::npos) {
      inside = true;
    } else if (line.find("zelvo-save-ends") != std::string::npos) {
      break;
    } else if (inside) {
      calls.push_back({name, occurrence});
    }
  }
  return calls;
}

QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class KilledSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, nullptr) != 0) {
      GTEST_SKIP() << "strace cannot trace processes here";
    }
    ProjectSettings document;
    document.timeline.trimStart = 42;
    ASSERT_TRUE(document.serialize(QString::fromStdString(dir_.File("new.tavprj"))));
    newBytes_ = Bytes(QString::fromStdString(dir_.File("new.tavprj")));
    // Cut short: the editor cannot read it, so the save keeps it aside.
    oldBytes_ = newBytes_.left(newBytes_.size() / 2);
  }
  // A fresh folder holding only the unreadable project file.
  void Reset() {
    QDir folder(Folder());
    folder.removeRecursively();
    ASSERT_TRUE(folder.mkpath("."));
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(oldBytes_), oldBytes_.size());
  }
  // The helper under strace with `options`; its exit code, or -1 when it
  // was killed.
  int Save(const std::vector<std::string>& options, std::string* output = nullptr) {
    // A sanitized helper cannot look for leaks under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {"strace", "-qq", "-E",
                                     "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {ZELVO_PROJECT_SAVE_HELPER, Path().toStdString(), dir_.File("new.tavprj")});
    return RunProcess(argv, output);
  }
  QString Folder() const { return QString::fromStdString(dir_.File("project")); }
  QString Path() const { return Folder() + "/p.tavprj"; }
  // The names beside the project file that hold the old bytes.
  QStringList HoldingOld() const {
    QStringList names;
    for (const QString& name : QDir(Folder()).entryList(QDir::Files | QDir::Hidden)) {
      if (Bytes(Folder() + "/" + name) == oldBytes_) names << name;
    }
    return names;
  }

  TempDir dir_;
  QByteArray oldBytes_;
  QByteArray newBytes_;
};

TEST_F(KilledSaveTest, AFileStandsAtThePathWhereverTheSaveStops) {
  Reset();
  const std::string trace = dir_.File("trace.txt");
  std::string output;
  ASSERT_EQ(Save({"-o", trace}, &output), 0) << output;
  ASSERT_EQ(Bytes(Path()), newBytes_);
  ASSERT_EQ(HoldingOld(), QStringList{"p.tavprj.unreadable"});
  const std::vector<Call> calls = SaveCalls(ReadFileText(trace));
  ASSERT_GT(calls.size(), 10u) << ReadFileText(trace);

  int killed = 0;
  int stops = 0;
  std::vector<std::string> empty, lost, wrong;
  for (const Call& call : calls) {
    for (const char* how : {"signal=KILL", "error=EIO"}) {
      if (kSanitized && std::string(how) != "signal=KILL") continue;
      const std::string step = call.name + " #" + std::to_string(call.occurrence) + " " + how;
      SCOPED_TRACE(step);
      Reset();
      ++stops;
      std::string output;
      const std::string inject = call.name + ":" + how + ":when=" + std::to_string(call.occurrence);
      const int code = Save({"-o", "/dev/null", "-e", "inject=" + inject}, &output);
      if (code < 0) ++killed;
      const QFileInfo info(Path());
      const QByteArray there = Bytes(Path());
      if (!info.isFile()) {
        empty.push_back(step);
      } else if (there != oldBytes_ && there != newBytes_) {
        wrong.push_back(step);
      }
      if (HoldingOld().isEmpty()) lost.push_back(step);
      // Old bytes at the path are named again at the next open.
      if (there == oldBytes_) {
        EXPECT_TRUE(seeProjectFile(Path()).unreadable());
      }
      // A save that says it failed leaves the folder as it found it (a
      // killed one may leave its temporary and lock files behind), but for
      // one that could not tell its lock still its own: the second name of
      // the old file stays, which the lock's new holder may keep it under.
      if (code == 1) {
        const bool lockLost = QString::fromStdString(output).trimmed().endsWith("lock lost");
        const QStringList holding =
            lockLost ? QStringList{"p.tavprj", "p.tavprj.unreadable"} : QStringList{"p.tavprj"};
        EXPECT_EQ(there, oldBytes_) << output;
        EXPECT_EQ(HoldingOld(), holding) << output;
      }
      // One that says it saved names where the old bytes are (on its last
      // line, after what Qt may have warned).
      if (code == 0) {
        EXPECT_EQ(there, newBytes_);
        const QString kept = QString::fromStdString(output).trimmed().section('\n', -1);
        EXPECT_TRUE(kept.startsWith(Path() + ".unreadable")) << output;
        EXPECT_EQ(Bytes(kept), oldBytes_) << output;
      }
    }
  }
  EXPECT_GT(killed, 0);
  const auto list = [](const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& step : steps) text += "\n  " + step;
    return text;
  };
  EXPECT_TRUE(empty.empty()) << empty.size() << " of " << stops << " stops at " << calls.size()
                             << " calls left no file at the path:" << list(empty);
  EXPECT_TRUE(lost.empty()) << lost.size() << " stops lost the old bytes:" << list(lost);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " stops left other bytes at the path:" << list(wrong);
}

}  // namespace
}  // namespace zelvo::test
