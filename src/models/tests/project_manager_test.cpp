// The project manager: its map of documents, the project-file names that keep
// same-named media files apart, and its use from several threads.
#include "models/project_manager.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/autosave_copies.h"
#include "models/lock_file.h"
#include "testsupport/other_user.h"

#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/tests/fixtures.h"
#include "utilities/tests/test_app.h"

namespace zelvo::test {
namespace {

using util::PathResolver;

QString ManagerQ(const std::string& s) { return QString::fromStdString(s); }

class ProjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    MetadataCache::singleton()->clearAll();
    QDir(PathResolver::getProjectFolder()).removeRecursively();
    projectFolder_ = PathResolver::getProjectFolder();
  }
  // A small video at `relative` under the test's folder.
  QString Media(const std::string& relative) {
    const std::string path = dir_.File(relative);
    QDir().mkpath(QFileInfo(ManagerQ(path)).absolutePath());
    WriteFileText(path, ClipBytes(64, 32));
    return ManagerQ(path);
  }
  QStringList ProjectFiles() const {
    return QDir(projectFolder_).entryList(QDir::Files, QDir::Name);
  }
  QString Hashed(const QString& media) const {
    const QByteArray digest = QCryptographicHash::hash(
        QDir::cleanPath(QFileInfo(media).absoluteFilePath()).toUtf8(), QCryptographicHash::Sha1);
    return projectFolder_ + "/" + QFileInfo(media).fileName() + "_" + digest.toHex().left(8) + ".tavprj";
  }
  QString Plain(const QString& media) const {
    return projectFolder_ + "/" + QFileInfo(media).fileName() + ".tavprj";
  }
  TempDir dir_;
  QString projectFolder_;
};

TEST_F(ProjectManagerTest, EntriesAndTheirLifecycle) {
  ProjectManager manager;
  EXPECT_FALSE(manager.loadProject(QString()));
  EXPECT_EQ(manager.getProject(QString()), nullptr);
  EXPECT_FALSE(manager.saveProject(QString()));
  EXPECT_FALSE(manager.saveTemporaryProject(QString(), "x.temp"));
  EXPECT_EQ(manager.deserilizeProject(QString(), "x"), nullptr);

  // A photo that cannot have a project leaves an empty entry until unloaded.
  const QString photo = ManagerQ(dir_.File("still.JPG"));
  WriteFileText(photo.toStdString(), "not looked at");
  EXPECT_EQ(manager.getProject(photo), nullptr);
  EXPECT_TRUE(manager.loadProject(photo));
  EXPECT_FALSE(manager.saveProject(photo));
  EXPECT_FALSE(manager.saveTemporaryProject(photo, ManagerQ(dir_.File("p.temp"))));

  const QString video = ManagerQ(dir_.File("late.tavv"));
  EXPECT_TRUE(manager.loadProject(video));  // missing file: nothing made
  EXPECT_EQ(manager.getProject(video), nullptr);
  WriteFileText(video.toStdString(), ClipBytes(64, 32));
  EXPECT_EQ(manager.getProject(video), nullptr);  // the empty entry holds
  manager.unloadProject(video);
  const std::shared_ptr<ProjectSettings> document = manager.getProject(video);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->source, video);
  EXPECT_EQ(document->timeline.trimEnd, 1000);

  // One read per path: a later change of the file is not seen.
  document->timeline.trimStart = 40;
  ASSERT_TRUE(manager.saveProject(video));
  EXPECT_EQ(ProjectFiles(), QStringList{"late.tavv.tavprj"});
  EXPECT_EQ(manager.getProject(video), document);
  manager.unloadAllProjects();
  const std::shared_ptr<ProjectSettings> reread = manager.getProject(video);
  ASSERT_NE(reread, document);
  EXPECT_EQ(reread->timeline.trimStart, 40);

  // Never loaded: nothing to save, nothing written.
  EXPECT_TRUE(manager.saveProject(Media("never.tavv")));
  EXPECT_TRUE(manager.saveTemporaryProject(Media("never2.tavv"), ManagerQ(dir_.File("n.temp"))));
  EXPECT_EQ(ProjectFiles(), QStringList{"late.tavv.tavprj"});
  EXPECT_FALSE(QFile::exists(ManagerQ(dir_.File("n.temp"))));

  // An empty pointer never replaces a document.
  manager.updateProject(video, nullptr);
  EXPECT_EQ(manager.getProject(video), reread);
  auto replacement = std::make_shared<ProjectSettings>();
  manager.updateProject(video, replacement);
  EXPECT_EQ(manager.getProject(video), replacement);
  manager.updateProject(QString(), replacement);
  manager.unloadProject(QString());
}

TEST_F(ProjectManagerTest, FilesOfOtherVersionsAndFailedWrites) {
  const QString video = Media("v.tavv");
  WriteFileText(Plain(video).toStdString(),
                "<project version=\"2.0.0\"><stitching><shell type=\"2\"/></stitching></project>");
  ProjectManager manager;
  FdCapture err(2);
  const std::shared_ptr<ProjectSettings> document = manager.getProject(video);
  std::string logged = err.Stop();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->prefs.shellType, 0);
  EXPECT_EQ(document->timeline.trimEnd, 1000);
  EXPECT_NE(logged.find("Failed to deserialize projct: " + Plain(video).toStdString()), std::string::npos)
      << logged;
  EXPECT_EQ(manager.getProject(video), document);

  // A project path that cannot be written: reported and logged.
  const QString blocked = Media("blocked.tavv");
  ASSERT_TRUE(QDir().mkpath(Plain(blocked)));
  ASSERT_NE(manager.getProject(blocked), nullptr);
  FdCapture saveErr(2);
  EXPECT_FALSE(manager.saveProject(blocked));
  EXPECT_FALSE(manager.saveTemporaryProject(blocked, projectFolder_));
  logged = saveErr.Stop();
  EXPECT_NE(logged.find("Failed to save project settings: " + Plain(blocked).toStdString()),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Failed to save temporary project settings: " + projectFolder_.toStdString()),
            std::string::npos);
}

