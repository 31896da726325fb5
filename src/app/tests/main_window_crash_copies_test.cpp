// Autosave copies met the way a user meets them after a crash: real editors,
// each a main window in a process of its own (the editor host), driven with
// key presses and clicks, and killed with SIGKILL as a crash or a power cut
// ends them. Work restored from a copy is unsaved work until a save or a
// Discard takes its place; every running editor keeps a copy of its own that
// no other editor offers, replaces or removes; a restored copy is written
// over the project file unasked only when that file is still the one the
// copy was made from.

#include <algorithm>
#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

#include "editor_process.h"
#include "main_window_fixture.h"
#include "models/project_manager.h"
#include "testsupport/dialog_helpers.h"

namespace zelvo::test {
namespace {

const char* const kRestore = "Detected temporary project file.\nDo you want to restore?";
const char* const kUnsaved = "The changes you made hasn't been saved.\nDo you want to save your changes?";
const char* const kChanged =
    "The project file %1 was changed by another window or program since it was read or saved here.\n"
    "Do you want to overwrite it with your changes?";

// A box as the host reports it: the icon, the text (line breaks as "\n")
// and the button that closed it.
QString Box(QMessageBox::Icon icon, const QString& text, const QString& clicked) {
  return QString("%1\t%2\t%3").arg(int(icon)).arg(QString(text).replace('\n', "\\n"), clicked);
}

// The autosave copies beside a project file, in the order of their names'
// numbers: "<file>.temp", "<file>.temp-2", ...
QStringList CopiesOf(const QString& projectFile) {
  const QFileInfo info(projectFile);
  const QRegularExpression name("^" + QRegularExpression::escape(info.fileName()) + "\\.temp(-[0-9]+)?$");
  QStringList copies;
  for (const QString& entry : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (name.match(entry).hasMatch()) copies << info.absolutePath() + "/" + entry;
  }
  std::sort(copies.begin(), copies.end(), [](const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return copies;
}

void ClearProjectFolder() {
  QDir(util::PathResolver::getProjectFolder()).removeRecursively();
  util::PathResolver::getProjectFolder();
}

// An editor with the clip open in capture mode.
#define ASSERT_OPENED_IN_CAPTURE(editor, media)                                              \
  do {                                                                                       \
    ASSERT_TRUE((editor).ready());                                                           \
    const Editor::Reply opened_ = (editor).run("open " + (media));                           \
    ASSERT_TRUE(opened_.answered && opened_.failed.isEmpty()) << opened_.failed.toStdString(); \
    ASSERT_TRUE((editor).run("capture").failed.isEmpty());                                   \
  } while (0)

// `editor`, open in capture mode, adds a keyframe at the clip's `end` or
// `start` and autosaves it.
#define ASSERT_AUTOSAVED_A_KEYFRAME_AT(editor, where)                      \
  do {                                                                    \
    ASSERT_TRUE((editor).run("jump " where).failed.isEmpty());            \
    ASSERT_EQ((editor).run("keyframe").keyframes, 1);                     \
    ASSERT_TRUE((editor).run("autosave").boxes.isEmpty());                \
  } while (0)

// The clip opened without a copy offered: no box, no keyframes.
::testing::AssertionResult OpenedWithoutAnOffer(const Editor::Reply& opened) {
  if (!opened.answered || !opened.failed.isEmpty()) {
    return ::testing::AssertionFailure() << "not opened " << opened.failed.toStdString();
  }
  if (!opened.boxes.isEmpty()) return ::testing::AssertionFailure() << opened.boxes.join('|').toStdString();
  if (opened.keyframes != 0) return ::testing::AssertionFailure() << opened.keyframes << " keyframes";
  return ::testing::AssertionSuccess();
}

// Opening the clip in `editor` with the restore question answered
// `answer`: the boxes shown and the state after.
Editor::Reply OpenAnswering(Editor& editor, const QString& media, const QString& answer, const QString& shot = {}) {
  editor.prepare("answer " + answer);
  if (!shot.isEmpty()) editor.prepare("shot " + shot);
  return editor.run("open " + media);
}

// Work restored after a crash counts as unsaved work: the title shows the
// mark, closing asks, and the copy stays through a second crash until a Save
// or a Discard takes its place. The Discard round runs in Chinese.
TEST(CrashCopiesTest, WorkRestoredAfterACrashIsUnsavedUntilSavedOrDiscarded) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString copy = ProjectManager::autosaveFilePath(media);
  struct Round {
    const char* last;      // the answer at the last question
    const char* language;  // the editors' language; empty for English
  };
  for (const Round& round : {Round{"Save", ""}, Round{"Discard", "zh"}}) {
    SCOPED_TRACE(round.last);
    const QString last = round.last;
    const QString language = round.language;
    const QStringList arguments = language.isEmpty() ? QStringList() : QStringList{language};
    // The texts as the editors show them.
    std::unique_ptr<ScopedLanguage> translation;
    if (!language.isEmpty()) {
      translation = std::make_unique<ScopedLanguage>(language);
      ASSERT_TRUE(translation->loaded()) << translation->file().toStdString();
    }
    const QString restoreText = QCoreApplication::translate("zelvo::TavroluxZelvo", kRestore);
    const QString unsavedText = QCoreApplication::translate("zelvo::TavroluxZelvo", kUnsaved);
    const auto button = [](const char* text) { return QCoreApplication::translate("zelvo::CustomMessageBox", text); };
    if (!language.isEmpty()) {
      EXPECT_NE(restoreText, kRestore);
    }
    const QString shots = language.isEmpty() ? QString() : "_" + language;
    ClearProjectFolder();
    {
      // A keyframe, its autosave copy, then the crash.
      Editor crashed(arguments);
      ASSERT_OPENED_IN_CAPTURE(crashed, media);
      ASSERT_AUTOSAVED_A_KEYFRAME_AT(crashed, "end");
      ASSERT_EQ(KeyframeTimes(copy).size(), 1u);
      ASSERT_TRUE(crashed.kill());
    }
    ASSERT_EQ(CopiesOf(file), QStringList{copy});
    const QByteArray crashCopy = Bytes(copy);

    // Restored: unsaved, the copy kept; a second crash before any save loses
    // nothing either.
    for (int start = 0; start < 2; ++start) {
      Editor next(arguments);
      ASSERT_TRUE(next.ready());
      const Editor::Reply restored =
          OpenAnswering(next, media, "Ok", start == 0 ? "restore_question" + shots : QString());
      ASSERT_TRUE(restored.answered && restored.failed.isEmpty()) << restored.failed.toStdString();
      EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, restoreText, button("OK"))});
      EXPECT_EQ(restored.keyframes, 1);
      EXPECT_TRUE(restored.modified);
      EXPECT_EQ(restored.title, media + "* - Zelvo");
      EXPECT_EQ(CopiesOf(file), QStringList{copy});
      EXPECT_EQ(Bytes(copy), crashCopy);
      EXPECT_FALSE(QFile::exists(file));
      if (start == 0) {
        ASSERT_TRUE(next.kill());
        continue;
      }
      // Control+Q asks; Cancel keeps the editor and the work.
      next.prepare("answer Cancel");
      next.prepare("shot restored_work_quit_question" + shots);
      const Editor::Reply stayed = next.run("quit");
      EXPECT_EQ(stayed.boxes, QStringList{Box(QMessageBox::Warning, unsavedText, button("Cancel"))});
      EXPECT_TRUE(stayed.modified);
      EXPECT_EQ(Bytes(copy), crashCopy);
      // The last answer takes the copy's place.
      next.prepare("answer " + last);
      const Editor::Reply quit = next.run("quit");
      EXPECT_EQ(quit.boxes,
                QStringList{Box(QMessageBox::Warning, unsavedText, button(last.toUtf8().constData()))});
      EXPECT_TRUE(next.ended());
      EXPECT_TRUE(CopiesOf(file).isEmpty());
      if (last == "Save") {
        EXPECT_EQ(KeyframeTimes(file).size(), 1u);
      } else {
        EXPECT_FALSE(QFile::exists(file));
      }
    }
  }
}

