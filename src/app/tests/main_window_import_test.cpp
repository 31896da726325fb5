// Footage import: the filter, project files, the autosave question, a saved
// calibration offset, drops and the Open command; the window live while a
// file is read, and Cancel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QCheckBox>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

#include "main_window_fixture.h"
#include "models/project_settings.h"
#include "testsupport/hostile_media.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/message_box_responder.h"
#include "widgets/dialogs/import_progress_dialog.h"
#include "widgets/stitching_preference_panel.h"

namespace zelvo::test {
namespace {

// Every status-bar message shown while it lives.
class StatusMessages {
 public:
  explicit StatusMessages(QStatusBar* bar) {
    connection_ = QObject::connect(bar, &QStatusBar::messageChanged, [this](const QString& text) {
      if (!text.isEmpty()) texts << text;
    });
  }
  ~StatusMessages() { QObject::disconnect(connection_); }
  QStringList texts;

 private:
  QMetaObject::Connection connection_;
};

// Writes the project file of `media` with `edit` applied to its document.
void SaveProjectOf(const QString& media, const std::function<void(ProjectSettings&)>& edit) {
  ProjectManager* manager = ZelvoApplication::instance()->projectManager.get();
  ASSERT_TRUE(manager->loadProject(media));
  std::shared_ptr<ProjectSettings> project = manager->getProject(media);
  ASSERT_TRUE(project);
  edit(*project);
  ASSERT_TRUE(manager->saveProject(media));
  manager->unloadProject(media);
}

// The user drags `data` onto the window and drops it: enter, move, drop.
struct DropResult {
  bool enterAccepted, moveAccepted, dropAccepted;
  Qt::DropAction dropAction;
};
DropResult DropOn(QWidget* window, QMimeData* data) {
  const QPoint at = window->rect().center();
  DropResult result{};
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  result.enterAccepted = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  result.moveAccepted = move.isAccepted() && move.dropAction() == Qt::CopyAction;
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  result.dropAccepted = drop.isAccepted();
  result.dropAction = drop.dropAction();
  return result;
}

QStringList Listed(TavroluxZelvo* window) {
  QStringList paths;
  QListWidget* list = window->footagePanel()->footageList();
  list->selectAll();
  paths = window->footagePanel()->footageList()->getSelectedItems();
  list->clearSelection();
  return paths;
}

TEST_F(MainWindowTest, FilterKeepsOneEntryPerCompleteFileSetAndProjectFiles) {
  const QStringList pair = Footage::DualStreamVideo();
  ASSERT_EQ(pair.size(), 2);
  // The second stream alone, in a folder without its first stream.
  TempDir lone;
  const QString loneSecond = QPath(lone.File(QFileInfo(pair[1]).fileName().toStdString()));
  ASSERT_TRUE(QFile::copy(pair[1], loneSecond));
  const QString video = Footage::CameraVideo();
  const QString project = QPath(Footage::Dir().File("somewhere.tavprj"));

  struct Case {
    const char* what;
    QStringList input, kept;
    QString message;
  };
  const std::vector<Case> cases = {
      {"both streams", pair, {pair[0]}, "1 footage(s) imported, 1 footage(s) ignored"},
      {"second stream", {pair[1]}, {pair[0]}, "1 footage(s) imported, 0 footage(s) ignored"},
      {"lone second stream", {loneSecond}, {}, "0 footage(s) imported, 1 footage(s) ignored"},
      {"duplicates", {video, pair[1], video, pair[0]}, {video, pair[0]}, "2 footage(s) imported, 2 footage(s) ignored"},
      {"other kinds", {QPath(Footage::Dir().File("notes.txt")), project, Footage::PlainVideo()},
       {project, Footage::PlainVideo()}, "2 footage(s) imported, 1 footage(s) ignored"},
      {"missing file", {QPath(Footage::Dir().File("gone.mp4"))}, {}, "0 footage(s) imported, 1 footage(s) ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(window->filterFootagePaths(c.input), c.kept);
    EXPECT_EQ(StatusText(), c.message);
  }
  window->statusBar()->showMessage("before");
  EXPECT_TRUE(window->filterFootagePaths({}).isEmpty());
  EXPECT_EQ(StatusText(), "before");

  // The lone second stream imports nothing and shows no progress dialog.
  // The import runs within the call; a dialog it showed sent its show event.
  ShowWatcher progress([](QObject* shown) { return qobject_cast<ImportProgressDialog*>(shown) != nullptr; });
  window->setStartupFootage(loneSecond);
  EXPECT_EQ(progress.shown, 0);
  EXPECT_EQ(StatusText(), "0 footage(s) imported, 1 footage(s) ignored");
  EXPECT_TRUE(Listed(window.get()).isEmpty());
}

TEST_F(MainWindowTest, ProjectFileImportsItsMediaReadFromTheMediasOwnProjectFile) {
  const QString media = Footage::CameraVideo();
  // A copy of the media's project elsewhere, then the media's own project
  // file with another trim start.
  SaveProjectOf(media, [](ProjectSettings& project) { project.timeline.trimStart = 300; });
  const QString copy = QPath(Footage::Dir().File("elsewhere.tavprj"));
  QFile::remove(copy);
  ASSERT_TRUE(QFile::copy(ProjectManager::projectFilePath(media), copy));
  SaveProjectOf(media, [](ProjectSettings& project) { project.timeline.trimStart = 500; });

  // A project whose media is gone, and one that does not parse.
  const QString gone = QPath(Footage::Dir().File("gone.tavprj"));
  {
    ProjectSettings project;
    project.setSource(QPath(Footage::Dir().File("VID_20260101_130000_00_009.tavv")));
    ASSERT_TRUE(project.serialize(gone));
  }
  const QString broken = QPath(Footage::Dir().File("broken.tavprj"));
  WriteFileText(broken.toStdString(), "<not a project");

  // Each is named in a message box, which the generic status line does not
  // replace.
  {
    StatusMessages messages(window->statusBar());
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    window->setStartupFootage(gone);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "The project file " + gone + " cannot be opened: its media file " +
                                            Footage::Dir().File("VID_20260101_130000_00_009.tavv").c_str() +
                                            " is missing.");
    EXPECT_FALSE(messages.texts.contains("Invalid projects or media files are ignored."));
    EXPECT_TRUE(Listed(window.get()).isEmpty());
  }
  {
    StatusMessages messages(window->statusBar());
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    window->setStartupFootage(broken);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "The project file " + broken + " is damaged and cannot be read.");
    EXPECT_EQ(messages.texts.last(), "Invalid project file: " + broken) << messages.texts.join("|").toStdString();
  }