TEST_F(ProjectManagerTest, AutosaveCopyAndRestore) {
  const QString video = Media("auto.tavv");
  ProjectManager manager;
  std::shared_ptr<ProjectSettings> document = manager.getProject(video);
  document->timeline.trimStart = 250;
  const QString autosave = ProjectManager::autosaveFilePath(video);
  EXPECT_EQ(autosave, Plain(video) + ".temp");
  ASSERT_TRUE(manager.saveTemporaryProject(video, autosave));
  EXPECT_FALSE(QFile::exists(Plain(video)));

  // A missing copy restores nothing and leaves the stored document alone.
  EXPECT_EQ(manager.deserilizeProject(video, autosave + ".missing"), nullptr);
  EXPECT_EQ(manager.getProject(video), document);
  // A broken copy neither.
  WriteFileText(dir_.File("broken.temp"), "<project version=\"1.0.0\"><timeline/></project>");
  EXPECT_EQ(manager.deserilizeProject(video, ManagerQ(dir_.File("broken.temp"))), nullptr);

  const std::shared_ptr<ProjectSettings> restored = manager.deserilizeProject(video, autosave);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, document);
  EXPECT_EQ(restored->timeline.trimStart, 250);
  EXPECT_EQ(restored->source, video);
  manager.updateProject(video, restored);
  EXPECT_EQ(manager.getProject(video), restored);
}

// Media files of one name in different folders get a project each; files
// written before keep working, a moved file keeps its project.
TEST_F(ProjectManagerTest, SameNamedFilesNeverShareAProject) {
  const QString first = Media("card1/a_b_c_00_d.tavv");
  const QString second = Media("card2/a_b_c_00_d.tavv");
  {
    ProjectManager manager;
    EXPECT_EQ(ProjectManager::projectFilePath(first), Plain(first));
    EXPECT_EQ(ProjectManager::projectFilePath(first), PathResolver::getProjectFilePath(first));
    manager.getProject(first)->timeline.trimStart = 111;
    ASSERT_TRUE(manager.saveProject(first));
    // The plain name is the first file's now.
    EXPECT_EQ(ProjectManager::projectFilePath(first), Plain(first));
    EXPECT_EQ(ProjectManager::projectFilePath(second), Hashed(second));
    EXPECT_EQ(ProjectManager::autosaveFilePath(second), Hashed(second) + ".temp");
    const std::shared_ptr<ProjectSettings> other = manager.getProject(second);
    EXPECT_EQ(other->timeline.trimStart, 0);
    other->timeline.trimStart = 222;
    ASSERT_TRUE(manager.saveProject(second));
    EXPECT_EQ(ProjectFiles().size(), 2);
  }
  {
    ProjectManager manager;
    EXPECT_EQ(manager.getProject(first)->timeline.trimStart, 111);
    EXPECT_EQ(manager.getProject(second)->timeline.trimStart, 222);
    // The same file named through another spelling of its path.
    const QString dotted = ManagerQ(dir_.path() + "/card2/../card1/./a_b_c_00_d.tavv");
    EXPECT_EQ(ProjectManager::projectFilePath(dotted), Plain(first));
  }

  // Moved to a third folder: the plain project follows, and records the new
  // place at the next save.
  const QString moved = ManagerQ(dir_.File("card3/a_b_c_00_d.tavv"));
  QDir().mkpath(QFileInfo(moved).absolutePath());
  ASSERT_TRUE(QFile::rename(first, moved));
  {
    ProjectManager manager;
    const std::shared_ptr<ProjectSettings> document = manager.getProject(moved);
    EXPECT_EQ(document->timeline.trimStart, 111);
    EXPECT_EQ(document->source, moved);
    ASSERT_TRUE(manager.saveProject(moved));
  }
  // A new file where the moved one was gets a project of its own.
  const QString newcomer = Media("card1/a_b_c_00_d.tavv");
  EXPECT_EQ(ProjectManager::projectFilePath(newcomer), Hashed(newcomer));
  EXPECT_EQ(ProjectManager::projectFilePath(moved), Plain(moved));
  {
    ProjectManager manager;
    EXPECT_EQ(manager.getProject(newcomer)->timeline.trimStart, 0);
  }

  // Once present, the hashed name wins.
  WriteFileText(Hashed(moved).toStdString(), "<project version=\"1.0.0\"/>");
  EXPECT_EQ(ProjectManager::projectFilePath(moved), Hashed(moved));

  // A plain file without a source, or one whose source is gone, is taken.
  const QString lone = Media("card4/b.tavv");
  WriteFileText(Plain(lone).toStdString(), "<project version=\"1.0.0\"><meta/></project>");
  EXPECT_EQ(ProjectManager::projectFilePath(lone), Plain(lone));
  WriteFileText(Plain(lone).toStdString(), "not xml");
  EXPECT_EQ(ProjectManager::projectFilePath(lone), Plain(lone));
  WriteFileText(Plain(lone).toStdString(),
                "<project version=\"1.0.0\"><meta source=\"" + dir_.File("gone/b.tavv") +
                    "\"/></project>");
  EXPECT_EQ(ProjectManager::projectFilePath(lone), Plain(lone));
  EXPECT_EQ(ProjectManager::projectFilePath(QString()), QString());
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A project file the manager cannot read stays as it is through autosaves;
// the save that takes its place moves it aside first, bytes unchanged.
TEST_F(ProjectManagerTest, UnreadableProjectFilesAreMovedAsideNeverReplaced) {
  const std::string full =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"%1\">\n"
      "    <stitching><calibration calibrate_offset=\"2_64_64_64_0_0_0_64_192_64_0_0_0_256_128_1028\"/></stitching>\n"
      "    <timeline><recording><keyframes><keyframe id=\"point1\" time=\"100\"/>"
      "<keyframe id=\"point2\" time=\"800\"/></keyframes>"
      "<transitions><transition connection=\"point1-point2\" easing_func=\"4\"/></transitions>"
      "</recording></timeline>\n</project>\n";
  const auto version = [&](const char* v) { return QString::fromStdString(full).arg(v).toStdString(); };
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    QString version;
  };
  const std::vector<Case> cases = {
      {"newer format", version("2.0.0"), ProjectSettings::kNewerVersion, "2.0.0"},
      {"older format", version("0.9.0"), ProjectSettings::kOlderVersion, "0.9.0"},
      {"cut short", version("1.0.0").substr(0, 200), ProjectSettings::kUnreadable, ""},
      {"unreadable part", "<project version=\"1.0.0\"><timeline/></project>", ProjectSettings::kBadPart, "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString video = Media(std::string("u/") + c.what + ".tavv");
    const QString file = Plain(video);
    const QString autosave = ProjectManager::autosaveFilePath(video);
    WriteFileText(file.toStdString(), c.bytes);
    const QByteArray original = FileBytes(file);
    ProjectManager manager;
    const std::shared_ptr<ProjectSettings> document = manager.getProject(video);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->prefs.calibrateOffset.isEmpty());
    EXPECT_TRUE(document->timeline.recording.transitions.isEmpty());
    const QList<ProjectManager::UnreadableFile> unreadable = manager.unreadableFiles(video);
    ASSERT_EQ(unreadable.size(), 1);
    EXPECT_EQ(unreadable[0].file, file);
    EXPECT_EQ(unreadable[0].seen.readResult, c.result);
    EXPECT_EQ(unreadable[0].seen.version, c.version);

    // Autosaves and the removal of their copy leave the file alone.
    ASSERT_TRUE(manager.saveTemporaryProject(video, autosave));
    ASSERT_TRUE(manager.saveTemporaryProject(video, autosave));
    ASSERT_TRUE(manager.removeAutosaveCopy(video));
    EXPECT_FALSE(QFile::exists(autosave));
    EXPECT_EQ(FileBytes(file), original);

    // The save moves it to the name the user was shown, then writes.
    const QString kept = keptAsideName(file);
    EXPECT_EQ(kept, file + ".unreadable");
    document->timeline.trimStart = 33;
    const FileChange saved = manager.saveProjectChecked(video);
    ASSERT_EQ(saved.result, FileChange::kDone);
    EXPECT_EQ(saved.keptAs, kept);
    EXPECT_EQ(FileBytes(kept), original);
    ProjectSettings reread;
    ASSERT_EQ(reread.deserialize(file), ProjectSettings::kRead);
    EXPECT_EQ(reread.timeline.trimStart, 33);
    EXPECT_TRUE(manager.unreadableFiles(video).isEmpty());
    // The next save replaces what it wrote; the kept file stays.
    ASSERT_TRUE(manager.saveProject(video));
    EXPECT_EQ(FileBytes(kept), original);

    // Unreadable again (another program put it back): kept under the next
    // free name.
    WriteFileText(file.toStdString(), c.bytes);
    ProjectManager again;
    ASSERT_NE(again.getProject(video), nullptr);
    const FileChange second = again.saveProjectChecked(video);
    ASSERT_EQ(second.result, FileChange::kDone);
    EXPECT_EQ(second.keptAs, file + ".unreadable-2");
    EXPECT_EQ(FileBytes(second.keptAs), original);
    EXPECT_EQ(FileBytes(kept), original);
  }

  // An autosave copy that does not read is reported once restoring it failed
  // and never deleted: a save's removal of it moves it aside.
  const QString video = Media("u/copy.tavv");
  const QString autosave = ProjectManager::autosaveFilePath(video);
  WriteFileText(autosave.toStdString(), "<project version=\"1.0.0\"><stitch");
  ProjectManager manager;
  ASSERT_EQ(manager.offerAutosaveCopies(video), QStringList{autosave});
  EXPECT_FALSE(manager.restoreAutosaveCopy(video, autosave));
  ASSERT_NE(manager.getProject(video), nullptr);
  EXPECT_FALSE(manager.hasRestoredWork(video));
  const QList<ProjectManager::UnreadableFile> unreadable = manager.unreadableFiles(video);
  ASSERT_EQ(unreadable.size(), 1);
  EXPECT_EQ(unreadable[0].file, autosave);
  EXPECT_EQ(manager.deserilizeProject(video, autosave), nullptr);
  ASSERT_TRUE(manager.saveProject(video));
  ASSERT_TRUE(manager.removeAutosaveCopy(video));
  EXPECT_FALSE(QFile::exists(autosave));
  EXPECT_EQ(FileBytes(autosave + ".unreadable"), QByteArray("<project version=\"1.0.0\"><stitch"));
}

