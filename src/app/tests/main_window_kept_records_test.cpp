// What the window keeps of a file follows the file as it is now, and a read
// the user gave up on holds nothing up: a file replaced under its name or
// completed since it was opened, opened again; a camera clip shown while the
// gyro read of a cancelled import goes on; Discard on a day-long recording.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>

#include "main_window_fixture.h"
#include "models/keyframe_model.h"
#include "models/project_settings.h"
#include "models/timeline_tracks_model.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/message_box_responder.h"
#include "widgets/dialogs/import_progress_dialog.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/tests/scene_items.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

// Control+O, the Open dialog answering `path`.
void OpenWithKeys(TavroluxZelvo* window, const QString& path) {
  ScriptedOpenDialog dialog;
  if (!path.isEmpty()) dialog.answers.push_back({path});
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangLimitMs));
  QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialog.requests.size(), 1u);
}

// The duration of the last file the player reported prepared while it lives.
class PreparedDuration {
 public:
  explicit PreparedDuration(PlayerCanvas* canvas) {
    connection_ = QObject::connect(canvas, &PlayerCanvas::playerPrepareFinished,
                                   [this](int64_t durationMs, bool) { ms = durationMs; });
  }
  ~PreparedDuration() { QObject::disconnect(connection_); }
  int64_t ms = -1;

 private:
  QMetaObject::Connection connection_;
};

// The bytes of a recording of 5 s at 128 x 64 named `name`, and of the 2 s
// one, `redoneWidth` wide, that replaces it, named `redoneName`.
struct Redone {
  std::string earlier;
  std::string redone;
};
Redone FiveSecondsRedoneInTwo(const TempDir& dir, const std::string& name, const std::string& redoneName,
                              int redoneWidth) {
  SmallClip before;
  before.name = name;
  before.width = 128;
  before.frames = 150;
  SmallClip after = before;
  after.name = redoneName;
  after.width = redoneWidth;
  after.frames = 60;
  Redone bytes;
  bytes.redone = ReadFileText(MakeSmallClip(dir.path(), after).Path());
  bytes.earlier = ReadFileText(MakeSmallClip(dir.path(), before).Path());
  return bytes;
}

// Puts `bytes` in the place of the file at `path`, written beside it and
// moved over it, as programs save.
void ReplaceUnderItsName(const QString& path, const std::string& bytes) {
  const std::string beside = path.toStdString() + ".new";
  WriteFileText(beside, bytes);
  ASSERT_EQ(std::rename(beside.c_str(), path.toLocal8Bit().constData()), 0);
}

// A recording redone under its name (written beside it and moved over it,
// as programs save: 5 s at 128 x 64 replaced by 2 s at 256 x 128), and one
// opened while half written, then completed: opened again, each plays as it
// is now, its time code, clip, record and duration its own. Before, the first
// played under the old five seconds and the second stayed "corrupted".
TEST_F(MainWindowTest, AFileReplacedOrCompletedSinceItWasOpenedOpensAsItIsNow) {
  TempDir dir;
  const auto [earlier, redone] =
      FiveSecondsRedoneInTwo(dir, "VID_20260101_121000_00_070", "VID_20260101_121000_00_071", 256);
  struct Row {
    const char* what;
    std::string first;  // the file's bytes when first opened
    bool opensFirst;
  };
  const Row rows[] = {{"replaced", earlier, true}, {"completed", redone.substr(0, redone.size() / 2), false}};
  int n = 72;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString path = QPath(dir.File("VID_20260101_121000_00_0" + std::to_string(n++) + ".tavv"));
    WriteFileText(path.toStdString(), row.first);
    PlayerCanvas* canvas = window->player()->canvas();
    {
      QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
      QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
      OpenWithKeys(window.get(), path);
      QSignalSpy& outcome = row.opensFirst ? prepared : failed;
      ASSERT_TRUE(outcome.count() > 0 || outcome.wait(kHangLimitMs));
      if (!row.opensFirst) {
        ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
        EXPECT_EQ(responder.seen()[0].text, "Failed to load the file since it's corrupted.");
      }
    }
    if (row.opensFirst) {
      ReplaceUnderItsName(path, redone);
    } else {
      WriteFileText(path.toStdString(), redone);
    }

    QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
    PreparedDuration duration(canvas);
    MessageBoxResponder none;
    OpenWithKeys(window.get(), path);
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    EXPECT_TRUE(none.seen().isEmpty()) << none.seen()[0].text.toStdString();
    EXPECT_EQ(duration.ms, 2000);
    EXPECT_EQ(window->player()->toolBar()->timeLabel->text(), "00:00:00/00:00:02");
    EXPECT_EQ(app->currentSource, path);
    EXPECT_EQ(window->footagePanel()->footageList()->count(), n - 72);
    const TavroMetadata record = MetadataCache::singleton()->resolveMetadata(path);
    EXPECT_EQ(record.width, 256);
    EXPECT_EQ(record.durationMs, 2000);
    EXPECT_EQ(util::Helpers::getVideoDuration(path), 2000);
  }
}