  window->setStartupFootage(copy);
  EXPECT_EQ(Listed(window.get()), QStringList({media}));
  EXPECT_EQ(app->currentSource, media);
  std::shared_ptr<ProjectSettings> project = app->projectManager->getProject(media);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->timeline.trimStart, 500);
  EXPECT_EQ(window->windowTitle(), media + "[*] - Zelvo");
  EXPECT_FALSE(window->isWindowModified());
}

TEST_F(MainWindowTest, AutosaveCopyIsOfferedRestoredOnOkAndKeptOnCancel) {
  const QString media = Footage::CameraVideo();
  SaveProjectOf(media, [](ProjectSettings& project) { project.timeline.trimStart = 100; });
  const QString autosave = ProjectManager::autosaveFilePath(media);
  EXPECT_EQ(autosave, ProjectManager::projectFilePath(media) + ".temp");
  const auto writeCopy = [&] {
    ProjectManager* manager = app->projectManager.get();
    ASSERT_TRUE(manager->loadProject(media));
    manager->getProject(media)->timeline.trimStart = 400;
    ASSERT_TRUE(manager->saveTemporaryProject(media, autosave));
    manager->unloadProject(media);
    ASSERT_TRUE(QFile::exists(autosave));
  };

  struct Case {
    QMessageBox::StandardButton answer;
    qint64 trimStart;
    bool modified;
  };
  // The copy stays either way: declined, for the next offer; restored, as
  // the unsaved work it is, until a save or a Discard.
  for (const Case& c : std::vector<Case>{{QMessageBox::Cancel, 100, false}, {QMessageBox::Ok, 400, true}}) {
    SCOPED_TRACE(c.answer);
    writeCopy();
    app->projectManager->unloadAllProjects();
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(c.answer));
    window->setStartupFootage(media);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "Detected temporary project file.\nDo you want to restore?");
    EXPECT_EQ(responder.seen()[0].title, "Zelvo");
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_TRUE(QFile::exists(autosave));
    EXPECT_EQ(window->isWindowModified(), c.modified);
    std::shared_ptr<ProjectSettings> project = app->projectManager->getProject(media);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->timeline.trimStart, c.trimStart);
    EXPECT_EQ(Listed(window.get()), QStringList({media}));
  }
}

