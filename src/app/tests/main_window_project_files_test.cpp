// Project files the window cannot read, or that changed on disk behind it,
// met the way a user meets them: opened with Control+O, edited with clicks,
// saved with Control+S and the autosave's tick. A file that does not read is
// named in a message box and its bytes survive every save; a save over a
// file changed since it was read asks first, in Chinese too, and between two
// real editors of one project.
#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>

#include "editor_process.h"
#include "main_window_fixture.h"
#include "models/keyframe_model.h"
#include "models/lock_file.h"
#include "models/project_settings.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/other_user.h"
#include "widgets/custom_button.h"
#include "widgets/dialogs/import_progress_dialog.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

// What the user had in the clip's project file: two keyframes, a
// transition and a calibration offset, in the format `version`.
QByteArray FullProject(const QString& media, const QString& version) {
  return QString(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"%1\">\n"
             "    <meta source=\"%2\" app=\"Zelvo %1\" version=\"%1\" creation_time=\"1767268800\"/>\n"
             "    <stitching>\n"
             "        <stabilization enable=\"1\" directional_lock=\"0\"/>\n"
             "        <calibration calibrate_offset=\"2_64_64_64_0_0_0_64_192_64_0_0_0_256_128_1028\"/>\n"
             "    </stitching>\n"
             "    <timeline scale_factor=\"1\">\n"
             "        <trim start=\"0\" end=\"1000\"/>\n"
             "        <recording>\n"
             "            <keyframes>\n"
             "                <keyframe id=\"point1\" time=\"100\" pano_mode=\"0\"/>\n"
             "                <keyframe id=\"point2\" time=\"800\" pano_mode=\"0\"/>\n"
             "            </keyframes>\n"
             "            <transitions>\n"
             "                <transition connection=\"point1-point2\" easing_func=\"4\"/>\n"
             "            </transitions>\n"
             "        </recording>\n"
             "    </timeline>\n"
             "</project>\n")
      .arg(version, media)
      .toUtf8();
}

// The bytes cut short, as a crash or a full disk leaves a file.
QByteArray CutShort(const QByteArray& bytes) { return bytes.left(bytes.size() / 2); }

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

const char* const kNewer =
    "The project file %1 was made by a newer version of this program (project format %2) and cannot be read here.";
const char* const kDamaged = "The project file %1 is damaged and cannot be read.";
const char* const kKept =
    "The clip opens without it. The file is left as it is; saving moves it to %1 and writes a new project file.";
const char* const kMediaMissing = "The project file %1 cannot be opened: its media file %2 is missing.";
const char* const kChanged =
    "The project file %1 was changed by another window or program since it was read or saved here.\n"
    "Do you want to overwrite it with your changes?";
const char* const kSavedKept = "%1 saved; the project file that could not be read was moved to %2";

QString Text(const char* source) { return QCoreApplication::translate("QObject", source); }

class ProjectFilesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (app) media = Footage::CameraVideo();
  }

  // A key press into the window, once it is the active window (a shortcut
  // reaches only that one).
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, kHangLimitMs));
    QTest::keyClick(window.get(), key, modifiers);
  }
  // Control+O with the Open dialog answering `path`.
  void Open(const QString& path) {
    ScriptedOpenDialog dialog;
    dialog.answers.push_back({path});
    Press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialog.requests.size(), 1u);
  }
  // The same for a clip, until the player has prepared it.
  void OpenClip(const QString& path) {
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    Open(path);
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  }
  // The clip opened with its message boxes answered OK, each saved as the
  // screenshot `name`; the boxes shown.
  QList<SeenBox> OpenClipAnsweringOk(const QString& path, const QString& name) {
    MessageBoxResponder responder;
    responder.inspect([&](QWidget* shown) { SaveScreenshot(GrabScreen(shown), name); })
        .then(MessageBoxResponder::Click(QMessageBox::Ok));
    OpenClip(path);
    EXPECT_EQ(responder.unexpected(), 0);
    return responder.seen();
  }
  // A keyframe added in capture mode with the tool bar's button (the mode
  // switched to first, when needed: switching puts the player at the start).
  void AddKeyframe() {
    if (app->previewerMode != CAPTURE_MODE) {
      QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
    }
    ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
    ASSERT_TRUE(WaitUntil([&] { return !window->player()->canvas()->isPlaying(); }));
    QTest::mouseClick(window->player()->toolBar()->keyframeButton, Qt::LeftButton);
    ASSERT_TRUE(window->isWindowModified());
  }
  // The keyframe dock's Delete button, shown while a keyframe is selected
  // (as the one just added is).
  void DeleteSelectedKeyframe() {
    QPushButton* button = window->timeline()->settingsDock()->deleteButton();
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(window->isWindowModified());
  }
  // "[" or "]": the player at the clip's start or end, once it got there.
  void Jump(bool toEnd) {
    QSignalSpy seeked(window->player()->canvas(), &PlayerCanvas::playerSeekCompleted);
    Press(toEnd ? Qt::Key_BracketRight : Qt::Key_BracketLeft);
    ASSERT_TRUE(seeked.count() > 0 || seeked.wait(kHangLimitMs));
  }
  // The keyframe row of the timeline: points and lines.
  int TimelineRows() const { return window->timeline()->timelineWidget()->keyframeModel()->rowCount(); }
  // A fresh window, project folder and manager, as at the program's start.
  void Restart() {
    app->projectManager->unloadAllProjects();
    app->setCurrentSource(QString());
    QDir(util::PathResolver::getProjectFolder()).removeRecursively();
    util::PathResolver::getProjectFolder();
    ASSERT_TRUE(ReplaceWindow());
  }

  QString media;
};

