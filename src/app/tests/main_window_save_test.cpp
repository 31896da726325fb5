// Autosave, save and the questions before closing; a failed save keeps the
// edits.
#include <vector>

#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "held_exporter.h"
#include "main_window_fixture.h"
#include "models/persistent_export_param.h"
#include "models/project_settings.h"
#include "models/runnable_exporter.h"
#include "project/rendering/project_exporter.h"
#include "models/keyframe_model.h"
#include "testsupport/message_box_responder.h"
#include "widgets/player/player_switcher.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

// The window as the language switch leaves it: its close ends with 42.
class RestartingWindow : public TavroluxZelvo {
 public:
  void confirmRestart() { exitCode = 42; }
};

// Makes the active file's project modified, as an edit does.
void Edit(TavroluxZelvo* window, qint64 trimStart) {
  ZelvoApplication* app = ZelvoApplication::instance();
  app->getActiveProject()->timeline.trimStart = trimStart;
  WindowManager::singleton()->setWindowModified(true);
  ASSERT_TRUE(window->isWindowModified());
}

// A video export of `clip` to `output`, long enough to be running when the
// window is closed.
std::shared_ptr<PersistentExportParam> LongExportRecord(const CameraClip& clip, const std::string& output) {
  auto param = std::make_shared<PersistentExportParam>();
  param->sourcePath = QPath(clip.Path());
  param->offset = QString::fromStdString(clip.offset);
  param->outputPath = QPath(output);
  param->width = 256;
  param->height = 128;
  param->frameRate = 30;
  param->bitrate = 4000000;
  param->isVideo = true;
  param->jobType = 3;
  return param;
}

qint64 SavedTrimStart(const QString& media) {
  ProjectSettings saved;
  if (saved.deserialize(ProjectManager::projectFilePath(media)) != 0) return -1;
  return saved.timeline.trimStart;
}

TEST_F(MainWindowTest, AutosaveWritesTheCopyOnlyForAModifiedWindowAndKeepsItModified) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  const QString autosave = ProjectManager::autosaveFilePath(media);
  EXPECT_EQ(autosave, util::PathResolver::getTempProjectFile(ProjectManager::projectFilePath(media)));

  AutosaveTick();
  EXPECT_FALSE(QFile::exists(autosave));

  Edit(window.get(), 250);
  AutosaveTick();
  EXPECT_TRUE(QFile::exists(autosave));
  EXPECT_TRUE(window->isWindowModified());
  ProjectSettings copy;
  ASSERT_EQ(copy.deserialize(autosave), 0);
  EXPECT_EQ(copy.timeline.trimStart, 250);

  // No active file: nothing, even when modified.
  QFile::remove(autosave);
  app->setCurrentSource(QString());
  AutosaveTick();
  EXPECT_FALSE(QFile::exists(autosave));
}

TEST_F(MainWindowTest, SaveThenCloseAsksNothingAndLeavesNoCopy) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  Edit(window.get(), 320);
  AutosaveTick();
  ASSERT_TRUE(QFile::exists(ProjectManager::autosaveFilePath(media)));

  ui->action_save_file->trigger();
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(StatusText(), media + " saved");
  EXPECT_EQ(window->windowTitle(), media + "[*] - Zelvo");
  EXPECT_FALSE(QFile::exists(ProjectManager::autosaveFilePath(media)));
  EXPECT_EQ(SavedTrimStart(media), 320);

  MessageBoxResponder responder;
  EXPECT_EQ(CloseInEventLoop(), 0);
  EXPECT_TRUE(responder.seen().isEmpty());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(WorkspaceSettings::singleton()->windowGeometry().isEmpty());
}