TEST_F(MainWindowTest, SavedCalibrationOffsetIsTheRenderingOffsetOfTheImport) {
  const QString media = Footage::CameraVideo();
  const std::string original = Footage::CameraVideoClip().offset;
  // The same lenses, the first one moved by two pixels.
  QStringList fields = QString::fromStdString(original).split('_');
  ASSERT_GT(fields.size(), 3);
  fields[1] = QString::number(fields[1].toInt() + 2);
  const std::string calibrated = fields.join('_').toStdString();
  SaveProjectOf(media, [&](ProjectSettings& project) { project.prefs.calibrateOffset = QString::fromStdString(calibrated); });

  std::string seenAtPreview;
  QObject::connect(window->footagePanel(), &FootageListPanel::previewFile, window.get(), [&](const QString& path) {
    seenAtPreview = MetadataCache::singleton()->resolveMetadata(path).renderingOffset;
  }, Qt::DirectConnection);
  ASSERT_TRUE(ImportAndWait(media));
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(media);
  EXPECT_EQ(metadata.renderingOffset, calibrated);
  EXPECT_EQ(metadata.optimizedOffset, calibrated);
  EXPECT_EQ(seenAtPreview, calibrated);

  // Without a saved offset the cache keeps the file's own.
  app->projectManager->unloadAllProjects();
  MetadataCache::singleton()->clearAll();
  SaveProjectOf(media, [&](ProjectSettings& project) { project.prefs.calibrateOffset.clear(); });
  window->setStartupFootage(media);
  EXPECT_TRUE(MetadataCache::singleton()->resolveMetadata(media).optimizedOffset.empty());
}

TEST_F(MainWindowTest, DroppedUrlsImportAndPlainTextIsAcceptedWithoutImporting) {
  const QString video = Footage::CameraVideo();
  {
    auto* text = new QMimeData();
    text->setText(video);
    const DropResult result = DropOn(window.get(), text);
    EXPECT_TRUE(result.enterAccepted);
    EXPECT_TRUE(result.moveAccepted);
    EXPECT_TRUE(result.dropAccepted);
    EXPECT_EQ(result.dropAction, Qt::CopyAction);
    EXPECT_TRUE(Listed(window.get()).isEmpty());
    delete text;
  }
  {
    auto* urls = new QMimeData();
    urls->setUrls({QUrl::fromLocalFile(video), QUrl::fromLocalFile(Footage::PlainVideo())});
    const DropResult result = DropOn(window.get(), urls);
    EXPECT_TRUE(result.dropAccepted);
    EXPECT_EQ(Listed(window.get()), QStringList({video, Footage::PlainVideo()}));
    EXPECT_EQ(app->currentSource, video);
    EXPECT_FALSE(window->isWindowModified());
    delete urls;
  }
  {
    // Cancel at the unsaved-changes question: the drop is refused.
    window->setWindowModified(true);
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    auto* urls = new QMimeData();
    urls->setUrls({QUrl::fromLocalFile(Footage::CameraPhoto())});
    const DropResult result = DropOn(window.get(), urls);
    EXPECT_FALSE(result.dropAccepted);
    EXPECT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(Listed(window.get()).size(), 2);
    EXPECT_TRUE(window->isWindowModified());
    delete urls;
  }
}