// An editor killed while it made a lock leaves the lock empty. Once it is
// older than its writer needs, it hides nothing: the copy is offered and
// restored, and the save over an empty project lock goes through at once.
TEST(CrashCopiesTest, LocksLeftEmptyByACrashHideNothing) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString copy = ProjectManager::autosaveFilePath(media);
  {
    Editor crashed;
    ASSERT_OPENED_IN_CAPTURE(crashed, media);
    ASSERT_AUTOSAVED_A_KEYFRAME_AT(crashed, "end");
    ASSERT_TRUE(crashed.kill());
  }
  for (const QString& lock : {copy + ".owner", file + ".lock"}) ASSERT_TRUE(LeftEmptyDaysAgo(lock));

  Editor next;
  ASSERT_TRUE(next.ready());
  const Editor::Reply restored = OpenAnswering(next, media, "Ok");
  EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  EXPECT_EQ(restored.keyframes, 1);
  EXPECT_TRUE(restored.modified);
  const Editor::Reply saved = next.run("save");
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_FALSE(saved.modified);
  EXPECT_EQ(KeyframeTimes(file).size(), 1u);
  EXPECT_TRUE(CopiesOf(file).isEmpty());
  EXPECT_FALSE(QFile::exists(file + ".lock"));
}

// An editor that stalls right after it made the lock of a dead editor's copy
// (a suspended laptop, a stopped process), or is killed there, leaves that
// lock naming no one. The next editor, started at once, waits the few
// seconds until such a lock can be told left behind and is offered the copy
// at that start. A stalled editor that goes on finds its lock taken over:
// the copy is not offered to it, and each editor's autosaves go to a copy of
// its own.
TEST(CrashCopiesTest, ACopyBehindALockLeftHalfMadeIsOfferedToOneEditorAtOnce) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString copy = ProjectManager::autosaveFilePath(media);
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "stalled");
    ClearProjectFolder();
    {
      Editor crashed;
      ASSERT_OPENED_IN_CAPTURE(crashed, media);
      ASSERT_AUTOSAVED_A_KEYFRAME_AT(crashed, "end");
      ASSERT_TRUE(crashed.kill());
    }
    const std::vector<qint64> crashTimes = KeyframeTimes(copy);
    ASSERT_EQ(crashTimes.size(), 1u);
    Editor stalled({"stop", "made", ".owner"});
    ASSERT_TRUE(stalled.ready());
    stalled.prepare("open " + media);
    ASSERT_EQ(stalled.stopped(), copy + ".owner");
    if (killed) {
      ASSERT_TRUE(stalled.kill());
    }
    ASSERT_EQ(QFileInfo(copy + ".owner").size(), 0);

    Editor next;
    ASSERT_TRUE(next.ready());
    QElapsedTimer opening;
    opening.start();
    const Editor::Reply restored = OpenAnswering(next, media, "Ok");
    RecordProperty(killed ? "open_after_kill_ms" : "open_after_stall_ms", static_cast<int>(opening.elapsed()));
    EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
    EXPECT_EQ(restored.keyframes, 1);
    EXPECT_TRUE(restored.modified);
    if (killed) continue;

    ASSERT_TRUE(stalled.resume());
    ASSERT_TRUE(OpenedWithoutAnOffer(stalled.reply()));
    EXPECT_TRUE(next.run("autosave").boxes.isEmpty());
    ASSERT_TRUE(stalled.run("capture").failed.isEmpty());
    ASSERT_AUTOSAVED_A_KEYFRAME_AT(stalled, "start");
    EXPECT_EQ(CopiesOf(file), (QStringList{copy, copy + "-2"}));
    EXPECT_EQ(KeyframeTimes(copy), crashTimes);
    EXPECT_EQ(KeyframeTimes(copy + "-2"), std::vector<qint64>{0});
  }
}