TEST_F(MainWindowTest, DiscardDeletesTheCopyAndUnloadsTheDocument) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  const std::shared_ptr<ProjectSettings> edited = app->getActiveProject();
  Edit(window.get(), 640);
  AutosaveTick();

  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Discard));
  EXPECT_EQ(CloseInEventLoop(), 0);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "The changes you made hasn't been saved.\nDo you want to save your changes?");
  EXPECT_FALSE(QFile::exists(ProjectManager::autosaveFilePath(media)));
  EXPECT_FALSE(window->isWindowModified());
  // Read again from the project file: the state of the last save.
  const std::shared_ptr<ProjectSettings> reread = app->projectManager->getProject(media);
  EXPECT_NE(reread, edited);
  EXPECT_NE(reread->timeline.trimStart, 640);
}

TEST_F(MainWindowTest, CancelAtCloseKeepsTheWindowOpenAndWritesNoSetting) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  Edit(window.get(), 90);
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  UnchangedFile file(settings->fileName(), [settings] { settings->sync(); });

  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
  EXPECT_EQ(CloseInEventLoop(), -2);
  EXPECT_EQ(responder.seen().size(), 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_TRUE(file.unchanged()) << file.changes().toStdString();
}

// The cancelled exports never take their names, free or not: what they wrote
// waits as "<name>.part", and the log says so.
TEST_F(MainWindowTest, RunningExportIsAskedAboutOnceCancelledAndWaitedFor) {
  const CameraClip& clip = Footage::LongVideoClip();
  TempDir out;
  auto record = [&](const std::string& name) { return LongExportRecord(clip, out.File(name)); };
  // A second task that started without a question of its own, over a file
  // of the user's agreed to be replaced.
  const std::string users = out.File("started.mp4");
  WriteFileText(users, "the user's");
  const QStringList names = {"running.mp4", "started.mp4"};
  std::vector<std::shared_ptr<HeldExporter>> runners;
  for (const QString& name : names) {
    auto param = record(name.toStdString());
    param->replaceAgreed = util::FileIdentity::of(param->outputPath);
    runners.push_back(std::make_shared<HeldExporter>(param));
    window->runningExporters[param->outputPath] = runners.back();
  }
  const std::shared_ptr<HeldExporter> runner = runners[0];
  QSignalSpy finished(runner.get(), &RunnableExporter::exportFinished);
  window->waitingTasks.push_back(record("waiting1.mp4"));
  window->waitingTasks.push_back(record("waiting2.mp4"));
  for (const auto& started : runners) {
    started->start();
    ASSERT_TRUE(started->waitHeld()) << "the export did not start";
  }

  // No: nothing is cancelled and the window stays.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::No));
    EXPECT_EQ(CloseInEventLoop(), -2);
    ASSERT_EQ(responder.seen().size(), 1);
    const SeenBox& box = responder.seen()[0];
    // Each running export's line names where a cancel keeps what it wrote.
    EXPECT_EQ(box.text, "The project has incomplete running task.\nDo you want to abort?\n"
                        "The file written so far will be kept as " + QPath(out.File("running.mp4.part")) + "\n"
                        "The file written so far will be kept as " + QPath(out.File("started.mp4.part")));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QStringList({"Yes", "NO"}));
    EXPECT_TRUE(runner->isRunning());
  }
  // Yes: cancelled and waited for before the window closes.
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Yes));
  FdCapture log(2);
  EXPECT_EQ(CloseInEventLoop(), 0);
  const std::string logged = log.Stop();
  EXPECT_EQ(responder.seen().size(), 1);
  EXPECT_FALSE(runner->isRunning());
  QCoreApplication::processEvents();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][1].value<tav::Exporter::State>(), tav::Exporter::CANCELED);
  EXPECT_FALSE(QFileInfo::exists(QPath(out.File("running.mp4"))));
  EXPECT_EQ(ReadFileText(users), "the user's");
  for (const QString& name : names) {
    const std::string output = out.File(name.toStdString());
    EXPECT_GT(QFileInfo(QPath(output + ".part")).size(), 0) << output;
    EXPECT_NE(logged.find("Cancelled export of " + output + " kept as " + output + ".part"), std::string::npos)
        << logged;
  }
}