// The first Open on a fresh home folder, which has no desktop folder (the
// remembered folder's default): Qt's own dialog opens in the home folder
// with nothing typed in as the file name.
TEST_F(MainWindowTest, FirstOpenOnAFreshHomeStartsInAnExistingFolder) {
  const QString home = QDir::homePath();
  const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).first();
  ASSERT_TRUE(desktop.startsWith(home + "/")) << desktop.toStdString();  // the test's own home
  if (QFileInfo::exists(desktop)) {
    ASSERT_TRUE(QDir(desktop).removeRecursively());
  }
  WorkspaceSettings::singleton()->setLastVisitedDir(desktop);  // as a fresh settings file gives it
  QString folder, name;
  QImage screen;
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Escape()).inspect([&](QWidget* box) {
    auto* dialog = qobject_cast<QFileDialog*>(box);
    ASSERT_NE(dialog, nullptr) << box->metaObject()->className();
    folder = dialog->directory().absolutePath();
    auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    name = nameField->text();
    screen = GrabScreen(box);
  });
  ui->action_open_file->trigger();
  ASSERT_TRUE(responder.allAnswered());
  EXPECT_EQ(responder.seen()[0].title, "Open Files");
  EXPECT_EQ(folder, home);
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(name, "");
  EXPECT_FALSE(QFileInfo::exists(desktop));
  EXPECT_TRUE(Listed(window.get()).isEmpty());
  EXPECT_FALSE(SaveScreenshot(screen, "open_dialog_fresh_home").isEmpty());
}

TEST_F(MainWindowTest, OpenCommandAsksTheDialogAndRemembersTheFolder) {
  ScriptedOpenDialog dialog;
  dialog.answers.push_back({});
  WorkspaceSettings::singleton()->setLastVisitedDir(QPath(Footage::Dir().path()));
  ui->action_open_file->trigger();
  ASSERT_EQ(dialog.requests.size(), 1u);
  const OpenFilesRequest& request = dialog.requests[0];
  EXPECT_EQ(request.parent, window.get());
  EXPECT_EQ(request.caption, "Open Files");
  EXPECT_EQ(request.filter, "Media Files (*.tavv *.mp4 *.tavp *.jpg *.dng *.tavprj)");
  EXPECT_EQ(request.options, QFileDialog::DontResolveSymlinks | QFileDialog::DontUseCustomDirectoryIcons);
  EXPECT_EQ(request.dir, QPath(Footage::Dir().path()));
  EXPECT_TRUE(Listed(window.get()).isEmpty());

  const QStringList pair = Footage::DualStreamVideo();
  dialog.answers.push_back({pair[1], pair[0]});
  QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
  ui->action_open_file->trigger();
  EXPECT_EQ(WorkspaceSettings::singleton()->lastVisitedDir(), QFileInfo(pair[1]).absolutePath());
  EXPECT_EQ(Listed(window.get()), QStringList({pair[0]}));
  EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));

  // Cancel at the unsaved-changes question: no dialog.
  window->setWindowModified(true);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
  ui->action_open_file->trigger();
  EXPECT_EQ(dialog.requests.size(), 2u);
  EXPECT_EQ(responder.seen().size(), 1);
}

