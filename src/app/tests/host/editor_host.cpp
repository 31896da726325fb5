// One real editor window in a process of its own, driven line by line by a
// test in another process: the second editor of a project. The application
// object and the project manager are one per process, so two editors of one
// project need two processes. Every command is a user's action through Qt's
// input dispatch (key presses into the active window, clicks on its
// buttons); the process shares the test's home folder, so both editors see
// one project folder.
//
// Started as `zelvo_editor_host [zh] [locks <view>] [stop <step> <path ending>] [-- <file>]`;
// a file after "--" is taken as the editor takes the file named on its
// command line (relative to the folder it started in). Replies "ready
// <process id>" once its window shows and that file has been prepared (a test
// may kill it, as a crash ends an editor). With "stop", the first time the
// editor reaches that step of a lock file whose path ends so (made, locked,
// named, held, lost, removing, checked: see models/lock_file.h) it replies "stopped
// <step> <path>" and stops itself (SIGSTOP) there, as a suspended laptop
// stalls, until the test continues it (SIGCONT) or kills it. With "locks",
// the editor sees the disk as the view ("unshared", "fuse" or "none", see
// testsupport/lock_views.h) has it.
// Each reply is one line on standard output that begins with "zelvo-host: ".
// Commands (one per line on standard input):
//   open <path>     Control+O; the Open dialog answers <path>; waits until the
//                   player has prepared the file
//   capture         a click on the capture-mode button
//   ratio <w> <h>   the tool bar's custom ratio entry, <w> and <h> typed into
//                   its dialog and OK clicked; waits until the view has shown
//                   a frame drawn at its new size; fails when the view is
//                   larger than the GL's framebuffers may be
//   jump start|end  "[" or "]"; waits until the player's seek completed
//   keyframe        a click on the tool bar's keyframe button
//   delete          a click on the keyframe dock's Delete button
//   save            Control+S
//   quit            Control+Q
//   autosave        the autosave timer's tick, as after a minute
//   export <folder> Control+B with <folder> as the last folder visited (the
//                   export dialog's proposal); the dialogs take the queued
//                   answers; the export then runs on
//   answer <button> queues the answer (Ok, Cancel, Save, Discard) for the
//                   next message box; Return or Escape press that key in it;
//                   "click <text>" clicks the button of that text
//   shot <name>     saves a picture of the next message box as <name>.png
// The end of standard input ends the process.
// Replies to a command: one line "box <icon>\t<text>\t<clicked>" per message box shown
// (line breaks in the text as "\n"), one line "state\t<status line>\t<active
// file>", then "done modified=<0|1> keyframes=<n> title=<title>", the window's
// unsaved mark, the keyframes of the active document and the window title as
// the title bar shows it ("*" for the unsaved mark).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "Gfx/Platform.h"
#include "app/command_line.h"
#include "app/tavrolux_zelvo.h"
#include "app/tests/main_window_app.h"
#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/lock_file.h"
#include "models/project_settings.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "ui_tavrolux_zelvo.h"
#include "testsupport/hang_limit.h"
#include "testsupport/lock_views.h"
#include "widgets/custom_button.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/player/player_widget.h"
#include "widgets/timeline_panel.h"

namespace zelvo::test {
namespace {

// Where the replies go: standard output as the process was started with it.
// The log, which writes to standard output too, goes to a file instead.
int g_replies = 1;

void Reply(const QString& line) {
  const QByteArray bytes = "zelvo-host: " + line.toUtf8() + "\n";
  if (write(g_replies, bytes.constData(), bytes.size()) != bytes.size()) std::abort();
}

// Runs the events until the spied signal came; false only at the hang limit.
// (A spy's own wait ends at once inside the queued call a command runs in.)
bool Arrived(QSignalSpy& spy) { return QTest::qWaitFor([&] { return spy.count() > 0; }, kHangLimitMs); }

MessageBoxResponder::Answer AnswerNamed(const QString& name) {
  if (name.startsWith("click ")) return MessageBoxResponder::ClickText(name.mid(6));
  if (name == "Return") return MessageBoxResponder::Press(Qt::Key_Return);
  if (name == "Escape") return MessageBoxResponder::Press(Qt::Key_Escape);
  if (name == "Ok") return MessageBoxResponder::Click(QMessageBox::Ok);
  if (name == "Save") return MessageBoxResponder::Click(QMessageBox::Save);
  if (name == "Discard") return MessageBoxResponder::Click(QMessageBox::Discard);
  return MessageBoxResponder::Click(QMessageBox::Cancel);
}

const char* const kLockSteps[] = {"made", "locked", "named", "held", "lost", "removing", "checked"};
int g_stopAt = -1;
QString g_stopEnding;

void StopAtLockStep(LockStep step, const QString& path) {
  if (static_cast<int>(step) != g_stopAt || !path.endsWith(g_stopEnding)) return;
  g_stopAt = -1;
  Reply(QString("stopped %1 %2").arg(kLockSteps[static_cast<int>(step)], path));
  raise(SIGSTOP);
}

// The title as a title bar shows it: Qt puts "*" for "[*]" while modified.
QString ShownTitle(QWidget* window) {
  QString title = window->windowTitle();
  return title.replace("[*]", window->isWindowModified() ? "*" : "");
}

class Host {
 public:
  explicit Host(TavroluxZelvo* window) : window_(window) {}