// An editor killed inside the removal of a project lock left behind, right
// after it made the removal's turn lock, leaves that turn lock naming no
// one. The next save waits for it no longer than for the lock it guards, and
// saves: it is no other window saving.
TEST(CrashCopiesTest, ASaveAfterAKillInsideALocksRemovalGoesThrough) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString lock = file + ".lock";
  ASSERT_TRUE(LeftEmptyDaysAgo(lock));
  {
    Editor killed({"stop", "made", ".rmlock"});
    ASSERT_OPENED_IN_CAPTURE(killed, media);
    ASSERT_EQ(killed.run("keyframe").keyframes, 1);
    killed.prepare("save");
    ASSERT_EQ(killed.stopped(), lock + ".rmlock");
    ASSERT_TRUE(killed.kill());
  }
  ASSERT_TRUE(QFile::exists(lock + ".rmlock"));

  Editor next;
  ASSERT_OPENED_IN_CAPTURE(next, media);
  ASSERT_EQ(next.run("keyframe").keyframes, 1);
  QElapsedTimer saving;
  saving.start();
  const Editor::Reply saved = next.run("save");
  RecordProperty("save_ms", static_cast<int>(saving.elapsed()));
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_EQ(saved.status, media + " saved");
  EXPECT_FALSE(saved.modified);
  EXPECT_EQ(KeyframeTimes(file).size(), 1u);
  EXPECT_FALSE(QFile::exists(lock));
  EXPECT_FALSE(QFile::exists(lock + ".rmlock"));
}