// A picture or a list under a video's name, or an MP4 the editor's videos
// never are (see the files' list), opened with Ctrl+O alone or
// through a project file naming it, is a damaged video: the damaged-file
// message shows, nothing plays and the file has no size. Before, the picture
// played as a 4096 x 2048 still frame and the lists as the clip they name,
// which still opens beside them. An encrypted file, a video of a codec no
// reader decodes (a picture stored as a video among them) and a movie without
// a sample are refused the same way, their message saying why (before, each
// was called corrupted).
TEST_F(MainWindowTest, PicturesAndListsUnderVideoNamesOpenAsDamagedFiles) {
  TempDir dir;
  const QString clip = QPath(dir.File("plain.mp4"));
  ASSERT_TRUE(QFile::copy(Footage::PlainVideo(), clip));
  QStringList damaged;
  for (const NamedMedia& file : ForeignContainerFiles("plain.mp4")) {
    WriteFileText(dir.File(file.name), file.bytes);
    damaged << QPath(dir.File(file.name));
  }
  // And inside an MP4: a picture stored as a video, a parameter set or sample
  // entry above the codecs' largest picture, tables declaring 89 million
  // samples (before: 0.9 to 2.2 GB and up to 12 s each), tables and tracks
  // past what the file holds only together, and encryption.
  QMap<QString, QString> said;
  for (const std::vector<NamedMedia>& files : {HostileMp4Files(), Mp4FilesPastTheirTotal(), EncryptedMp4Files()}) {
    for (const NamedMedia& file : files) {
      WriteFileText(dir.File(file.name), file.bytes);
      damaged << QPath(dir.File(file.name));
    }
  }
  for (const NamedMedia& file : EncryptedMp4Files()) {
    said[QPath(dir.File(file.name))] = "Failed to load the file since it is encrypted.";
  }
  for (const NamedMedia& file : HostileMp4Files()) {
    if (!HostileMp4OfUnreadVideo(file.name)) continue;
    said[QPath(dir.File(file.name))] = "Failed to load the file since its video format is not supported.";
  }
  said[QPath(dir.File("init_segment.mp4"))] =
      "Failed to load the file since it holds no picture. It may be incomplete.";
  // A movie without a sample (an init segment) and 65 tracks: refused for
  // their streams. Beside them a 64 x 64 H.264 picture behind a video of a
  // codec no reader decodes, which is dropped.
  for (const NamedMedia& file : Mp4FilesRefusedForTheirStreams()) {
    WriteFileText(dir.File(file.name), file.bytes);
    damaged << QPath(dir.File(file.name));
  }
  const QString beside = QPath(dir.File("beside_unnamed.mp4"));
  WriteFileText(beside.toStdString(), H264Mp4BesideUnnamedVideo());
  const QString project = QPath(dir.File("picture.tavprj"));
  {
    ProjectSettings settings;
    settings.setSource(damaged.first());
    ASSERT_TRUE(settings.serialize(project));
  }
  PlayerCanvas* canvas = window->player()->canvas();

  const QStringList opened = QStringList(damaged) << project << clip << beside;
  for (const QString& chosen : opened) {
    SCOPED_TRACE(chosen.toStdString());
    const bool real = chosen == clip || chosen == beside;
    const QString media = chosen == project ? damaged.first() : chosen;
    MetadataCache::singleton()->clearAll();
    // The last message box had the activation.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
    ScriptedOpenDialog dialog;
    dialog.answers.push_back({chosen});
    QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
    QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
    MessageBoxResponder responder;
    QImage screen;
    if (!real) {
      responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) {
        screen = GrabScreen(box);
      });
    }
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_TRUE(Listed(window.get()).contains(media));
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(media);
    if (real) {
      EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
      EXPECT_EQ(metadata.width, chosen == clip ? 320 : 64);
      EXPECT_EQ(failed.count(), 0);
      EXPECT_TRUE(responder.seen().isEmpty());
      continue;
    }
    ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, said.value(media, "Failed to load the file since it's corrupted."));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_EQ(metadata.width, 0);
    EXPECT_EQ(metadata.height, 0);
    EXPECT_EQ(metadata.durationMs, 0);
    if (chosen == damaged.first()) {
      EXPECT_FALSE(SaveScreenshot(screen, "picture_named_mp4_refused").isEmpty());
    }
    if (chosen.endsWith("/png_sample.mp4")) {
      EXPECT_FALSE(SaveScreenshot(screen, "picture_inside_mp4_refused").isEmpty());
    }
  }
}