// Two editors of one project (two managers): a save into a file the other
// wrote since this one read it is refused until the user agreed to what was
// found; autosave copies and their removal follow the same rule.
TEST_F(ProjectManagerTest, FilesChangedOnDiskAreWrittenOverOnlyWhenAgreed) {
  const QString video = Media("shared.tavv");
  const QString file = Plain(video);
  const QString autosave = ProjectManager::autosaveFilePath(video);
  ProjectManager a, b;
  const std::shared_ptr<ProjectSettings> mine = a.getProject(video);
  const std::shared_ptr<ProjectSettings> theirs = b.getProject(video);
  theirs->timeline.trimStart = 200;
  ASSERT_TRUE(b.saveProject(video));  // no file before, none since
  const QByteArray theirBytes = FileBytes(file);

  mine->timeline.trimStart = 100;
  FdCapture err(2);
  EXPECT_FALSE(a.saveProject(video));
  const std::string logged = err.Stop();
  EXPECT_NE(logged.find("The project file " + file.toStdString() + " changed since it was read; not saved"),
            std::string::npos)
      << logged;
  FileChange change = a.saveProjectChecked(video);
  ASSERT_EQ(change.result, FileChange::kChanged);
  EXPECT_EQ(FileBytes(file), theirBytes);
  const SeenFile found = change.now;
  EXPECT_TRUE(found.present && found.regular);

  // What was found changes again before the answer: asked again.
  theirs->timeline.trimStart = 300;
  ASSERT_TRUE(b.saveProject(video));  // b's own file: unchanged for b
  EXPECT_EQ(a.saveProjectChecked(video, &found).result, FileChange::kChanged);
  change = a.saveProjectChecked(video);
  ASSERT_EQ(change.result, FileChange::kChanged);
  ASSERT_EQ(a.saveProjectChecked(video, &change.now).result, FileChange::kDone);
  ProjectSettings reread;
  ASSERT_EQ(reread.deserialize(file), ProjectSettings::kRead);
  EXPECT_EQ(reread.timeline.trimStart, 100);
  // The file as a wrote it: its next save is silent, b's is refused.
  EXPECT_TRUE(a.saveProject(video));
  EXPECT_EQ(b.saveProjectChecked(video).result, FileChange::kChanged);
  // A file deleted under a is a change too.
  ASSERT_TRUE(QFile::remove(file));
  change = a.saveProjectChecked(video);
  EXPECT_EQ(change.result, FileChange::kChanged);
  EXPECT_FALSE(change.now.present);

  // Autosave: the first copy is a's; b neither replaces nor removes it (b
  // has no copy of its own to remove).
  ASSERT_TRUE(a.saveTemporaryProject(video, autosave));
  const QByteArray aCopy = FileBytes(autosave);
  EXPECT_FALSE(b.saveTemporaryProject(video, autosave));
  EXPECT_TRUE(b.removeAutosaveCopy(video));
  EXPECT_EQ(FileBytes(autosave), aCopy);
  ASSERT_TRUE(a.removeAutosaveCopy(video));
  EXPECT_FALSE(QFile::exists(autosave));
  // The place is free as b last saw it: b's copy may go there now.
  EXPECT_TRUE(b.saveTemporaryProject(video, autosave));
  EXPECT_TRUE(b.removeAutosaveCopy(video));
  // Unloading forgets what was seen: a fresh load reads the file as it is.
  ASSERT_TRUE(b.saveProjectChecked(video, &change.now).result == FileChange::kDone);
  a.unloadProject(video);
  a.getProject(video)->timeline.trimStart = 7;
  EXPECT_TRUE(a.saveProject(video));
}