// The clip's own project file cannot be read: opening the clip names the
// file and why; autosaves leave it as it is; the save moves it aside under
// the name the box gave, bytes unchanged, and writes the user's edit.
TEST_F(ProjectFilesTest, ClipsUnreadableProjectFileIsNamedAtOpenAndSurvivesTheSave) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString reason;
  };
  const QString file = ProjectManager::projectFilePath(media);
  const std::vector<Case> cases = {
      {"newer format", FullProject(media, "2.0.0"), QString(kNewer).arg(file, "2.0.0")},
      {"cut short", CutShort(FullProject(media, "1.0.0")), QString(kDamaged).arg(file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Write(file, c.bytes);
    const QString kept = file + ".unreadable";
    const QList<SeenBox> boxes =
        OpenClipAnsweringOk(media, QString("unreadable_project_%1").arg(QString(c.what).replace(' ', '_')));
    ASSERT_EQ(boxes.size(), 1);
    const SeenBox& seen = boxes[0];
    EXPECT_EQ(seen.text, c.reason + "\n" + QString(kKept).arg(kept));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.title, "Zelvo");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.className, "zelvo::CustomMessageBox");
    EXPECT_EQ(app->currentSource, media);

    // One keyframe, two autosave ticks: the file stays.
    AddKeyframe();
    AutosaveTick();
    AutosaveTick();
    const QString autosave = ProjectManager::autosaveFilePath(media);
    EXPECT_TRUE(QFile::exists(autosave));
    EXPECT_EQ(Bytes(file), c.bytes);

    MessageBoxResponder none;
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(none.seen().isEmpty());
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(StatusText(), QString(kSavedKept).arg(media, kept));
    EXPECT_EQ(Bytes(kept), c.bytes);
    ProjectSettings saved;
    ASSERT_EQ(saved.deserialize(file), ProjectSettings::kRead);
    EXPECT_EQ(saved.timeline.recording.keyframes.size(), 1);
    EXPECT_FALSE(QFile::exists(autosave));
  }
}

// A project file opened directly that cannot be opened is named with why;
// nothing is imported and the file is not touched.
TEST_F(ProjectFilesTest, ProjectFileOpenedDirectlyThatCannotBeOpenedIsNamed) {
  const QString gone = QPath(Footage::Dir().File("gone/VID_20260101_120000_00_001.tavv"));
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* text;  // filled with the project file, then the format or the media
    QString second;
  };
  const std::vector<Case> cases = {
      {"newer.tavprj", FullProject(media, "2.0.0"), kNewer, "2.0.0"},
      {"cut.tavprj", CutShort(FullProject(media, "1.0.0")), kDamaged, QString()},
      {"moved.tavprj", FullProject(gone, "1.0.0"), kMediaMissing, gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QPath(Footage::Dir().File(c.name));
    Write(path, c.bytes);
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    Open(path);
    ASSERT_EQ(responder.seen().size(), 1);
    const QString expected = c.second.isNull() ? QString(c.text).arg(path) : QString(c.text).arg(path, c.second);
    EXPECT_EQ(responder.seen()[0].text, expected);
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
    EXPECT_NE(StatusText(), "Invalid projects or media files are ignored.");
    EXPECT_EQ(window->footagePanel()->footageList()->count(), 0);
    EXPECT_EQ(Bytes(path), c.bytes);
  }
}