// Gives the reads of `fifo` writers until its record is made: the read,
// left to itself, ends once it gets its bytes. False only at the hang limit.
bool ReadEndsOnceGivenBytes(const QString& fifo) {
  std::atomic<bool> ended{false};
  std::thread writers([&] {
    while (!ended) {
      const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::yield();
    }
  });
  const bool made = WaitUntil([&] { return MetadataCache::singleton()->hasMetadata(fifo); }, kHangLimitMs);
  ended = true;
  writers.join();
  return made;
}

// A file whose open goes on until the test lets it (a FIFO under a video's
// name: its reader waits for a writer). The import shows its progress, the
// window's events run while the read waits, and a click on the dialog's
// Cancel ends the import: nothing listed or active, no document, no counts.
// The read, left to itself, ends once it gets its bytes.
TEST_F(MainWindowTest, ASlowOpenShowsProgressAndCancelEndsTheImport) {
  TempDir dir;
  const QString slow = QPath(dir.File("slow.mp4"));
  ASSERT_EQ(mkfifo(slow.toLocal8Bit().constData(), 0600), 0);
  StatusMessages messages(window->statusBar());
  bool clickedWhileReading = false;
  std::function<void()> cancelWhileReading;
  ShowWatcher progress([&](QObject* shown) {
    auto* dialog = qobject_cast<ImportProgressDialog*>(shown);
    if (!dialog) return false;
    // Run by the window's event loop, again until the read waits at the
    // file, then as the user's click.
    cancelWhileReading = [&, dialog] {
      if (!AThreadWaitsForAWriter()) {
        QTimer::singleShot(1, dialog, cancelWhileReading);
        return;
      }
      QPushButton* cancel = dialog->findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      EXPECT_EQ(cancel->text(), "Cancel");
      clickedWhileReading = true;
      QTest::mouseClick(cancel, Qt::LeftButton);
    };
    QTimer::singleShot(0, dialog, cancelWhileReading);
    return true;
  });
  window->setStartupFootage(slow);
  EXPECT_EQ(progress.shown, 1);
  EXPECT_TRUE(clickedWhileReading);
  EXPECT_TRUE(Listed(window.get()).isEmpty());
  EXPECT_TRUE(app->currentSource.isEmpty());
  EXPECT_FALSE(app->getActiveProject());
  EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join("|").toStdString();

  EXPECT_TRUE(ReadEndsOnceGivenBytes(slow));
  EXPECT_TRUE(Listed(window.get()).isEmpty());
}

// A read that stalls (a FIFO under a video's name: a hung share) and is
// cancelled holds up no later import: the next Open's clip is read on a
// worker of its own and plays while the stalled read still waits. While the
// stalled import runs, the window's File > Open and Control+O start no
// import inside it: its progress dialog holds the window. The stalled read,
// given its bytes at last, ends on its own.
TEST_F(MainWindowTest, ACancelledStalledReadHoldsUpNoLaterImport) {
  TempDir dir;
  const QString stalled = QPath(dir.File("stalled.mp4"));
  ASSERT_EQ(mkfifo(stalled.toLocal8Bit().constData(), 0600), 0);
  const QString clip = Footage::CameraVideo();
  ScriptedOpenDialog dialog;
  dialog.answers = {{stalled}, {clip}};
  int imports = 0;
  bool triedWhileReading = false;
  std::function<void()> whileReading;
  ShowWatcher progress([&](QObject* shown) {
    auto* shownDialog = qobject_cast<ImportProgressDialog*>(shown);
    if (!shownDialog) return false;
    QPushButton* cancel = shownDialog->findChild<QPushButton*>();
    if (++imports > 1) {
      // Only bounds a hang: an import still waiting then is ended.
      QTimer::singleShot(kHangLimitMs, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
      return true;
    }
    // Run by the window's event loop, again until the read waits at the
    // file; then the user's second Open, then Cancel.
    whileReading = [&, shownDialog, cancel] {
      if (!AThreadWaitsForAWriter()) {
        QTimer::singleShot(1, shownDialog, whileReading);
        return;
      }
      triedWhileReading = true;
      // The user reaches for the window's File > Open, and presses Control+O,
      // as the window system hands them to the window (where modality holds).
      QWindow* shownWindow = window->windowHandle();
      const QRect file = ui->menuBar->actionGeometry(ui->fileMenu->menuAction());
      QTest::mouseClick(shownWindow, Qt::LeftButton, Qt::NoModifier, ui->menuBar->mapTo(window.get(), file.center()));
      if (ui->fileMenu->isVisible()) {
        const QRect open = ui->fileMenu->actionGeometry(ui->action_open_file);
        QTest::mouseClick(ui->fileMenu->windowHandle(), Qt::LeftButton, Qt::NoModifier, open.center());
      }
      QTest::keyClick(shownWindow, Qt::Key_O, Qt::ControlModifier);
      QTest::mouseClick(cancel, Qt::LeftButton);
    };
    QTimer::singleShot(0, shownDialog, whileReading);
    return true;
  });
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(triedWhileReading);
  EXPECT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(imports, 1);
  EXPECT_TRUE(Listed(window.get()).isEmpty());
  ASSERT_TRUE(AThreadWaitsForAWriter());

  QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialog.requests.size(), 2u);
  EXPECT_EQ(Listed(window.get()), QStringList{clip});
  EXPECT_EQ(app->currentSource, clip);
  EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  EXPECT_TRUE(AThreadWaitsForAWriter());

  EXPECT_TRUE(ReadEndsOnceGivenBytes(stalled));
  EXPECT_EQ(Listed(window.get()), QStringList{clip});
}