// Autosave copies are one per running editor: a manager writes only the copy
// it holds, is offered only copies no running editor holds, and replaces or
// removes another's copy only as the user declined it.
TEST_F(ProjectManagerTest, AutosaveCopiesAreOnePerRunningEditor) {
  const QString video = Media("copies.tavv");
  const QString file = Plain(video);
  const QString first = ProjectManager::autosaveFilePath(video);
  const QString second = first + "-2";
  EXPECT_EQ(autosaveCopyName(file, 1), first);
  EXPECT_EQ(autosaveCopyName(file, 2), second);
  const auto trimOf = [](const QString& path) {
    ProjectSettings document;
    return document.deserialize(path) == ProjectSettings::kRead ? document.timeline.trimStart : -1;
  };

  auto a = std::make_unique<ProjectManager>();
  auto b = std::make_unique<ProjectManager>();
  a->getProject(video)->timeline.trimStart = 100;
  b->getProject(video)->timeline.trimStart = 200;
  ASSERT_EQ(a->autosaveCopyFor(video), first);
  ASSERT_TRUE(a->saveTemporaryProject(video, first));
  // b is neither offered a's copy nor does it write there.
  EXPECT_TRUE(b->offerAutosaveCopies(video).isEmpty());
  ASSERT_EQ(b->autosaveCopyFor(video), second);
  ASSERT_TRUE(b->saveTemporaryProject(video, second));
  EXPECT_EQ(a->autosaveCopyFor(video), first);
  ASSERT_TRUE(a->saveTemporaryProject(video, first));
  EXPECT_EQ(trimOf(first), 100);
  EXPECT_EQ(trimOf(second), 200);
  // Names that only look like copies are none.
  for (const char* suffix : {".temp-02", ".temp-1x", ".temp-", ".temp.unreadable", ".temp-3.lock", ".tempo"}) {
    WriteFileText((file + suffix).toStdString(), "x");
  }
  EXPECT_EQ(autosaveCopiesOf(file), (QStringList{first, second}));

  // a ends (as at exit, or killed): its copy stays and is offered; while c
  // holds the offer, no other editor is offered it.
  a.reset();
  ASSERT_TRUE(QFile::exists(first));
  ProjectManager c, d;
  ASSERT_EQ(c.offerAutosaveCopies(video), QStringList{first});
  EXPECT_TRUE(d.offerAutosaveCopies(video).isEmpty());
  ASSERT_TRUE(c.restoreAutosaveCopy(video, first));
  c.releaseOfferedCopies(video);
  EXPECT_TRUE(c.hasRestoredWork(video));
  EXPECT_EQ(c.getProject(video)->timeline.trimStart, 100);
  // The restored copy is c's own until c's save removes it; b's stays.
  EXPECT_EQ(c.autosaveCopyFor(video), first);
  EXPECT_TRUE(d.offerAutosaveCopies(video).isEmpty());
  ASSERT_TRUE(c.saveProject(video));
  EXPECT_FALSE(c.hasRestoredWork(video));
  ASSERT_TRUE(c.removeAutosaveCopy(video));
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_EQ(trimOf(second), 200);

  // b ends; d declines its copy. A copy whose editor died after the offer
  // is someone's work: d's autosave leaves it and takes the declined one.
  b.reset();
  ASSERT_EQ(d.offerAutosaveCopies(video), QStringList{second});
  d.declineAutosaveCopy(video, second);
  d.releaseOfferedCopies(video);
  {
    ProjectManager died;
    died.getProject(video)->timeline.trimStart = 300;
    ASSERT_EQ(died.autosaveCopyFor(video), first);
    ASSERT_TRUE(died.saveTemporaryProject(video, first));
  }
  d.getProject(video)->timeline.trimStart = 400;
  ASSERT_EQ(d.autosaveCopyFor(video), second);
  ASSERT_TRUE(d.saveTemporaryProject(video, second));
  EXPECT_EQ(trimOf(first), 300);
  EXPECT_EQ(trimOf(second), 400);
  ASSERT_TRUE(d.removeAutosaveCopy(video));
  EXPECT_FALSE(QFile::exists(second));
  EXPECT_EQ(trimOf(first), 300);

  // A declined copy goes with the save; one that another editor restored
  // since is that editor's and stays.
  ProjectManager e, f;
  ASSERT_EQ(e.offerAutosaveCopies(video), QStringList{first});
  e.declineAutosaveCopy(video, first);
  e.releaseOfferedCopies(video);
  ASSERT_EQ(f.offerAutosaveCopies(video), QStringList{first});
  ASSERT_TRUE(f.restoreAutosaveCopy(video, first));
  e.getProject(video);
  EXPECT_TRUE(e.removeAutosaveCopy(video));
  EXPECT_EQ(trimOf(first), 300);
  EXPECT_NE(e.autosaveCopyFor(video), first);
  f.unloadProject(video);
  ASSERT_EQ(e.offerAutosaveCopies(video), QStringList{first});
  e.declineAutosaveCopy(video, first);
  e.releaseOfferedCopies(video);
  EXPECT_TRUE(e.removeAutosaveCopy(video));
  EXPECT_FALSE(QFile::exists(first));
}

// The lock of an editor that was killed stays behind; it names a process
// that is gone, so the copy is offered.
TEST_F(ProjectManagerTest, ACopyWhoseEditorWasKilledIsOffered) {
  const QString name = "killed.tavv";
  const QString copy = Plain(name) + ".temp";
  // In a process of its own, forked here: it shares this test's folders.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        WriteFileText(copy.toStdString(), "<project version=\"1.0.0\"/>");
        const std::unique_ptr<CopyOwnership> held = CopyOwnership::take(copy);
        if (!held) std::_Exit(1);
        raise(SIGKILL);
      },
      testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(QFile::exists(copy));
  EXPECT_TRUE(QFile::exists(copy + ".owner"));
  const QString video = Media(name.toStdString());
  ASSERT_EQ(ProjectManager::autosaveFilePath(video), copy);
  ProjectManager manager;
  EXPECT_EQ(manager.offerAutosaveCopies(video), QStringList{copy});
  manager.releaseOfferedCopies(video);
  // Held by a running editor (here, this process): not offered.
  const std::unique_ptr<CopyOwnership> held = CopyOwnership::take(copy);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(CopyOwnership::take(copy), nullptr);
  EXPECT_TRUE(manager.offerAutosaveCopies(video).isEmpty());
}