// Control+Q with an unsaved edit and a running export: the questions come in
// their order, and the export is cancelled only when both let the window go.
// Cancel at the second leaves it running to its end. The export is held at
// its first progress report while the questions are asked, so a short clip
// is surely still running, however slow the machine.
TEST_F(MainWindowTest, CancelAtEitherClosingQuestionLeavesTheExportRunning) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  const CameraClip& clip = Footage::CameraVideoClip();
  TempDir out;
  const struct {
    const char* name;
    QMessageBox::StandardButton tasks;
    QMessageBox::StandardButton changes;  // NoButton: not asked
    bool closes;
  } cases[] = {
      {"no-to-tasks", QMessageBox::No, QMessageBox::NoButton, false},
      {"cancel-changes", QMessageBox::Yes, QMessageBox::Cancel, false},
      {"discard-changes", QMessageBox::Yes, QMessageBox::Discard, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Edit(window.get(), 55);
    auto param = LongExportRecord(clip, out.File(std::string(c.name) + ".mp4"));
    auto runner = std::make_shared<HeldExporter>(param);
    QSignalSpy finished(runner.get(), &RunnableExporter::exportFinished);
    window->runningExporters[param->outputPath] = runner;
    runner->start();
    ASSERT_TRUE(runner->waitHeld()) << "the export did not start";

    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(c.tasks));
    if (c.changes != QMessageBox::NoButton) responder.then(MessageBoxResponder::Click(c.changes));
    QTimer::singleShot(0, window.get(), [this] {
      window->activateWindow();
      if (!QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); }, kHangLimitMs)) {
        ADD_FAILURE() << "the window did not become active";
      }
      QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);  // File > Exit
      if (window->isVisible()) QCoreApplication::exit(-2);
    });
    EXPECT_EQ(QCoreApplication::exec(), c.closes ? 0 : -2);
    EXPECT_TRUE(responder.allAnswered());
    EXPECT_EQ(responder.unexpected(), 0);
    ASSERT_GE(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "The project has incomplete running task.\nDo you want to abort?\n"
                                        "The file written so far will be kept as " + param->outputPath + ".part");
    if (c.changes != QMessageBox::NoButton) {
      ASSERT_EQ(responder.seen().size(), 2);
      EXPECT_EQ(responder.seen()[1].text,
                "The changes you made hasn't been saved.\nDo you want to save your changes?");
    }
    EXPECT_EQ(window->isVisible(), !c.closes);
    if (c.closes) {
      EXPECT_FALSE(runner->isRunning());
      QCoreApplication::processEvents();
      ASSERT_EQ(finished.count(), 1);
      EXPECT_EQ(finished[0][1].value<tav::Exporter::State>(), tav::Exporter::CANCELED);
      // Cut short: never under the export's name.
      EXPECT_FALSE(QFileInfo::exists(param->outputPath));
      EXPECT_GT(QFileInfo(param->outputPath + ".part").size(), 0);
    } else {
      // Kept: the export goes on to its end and completes.
      EXPECT_TRUE(finished.isEmpty());
      runner->letGo();
      ASSERT_TRUE(finished.count() > 0 || finished.wait(kHangLimitMs)) << "the export did not end";
      EXPECT_EQ(finished[0][1].value<tav::Exporter::State>(), tav::Exporter::COMPLETE);
      EXPECT_TRUE(window->isWindowModified());
      runner->wait();
    }
    window->runningExporters.clear();
  }
}