// An autosave copy that does not read: restoring it falls back to the
// project file, the copy stays and is named; the save keeps its bytes.
TEST_F(ProjectFilesTest, AutosaveCopyThatDoesNotReadIsKeptWhenRestored) {
  const QString copy = ProjectManager::autosaveFilePath(media);
  const QByteArray bytes = CutShort(FullProject(media, "1.0.0"));
  Write(copy, bytes);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).then(MessageBoxResponder::Click(QMessageBox::Ok));
  OpenClip(media);
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(responder.seen()[0].text, "Detected temporary project file.\nDo you want to restore?");
  EXPECT_EQ(responder.seen()[1].text,
            QString(kDamaged).arg(copy) + "\n" + QString(kKept).arg(copy + ".unreadable"));
  EXPECT_EQ(Bytes(copy), bytes);

  AddKeyframe();
  MessageBoxResponder none;
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(none.seen().isEmpty());
  EXPECT_EQ(StatusText(), media + " saved");
  EXPECT_FALSE(QFile::exists(copy));
  EXPECT_EQ(Bytes(copy + ".unreadable"), bytes);
}

// In Chinese, as the program starts with the language setting "zh": the
// box that names an unreadable project file, and the question before a save
// over a project file another program wrote behind the window. Cancel keeps
// the file, the edits and the mark, at Control+S and at the question before
// closing; OK writes the window's edits.
TEST_F(ProjectFilesTest, ChineseMessagesAndTheQuestionBeforeWritingOverAChangedFile) {
  StartedInLanguage chinese("zh");
  ASSERT_TRUE(chinese.loaded()) << chinese.file().toStdString();
  Restart();
  const QString file = ProjectManager::projectFilePath(media);
  const QString kept = file + ".unreadable";
  Write(file, FullProject(media, "2.0.0"));
  const QList<SeenBox> boxes = OpenClipAnsweringOk(media, "unreadable_project_zh");
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_NE(Text(kNewer), QString(kNewer));
  EXPECT_EQ(boxes[0].text, Text(kNewer).arg(file, "2.0.0") + "\n" + Text(kKept).arg(kept));
  EXPECT_EQ(boxes[0].buttons, QStringList{QString::fromUtf8("确定")});
  AddKeyframe();
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_FALSE(window->isWindowModified());
  ASSERT_EQ(Bytes(kept), FullProject(media, "2.0.0"));

  // The keyframe deleted again; another program writes the project file
  // behind the window.
  DeleteSelectedKeyframe();
  const std::shared_ptr<ProjectSettings> edits = app->getActiveProject();
  ProjectSettings other;
  other.setSource(media);
  other.timeline.trimStart = 123;
  ASSERT_TRUE(other.serialize(file));
  const QByteArray theirs = Bytes(file);
  const QString question = Text(kChanged).arg(file);
  EXPECT_NE(question, QString(kChanged).arg(file));
  {
    QImage box;
    MessageBoxResponder responder;
    responder.inspect([&](QWidget* shown) { box = GrabScreen(shown); })
        .then(MessageBoxResponder::Click(QMessageBox::Cancel));
    Press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, question);
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
    QStringList buttons = responder.seen()[0].buttons;
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QString::fromUtf8("取消"), QString::fromUtf8("确定")}));
    SaveScreenshot(box, "project_changed_on_disk_zh");
  }
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(Bytes(file), theirs);
  EXPECT_EQ(app->getActiveProject(), edits);
  EXPECT_TRUE(edits->timeline.recording.keyframes.isEmpty());

  // Closing: Save at the unsaved-changes question, Cancel at this one: the
  // window stays open with its edits.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Save)).then(MessageBoxResponder::Click(QMessageBox::Cancel));
    EXPECT_EQ(CloseInEventLoop(), -2);
    ASSERT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.seen()[1].text, question);
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(Bytes(file), theirs);
  }
  // OK writes the window's document over it, and the window closes.
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Save)).then(MessageBoxResponder::Click(QMessageBox::Ok));
  EXPECT_EQ(CloseInEventLoop(), 0);
  EXPECT_EQ(responder.seen().size(), 2);
  ProjectSettings saved;
  ASSERT_EQ(saved.deserialize(file), ProjectSettings::kRead);
  EXPECT_TRUE(saved.timeline.recording.keyframes.isEmpty());
  EXPECT_EQ(saved.timeline.trimStart, 0);
}

// The question before a save over a file another program wrote: the keys a
// hurried user presses, Return and Escape, keep the file on disk and the
// edits unsaved; only a deliberate OK writes over it.
TEST_F(ProjectFilesTest, ReturnAndEscapeAtTheChangedOnDiskQuestionKeepTheFile) {
  const QString file = ProjectManager::projectFilePath(media);
  OpenClip(media);
  AddKeyframe();
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_FALSE(window->isWindowModified());
  DeleteSelectedKeyframe();
  ProjectSettings other;
  other.setSource(media);
  other.timeline.trimStart = 123;
  ASSERT_TRUE(other.serialize(file));
  const QByteArray theirs = Bytes(file);

  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    MessageBoxResponder responder;
    responder
        .inspect([&](QWidget* shown) {
          if (key == Qt::Key_Return) SaveScreenshot(GrabScreen(shown), "project_changed_on_disk_default");
        })
        .then(MessageBoxResponder::Press(key));
    Press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, QString(kChanged).arg(file));
    EXPECT_EQ(responder.seen()[0].clicked, "Cancel");
    EXPECT_EQ(Bytes(file), theirs);
    EXPECT_TRUE(window->isWindowModified());
  }
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_FALSE(window->isWindowModified());
  ProjectSettings saved;
  ASSERT_EQ(saved.deserialize(file), ProjectSettings::kRead);
  EXPECT_TRUE(saved.timeline.recording.keyframes.isEmpty());
  EXPECT_EQ(saved.timeline.trimStart, 0);
}