// Control+S.
void SaveWithKeys(TavroluxZelvo* window) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangLimitMs));
  QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
}

// Where the timeline's trim handles stand, in milliseconds of the file, as
// the track lays them out.
struct TrimHandles {
  explicit TrimHandles(TimelineWidget* timeline) {
    QQuickWidget* quick = timeline->quickWidget();
    Settle(quick);
    TimelineTracksModel* tracks = timeline->tracksModel();
    const QQuickItem* in = SceneItem(quick, "trimIn");
    const QQuickItem* out = SceneItem(quick, "trimOut");
    if (!in || !out) {
      ADD_FAILURE() << "no trim handles";
      return;
    }
    inMs = tracks->position2TimeMs(qlonglong(std::lround(in->x() + in->width())));
    outMs = tracks->position2TimeMs(qlonglong(std::lround(out->x())));
  }
  qint64 inMs = -1;
  qint64 outMs = -1;
};

// Keyframes at `times` (ms) in the active document, joined in order.
void AddKeyframes(ProjectSettings& document, const std::vector<qint64>& times) {
  RecordingModel& recording = document.timeline.recording;
  for (qint64 time : times) {
    TransitionKeyFrame point;
    point.id = QString("point%1").arg(recording.keyframes.size());
    point.keyframe->time = time;
    point.keyframe->renderType = 1;
    if (!recording.keyframes.isEmpty()) {
      recording.transitions.append(Transition(recording.keyframes.last().id + "-" + point.id, 0));
    }
    recording.keyframes.append(point);
  }
}

// A recording replaced under its name by a shorter one (5 s by 2 s), then
// opened again: the document's range and keyframes end where the file ends,
// whether the document stayed in memory (the edits saved at the question) or
// is read again from the project file written for the longer one (Discard).
// The time code, the trim range and its handles stand within the file's 2 s;
// what lay within it stays. Before, the document kept the trim end of 5 s, a
// range wholly past the end showed its start after its end, and keyframes
// stayed past the end.
TEST_F(MainWindowTest, AFileReplacedByAShorterOneKeepsNoRangeOrKeyframePastItsEnd) {
  TempDir dir;
  const auto [earlier, redone] =
      FiveSecondsRedoneInTwo(dir, "VID_20260101_121200_00_090", "VID_20260101_121200_00_091", 128);
  TimelineWidget* timeline = window->timeline()->timelineWidget();
  TimelineTracksModel* tracks = timeline->tracksModel();
  PlayerCanvas* canvas = window->player()->canvas();
  struct Row {
    const char* what;
    double trimIn, trimOut;  // seconds on the 5 s file; 0, 0 leave it whole
    std::vector<qint64> keyframes;
    // The answer to the question before the file is opened again; for
    // Discard the edits were saved with Control+S and one more made since.
    QMessageBox::StandardButton answer;
    qint64 start;  // the range after, to the file's 2 s end
    std::vector<qint64> kept;
  };
  const Row rows[] = {
      {"untouched", 0, 0, {}, QMessageBox::NoButton, 0, {}},
      {"edits past its end, saved at the question", 1.0, 4.5, {1500, 4000}, QMessageBox::Save, 1000, {1500}},
      {"a range wholly past its end", 3.0, 4.5, {2000, 3500, 4000}, QMessageBox::Save, 0, {2000}},
      {"edits saved, then discarded", 1.0, 4.5, {1500, 4000}, QMessageBox::Discard, 1000, {1500}},
  };
  int n = 92;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString path = QPath(dir.File("VID_20260101_121200_00_0" + std::to_string(n++) + ".tavv"));
    WriteFileText(path.toStdString(), earlier);
    {
      QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
      OpenWithKeys(window.get(), path);
      ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    }
    std::shared_ptr<ProjectSettings> document = app->getActiveProject();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->timeline.trimEnd, 5000);
    if (row.trimOut > 0) {
      tracks->setTrimOut(row.trimOut);
      tracks->setTrimIn(row.trimIn);
    }
    AddKeyframes(*document, row.keyframes);
    if (row.answer == QMessageBox::Discard) {
      SaveWithKeys(window.get());
      ASSERT_FALSE(window->isWindowModified());
      tracks->setTrimIn(row.trimIn + 0.5);
    }
    ReplaceUnderItsName(path, redone);

    QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
    PreparedDuration duration(canvas);
    MessageBoxResponder responder;
    if (row.answer != QMessageBox::NoButton) responder.then(MessageBoxResponder::Click(row.answer));
    // After Discard the file is shown again as saved, as when opened anew.
    OpenWithKeys(window.get(), row.answer == QMessageBox::Discard ? QString() : path);
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    EXPECT_TRUE(responder.allAnswered());
    EXPECT_FALSE(responder.unexpected());
    EXPECT_EQ(duration.ms, 2000);
    EXPECT_EQ(window->player()->toolBar()->timeLabel->text(), "00:00:00/00:00:02");
    document = app->getActiveProject();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->timeline.trimStart, row.start);
    EXPECT_EQ(document->timeline.trimEnd, 2000);
    std::vector<qint64> kept;
    for (const TransitionKeyFrame& record : document->timeline.recording.keyframes) {
      kept.push_back(record.keyframe->time);
    }
    EXPECT_EQ(kept, row.kept);
    EXPECT_TRUE(document->timeline.recording.transitions.isEmpty());
    EXPECT_DOUBLE_EQ(tracks->trimIn(), row.start / 1000.0);
    EXPECT_DOUBLE_EQ(tracks->trimOut(), 2.0);
    const TrimHandles handles(timeline);
    EXPECT_NEAR(double(handles.inMs), double(row.start), 50);
    EXPECT_NEAR(double(handles.outMs), 2000, 50);
    // Nothing the user did: the project file keeps its values until saved.
    EXPECT_FALSE(window->isWindowModified());

    // Capture mode shows the keyframes that are left.
    QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
    EXPECT_EQ(timeline->keyframeModel()->rowCount(), int(row.kept.size()));
    QTest::mouseClick(window->player()->switcher()->panoModeButton, Qt::LeftButton);
    ASSERT_EQ(app->previewerMode, PANO_MODE);
  }
}