// A running editor's copy whose lock went away behind it: removed by a
// holder it took the lock over from, as that one let go, or out of reach
// while the share that holds the folder is. The copy is still this editor's
// work: its autosaves go on into it once its lock is back (made again where
// it was gone), and the save removes it, its lock and all, so that the next
// start has nothing to offer.
TEST_F(ProjectManagerTest, ACopyWhoseLockWentAwayStaysThisEditorsUntilTheSave) {
  const QString video = Media("away/v.tavv");
  const QString first = ProjectManager::autosaveFilePath(video);
  const QString owner = first + ".owner";
  for (const bool outOfReach : {false, true}) {
    SCOPED_TRACE(outOfReach ? "the folder out of reach" : "the lock removed");
    {
      ProjectManager editor;
      ASSERT_NE(editor.getProject(video), nullptr);
      ASSERT_EQ(editor.autosaveCopyFor(video), first);
      ASSERT_TRUE(editor.saveTemporaryProject(video, first));
      if (outOfReach) {
        const QByteArray folder = QFile::encodeName(projectFolder_);
        struct stat open;
        ASSERT_EQ(stat(folder.constData(), &open), 0);
        ASSERT_EQ(chmod(folder.constData(), 0), 0);
        {
          WithoutAccessOverride asAnyUser;
          EXPECT_TRUE(editor.autosaveCopyFor(video).isEmpty());
        }
        ASSERT_EQ(chmod(folder.constData(), open.st_mode & 07777), 0);
      } else {
        ASSERT_TRUE(QFile::remove(owner));
      }
      editor.getProject(video)->timeline.trimStart = 40;
      ASSERT_EQ(editor.autosaveCopyFor(video).toStdString(), first.toStdString());
      EXPECT_EQ(ManagerQ(ReadFileText(owner.toStdString())).section('\n', 0, 0).toLongLong(), getpid());
      ASSERT_TRUE(editor.saveTemporaryProject(video, first));
      ProjectSettings copied;
      ASSERT_EQ(copied.deserialize(first), ProjectSettings::kRead);
      EXPECT_EQ(copied.timeline.trimStart, 40);
      ASSERT_EQ(editor.saveProjectChecked(video).result, FileChange::kDone);
      EXPECT_TRUE(editor.removeAutosaveCopy(video));
    }
    EXPECT_EQ(ProjectFiles(), QStringList{QFileInfo(Plain(video)).fileName()});
    // A lock left naming this process would be this running editor's: the
    // next start's wait for it is played on a lock clock the test moves.
    static std::atomic<qint64> now{0};
    setLockClockForTesting([] { return now.load(); });
    ProjectManager next;
    EXPECT_TRUE(next.offerAutosaveCopies(video, [](int ms) {
                      now += ms;
                      return true;
                    }).isEmpty());
    setLockClockForTesting(nullptr);
    ASSERT_TRUE(QFile::remove(Plain(video)));
  }
}

// What a lock file beside a copy or a project file can hold when nobody
// takes it in a tidy way.
enum class LockLeft {
  kEmptyOld,       // a writer died between making it and writing into it, days ago
  kGarbledOld,     // its contents are no lock's
  kEmptyJustMade,  // ... or a writer is about to write into it
  kDeadProcess,    // it names a process that is gone
  kOtherProgram,   // it names a running process of another program
};

// Makes the lock file `lock` as `left` describes; `other` is a running
// process of another program.
void LeaveLock(const QString& lock, LockLeft left, qint64 other) {
  QFile::remove(lock);
  QByteArray bytes;
  if (left == LockLeft::kGarbledOld) bytes = "not a process\n";
  if (left == LockLeft::kDeadProcess || left == LockLeft::kOtherProgram) {
    // A lock as this program writes it, naming another process.
    {
      QLockFile real(lock);
      ASSERT_TRUE(real.tryLock(0));
      bytes = FileBytes(lock);
    }
    qint64 pid = other;
    if (left == LockLeft::kDeadProcess) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(0);
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
      pid = child;
    }
    bytes = QByteArray::number(pid) + bytes.mid(bytes.indexOf('\n'));
  }
  WriteFileText(lock.toStdString(), bytes.toStdString());
  if (left == LockLeft::kEmptyOld || left == LockLeft::kGarbledOld) {
    const struct timeval days[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(utimes(lock.toLocal8Bit().constData(), days), 0);
  }
}