// Discard at the question before the Open dialog, then Escape in the
// dialog: the file shows as saved (no keyframe on the timeline, none in the
// document, the keyframe dock closed, nothing marked), and the next save
// writes only what was done after the Discard.
TEST_F(ProjectFilesTest, DiscardShowsTheSavedFileWhateverTheOpenDialogDoes) {
  OpenClip(media);
  AddKeyframe();
  ASSERT_EQ(TimelineRows(), 1);
  ASSERT_TRUE(window->timeline()->settingsDock()->deleteButton()->isVisible());
  {
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Discard)).then(MessageBoxResponder::Escape());
    Press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.seen()[0].text,
              "The changes you made hasn't been saved.\nDo you want to save your changes?");
    EXPECT_EQ(responder.seen()[1].className, "QFileDialog");
    // The file is shown again as it was saved.
    EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  }
  Grab("discarded_then_open_cancelled");
  EXPECT_EQ(TimelineRows(), 0);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(app->currentSource, media);
  EXPECT_TRUE(app->getActiveProject()->timeline.recording.keyframes.isEmpty());
  EXPECT_FALSE(window->timeline()->settingsDock()->deleteButton()->isVisible());
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  EXPECT_EQ(TimelineRows(), 0);
  Grab("discarded_then_capture_mode");

  Jump(true);
  {
    MessageBoxResponder none;
    AddKeyframe();
    EXPECT_TRUE(none.seen().isEmpty()) << none.seen()[0].text.toStdString();
  }
  const QVector<TransitionKeyFrame>& added = app->getActiveProject()->timeline.recording.keyframes;
  ASSERT_EQ(added.size(), 1);
  const qint64 end = added[0].keyframe->time;
  EXPECT_GT(end, 0);
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(KeyframeTimes(ProjectManager::projectFilePath(media)), std::vector<qint64>{end});
}

// A FIFO where the clip's project file, its autosave copy or a project file
// opened directly would be: nothing waits on it. The clip opens as one
// without a project (no box, no restore question), a save puts the project
// file in the FIFO's place, and the FIFO opened as a project is refused.
TEST_F(ProjectFilesTest, FifosAtProjectPathsAreNeverOpened) {
  const auto fifo = [](const QString& path) { return mkfifo(path.toLocal8Bit().constData(), 0600) == 0; };
  const QString file = ProjectManager::projectFilePath(media);
  for (const QString& path : {file, file + ".temp"}) {
    SCOPED_TRACE(path.toStdString());
    Restart();
    ASSERT_TRUE(fifo(path));
    {
      MessageBoxResponder none;
      OpenClip(media);
      EXPECT_TRUE(none.seen().isEmpty()) << none.seen()[0].text.toStdString();
    }
    AddKeyframe();
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(KeyframeTimes(file).size(), 1u);
  }
  const QString opened = QPath(Footage::Dir().File("fifo.tavprj"));
  ASSERT_TRUE(fifo(opened));
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  Open(opened);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, QString(kDamaged).arg(opened));
  QFile::remove(opened);
}

// A project file whose keyframe list begins with a comment (edited by hand,
// or by another tool): its keyframes show on the timeline and a save keeps
// them.
TEST_F(ProjectFilesTest, CommentsInAProjectFileKeepItsKeyframes) {
  const QString file = ProjectManager::projectFilePath(media);
  QByteArray bytes = FullProject(media, "1.0.0");
  bytes.replace("<keyframes>\n", "<keyframes>\n                <!-- moved by hand -->\n");
  bytes.replace("<transitions>\n", "<transitions>\n                <?tool checked?>\n");
  Write(file, bytes);
  {
    MessageBoxResponder none;
    OpenClip(media);
    EXPECT_TRUE(none.seen().isEmpty());
  }
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  EXPECT_EQ(TimelineRows(), 3);
  Grab("commented_project_keyframes");
  Jump(true);
  AddKeyframe();
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window->isWindowModified());
  const std::vector<qint64> times = KeyframeTimes(file);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[0], 100);
  EXPECT_EQ(times[1], 800);
}