  // Commands run one after another: a line that arrives while a command
  // waits for its events (in a nested event loop) waits its turn.
  void post(const QString& line) {
    pending_.push_back(line);
    if (busy_) return;
    busy_ = true;
    while (!pending_.empty()) {
      const QString next = pending_.front();
      pending_.erase(pending_.begin());
      run(next);
    }
    busy_ = false;
  }

 private:
  void run(const QString& line) {
    const QString command = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1);
    if (command == "answer") {
      answers_.push_back(AnswerNamed(argument));
      return;
    }
    if (command == "shot") {
      shot_ = argument;
      return;
    }
    MessageBoxResponder responder;
    // The sizes of "ratio" go into its dialog, which OK then closes.
    const QStringList sizes = command == "ratio" ? argument.split(' ') : QStringList();
    if (!sizes.isEmpty()) responder.then(MessageBoxResponder::ClickText("OK"));
    for (const MessageBoxResponder::Answer& answer : answers_) responder.then(answer);
    answers_.clear();
    const QString shot = shot_;
    shot_.clear();
    responder.inspect([shot, sizes](QWidget* box) {
      if (!shot.isEmpty()) SaveScreenshot(GrabScreen(box), shot);
      auto* width = box->findChild<QWidget*>("widthEdit");
      auto* height = box->findChild<QWidget*>("heightEdit");
      if (sizes.size() == 2 && width && height) {
        QTest::keyClicks(width, sizes[0]);
        QTest::keyClicks(height, sizes[1]);
      }
    });
    bool ok = true;
    if (command == "open") ok = open(argument);
    else if (command == "capture") ok = capture();
    else if (command == "ratio") ok = ratio();
    else if (command == "jump") ok = jump(argument == "end");
    else if (command == "keyframe") ok = keyframe();
    else if (command == "delete") ok = remove();
    else if (command == "save") ok = press(Qt::Key_S, Qt::ControlModifier);
    else if (command == "quit") ok = press(Qt::Key_Q, Qt::ControlModifier);
    else if (command == "autosave") QMetaObject::invokeMethod(window_->autoSave(), "timeout");
    else if (command == "export") ok = exportTo(argument);
    else ok = false;
    for (const SeenBox& box : responder.seen()) {
      QString text = box.text;
      Reply(QString("box %1\t%2\t%3").arg(int(box.icon)).arg(text.replace('\n', "\\n"), box.clicked));
    }
    if (!ok) Reply("failed " + line);
    QString status = window_->statusBar()->currentMessage();
    Reply(QString("state\t%1\t%2").arg(status.replace('\n', "\\n"), ZelvoApplication::instance()->currentSource));
    const std::shared_ptr<ProjectSettings> document = ZelvoApplication::instance()->getActiveProject();
    Reply(QString("done modified=%1 keyframes=%2 title=%3")
              .arg(window_->isWindowModified() ? 1 : 0)
              .arg(document ? document->timeline.recording.keyframes.size() : -1)
              .arg(ShownTitle(window_)));
  }