// Two editors of one clip that see its folder through views of their own
// (a FUSE view, sshfs, SMB without lock forwarding, NFS with local locks), so
// that neither's file locks stop the other. While the first runs, the second
// is not offered its crash copy and autosaves a copy of its own; once the
// first is killed, its copy is offered to the next editor, and the second's,
// which still runs, is not.
TEST(TwoEditorsTest, WhereLocksAreNotSharedARunningEditorsCopyIsNeverOffered) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString copy = ProjectManager::autosaveFilePath(media);
  const QStringList unshared{"locks", "unshared"};
  Editor first(unshared);
  ASSERT_OPENED_IN_CAPTURE(first, media);
  ASSERT_AUTOSAVED_A_KEYFRAME_AT(first, "end");
  const std::vector<qint64> firstTimes = KeyframeTimes(copy);
  ASSERT_EQ(firstTimes.size(), 1u);

  Editor second(unshared);
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(OpenedWithoutAnOffer(second.run("open " + media)));
  ASSERT_TRUE(second.run("capture").failed.isEmpty());
  ASSERT_AUTOSAVED_A_KEYFRAME_AT(second, "start");
  EXPECT_EQ(CopiesOf(file), (QStringList{copy, copy + "-2"}));
  EXPECT_EQ(KeyframeTimes(copy), firstTimes);
  EXPECT_EQ(KeyframeTimes(copy + "-2"), std::vector<qint64>{0});

  ASSERT_TRUE(first.kill());
  Editor next(unshared);
  ASSERT_TRUE(next.ready());
  const Editor::Reply restored = OpenAnswering(next, media, "Ok");
  EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  EXPECT_EQ(restored.keyframes, 1);
  EXPECT_EQ(KeyframeTimes(copy + "-2"), std::vector<qint64>{0});
}

// Three editors of one clip through views of a folder that share no file
// locks and know files by their names only (fstat of an open file reports
// the file now at its name). The first stalls (a laptop's lid closed) holding
// its crash copy; the second, once the copy's lock went unrenewed, is offered
// it, restores it and keeps it as its own. The first goes on: its autosave
// finds the copy taken over and goes to a copy of its own, and letting go of
// the lock it lost removes nothing of the second's. A third editor is offered
// neither running editor's copy.
TEST(TwoEditorsTest, AStalledEditorLettingGoOfALockTakenOverLeavesTheNewHoldersLock) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString copy = ProjectManager::autosaveFilePath(media);
  const QStringList fuse{"locks", "fuse"};
  Editor a(fuse);
  ASSERT_OPENED_IN_CAPTURE(a, media);
  ASSERT_AUTOSAVED_A_KEYFRAME_AT(a, "end");
  const std::vector<qint64> aTimes = KeyframeTimes(copy);
  ASSERT_EQ(aTimes.size(), 1u);
  ASSERT_TRUE(a.stall());

  Editor b(fuse);
  ASSERT_TRUE(b.ready());
  const Editor::Reply restored = OpenAnswering(b, media, "Ok");
  EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  EXPECT_EQ(restored.keyframes, 1);
  ASSERT_EQ(LockHolder(copy + ".owner"), b.pid());

  ASSERT_TRUE(a.resume());
  EXPECT_TRUE(a.run("autosave").boxes.isEmpty());
  EXPECT_EQ(LockHolder(copy + ".owner"), b.pid());
  EXPECT_EQ(CopiesOf(file), (QStringList{copy, copy + "-2"}));
  EXPECT_EQ(KeyframeTimes(copy + "-2"), aTimes);

  Editor c(fuse);
  ASSERT_TRUE(c.ready());
  EXPECT_TRUE(OpenedWithoutAnOffer(c.run("open " + media)));
  // The second's copy is still its own: its autosave goes there.
  ASSERT_TRUE(b.run("capture").failed.isEmpty());
  ASSERT_TRUE(b.run("jump start").failed.isEmpty());
  ASSERT_EQ(b.run("keyframe").keyframes, 2);
  EXPECT_TRUE(b.run("autosave").boxes.isEmpty());
  EXPECT_EQ(KeyframeTimes(copy).size(), 2u);
  EXPECT_EQ(LockHolder(copy + ".owner"), b.pid());
}