// A save another editor's lock holds up fails with that reason, in the log
// and in the message: the status line after Control+S (in English), the box
// after Save at the question before opening another file (in Chinese). The
// edits and the mark stay, and the open stops.
TEST_F(ProjectFilesTest, AFailedSaveSaysWhy) {
  const QString file = ProjectManager::projectFilePath(media);
  const char* const reason = "Another window or program is saving the same project.";
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    const bool chinese = QString(language) == "zh";
    StartedInLanguage started(language);
    Restart();
    OpenClip(media);
    AddKeyframe();
    QLockFile held(file + ".lock");
    ASSERT_TRUE(held.tryLock(0));
    const QString expected = Text("Failed to save project for %1").arg(media) + "\n" + Text(reason);
    FdCapture err(2);
    if (chinese) {
      EXPECT_NE(Text(reason), QString(reason));
      ScriptedOpenDialog dialog;
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::Click(QMessageBox::Save))
          .then(MessageBoxResponder::Click(QMessageBox::Ok))
          .inspect([](QWidget* shown) { SaveScreenshot(GrabScreen(shown), "save_failed_lock_held_zh"); });
      Press(Qt::Key_O, Qt::ControlModifier);
      ASSERT_EQ(responder.seen().size(), 2);
      EXPECT_EQ(responder.seen()[1].text, expected);
      EXPECT_EQ(responder.seen()[1].icon, QMessageBox::Warning);
      EXPECT_TRUE(dialog.requests.empty());
    } else {
      Press(Qt::Key_S, Qt::ControlModifier);
      Grab("save_failed_lock_held_en");
    }
    const std::string logged = err.Stop();
    EXPECT_EQ(StatusText(), expected);
    EXPECT_NE(logged.find("Failed to save project settings: " + file.toStdString() + ": the lock file " +
                          file.toStdString() + ".lock is held by another editor"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_FALSE(QFile::exists(file));
  }

  // A lock another user left behind in a shared folder (sticky, writable by
  // all), which this user cannot remove: said so at once, not waited for as
  // another editor's.
  Restart();
  OpenClip(media);
  AddKeyframe();
  const QString folder = QFileInfo(file).absolutePath();
  const QString lock = file + ".lock";
  ASSERT_TRUE(LeftEmptyDaysAgo(lock));
  if (!GiveToAnotherUser(lock.toStdString()) || !GiveToAnotherUser(folder.toStdString())) {
    GTEST_SKIP() << "only root can leave a file of another user";
  }
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 01777), 0);
  {
    WithoutOwnerOverride asAnyUser;
    Press(Qt::Key_S, Qt::ControlModifier);
  }
  TakeBack(folder.toStdString());
  EXPECT_EQ(StatusText(), Text("Failed to save project for %1").arg(media) + "\n" +
                              Text("The lock file %1 belongs to another user and cannot be removed.").arg(lock));
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_TRUE(QFile::exists(lock));
  EXPECT_FALSE(QFile::exists(file));
}