// Through the import, whose records are made off the window's thread, a
// camera clip with gyro data offers stabilisation and a plain file does not.
TEST_F(MainWindowTest, StabilisationIsOfferedForACameraClipWithGyroOnly) {
  const auto stabilization = [this]() -> QCheckBox* {
    for (QCheckBox* box : window->sidePanel()->findChildren<QCheckBox*>()) {
      if (box->text() == "Use glydra" || box->text() == "Use gyroscopic stabilization") return box;
    }
    return nullptr;
  };
  for (const auto& [path, offered] : {std::make_pair(Footage::CameraVideo(), true),
                                      std::make_pair(Footage::PlainVideo(), false)}) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(ImportAndWait(path));
    QCheckBox* box = stabilization();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isEnabled(), offered);
  }
}

// A camera's three hours of 4-channel 24-bit PCM sound beside its pictures
// (6.2 GB, the sound a hole in the file), opened with Ctrl+O: it plays from
// its first frames, its length the recording's. Before, any such recording
// past 5 min 49 s was refused as damaged.
TEST_F(MainWindowTest, RecordingWithHoursOfPcmSoundOpens) {
  TempDir dir;
  PcmRecordingSpec spec;
  spec.seconds = 3 * 3600;
  spec.channels = 4;
  spec.bytesPerSample = 3;
  spec.fourcc = "in24";
  spec.version = 1;
  const QString recording = QPath(dir.File("three_hours.mp4"));
  WritePcmRecording(recording.toStdString(), spec);
  PlayerCanvas* canvas = window->player()->canvas();
  ScriptedOpenDialog dialog;
  dialog.answers.push_back({recording});
  QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
  QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
  int64_t playedMs = -1;
  const QMetaObject::Connection played = QObject::connect(
      canvas, &PlayerCanvas::playerPrepareFinished, [&](int64_t durationMs, bool) { playedMs = durationMs; });
  MessageBoxResponder responder;
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_TRUE(Listed(window.get()).contains(recording));
  EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  QObject::disconnect(played);
  EXPECT_EQ(playedMs, int64_t{3 * 3600 * 1000});
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(recording);
  EXPECT_EQ(metadata.width, 64);
  EXPECT_EQ(metadata.height, 64);
  EXPECT_EQ(metadata.durationMs, 3 * 3600 * 1000);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_TRUE(responder.seen().isEmpty());
}

}  // namespace
}  // namespace zelvo::test