// A file's trim range shown after another file's shorter one: a 5 s file
// trimmed to 1-1.5 s, a 10 s file to 0-0.5 s, each saved, then the first
// shown again from the footage list: its range is its own. Before, its
// trim-in stopped at the trim-out the other file had shown (0.5 s).
TEST_F(MainWindowTest, AFilesTrimRangeIsItsOwnAfterAnotherFilesShorterOne) {
  TempDir dir;
  SmallClip spec;
  spec.name = "VID_20260101_121300_00_095";
  spec.width = 128;
  spec.frames = 150;
  const QString first = QPath(MakeSmallClip(dir.path(), spec).Path());
  const QString other = QPath(Footage::LongVideoClip().Path());
  TimelineWidget* timeline = window->timeline()->timelineWidget();
  TimelineTracksModel* tracks = timeline->tracksModel();
  const struct {
    QString path;
    double in, out;
  } trims[] = {{first, 1.0, 1.5}, {other, 0.0, 0.5}};
  for (const auto& trim : trims) {
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    OpenWithKeys(window.get(), trim.path);
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    tracks->setTrimOut(trim.out);
    tracks->setTrimIn(trim.in);
    SaveWithKeys(window.get());
    ASSERT_FALSE(window->isWindowModified());
  }
  QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
  DoubleClickRow(window->footagePanel()->footageList(), first);
  ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  ASSERT_EQ(app->currentSource, first);
  EXPECT_DOUBLE_EQ(tracks->trimIn(), 1.0);
  EXPECT_DOUBLE_EQ(tracks->trimOut(), 1.5);
  const TrimHandles handles(timeline);
  EXPECT_NEAR(double(handles.inMs), 1000, 50);
  EXPECT_NEAR(double(handles.outMs), 1500, 50);
  EXPECT_EQ(app->getActiveProject()->timeline.trimStart, 1000);
  EXPECT_FALSE(window->isWindowModified());
}