// Control+S while another editor holds the project file's lock: the wait
// shows, with its time left and Cancel, and the window's events go on
// meanwhile. Let go of during the wait, the lock is taken and the file saved;
// Cancel gives the wait up at once, and the failed save says why and keeps
// the edits.
TEST_F(ProjectFilesTest, ASaveWaitingForAnotherEditorsLockShowsTheWaitWithCancel) {
  const QString file = ProjectManager::projectFilePath(media);
  OpenClip(media);
  AddKeyframe();
  QLockFile held(file + ".lock");
  ASSERT_TRUE(held.tryLock(0));
  // Runs `act` with the wait's dialog once it shows, among the window's
  // events (which run only while the save waits without blocking them).
  const auto whenTheWaitShows = [&](const std::function<void(ImportProgressDialog*)>& act) {
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, [this, poll, act] {
      auto* wait = window->findChild<ImportProgressDialog*>();
      if (!wait || !wait->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      act(wait);
    });
    poll->start(10);
  };
  const QString waiting = QCoreApplication::translate(
      "zelvo::TavroluxZelvo", "Waiting for another window or program to finish saving %1... (%2 s)");
  QString shown;
  whenTheWaitShows([&](ImportProgressDialog* wait) {
    shown = wait->labelText();
    SaveScreenshot(GrabScreen(wait), "save_waits_for_a_lock");
    EXPECT_TRUE(wait->isModal());
    held.unlock();
  });
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(shown, waiting.arg(QFileInfo(media).fileName()).arg(10));
  EXPECT_EQ(StatusText(), Text("%1 saved").arg(media));
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(KeyframeTimes(file).size(), 1u);
  EXPECT_EQ(window->findChild<ImportProgressDialog*>(), nullptr);

  DeleteSelectedKeyframe();
  ASSERT_TRUE(held.tryLock(0));
  whenTheWaitShows([](ImportProgressDialog* wait) {
    QPushButton* cancel = wait->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  FdCapture err(2);
  Press(Qt::Key_S, Qt::ControlModifier);
  const std::string logged = err.Stop();
  EXPECT_NE(logged.find("held by another editor; the wait for it was given up"), std::string::npos) << logged;
  EXPECT_EQ(StatusText(), Text("Failed to save project for %1").arg(media) + "\n" +
                              Text("Another window or program is saving the same project."));
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(KeyframeTimes(file).size(), 1u);
  EXPECT_EQ(window->findChild<ImportProgressDialog*>(), nullptr);
}

// Something other than a lock file where the autosave copy's lock goes keeps
// no crash copy from being written: the autosave goes to the next copy's name
// and the status line says so, once. Saved, edited and autosaved again, the
// copy moves on again without a word.
TEST_F(ProjectFilesTest, SomethingOtherThanALockAtTheCopysLockIsToldOnceAndTheAutosaveMovesOn) {
  OpenClip(media);
  AddKeyframe();
  const QString first = ProjectManager::autosaveFilePath(media);
  const QString owner = first + ".owner";
  ASSERT_TRUE(QDir().mkdir(owner));
  AutosaveTick();
  const QString told = QCoreApplication::translate(
                           "zelvo::TavroluxZelvo", "%1 is not a lock file: the temporary project file is saved as %2 instead.")
                           .arg(owner, QFileInfo(first + "-2").fileName());
  EXPECT_EQ(StatusText(), told);
  Grab("autosave_lock_in_the_way");
  EXPECT_EQ(KeyframeTimes(first + "-2").size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(first));

  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(QFileInfo::exists(first + "-2"));
  DeleteSelectedKeyframe();
  AutosaveTick();
  EXPECT_NE(StatusText(), told);
  EXPECT_TRUE(QFileInfo::exists(first + "-2"));
  EXPECT_TRUE(KeyframeTimes(first + "-2").empty());
  EXPECT_TRUE(QFileInfo(owner).isDir());
}

// Two editors on one project: each a real window in a process of its own
// (the editor host, see editor_process.h), driven with a user's key presses
// and clicks. A save into a project file that the other editor changed since
// this one read or wrote it asks first; autosave never asks and never
// replaces the other editor's copy.
TEST(TwoEditorsTest, SavingOverTheOtherEditorsSaveAsksAndAutosaveNeverDoes) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  QDir(util::PathResolver::getProjectFolder()).removeRecursively();
  util::PathResolver::getProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString autosave = ProjectManager::autosaveFilePath(media);
  // The host writes each line break of a box's text as a backslash and n.
  const QString question = QString(kChanged).arg(file).replace('\n', "\\n");

  Editor a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  for (Editor* editor : {&a, &b}) {
    const Editor::Reply opened = editor->run("open " + media);
    ASSERT_TRUE(opened.answered && opened.failed.isEmpty()) << opened.failed.toStdString();
    ASSERT_TRUE(editor->run("capture").failed.isEmpty());
  }

  // B: a keyframe at the clip's start, saved; nobody wrote the file before.
  ASSERT_TRUE(b.run("jump start").failed.isEmpty());
  ASSERT_EQ(b.run("keyframe").keyframes, 1);
  Editor::Reply saved = b.run("save");
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_FALSE(saved.modified);
  ASSERT_EQ(KeyframeTimes(file), std::vector<qint64>{0});
  const QByteArray bSaved = Bytes(file);

  // A: a keyframe at the end, autosaved. B, modified again (its keyframe
  // deleted), autosaves too: no question, and A's copy stays.
  ASSERT_TRUE(a.run("jump end").failed.isEmpty());
  ASSERT_EQ(a.run("keyframe").keyframes, 1);
  ASSERT_TRUE(a.run("autosave").boxes.isEmpty());
  const QByteArray aCopy = Bytes(autosave);
  const std::vector<qint64> aTimes = KeyframeTimes(autosave);
  ASSERT_EQ(aTimes.size(), 1u);
  EXPECT_GT(aTimes[0], 0);
  Editor::Reply edited = b.run("delete");
  ASSERT_TRUE(edited.failed.isEmpty() && edited.modified && edited.keyframes == 0) << edited.failed.toStdString();
  const Editor::Reply bAutosave = b.run("autosave");
  EXPECT_TRUE(bAutosave.boxes.isEmpty()) << bAutosave.boxes.join('|').toStdString();
  EXPECT_EQ(Bytes(autosave), aCopy);

  // A saves over B's save: asked; Cancel keeps the file and A's edits.
  a.prepare("answer Cancel");
  a.prepare("shot two_editors_changed_on_disk");
  saved = a.run("save");
  ASSERT_EQ(saved.boxes.size(), 1);
  EXPECT_EQ(saved.boxes[0], QString("%1\t%2\tCancel").arg(int(QMessageBox::Warning)).arg(question));
  EXPECT_TRUE(saved.modified);
  EXPECT_EQ(saved.keyframes, 1);
  EXPECT_EQ(Bytes(file), bSaved);
  EXPECT_EQ(Bytes(autosave), aCopy);

  // Asked again, OK writes A's keyframe over B's, and A's copy goes.
  a.prepare("answer Ok");
  saved = a.run("save");
  ASSERT_EQ(saved.boxes.size(), 1);
  EXPECT_TRUE(saved.boxes[0].endsWith("\tOK")) << saved.boxes[0].toStdString();
  EXPECT_FALSE(saved.modified);
  EXPECT_EQ(KeyframeTimes(file), aTimes);
  EXPECT_FALSE(QFile::exists(autosave));

  // The file as A wrote it: A's next save asks nothing.
  edited = a.run("delete");
  ASSERT_TRUE(edited.failed.isEmpty() && edited.modified && edited.keyframes == 0) << edited.failed.toStdString();
  saved = a.run("save");
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_FALSE(saved.modified);
  EXPECT_TRUE(KeyframeTimes(file).empty());
  EXPECT_TRUE(ProjectSettings().deserialize(file) == ProjectSettings::kRead);
  const QByteArray aSaved = Bytes(file);

  // B autosaves into its own copy, the second one; its save over A's saves
  // asks, and OK writes B's document (and drops B's copy).
  const QString bCopy = autosave + "-2";
  EXPECT_TRUE(b.run("autosave").boxes.isEmpty());
  EXPECT_TRUE(QFile::exists(bCopy));
  EXPECT_FALSE(QFile::exists(autosave));
  b.prepare("answer Ok");
  saved = b.run("save");
  ASSERT_EQ(saved.boxes.size(), 1);
  EXPECT_TRUE(saved.boxes[0].startsWith(QString("%1\t%2\t").arg(int(QMessageBox::Warning)).arg(question)));
  EXPECT_FALSE(saved.modified);
  EXPECT_NE(Bytes(file), aSaved);
  EXPECT_TRUE(KeyframeTimes(file).empty());
  EXPECT_FALSE(QFile::exists(bCopy));
}

// Two editors of one project through views of its folder that share no file
// locks. The first's save stalls (a laptop's lid closed) holding the project
// file's lock, until another has taken the lock over. Stalled before it
// looked at the file, it writes nothing on going on and says why in a box
// that shows the whole reason. Stalled after its last look at the lock, just
// before its file takes the project file's place, it cannot be stopped any
// more: the second editor's save, made meanwhile, is replaced, and the first
// is told so in a box rather than "saved".
TEST(TwoEditorsTest, ASaveHeldUpWhileItsLockWasTakenOverSaysSo) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString lock = file + ".lock";
  const struct {
    const char* step;  // where the first editor's save stalls
    bool otherSaves;   // the second editor saves meanwhile; else another program holds the lock
  } rows[] = {{"held", false}, {"checked", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    QDir(util::PathResolver::getProjectFolder()).removeRecursively();
    util::PathResolver::getProjectFolder();
    Editor a({"locks", "unshared", "stop", row.step, ".tavprj.lock"});
    Editor b({"locks", "unshared"});
    for (const auto& [editor, where] : {std::pair<Editor*, QString>{&a, "end"}, {&b, "start"}}) {
      ASSERT_TRUE(editor->ready());
      const Editor::Reply opened = editor->run("open " + media);
      ASSERT_TRUE(opened.answered && opened.failed.isEmpty()) << opened.failed.toStdString();
      ASSERT_TRUE(editor->run("capture").failed.isEmpty());
      ASSERT_TRUE(editor->run("jump " + where).failed.isEmpty());
      ASSERT_EQ(editor->run("keyframe").keyframes, 1);
    }
    a.prepare("answer Ok");
    a.prepare(QString("shot save_held_up_") + row.step);
    a.prepare("save");
    ASSERT_EQ(a.stopped(), lock);
    std::unique_ptr<LockFile> other;
    if (row.otherSaves) {
      const Editor::Reply saved = b.run("save");
      EXPECT_EQ(saved.status, media + " saved");
      ASSERT_EQ(KeyframeTimes(file), std::vector<qint64>{0});
    } else {
      other = std::make_unique<LockFile>(lock);
      ASSERT_TRUE(other->take(kHangLimitMs));
    }
    ASSERT_TRUE(a.resume());
    const Editor::Reply held = a.reply();
    const QString text =
        row.otherSaves
            ? Text("Another window or program saved %1 while this save was held up; its save may have been "
                   "replaced.")
                  .arg(file)
            : Text("Failed to save project for %1").arg(media) + "\\n" +
                  Text("Another window or program took over the lock file %1 while this save was held up; the "
                       "project file was not written.")
                      .arg(lock);
    EXPECT_EQ(held.boxes, QStringList{QString("%1\t%2\tOK").arg(int(QMessageBox::Warning)).arg(text)});
    EXPECT_EQ(held.status, text);
    EXPECT_EQ(held.modified, !row.otherSaves);
    if (row.otherSaves) {
      const std::vector<qint64> times = KeyframeTimes(file);
      ASSERT_EQ(times.size(), 1u);
      EXPECT_GT(times[0], 0);
    } else {
      EXPECT_FALSE(QFile::exists(file));
    }
  }
}

// The command line as a user types it in a terminal: a clip named relative
// to the folder the editor starts in opens, and its project records the
// whole path, so that the project file opens from anywhere later. Names with
// spaces or a leading dash open as any other.
TEST(CommandLineTest, ARelativePathIsStoredWhole) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  QDir(util::PathResolver::getProjectFolder()).removeRecursively();
  util::PathResolver::getProjectFolder();
  TempDir clips;
  QString project;
  QString absolute;
  for (const char* name : {"my clip.tavv", "-dash clip.tavv"}) {
    SCOPED_TRACE(name);
    absolute = QPath(clips.File(name));
    ASSERT_TRUE(QFile::copy(Footage::CameraVideo(), absolute));
    Editor editor({"--", name}, QPath(clips.path()));
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(editor.run("capture").failed.isEmpty());
    ASSERT_EQ(editor.run("keyframe").keyframes, 1);
    const Editor::Reply saved = editor.run("save");
    EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
    EXPECT_FALSE(saved.modified);
    EXPECT_EQ(saved.source, absolute);
    project = ProjectManager::projectFilePath(absolute);
    ProjectSettings document;
    ASSERT_EQ(document.deserialize(project), ProjectSettings::kRead);
    EXPECT_EQ(document.source, absolute);
  }
  // The last project file, opened by an editor started elsewhere, finds
  // its clip.
  TempDir elsewhere;
  Editor later({}, QPath(elsewhere.path()));
  ASSERT_TRUE(later.ready());
  const Editor::Reply opened = later.run("open " + project);
  EXPECT_TRUE(opened.failed.isEmpty()) << opened.failed.toStdString();
  EXPECT_TRUE(opened.boxes.isEmpty()) << opened.boxes.join('|').toStdString();
  EXPECT_EQ(opened.source, absolute);
  EXPECT_EQ(opened.keyframes, 1);
}