// An editor killed while it made a lock leaves it naming no process: once
// older than its writer needs, it is taken over like a dead editor's lock,
// by the import's offer, the autosave and the save alike. A lock a running
// editor holds is not, nor, by the autosave, one that a writer just made;
// the import's offer waits for that one to come of age (here the wait ages
// it, as the time would).
TEST_F(ProjectManagerTest, LocksThatNameNoProcessAreTakenOverOnceOld) {
  const QString video = Media("left.tavv");
  const QString file = Plain(video);
  const QString first = ProjectManager::autosaveFilePath(video);
  QProcess other;
  other.start("cat", QStringList());
  ASSERT_TRUE(other.waitForStarted());
  const struct {
    const char* what;
    LockLeft left;
    bool taken;  // by the autosave, which never waits, and by the import without waiting
  } cases[] = {
      {"empty, days old", LockLeft::kEmptyOld, true},
      {"garbled, days old", LockLeft::kGarbledOld, true},
      {"empty, just made", LockLeft::kEmptyJustMade, false},
      {"a dead process", LockLeft::kDeadProcess, true},
      {"another program", LockLeft::kOtherProgram, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The import: a copy beside its lock is offered when the lock is taken.
    WriteFileText(first.toStdString(), "<project version=\"1.0.0\"/>");
    LeaveLock(first + ".owner", c.left, other.processId());
    int waits = 0;
    const auto wait = [&](int ms) {
      EXPECT_GT(ms, 0);
      EXPECT_LE(ms, kOwnerlessLockAgeMs + 1);
      ++waits;
      const struct timeval aged[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      return utimes(QFile::encodeName(first + ".owner").constData(), aged) == 0;
    };
    {
      ProjectManager importing;
      EXPECT_EQ(importing.offerAutosaveCopies(video, wait), QStringList{first});
      EXPECT_EQ(waits, c.taken ? 0 : 1);
      importing.releaseOfferedCopies(video);
    }
    // The autosave: a lock without its copy (the editor died before writing
    // one) leaves the first name free.
    ASSERT_TRUE(QFile::remove(first));
    LeaveLock(first + ".owner", c.left, other.processId());
    {
      ProjectManager autosaving;
      ASSERT_NE(autosaving.getProject(video), nullptr);
      EXPECT_EQ(autosaving.autosaveCopyFor(video), c.taken ? first : first + "-2");
    }
    QFile::remove(first + ".owner");
    // The save waits for the writer of a lock just made, then takes it over
    // too: never "held by another editor".
    LeaveLock(file + ".lock", c.left, other.processId());
    ProjectManager saving;
    saving.getProject(video)->timeline.trimStart = 40;
    EXPECT_EQ(saving.saveProjectChecked(video).result, FileChange::kDone);
    EXPECT_FALSE(QFile::exists(file + ".lock"));
  }

  // A running editor's lock (this process's) is never taken.
  const std::unique_ptr<CopyOwnership> held = CopyOwnership::take(first);
  ASSERT_NE(held, nullptr);
  WriteFileText(first.toStdString(), "<project version=\"1.0.0\"/>");
  ProjectManager another;
  EXPECT_TRUE(another.offerAutosaveCopies(video, [](int) {
                       ADD_FAILURE() << "waited for a running editor's lock";
                       return false;
                     }).isEmpty());
  ASSERT_NE(another.getProject(video), nullptr);
  EXPECT_EQ(another.autosaveCopyFor(video), first + "-2");
  other.closeWriteChannel();
  EXPECT_TRUE(other.waitForFinished());
}

// An editor killed after its save and before it removed its copy leaves a
// copy whose work the project file holds: the next import removes it
// instead of offering it. A copy written after the save, or another
// editor's, is offered.
TEST_F(ProjectManagerTest, ACopyTheProjectFileWasSavedFromIsNotOffered) {
  const QString video = Media("superseded.tavv");
  const QString file = Plain(video);
  const QString first = ProjectManager::autosaveFilePath(video);
  const struct {
    const char* what;
    bool restored;     // the saving editor restored the copy first
    bool editedAfter;  // ... or autosaved once more after its save
  } cases[] = {
      {"its own copy, saved", false, false},
      {"a restored copy, saved", true, false},
      {"autosaved again after the save", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(projectFolder_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(projectFolder_));
    // Another editor's copy, left by a crash.
    {
      ProjectManager other;
      other.getProject(video)->timeline.trimStart = 5;
      ASSERT_EQ(other.autosaveCopyFor(video), first);
      ASSERT_TRUE(other.saveTemporaryProject(video, first));
    }
    const QString own = first + "-2";
    // Each editor is gone before it removes its copies.
    {
      ProjectManager editor;
      editor.getProject(video)->timeline.trimStart = 10;
      ASSERT_EQ(editor.autosaveCopyFor(video), own);
      ASSERT_TRUE(editor.saveTemporaryProject(video, own));
      if (!c.restored) {
        editor.getProject(video)->timeline.trimStart = 20;
        ASSERT_EQ(editor.saveProjectChecked(video).result, FileChange::kDone);
      }
      if (c.editedAfter) {
        editor.getProject(video)->timeline.trimStart = 30;
        ASSERT_TRUE(editor.saveTemporaryProject(video, own));
      }
    }
    if (c.restored) {
      ProjectManager editor;
      ASSERT_EQ(editor.offerAutosaveCopies(video), (QStringList{first, own}));
      editor.declineAutosaveCopy(video, first);
      ASSERT_TRUE(editor.restoreAutosaveCopy(video, own));
      editor.releaseOfferedCopies(video);
      editor.getProject(video)->timeline.trimStart = 20;
      ASSERT_EQ(editor.saveProjectChecked(video).result, FileChange::kDone);
    }
    ProjectManager next;
    EXPECT_EQ(next.offerAutosaveCopies(video), c.editedAfter ? (QStringList{first, own}) : QStringList{first});
    EXPECT_EQ(QFile::exists(own), c.editedAfter);
    next.releaseOfferedCopies(video);
  }
}

// A copy records the project file it was made from; restored, it is written
// over that file unasked only while the file is still that one. A record
// that is missing or does not fit counts as no record. Copies and project
// files read as before.
TEST_F(ProjectManagerTest, ARestoredCopyIsSavedOverOnlyTheFileItWasMadeFrom) {
  const QString video = Media("made.tavv");
  const QString file = Plain(video);
  const QString copy = ProjectManager::autosaveFilePath(video);
  // The project file, and a copy made from it by an editor that then died.
  const auto saveAndCrash = [&] {
    ProjectManager editor;
    editor.getProject(video)->timeline.trimStart = 10;
    ASSERT_TRUE(editor.saveProject(video));
    editor.getProject(video)->timeline.trimStart = 20;
    ASSERT_EQ(editor.autosaveCopyFor(video), copy);
    ASSERT_TRUE(editor.saveTemporaryProject(video, copy));
  };
  saveAndCrash();
  const QByteArray saved = FileBytes(file);
  ProjectSettings read;
  ASSERT_EQ(read.deserialize(copy), ProjectSettings::kRead);
  EXPECT_EQ(read.timeline.trimStart, 20);
  const QString record =
      "sha1:" + QString::fromLatin1(QCryptographicHash::hash(saved, QCryptographicHash::Sha1).toHex());
  EXPECT_EQ(read.madeFrom, record);
  SeenFile named;
  ASSERT_TRUE(madeFromFile(record, &named));
  EXPECT_EQ(madeFromRecord(named), record);
  EXPECT_FALSE(saved.contains("made_from"));
  // The copy's bytes with another record, or none.
  const QByteArray copyBytes = FileBytes(copy);
  const auto withRecord = [&](const QString& other) {
    QByteArray bytes = copyBytes;
    const QByteArray attribute = "made_from=\"" + record.toUtf8() + "\"";
    EXPECT_TRUE(bytes.contains(attribute));
    return bytes.replace(attribute, other.isNull() ? QByteArray() : "made_from=\"" + other.toUtf8() + "\"");
  };

  struct Case {
    const char* what;
    QByteArray copy;
    int file;  // 0 as the copy was made from it, 1 saved since, 2 removed
    FileChange::Result result;
    QString rewritten;  // the record of the restored copy's next autosave: what was read, or none
  };
  const QString hex40(40, 'a');
  const std::vector<Case> cases = {
      {"still the file", copyBytes, 0, FileChange::kDone, record},
      {"saved since", copyBytes, 1, FileChange::kChanged, record},
      {"removed since", copyBytes, 2, FileChange::kChanged, record},
      {"no record", withRecord(QString()), 0, FileChange::kChanged, ""},
      {"no record, no file", withRecord(QString()), 2, FileChange::kDone, ""},
      {"none, a file", withRecord("none"), 0, FileChange::kChanged, "none"},
      {"none, no file", withRecord("none"), 2, FileChange::kDone, "none"},
      {"upper-case digits", withRecord(record.toUpper().replace("SHA1:", "sha1:")), 0, FileChange::kChanged, ""},
      {"a digit short", withRecord(record.left(record.size() - 1)), 0, FileChange::kChanged, ""},
      {"a blank after", withRecord(record + " "), 0, FileChange::kChanged, ""},
      {"another kind", withRecord("md5:" + hex40), 0, FileChange::kChanged, ""},
      {"another file", withRecord("sha1:" + hex40), 0, FileChange::kChanged, "sha1:" + hex40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileText(file.toStdString(), saved.toStdString());
    WriteFileText(copy.toStdString(), c.copy.toStdString());
    if (c.file == 1) {
      ProjectManager other;
      other.getProject(video)->timeline.trimStart = 30;
      ASSERT_TRUE(other.saveProject(video));
    } else if (c.file == 2) {
      ASSERT_TRUE(QFile::remove(file));
    }
    const QByteArray before = FileBytes(file);
    ProjectManager manager;
    ASSERT_EQ(manager.offerAutosaveCopies(video), QStringList{copy});
    ASSERT_TRUE(manager.restoreAutosaveCopy(video, copy));
    manager.releaseOfferedCopies(video);
    // Its autosave records the project file only as the copy did.
    ASSERT_EQ(manager.autosaveCopyFor(video), copy);
    ASSERT_TRUE(manager.saveTemporaryProject(video, copy));
    ProjectSettings autosaved;
    ASSERT_EQ(autosaved.deserialize(copy), ProjectSettings::kRead);
    EXPECT_EQ(autosaved.madeFrom, c.rewritten);
    const FileChange change = manager.saveProjectChecked(video);
    ASSERT_EQ(change.result, c.result);
    if (change.result == FileChange::kChanged) {
      EXPECT_EQ(FileBytes(file), before);
      EXPECT_TRUE(manager.hasRestoredWork(video));
      // Agreed to, it is written.
      ASSERT_EQ(manager.saveProjectChecked(video, &change.now).result, FileChange::kDone);
    }
    EXPECT_FALSE(manager.hasRestoredWork(video));
    ProjectSettings written;
    ASSERT_EQ(written.deserialize(file), ProjectSettings::kRead);
    EXPECT_EQ(written.timeline.trimStart, 20);
    EXPECT_TRUE(written.madeFrom.isEmpty());
    ASSERT_TRUE(manager.removeAutosaveCopy(video));
    EXPECT_FALSE(QFile::exists(copy));
  }
}

// A FIFO (or any other non-file) at a project file's or autosave copy's
// path is never opened: opening it would wait for a writer that never
// comes. The clip loads as if no project file stood there, and a save puts
// the project file in its place.
TEST_F(ProjectManagerTest, NonFilesAtProjectPathsAreNeverOpened) {
  const QString video = Media("fifo/v.tavv");
  const QString file = Plain(video);
  const QString autosave = file + ".temp";
  ASSERT_EQ(mkfifo(file.toLocal8Bit().constData(), 0600), 0);
  ASSERT_EQ(mkfifo(autosave.toLocal8Bit().constData(), 0600), 0);
  EXPECT_EQ(ProjectManager::projectFilePath(video), file);
  ProjectManager manager;
  const std::shared_ptr<ProjectSettings> document = manager.getProject(video);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->timeline.trimEnd, 1000);
  EXPECT_TRUE(manager.unreadableFiles(video).isEmpty());
  EXPECT_EQ(manager.deserilizeProject(video, autosave), nullptr);
  const SeenFile seen = seeProjectFile(autosave);
  EXPECT_TRUE(seen.present);
  EXPECT_FALSE(seen.regular);

  document->timeline.trimStart = 9;
  ASSERT_TRUE(manager.saveProject(video));
  EXPECT_TRUE(QFileInfo(file).isFile());
  ProjectSettings reread;
  ASSERT_EQ(reread.deserialize(file), ProjectSettings::kRead);
  EXPECT_EQ(reread.timeline.trimStart, 9);
}

// Something other than a lock file where a copy's lock goes (a folder, a
// link, a FIFO) is no lock anyone can take or remove: the copy counts as
// held, so the autosave goes to the next copy's name and says where the
// first one was in the way; the import offers no copy behind it.
TEST_F(ProjectManagerTest, SomethingOtherThanALockAtACopysLockMovesTheAutosaveOn) {
  const QString video = Media("in-the-way.tavv");
  const QString first = ProjectManager::autosaveFilePath(video);
  const QString owner = first + ".owner";
  const struct {
    const char* what;
    std::function<bool()> make;
  } cases[] = {
      {"a folder", [&] { return QDir().mkdir(owner); }},
      {"a dangling link", [&] { return symlink("nowhere", QFile::encodeName(owner).constData()) == 0; }},
      {"a FIFO", [&] { return mkfifo(QFile::encodeName(owner).constData(), 0600) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make());
    WriteFileText(first.toStdString(), "<project version=\"1.0.0\"/>");
    {
      ProjectManager manager;
      EXPECT_TRUE(manager.offerAutosaveCopies(video).isEmpty());
      manager.getProject(video)->timeline.trimStart = 30;
      QStringList inTheWay;
      const QString copy = manager.autosaveCopyFor(video, &inTheWay);
      EXPECT_EQ(copy, first + "-2");
      EXPECT_EQ(inTheWay, QStringList{owner});
      ASSERT_TRUE(manager.saveTemporaryProject(video, copy));
      ProjectSettings saved;
      ASSERT_EQ(saved.deserialize(copy), ProjectSettings::kRead);
      EXPECT_EQ(saved.timeline.trimStart, 30);
      // Held from now on: not looked for, nor said, again.
      inTheWay.clear();
      EXPECT_EQ(manager.autosaveCopyFor(video, &inTheWay), copy);
      EXPECT_TRUE(inTheWay.isEmpty());
      ASSERT_TRUE(manager.removeAutosaveCopy(video));
    }
    EXPECT_EQ(seeProjectFile(first).digest, QCryptographicHash::hash("<project version=\"1.0.0\"/>", QCryptographicHash::Sha1));
    EXPECT_FALSE(QFileInfo::exists(first + "-2"));
    ASSERT_TRUE(QDir().rmdir(owner) || QFile::remove(owner));
  }
}

// Runs `save` in a child process whose `folder` is a small disk of its own
// (a tmpfs of 64 KiB in user and mount namespaces of its own), mounted with
// `flags` and filled first up to `free` bytes when `free` is not negative:
// the child's exit code, or -1 when this machine has no such namespaces.
int OnADiskOfItsOwn(const QString& folder, unsigned long flags, int free, const std::function<int()>& save) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    const auto put = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(200);
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      _exit(200);
    }
    const QByteArray where = folder.toLocal8Bit();
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", where.constData(), "tmpfs", flags, "size=64k") != 0) {
      _exit(200);
    }
    if (free >= 0) {
      const int fd = open((where + "/filler").constData(), O_WRONLY | O_CREAT, 0600);
      const std::string block(65536 - free, 'x');
      if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) _exit(201);
      close(fd);
    }
    _exit(save());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// A save that fails says why: another editor holding the lock, a folder
// that cannot be written, a full disk, or the system's words for anything
// else; the log gives the same reason.
TEST_F(ProjectManagerTest, FailedSavesSayWhy) {
  const QString video = Media("why/v.tavv");
  const QString file = Plain(video);
  ProjectManager manager;
  ASSERT_NE(manager.getProject(video), nullptr);
  {
    QLockFile held(file + ".lock");
    ASSERT_TRUE(held.tryLock(0));
    FdCapture err(2);
    const FileChange change = manager.saveProjectChecked(video);
    const std::string logged = err.Stop();
    EXPECT_EQ(change.result, FileChange::kFailed);
    EXPECT_EQ(change.failure, FileChange::kLockHeld);
    EXPECT_EQ(change.where, file + ".lock");
    EXPECT_NE(logged.find("Failed to save project settings: " + file.toStdString() + ": the lock file " +
                          file.toStdString() + ".lock is held by another editor"),
              std::string::npos)
        << logged;
    EXPECT_FALSE(QFile::exists(file));
  }

  const struct {
    const char* what;
    unsigned long flags;
    int free;
    FileChange::Failure failure;
  } disks[] = {
      {"read-only", MS_RDONLY, -1, FileChange::kNoPermission},
      {"full", 0, 0, FileChange::kNoSpace},
      // The lock file takes the last page: the project file's write fails.
      {"full once locked", 0, 4096, FileChange::kNoSpace},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    const int failure = OnADiskOfItsOwn(projectFolder_, disk.flags, disk.free, [&] {
      const FileChange change = manager.saveProjectChecked(video);
      return change.result == FileChange::kFailed && change.where == projectFolder_ ? int(change.failure) : 100;
    });
    if (failure == -1) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(failure, disk.failure);
  }

  // A folder in the file's place: the system's words.
  ASSERT_TRUE(QDir().mkpath(file));
  const FileChange change = manager.saveProjectChecked(video);
  EXPECT_EQ(change.result, FileChange::kFailed);
  EXPECT_EQ(change.failure, FileChange::kOtherFailure);
  EXPECT_FALSE(change.detail.isEmpty());
}

// A copy that cannot be made in a read-only or full folder is logged once,
// with the reason, as a failed temporary save is; no name is tried after it.
TEST_F(ProjectManagerTest, ACopyThatCannotBeMadeSaysWhy) {
  const QString video = Media("nocopy/v.tavv");
  const QString first = ProjectManager::autosaveFilePath(video);
  ProjectManager manager;
  ASSERT_NE(manager.getProject(video), nullptr);
  const struct {
    const char* what;
    unsigned long flags;
    int free;
    std::string reason;
  } disks[] = {
      {"read-only", MS_RDONLY, -1,
       "the lock file " + first.toStdString() + ".owner cannot be made: no permission, or a read-only disk"},
      {"full", 0, 0, "the disk holding " + projectFolder_.toStdString() + " is full"},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    const int result = OnADiskOfItsOwn(projectFolder_, disk.flags, disk.free, [&] {
      FdCapture err(2);
      const QString copy = manager.autosaveCopyFor(video);
      const bool saved = manager.saveTemporaryProject(video, copy);
      const std::string logged = err.Stop();
      const std::string line = "Failed to save temporary project settings: " + first.toStdString() + ": " + disk.reason;
      if (!copy.isEmpty() || saved) return 100;
      if (logged.find(line) == std::string::npos) return 101;
      // One line: the other names are not tried, nor is a race logged.
      if (logged.find("Failed", logged.find(line) + 1) != std::string::npos) return 102;
      if (logged.find("is free") != std::string::npos) return 103;
      return 0;
    });
    if (result == -1) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(result, 0);
  }
}

// Export jobs ask for documents on their own threads while the GUI thread
// saves and unloads; a path loaded by several threads at once yields one
// document for all of them.
TEST_F(ProjectManagerTest, ThreadsShareTheMap) {
  std::vector<QString> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(Media("t/clip" + std::to_string(i) + ".tavv"));
  ProjectManager manager;
  for (int round = 0; round < 3; ++round) {
    manager.unloadAllProjects();
    std::atomic<int> ready{0};
    std::vector<std::shared_ptr<ProjectSettings>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready < 4) std::this_thread::yield();
        seen[t] = manager.getProject(paths[round]);
        for (int i = 0; i < 40; ++i) {
          const std::shared_ptr<ProjectSettings> document = manager.getProject(paths[(i + t) % paths.size()]);
          if (!document || document->prefs.shellType != 0) ADD_FAILURE() << "bad document";
        }
      });
    }
    for (int i = 0; i < 20; ++i) {
      manager.saveProject(paths[i % paths.size()]);
      manager.saveTemporaryProject(paths[(i + 1) % paths.size()], ManagerQ(dir_.File("t.temp")));
      // Never one of the paths the rounds race on.
      if (i % 5 == 4) manager.unloadProject(paths[3 + i % 3]);
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (const auto& document : seen) EXPECT_EQ(document, seen[0]);
  }
}

}  // namespace
}  // namespace zelvo::test
