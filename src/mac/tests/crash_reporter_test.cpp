// The crash layer: a helper program linked with it dies by each caught
// signal and leaves a pending report; the next start writes the report out
// once, logs it and shows the box.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "mac/crash_reporter.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/testsupport.h"

// Handed to posix_spawn() so that the helper sees the XDG_DATA_HOME set by DataHome.
extern char** environ;

namespace zelvo::test {
namespace {

// Has to match the text in handleCrashReport() letter for letter.
const char* const kCrashText =
    "We detected that Tavrolux Zelvo crashed last time. Please send us the crash report to help "
    "diagonosis!";

// Makes the application object on the first call and keeps it for the whole run. QApplication
// keeps referring to argc and argv, so both are static. The two names must equal the helper's,
// because the data folder path is built from them.
QApplication* App() {
  static QApplication* const app = [] {
    static int argc = 1;
    static char name[] = "zelvo_crash_reporter_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Zelvo Crash Test");
    return a;
  }();
  return app;
}

// A data folder of its own (XDG_DATA_HOME) for the helper and for this
// process; `infix` goes into its path.
class DataHome {
 public:
  explicit DataHome(const std::string& infix = "data") : root_(dir_.File(infix)) {
    QDir().mkpath(QString::fromStdString(root_));
    // Changes the whole process's environment, so only the DataHome made last is in force.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  QString AppData() const { return QString::fromStdString(root_) + "/Tavrolux/Zelvo Crash Test"; }
  QString Crashes() const { return AppData() + "/crashes"; }
  QString Pending() const { return Crashes() + "/pending.report"; }
  QStringList CrashFiles() const { return QDir(Crashes()).entryList({"*.crash"}, QDir::Files); }
  const TempDir& dir() const { return dir_; }

 private:
  // Declared before root_, whose initialiser uses it.
  TempDir dir_;
  std::string root_;
};

// Runs the helper (or a copy of it at `program`) and returns its wait status.
int RunHelper(const std::string& mode, const std::string& program = ZELVO_CRASH_HELPER) {
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Silences the helper's standard output only; its stderr still reaches the test's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawn() takes pointers to non-const characters, so the arguments are copied into strings
  // of our own.
  std::string arg0 = program;
  std::string arg1 = mode;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 does not count as killed by a signal, so the callers' WIFSIGNALED assertions fail on it.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashCaptureTest, EachCaughtSignalKillsTheProcessAndLeavesAPendingReport) {
  const struct {
    const char* mode;
    int signalNumber;
    const char* name;
  } cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"}, {"ill", SIGILL, "SIGILL"},
               {"fpe", SIGFPE, "SIGFPE"},    {"abort", SIGABRT, "SIGABRT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new folder for each mode, so a report left by the case before cannot pass for this one's.
    DataHome home;
    const int status = RunHelper(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signalNumber);
    const QString text = QString::fromStdString(ReadFileText(home.Pending().toStdString()));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    // Nine fixed lines, from the marker to "backtrace", and at least one frame.
    ASSERT_GE(lines.size(), 10) << text.toStdString();
    EXPECT_EQ(lines[0], "Zelvo crash report 1");
    EXPECT_EQ(lines[1], QString("signal %1 %2").arg(c.signalNumber).arg(c.name));
    EXPECT_TRUE(lines[2].startsWith("code ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("address 0x")) << lines[3].toStdString();
    EXPECT_TRUE(QRegularExpression("^time \\d+\\.\\d{9}$").match(lines[4]).hasMatch()) << lines[4].toStdString();
    EXPECT_TRUE(QRegularExpression("^pid \\d+$").match(lines[5]).hasMatch());
    EXPECT_TRUE(lines[6].endsWith("/zelvo_crash_helper")) << lines[6].toStdString();
    EXPECT_EQ(lines[7], "version 1.2.3");
    EXPECT_EQ(lines[8], "backtrace");
    // The frames name the helper itself.
    EXPECT_TRUE(text.contains("zelvo_crash_helper(")) << text.toStdString();
    // Only this mode makes a real access through a null pointer, so only here is the address
    // known.
    if (c.signalNumber == SIGSEGV) {
      EXPECT_EQ(lines[3], "address 0x0");
    }
    // The ".crash" file is the work of the next start, not of the dying process.
    EXPECT_TRUE(home.CrashFiles().isEmpty());
  }
}

TEST(CrashCaptureTest, UncaughtExceptionIsTheLogsLastLineAndAnAbortReport) {
  DataHome home;
  const int status = RunHelper("throw");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const QStringList logs = QDir(home.AppData() + "/log").entryList({"*.log"}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  const QString log = QString::fromStdString(ReadFileText((home.AppData() + "/log/" + logs[0]).toStdString()));
  const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  // TerminateHandler() logs the text and then aborts, so nothing can follow it in the log.
  EXPECT_TRUE(lines.last().endsWith(":  boom")) << log.toStdString();
  EXPECT_TRUE(lines.last().contains(" E ")) << lines.last().toStdString();
  // The throw ends in abort(), so the report names SIGABRT; 6 is its number on Linux.
  EXPECT_TRUE(ReadFileText(home.Pending().toStdString()).find("signal 6 SIGABRT\n") != std::string::npos);
}

// The helper plays the run that crashes and this process the next two starts, both through
// initCrashReporter().
TEST(CrashReportTest, NextStartWritesOneUtf8FileLogsAndAsksOnceThenNothing) {
  App();
  DataHome home("donnée é");
  // The helper runs from a folder with an accented name, so its path and
  // frames in the report are not ASCII.
  const QString folder = QString::fromStdString(home.dir().File("bin é"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString copy = folder + "/zelvo_crash_helper";
  ASSERT_TRUE(QFile::copy(ZELVO_CRASH_HELPER, copy));
  // The path is passed in the local 8-bit encoding, the one ParseReport() decodes the report with.
  const int status = RunHelper("segv", copy.toLocal8Bit().toStdString());
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(QFileInfo::exists(home.Pending()));
  const QString pending = QString::fromStdString(ReadFileText(home.Pending().toStdString()));
  // The 10 skips the word "backtrace", nine letters, and its newline.
  const QStringList frames = pending.mid(pending.indexOf("backtrace\n") + 10).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(frames.isEmpty());

  MessageBoxResponder responder;
  // The box blocks inside initCrashReporter(), so its answer is set up first.
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  // SystemLog() writes to stderr; capturing starts after the helper has ended, so only this
  // process's lines are caught.
  FdCapture err(2);
  initCrashReporter();
  const std::string errText = err.Stop();

  EXPECT_NE(errText.find("Crashed founded. on "), std::string::npos) << errText;
  // The log prints the address without padding, while the file below pads the same zero to 16
  // digits.
  EXPECT_NE(errText.find("Crashed with signal SIGSEGV (code 1, address=0x0)"), std::string::npos) << errText;
  EXPECT_NE(errText.find(" E crash_reporter.cpp:"), std::string::npos) << errText;
  EXPECT_NE(errText.find("Program crashed at last time..."), std::string::npos) << errText;
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(responder.seen()[0].title, "Zelvo Crash Test");
  EXPECT_EQ(responder.seen()[0].text, kCrashText);
  EXPECT_EQ(responder.seen()[0].buttons.size(), 1);
  EXPECT_FALSE(QFileInfo::exists(home.Pending()));

  const QStringList files = home.CrashFiles();
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.crash$").match(files[0]).hasMatch())
      << files[0].toStdString();
  QFile file(home.Crashes() + "/" + files[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const QString text = QString::fromUtf8(bytes);
  // Bytes that are not UTF-8 would decode to a replacement character and come back different.
  EXPECT_EQ(text.toUtf8(), bytes);  // valid UTF-8 throughout
  EXPECT_TRUE(bytes.contains("bin \xC3\xA9/zelvo_crash_helper")) << bytes.toStdString();
  EXPECT_TRUE(text.contains("Path:            " + copy)) << text.toStdString();
  EXPECT_TRUE(text.contains("Version:         1.2.3"));
  EXPECT_TRUE(text.contains("Exception Type:  SIGSEGV (11)"));
  EXPECT_TRUE(text.contains("Exception Codes: 1 at 0x0000000000000000"));
  for (const QString& frame : frames) EXPECT_TRUE(text.contains(frame)) << frame.toStdString();

  // The following start shows nothing and writes nothing.
  MessageBoxResponder quiet;
  FdCapture err2(2);
  // The first start removed the pending report, so this one only installs the handlers again.
  initCrashReporter();
  QApplication::processEvents();
  const std::string errText2 = err2.Stop();
  EXPECT_TRUE(quiet.seen().isEmpty());
  EXPECT_EQ(errText2.find("Program crashed"), std::string::npos) << errText2;
  EXPECT_EQ(home.CrashFiles().size(), 1);
}

TEST(CrashReportTest, UnparsableOrEmptyPendingReportIsDroppedWithItsLine) {
  App();
  // A wrong first line; an empty file, which splits into one empty line; and a right first line
  // whose code, address, time and pid are missing.
  for (const char* content : {"garbage\n", "", "Zelvo crash report 1\nsignal 11 SIGSEGV\n"}) {
    SCOPED_TRACE(content);
    DataHome home;
    // No helper ran in this folder, so the crash folder is made by hand.
    QDir().mkpath(home.Crashes());
    WriteFileText(home.Pending().toStdString(), content);
    MessageBoxResponder quiet;
    FdCapture err(2);
    initCrashReporter();
    QApplication::processEvents();
    const std::string errText = err.Stop();
    EXPECT_NE(errText.find("Could not parse crash report\n"), std::string::npos) << errText;
    EXPECT_EQ(errText.find("Program crashed"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(home.Pending()));
    // A dropped report leaves no ".crash" file, since handleCrashReport() returns before it names
    // one.
    EXPECT_TRUE(home.CrashFiles().isEmpty());
    EXPECT_TRUE(quiet.seen().isEmpty());
  }
}

}  // namespace
}  // namespace zelvo::test