// Two editors of one clip: neither is offered, nor replaces, nor removes the
// other's copy; each autosaves a copy of its own. Killed both, each one's
// work is offered to the next editors, one copy each.
TEST(TwoEditorsTest, EachRunningEditorKeepsACrashCopyOfItsOwn) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString first = ProjectManager::autosaveFilePath(media);
  std::vector<qint64> bTimes;
  {
    Editor a, b;
    ASSERT_OPENED_IN_CAPTURE(a, media);
    ASSERT_AUTOSAVED_A_KEYFRAME_AT(a, "end");
    ASSERT_EQ(CopiesOf(file), QStringList{first});
    ASSERT_EQ(KeyframeTimes(first).size(), 1u);

    // B opens while A runs: A's copy is not offered.
    ASSERT_TRUE(b.ready());
    ASSERT_TRUE(OpenedWithoutAnOffer(b.run("open " + media)));
    ASSERT_TRUE(b.run("capture").failed.isEmpty());
    ASSERT_AUTOSAVED_A_KEYFRAME_AT(b, "start");
    const QStringList copies = CopiesOf(file);
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[0], first);
    EXPECT_EQ(KeyframeTimes(first).size(), 1u);
    bTimes = KeyframeTimes(copies[1]);
    ASSERT_EQ(bTimes, std::vector<qint64>{0});

    // A goes on working (its keyframe deleted): its autosave lands in its
    // own copy, and B's stays.
    const Editor::Reply deleted = a.run("delete");
    ASSERT_TRUE(deleted.failed.isEmpty() && deleted.modified && deleted.keyframes == 0) << deleted.failed.toStdString();
    ASSERT_TRUE(a.run("autosave").boxes.isEmpty());
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(KeyframeTimes(first).empty());
    EXPECT_EQ(KeyframeTimes(copies[1]), bTimes);

    ASSERT_TRUE(a.kill());
    ASSERT_TRUE(b.kill());
  }
  ASSERT_EQ(CopiesOf(file).size(), 2);

  // C is offered A's copy and takes it; D, started while C runs, is offered
  // B's only.
  Editor c, d;
  ASSERT_TRUE(c.ready());
  const Editor::Reply cOpened = OpenAnswering(c, media, "Ok");
  EXPECT_EQ(cOpened.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  EXPECT_EQ(cOpened.keyframes, 0);
  EXPECT_TRUE(cOpened.modified);
  ASSERT_TRUE(d.ready());
  const Editor::Reply dOpened = OpenAnswering(d, media, "Ok");
  EXPECT_EQ(dOpened.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  EXPECT_EQ(dOpened.keyframes, 1);
  EXPECT_TRUE(dOpened.modified);
  EXPECT_EQ(CopiesOf(file).size(), 2);

  // Each saves its own work: C first, then D over C's save (asked, OK); each
  // save removes its own copy only.
  Editor::Reply saved = c.run("save");
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_TRUE(KeyframeTimes(file).empty());
  EXPECT_EQ(CopiesOf(file).size(), 1);
  d.prepare("answer Ok");
  saved = d.run("save");
  EXPECT_EQ(saved.boxes, QStringList{Box(QMessageBox::Warning, QString(kChanged).arg(file), "OK")});
  EXPECT_EQ(KeyframeTimes(file), bTimes);
  EXPECT_TRUE(CopiesOf(file).isEmpty());
}

// A restored copy made before another editor's save: the save asks, and the
// keys a hurried user presses keep the other save. A copy made from the
// file as it still is saves without a question.
TEST(TwoEditorsTest, ARestoredCopySavesOverOnlyTheFileItWasMadeFrom) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  ClearProjectFolder();
  const QString media = Footage::CameraVideo();
  const QString file = ProjectManager::projectFilePath(media);
  const QString question = QString(kChanged).arg(file);
  {
    // A's copy is made; B saves after it; then A dies.
    Editor a, b;
    ASSERT_OPENED_IN_CAPTURE(a, media);
    ASSERT_OPENED_IN_CAPTURE(b, media);
    ASSERT_AUTOSAVED_A_KEYFRAME_AT(a, "end");
    ASSERT_TRUE(b.run("jump start").failed.isEmpty());
    ASSERT_EQ(b.run("keyframe").keyframes, 1);
    ASSERT_TRUE(b.run("save").boxes.isEmpty());
    ASSERT_EQ(KeyframeTimes(file), std::vector<qint64>{0});
    ASSERT_TRUE(a.kill());
  }
  const QByteArray bSaved = Bytes(file);

  Editor c;
  ASSERT_TRUE(c.ready());
  const Editor::Reply restored = OpenAnswering(c, media, "Ok");
  EXPECT_EQ(restored.boxes, QStringList{Box(QMessageBox::Question, kRestore, "OK")});
  ASSERT_EQ(restored.keyframes, 1);
  // One more keyframe, then Control+S. Return and Escape keep B's save, and
  // the work stays unsaved.
  ASSERT_TRUE(c.run("capture").failed.isEmpty());
  ASSERT_TRUE(c.run("jump start").failed.isEmpty());
  ASSERT_EQ(c.run("keyframe").keyframes, 2);
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    c.prepare(QString("answer ") + key);
    if (QString(key) == "Return") c.prepare("shot restored_copy_changed_on_disk");
    const Editor::Reply kept = c.run("save");
    EXPECT_EQ(kept.boxes, QStringList{Box(QMessageBox::Warning, question, "Cancel")});
    EXPECT_TRUE(kept.modified);
    EXPECT_EQ(Bytes(file), bSaved);
  }
  c.prepare("answer Ok");
  Editor::Reply saved = c.run("save");
  EXPECT_EQ(saved.boxes, QStringList{Box(QMessageBox::Warning, question, "OK")});
  EXPECT_FALSE(saved.modified);
  const std::vector<qint64> cTimes = KeyframeTimes(file);
  ASSERT_EQ(cTimes.size(), 2u);
  EXPECT_EQ(cTimes[0], 0);

  // C's next copy (its keyframe at the start deleted) is made from the file
  // C wrote, which still stands when the copy is restored: the save asks
  // nothing.
  const Editor::Reply deleted = c.run("delete");
  ASSERT_TRUE(deleted.failed.isEmpty() && deleted.modified && deleted.keyframes == 1) << deleted.failed.toStdString();
  ASSERT_TRUE(c.run("autosave").boxes.isEmpty());
  ASSERT_TRUE(c.kill());
  Editor d;
  ASSERT_TRUE(d.ready());
  ASSERT_EQ(OpenAnswering(d, media, "Ok").keyframes, 1);
  saved = d.run("save");
  EXPECT_TRUE(saved.boxes.isEmpty()) << saved.boxes.join('|').toStdString();
  EXPECT_FALSE(saved.modified);
  EXPECT_EQ(KeyframeTimes(file), std::vector<qint64>{cTimes[1]});
  EXPECT_TRUE(CopiesOf(file).isEmpty());
}

}  // namespace
}  // namespace zelvo::test