// Cancel on the import of a camera clip while its gyro data is read (held
// here at the start of its stabiliser's build: hours of gyro take tens of
// seconds), then a double click on another camera clip of the list: it is
// prepared, its stabiliser resolved on the preview's threads, while the
// given-up build still goes on. Before, the preview waited on the
// stabiliser cache's lock until that build ended.
TEST_F(MainWindowTest, ACancelledCameraImportHoldsUpNoOtherCameraClip) {
  const QString other = Footage::CameraVideo();
  const QString shown = QPath(Footage::LongVideoClip().Path());
  ASSERT_TRUE(ImportAndWait(other));
  ASSERT_TRUE(ImportAndWait(shown));
  ASSERT_TRUE(MetadataCache::singleton()->resolveMetadata(other).gyroAvailable);
  TempDir dir;
  SmallClip spec;
  spec.name = "VID_20260101_121100_00_080";
  const QString cancelled = QPath(MakeSmallClip(dir.path(), spec).Path());

  BuildGate gate(cancelled.toStdString());
  bool clicked = false;
  std::function<void()> cancelWhileBuilding;
  ShowWatcher progress([&](QObject* object) {
    auto* dialog = qobject_cast<ImportProgressDialog*>(object);
    if (!dialog) return false;
    // Run by the window's event loop until the build has started, then as
    // the user's click.
    cancelWhileBuilding = [&, dialog] {
      if (gate.Builds() == 0) {
        QTimer::singleShot(1, dialog, cancelWhileBuilding);
        return;
      }
      QPushButton* cancel = dialog->findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      clicked = true;
      QTest::mouseClick(cancel, Qt::LeftButton);
    };
    QTimer::singleShot(0, dialog, cancelWhileBuilding);
    return true;
  });
  OpenWithKeys(window.get(), cancelled);
  ASSERT_TRUE(clicked);
  EXPECT_EQ(window->footagePanel()->footageList()->count(), 2);
  EXPECT_EQ(app->currentSource, shown);

  // Should the preview wait for that build, the window's thread waits with
  // it: the build is then let go at the hang limit, and the case fails.
  std::promise<void> switched;
  std::thread watchdog([&gate, done = switched.get_future()] {
    if (done.wait_for(std::chrono::milliseconds(kHangLimitMs)) != std::future_status::ready) gate.Open();
  });
  QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
  DoubleClickRow(window->footagePanel()->footageList(), other);
  const bool preparedWhileBuilding = (prepared.count() > 0 || prepared.wait(kHangLimitMs)) && !gate.Opened();
  switched.set_value();
  watchdog.join();
  EXPECT_EQ(gate.Builds(), 1);
  gate.Open();
  EXPECT_TRUE(preparedWhileBuilding);
  EXPECT_EQ(app->currentSource, other);
  // The given-up read ends on its own.
  EXPECT_TRUE(WaitUntil([&] { return MetadataCache::singleton()->hasMetadata(cancelled); }));
}

// Discard at the question before Control+O, on a day-long recording: the
// offsets go back to the file's and the document to the saved one, and the
// file is shown again as saved, without the window's thread reading the file
// (the record keeps what the file holds). Before, its record was read again
// there: the day's sample tables, the window frozen for seconds. A file
// changed on disk since is read again off the window's thread, under the
// import's progress window.
TEST_F(MainWindowTest, DiscardOnADayLongRecordingReadsNothingOnTheWindowsThread) {
  TempDir dir;
  LongRecordingSpec day;
  day.seconds = 86400;
  const QString path = QPath(dir.File("day.mp4"));
  WriteLongRecording(path.toStdString(), day);
  ASSERT_TRUE(ImportAndWait(path));
  MetadataCache* cache = MetadataCache::singleton();
  const std::string own = cache->resolveMetadata(path).renderingOffset;
  struct Row {
    const char* what;
    bool changed;
  };
  for (const Row& row : {Row{"unchanged", false}, Row{"changed on disk", true}}) {
    SCOPED_TRACE(row.what);
    app->getActiveProject()->timeline.trimStart = 5000;
    cache->setRenderingOffset(path, "calibrated since the save");
    WindowManager::singleton()->setWindowModified(true);
    if (row.changed) {
      ASSERT_TRUE(MoveModifiedTime(path.toStdString(), 60));
    }
    ShowWatcher progress([](QObject* object) { return qobject_cast<ImportProgressDialog*>(object) != nullptr; });
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    PreparedDuration duration(window->player()->canvas());
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Discard));
    const SystemReads before = ReadsOfThisThread();
    OpenWithKeys(window.get(), QString());
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    const SystemReads after = ReadsOfThisThread();
    ASSERT_EQ(responder.seen().size(), 1);
    ASSERT_GE(before.bytes, 0);
    EXPECT_LT(after.bytes - before.bytes, 1 << 20);
    EXPECT_EQ(progress.shown, row.changed ? 1 : 0);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(app->getActiveProject()->timeline.trimStart, 0);
    EXPECT_EQ(cache->resolveMetadata(path).renderingOffset, own);
    EXPECT_TRUE(cache->hasCurrentMetadata(path));
    EXPECT_EQ(duration.ms, int64_t{86400} * 1000);
  }
}

}  // namespace
}  // namespace zelvo::test