// A save on a full disk, or into a folder that cannot be written, names the
// reason in the status line, in English and in Chinese: a real editor whose
// project folder is a small disk of its own (a tmpfs in namespaces of its
// own), full, or mounted read-only.
TEST(FailedSaveTest, AFullOrReadOnlyDiskIsNamed) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  if (RunProcess({"unshare", "--map-root-user", "--mount", "true"}, nullptr) != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  const QString folder = util::PathResolver::getProjectFolder();
  const QString media = Footage::CameraVideo();
  const struct {
    const char* what;
    const char* mount;  // "$1" is the project folder
    const char* language;
    const char* reason;
  } disks[] = {
      {"full", "mount -t tmpfs -o size=64k tmpfs \"$1\" && { head -c 1048576 /dev/zero >\"$1/filler\"; true; }", "en",
       "The disk that holds %1 is full."},
      {"read-only", "mount -t tmpfs tmpfs \"$1\" && mount -o remount,ro \"$1\"", "zh",
       "%1 cannot be written: there is no permission, or the disk is read-only."},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    StartedInLanguage language(disk.language);
    const QStringList wrapper = {"unshare", "--map-root-user", "--mount", "sh", "-c",
                                 QString(disk.mount) + " || exit 97; shift; exec \"$@\"", "sh", folder};
    Editor editor(QString(disk.language) == "zh" ? QStringList{"zh"} : QStringList{}, QString(), wrapper);
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(editor.run("open " + media).failed.isEmpty());
    ASSERT_TRUE(editor.run("capture").failed.isEmpty());
    ASSERT_EQ(editor.run("keyframe").keyframes, 1);
    const Editor::Reply saved = editor.run("save");
    EXPECT_TRUE(saved.modified);
    const QString expected = Text("Failed to save project for %1").arg(media) + "\n" + Text(disk.reason).arg(folder);
    EXPECT_EQ(saved.status, QString(expected).replace('\n', "\\n"));
    if (QString(disk.language) == "zh") {
      EXPECT_NE(Text(disk.reason), QString(disk.reason));
    }
  }
}

}  // namespace
}  // namespace zelvo::test