TEST_F(MainWindowTest, ExitAfterACancelledRestartCloseEndsWithZero) {
  auto* restarting = new RestartingWindow();
  ASSERT_TRUE(ReplaceWindow(restarting));
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  restarting->confirmRestart();
  Edit(window.get(), 10);
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    EXPECT_EQ(CloseInEventLoop(), -2);
    EXPECT_EQ(window->exitCodeOnClose(), 42);
  }
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Discard));
  QTimer::singleShot(0, window.get(), [this] { ui->action_exit->trigger(); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(responder.seen().size(), 1);
  EXPECT_FALSE(window->isVisible());
}

// A save that fails keeps the mark and the autosave copy, and the question
// before closing keeps the window open instead of losing the edits.
TEST_F(MainWindowTest, FailedSaveKeepsTheEditsAndTheWindowOpen) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  Edit(window.get(), 770);
  AutosaveTick();
  const QString autosave = ProjectManager::autosaveFilePath(media);
  ASSERT_TRUE(QFile::exists(autosave));
  // The project file cannot be written: a folder stands in its place.
  const QString projectFile = ProjectManager::projectFilePath(media);
  QFile::remove(projectFile);
  ASSERT_TRUE(QDir().mkpath(projectFile));
  ASSERT_EQ(ProjectManager::projectFilePath(media), projectFile);

  // The reason in the system's (here Qt's) words.
  const QString failed = "Failed to save project for " + media + "\nThe system reported: Filename refers to a directory";
  ui->action_save_file->trigger();
  EXPECT_EQ(StatusText(), failed);
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_TRUE(QFile::exists(autosave));

  // Save at the question before opening another file: the open stops.
  {
    ScriptedOpenDialog dialog;
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Save)).then(MessageBoxResponder::Click(QMessageBox::Ok));
    ui->action_open_file->trigger();
    EXPECT_TRUE(dialog.requests.empty());
    ASSERT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.seen()[1].text, failed);
    EXPECT_EQ(responder.seen()[1].icon, QMessageBox::Warning);
  }
  // Save at the question before closing: the window stays open.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Save)).then(MessageBoxResponder::Click(QMessageBox::Ok));
    EXPECT_EQ(CloseInEventLoop(), -2);
    EXPECT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(QFile::exists(autosave));
  }

  // Once the project file can be written, Save succeeds and closes.
  ASSERT_TRUE(QDir(projectFile).removeRecursively());
  MessageBoxResponder again;
  again.then(MessageBoxResponder::Click(QMessageBox::Save));
  EXPECT_EQ(CloseInEventLoop(), 0);
  EXPECT_FALSE(QFile::exists(autosave));
  EXPECT_EQ(SavedTrimStart(media), 770);
}

// Started as the program starts: the command-line file is imported before
// the event loop runs, and previews in the window.
TEST_F(MainWindowTest, CommandLineVideoPreviewsInTheWindow) {
  ASSERT_TRUE(ReplaceWindow(nullptr, false));
  window->show();
  QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
  window->setStartupFootage(Footage::CameraVideo());
  ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  EXPECT_TRUE(WaitForPicture(window.get(), window->player()->canvas()));
  const QImage picture = Grab("main_window_panorama");
  EXPECT_FALSE(LooksBlank(picture));
  for (QWidget* panel : std::vector<QWidget*>{window->footagePanel(), window->player()->canvas(),
                                              window->sidePanel(), window->timeline()}) {
    EXPECT_TRUE(ChildShows(picture, window.get(), panel)) << panel->metaObject()->className();
  }
  EXPECT_EQ(window->footagePanel()->footageList()->count(), 1);

  // The same file in capture mode with two keyframes on the timeline.
  window->player()->switcher()->onCaptureModeClicked();
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  KeyframeModel* keyframes = window->timeline()->timelineWidget()->keyframeModel();
  keyframes->insertKeyframe(200, QString());
  keyframes->insertKeyframe(700, QString());
  ASSERT_EQ(app->getActiveProject()->timeline.recording.keyframes.size(), 2);
  // The capture view and the timeline, once painted.
  WaitUntil([&] {
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !LooksBlank(picture) && ChildShows(picture, window.get(), window->timeline()->timelineWidget());
  });
  const QImage capture = Grab("main_window_capture");
  EXPECT_FALSE(LooksBlank(capture));
  EXPECT_TRUE(ChildShows(capture, window.get(), window->timeline()->timelineWidget()));
}

}  // namespace
}  // namespace zelvo::test