  // Shortcuts reach only the active window; the other editor on the display
  // may have taken the focus since.
  bool activate() {
    window_->raise();
    window_->activateWindow();
    // (QTest::qWaitForWindowActive also waits for the window to leave the
    // screen's corner, where it stays on a display without window manager.)
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == window_; }, kHangLimitMs);
  }
  bool press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (!activate()) return false;
    QTest::keyClick(window_, key, modifiers);
    return true;
  }
  bool open(const QString& path) {
    const OpenFilesDialog saved = openFilesDialog();
    openFilesDialog() = [path](const OpenFilesRequest&) { return QStringList{path}; };
    QSignalSpy prepared(window_->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    const bool pressed = press(Qt::Key_O, Qt::ControlModifier);
    openFilesDialog() = saved;
    return pressed && Arrived(prepared);
  }
  bool capture() {
    QTest::mouseClick(window_->player()->switcher()->captureModeButton, Qt::LeftButton);
    PlayerCanvas* canvas = window_->player()->canvas();
    return QTest::qWaitFor([&] { return ZelvoApplication::instance()->previewerMode == CAPTURE_MODE && !canvas->isPlaying(); },
                           kHangLimitMs);
  }
  bool ratio() {
    PlayerToolBar* bar = window_->player()->toolBar();
    PlayerCanvas* canvas = window_->player()->canvas();
    ClickMenuEntry(bar->aspectRatioButton, bar->aspectRatioMenu()->actions().last());
    // Frames committed on the render thread: the first may have been drawn
    // before the view's new size reached it, the second was drawn at it.
    auto committed = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection connection = QObject::connect(
        canvas->getRenderingWidget(), &Lumen::LumenWidget::contentUpdate, [committed] { ++*committed; });
    const bool shown = QTest::qWaitFor([&] { return *committed >= 2; }, kHangLimitMs);
    QObject::disconnect(connection);
    const int limit = Lumen::LargestFramebufferSide();
    const QSize device = canvas->getRenderingWidget()->size() * canvas->devicePixelRatioF();
    return shown && limit > 0 && device.width() <= limit && device.height() <= limit;
  }
  bool jump(bool toEnd) {
    QSignalSpy seeked(window_->player()->canvas(), &PlayerCanvas::playerSeekCompleted);
    if (!press(toEnd ? Qt::Key_BracketRight : Qt::Key_BracketLeft, Qt::NoModifier)) return false;
    return Arrived(seeked);
  }
  bool exportTo(const QString& folder) {
    WorkspaceSettings::singleton()->setLastVisitedDir(folder);
    return press(Qt::Key_B, Qt::ControlModifier);
  }
  // The commands run within the click; a refusal shows as its box.
  bool keyframe() {
    QTest::mouseClick(window_->player()->toolBar()->keyframeButton, Qt::LeftButton);
    return true;
  }
  // The keyframe dock's Delete button, shown while a keyframe is selected
  // (as the one just added is).
  bool remove() {
    QPushButton* button = window_->timeline()->settingsDock()->deleteButton();
    if (!button->isVisible()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  }

  TavroluxZelvo* window_;
  std::vector<QString> pending_;
  bool busy_ = false;
  std::vector<MessageBoxResponder::Answer> answers_;
  QString shot_;
};

}  // namespace
}  // namespace zelvo::test

int main(int argc, char** argv) {
  using namespace zelvo;
  const QString startFolder = QDir::currentPath();
  // The log and the libraries' own lines go to a file beside the
  // temporary files (named by the process id), the replies alone to the
  // test.
  test::g_replies = dup(1);
  const std::string log = QDir::temp().filePath(QString("zelvo_editor_host.%1.log").arg(getpid())).toStdString();
  const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (test::g_replies < 0 || logFile < 0 || dup2(logFile, 1) < 0) return 3;
  close(logFile);
  QStandardPaths::setTestModeEnabled(true);
  Lumen::PlatformSetupStage0();
  ZelvoApplication app(argc, argv);
  Lumen::PlatformSetupStage1(nullptr);
  test::SetUpMainWindowApp();
  std::unique_ptr<test::ScopedLanguage> language;
  if (argc > 1 && std::string(argv[1]) == "zh") language = std::make_unique<test::ScopedLanguage>("zh");
  QString startupFile;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--") startupFile = commandLineFile(argv[i + 1], startFolder);
    if (std::string(argv[i]) == "locks") test::SeeDiskAs(argv[i + 1]);
    if (std::string(argv[i]) == "stop" && i + 2 < argc) {
      for (int step = 0; step < static_cast<int>(std::size(test::kLockSteps)); ++step) {
        if (std::string(argv[i + 1]) == test::kLockSteps[step]) test::g_stopAt = step;
      }
      test::g_stopEnding = QString::fromLocal8Bit(argv[i + 2]);
      setLockStepHookForTesting(test::StopAtLockStep);
    }
  }

  auto* window = new TavroluxZelvo();
  WindowManager::singleton()->setMainWindowRef(window);
  window->resize(1280, 800);
  window->show();
  if (!QTest::qWaitForWindowExposed(window, test::kHangLimitMs)) return 2;
  if (!startupFile.isNull()) {
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    window->setStartupFootage(startupFile);
    if (!test::Arrived(prepared)) return 4;
  }
  test::Host host(window);
  // Lines are read on a thread of their own and run one after another on the
  // GUI thread, so a command may wait for the events it sets going. The
  // thread reads the descriptor itself: a reader blocked inside stdio would
  // hold the lock of the standard input that every fflush(nullptr) (the GL
  // framework's log) waits for.
  std::thread reader([&host] {
    QByteArray pending;
    char chunk[4096];
    ssize_t n;
    while ((n = read(0, chunk, sizeof(chunk))) > 0) {
      pending.append(chunk, static_cast<int>(n));
      for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QString command = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        QMetaObject::invokeMethod(qApp, [&host, command] { host.post(command); }, Qt::QueuedConnection);
      }
    }
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  reader.detach();
  test::Reply(QString("ready %1").arg(QCoreApplication::applicationPid()));
  const int code = QCoreApplication::exec();
  WindowManager::singleton()->setMainWindowRef(nullptr);
  window->setWindowModified(false);
  delete window;
  return code;
}
