// The clip track model: its tree and roles, the zoom geometry, the trim range
// that it writes into the active document, and the clip operations, all under
// the item-model tester.
#include "models/timeline_tracks_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "models/tests/item_models/item_models_fixture.h"
#include "testsupport/media_fixtures.h"
#include "utilities/metadata_cache.h"

namespace zelvo::test {
namespace {

using Tester = QAbstractItemModelTester;

// A 12.5 s video: 100 frames at 8 per second.
QString TwelveAndAHalfSecondVideo() {
  // The folder object is never deleted, so its destructor does not run and the path stays usable
  // for each test in the process. The video is made by the first call; later calls return the same
  // path.
  static TempDir* const dir = new TempDir();
  static const QString path = [] {
    MediaFixtureSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.fps = 8;
    spec.seconds = 12.5;
    spec.gop = 100;
    spec.audio = false;
    return QString::fromStdString(MakeMediaFixture(dir->path(), "clip", spec));
  }();
  return path;
}

// One expected clip. In and out are whole seconds while the duration keeps its fraction, so the
// uncut video reads {0, 12, 12.5} and the duration need not equal out minus in.
struct ClipRow {
  int in;
  int out;
  double duration;
};

void ExpectClips(const TimelineTracksModel& model, const std::vector<ClipRow>& rows) {
  // The size check keeps the loop within the clips that exist. When it fails it leaves this
  // helper, not the calling test, which runs on. With an empty list it is the whole check.
  ASSERT_EQ(model.clips().size(), int(rows.size()));
  const QModelIndex track = model.index(0, 0);
  for (int i = 0; i < int(rows.size()); ++i) {
    const QModelIndex clip = model.index(i, 0, track);
    EXPECT_EQ(clip.data(TimelineTracksModel::InRole).toInt(), rows[i].in) << i;
    EXPECT_EQ(clip.data(TimelineTracksModel::OutRole).toInt(), rows[i].out) << i;
    EXPECT_DOUBLE_EQ(clip.data(TimelineTracksModel::DurationRole).toDouble(), rows[i].duration) << i;
  }
}

TEST(TimelineTracksModelTest, NewModelTreeRolesAndGeometry) {
  ShellTestApp();
  DeactivateDocuments();
  TimelineTracksModel model;
  // Checks the model's consistency at each of its signals and aborts the run on a breach, so it
  // has to be attached before the first change.
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  SignalRecorder recorder(&model);

  EXPECT_EQ(model.rowCount(), 1);
  const QModelIndex track = model.index(0, 0);
  ASSERT_TRUE(track.isValid());
  // The largest quintptr marks a track, while a clip of track 0 carries 0. Without that difference
  // the track and its first clip, both at row 0 and column 0, could not be told apart.
  EXPECT_EQ(track.internalId(), quintptr(-1));
  EXPECT_FALSE(model.index(1, 0).isValid());
  EXPECT_FALSE(model.index(0, 1).isValid());
  EXPECT_EQ(model.rowCount(track), 0);
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_EQ(track.data(Qt::DisplayRole).toString(), "Video Track");
  EXPECT_EQ(track.data(TimelineTracksModel::DurationRole), QVariant(0));
  EXPECT_EQ(track.data(TimelineTracksModel::AudioRole), QVariant(false));
  EXPECT_EQ(model.tracksAreaLength(), 0);
  // One frame's width: tick interval times time factor over the reference frame rate, here 50 * 1
  // / 30.
  EXPECT_DOUBLE_EQ(model.cursorStep(), 50.0 / 30.0);
  EXPECT_EQ(model.trackHeight(), 36);
  EXPECT_EQ(model.tickInterval(), 50);
  EXPECT_DOUBLE_EQ(model.referenceFrameRate(), 30.0);
  EXPECT_EQ(model.trimIn(), 0.0);
  EXPECT_EQ(model.trimOut(), 0.0);

  const QHash<int, QByteArray> roles = model.roleNames();
  const char* names[] = {"name", "source", "duration", "in", "out", "audio", "fps", "audioLevels", "trimIn", "trimOut"};
  ASSERT_EQ(roles.size(), 10);
  // Pins numbers as well as names: 257 is Qt::UserRole + 1 and maps to names[0], 266 to names[9].
  // The bare numbers 259 to 261 and 264 to 266 in the next test rely on this order.
  for (int role = 257; role <= 266; ++role) EXPECT_EQ(roles.value(role), names[role - 257]) << role;
  EXPECT_FALSE(model.setData(track, 5, TimelineTracksModel::DurationRole));

  // The step follows the zoom with the interval of that moment only.
  model.setTickInterval(100);
  EXPECT_DOUBLE_EQ(model.cursorStep(), 50.0 / 30.0);
  model.setTickTimeFactor(2.0);
  EXPECT_DOUBLE_EQ(model.cursorStep(), 100.0 * 2.0 / 30.0);
  // The new factor brings a new step, 100 * 2 / 30, announced before the factor itself. The length
  // is announced at both changes although it stays 0 without clips.
  EXPECT_EQ(recorder.take(), QStringList({"tickIntervalChanged(100)", "tracksAreaLengthChanged",
                                          "cursorStepChanged(" + QVariant(200.0 / 30.0).toString() + ")",
                                          "tickTimeFactorChanged", "tracksAreaLengthChanged"}));
  // Plain setters do not compare: the same value is announced again.
  model.setTrackHeight(36);
  // The step is not recomputed here: no cursorStepChanged follows until the step is set directly.
  model.setReferenceFrameRate(30.0);
  model.setCursorStep(2.5);
  EXPECT_EQ(recorder.take(), QStringList({"trackHeightChanged", "referenceFrameRateChanged(30)",
                                          "cursorStepChanged(2.5)"}));
  // The clip operations refuse what is not there.
  EXPECT_EQ(model.appendClip(1, "/nowhere.mp4"), -1);
  EXPECT_FALSE(model.switchClip(0, 0, 1));
  model.removeClip(0, 0);
  model.splitClip(0, 0, 1);
  model.copyClip(0, 0);
  model.notifyClipIn(0, 0);
  EXPECT_EQ(model.getClipIndexAt(0, 1), -1);
  EXPECT_TRUE(recorder.take().isEmpty());
  // These three come after the check for silence, so just their results are pinned: with no clip
  // at all they give 1, 0 and true, not the -1 or false of the calls above.
  EXPECT_EQ(model.trimClipIn(0, 0, 5), 1);
  EXPECT_EQ(model.trimClipOut(0, 0, 5), 0);
  EXPECT_TRUE(model.moveClip(0, 5));
}

TEST(TimelineTracksModelTest, ClipGeometryTrimsAndClipOperations) {
  ShellTestApp();
  const QString path = TwelveAndAHalfSecondVideo();
  ViewWindow window(path);
  // Has to be active before the clip is appended, because the append reads its trim range and
  // writes the new end into it. The window on the same path shows whether that marked the project
  // as modified.
  const std::shared_ptr<ProjectSettings> document = ActivateDocument(path);
  TimelineTracksModel model;
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  SignalRecorder recorder(&model);

  ASSERT_EQ(model.appendClip(0, path), 0);
  const QModelIndex track = model.index(0, 0);
  const QModelIndex clip = model.index(0, 0, track);
  EXPECT_EQ(clip.internalId(), 0u);
  EXPECT_EQ(model.parent(clip), track);
  EXPECT_EQ(clip.data(Qt::DisplayRole).toString(), path);
  EXPECT_EQ(clip.data(TimelineTracksModel::NameRole).toString(), path);
  EXPECT_EQ(clip.data(TimelineTracksModel::SourceRole).toString(), path);
  EXPECT_EQ(clip.data(TimelineTracksModel::AudioRole), QVariant(false));
  EXPECT_DOUBLE_EQ(clip.data(TimelineTracksModel::FpsRole).toDouble(), 8.0);
  // 264 to 266 have role names, yet a clip gives no data for them, just as for the unknown 1000.
  for (int role : {264, 265, 266, 1000}) EXPECT_FALSE(clip.data(role).isValid()) << role;
  ExpectClips(model, {{0, 12, 12.5}});
  // A fresh document (no trim end) takes the whole clip, marking the window.
  EXPECT_EQ(model.trimIn(), 0.0);
  EXPECT_EQ(model.trimOut(), 12.5);
  EXPECT_EQ(document->timeline.trimEnd, 12500);
  EXPECT_TRUE(window.isWindowModified());
  // No trimInChanged, as the start was 0 already. The length is announced last, once the row and
  // the range are in place.
  EXPECT_EQ(recorder.take(), QStringList({"+rows 0-0", "trimOutChanged", "tracksAreaLengthChanged"}));

  EXPECT_EQ(model.tracksAreaLength(), 625);
  // For a track the duration role is its length in positions, not seconds: 12.5 s * 50 per second
  // = 625.
  EXPECT_EQ(track.data(TimelineTracksModel::DurationRole), QVariant(625));
  EXPECT_EQ(model.position2TimeMs(625), 12500);
  EXPECT_EQ(model.timeMs2Position(1000), 50);
  // One position is 1000 / 50 = 20 ms, so 1019 ms falls at 50.95 and is cut to 50. At factor 2 a
  // second takes 100 positions, and 625 then means 6250 ms.
  EXPECT_EQ(model.position2TimeMs(1), 20);
  EXPECT_EQ(model.timeMs2Position(1019), 50);  // truncated
  model.setTickTimeFactor(2.0);
  EXPECT_EQ(model.tracksAreaLength(), 1250);
  EXPECT_EQ(model.position2TimeMs(625), 6250);
  EXPECT_EQ(model.timeMs2Position(1000), 100);
  model.setTickTimeFactor(1.0);
  recorder.take();

  // Trim-in clamps into [0, trim-out or length]; an unchanged value is silent.
  window.setWindowModified(false);
  // One setter call from a known range. A trimOutBefore of 0 means no trim end, so the clip's
  // length is the upper limit for the in: 100 becomes 12.5. The out is held between the in and the
  // length, but 0 and negative values pass unchanged, so -2 reaches the document as -2000.
  struct TrimCase {
    const char* what;
    double trimOutBefore;
    double trimInBefore;
    bool setIn;
    double value;
    double expected;
  };
  const TrimCase trims[] = {
      {"negative in", 0, 4, true, -3, 0},
      {"in past the length", 0, 0, true, 100, 12.5},
      {"in past the trim-out", 10, 0, true, 11, 10},
      {"out before the in", 12.5, 8, false, 5, 8},
      {"out past the length", 6, 0, false, 20, 12.5},
      {"out cleared", 12.5, 0, false, 0, 0},
      {"out negative kept", 12.5, 0, false, -2, -2},
  };
  for (const TrimCase& c : trims) {
    // The order matters, since each end is clamped against the other. The in goes to 0 first, or
    // the 8 left by "out before the in" would raise the next case's starting out from 6 to 8. The
    // out then comes before the in it limits.
    model.setTrimIn(0);
    model.setTrimOut(c.trimOutBefore);
    model.setTrimIn(c.trimInBefore);
    // The setup calls mark the window and emit signals too, so both are cleared before the call
    // under test.
    window.setWindowModified(false);
    recorder.take();
    if (c.setIn) {
      model.setTrimIn(c.value);
      EXPECT_EQ(model.trimIn(), c.expected) << c.what;
      EXPECT_EQ(document->timeline.trimStart, qint64(c.expected * 1000)) << c.what;
    } else {
      model.setTrimOut(c.value);
      EXPECT_EQ(model.trimOut(), c.expected) << c.what;
      EXPECT_EQ(document->timeline.trimEnd, qint64(c.expected * 1000)) << c.what;
    }
    EXPECT_TRUE(window.isWindowModified()) << c.what;
    EXPECT_EQ(recorder.take(), QStringList(c.setIn ? "trimInChanged" : "trimOutChanged")) << c.what;
    window.setWindowModified(false);
    // Repeats the raw value, not the clamped one: 100 has to be clamped to 12.5 again before it is
    // compared, or it would count as a change.
    if (c.setIn) {
      model.setTrimIn(c.value);
    } else {
      model.setTrimOut(c.value);
    }
    EXPECT_TRUE(recorder.take().isEmpty()) << c.what;
    EXPECT_FALSE(window.isWindowModified()) << c.what;
  }
  // The last case left the out at -2; the steps below start from the whole clip.
  model.setTrimIn(0);
  model.setTrimOut(12.5);
  recorder.take();

  // Split, switch, copy, strict bounds.
  model.splitClip(0, 0, 5);
  // Both parts last out minus in, 5 and 12 - 5 = 7, so together they make 12 s where the uncut
  // clip had 12.5.
  ExpectClips(model, {{0, 5, 5}, {5, 12, 7}});
  EXPECT_EQ(recorder.take(), QStringList({"+rows 1-1"}));
  EXPECT_EQ(model.getClipIndexAt(0, 0), -1);
  EXPECT_EQ(model.getClipIndexAt(0, 1), 0);
  // Second 5 is the border of both clips and belongs to neither, as 0 belongs to none; 6 lies
  // inside the second.
  EXPECT_EQ(model.getClipIndexAt(0, 5), -1);
  EXPECT_EQ(model.getClipIndexAt(0, 6), 1);
  EXPECT_EQ(model.getClipIndexAt(0, -1), -1);
  EXPECT_EQ(model.getClipIndexAt(1, 6), -1);
  EXPECT_FALSE(model.switchClip(0, 1, 1));
  EXPECT_FALSE(model.switchClip(0, 1, 2));
  QList<QVector<int>> changedRoles;
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) { changedRoles << roles; });
  EXPECT_TRUE(model.switchClip(0, 0, 1));
  ExpectClips(model, {{5, 12, 7}, {0, 5, 5}});
  ASSERT_EQ(changedRoles.size(), 2);
  // In, duration and out, in the order the model lists them, with one dataChanged for each of the
  // two clips.
  EXPECT_EQ(changedRoles[0], QVector<int>({260, 259, 261}));
  model.notifyClipOut(0, 1);
  EXPECT_EQ(changedRoles.last(), QVector<int>({264}));
  // The trim range follows the new length after a copy and a removal.
  model.setTrimIn(3);
  model.copyClip(0, 1);
  ExpectClips(model, {{5, 12, 7}, {0, 5, 5}, {0, 5, 5}});
  // The copy makes 7 + 5 + 5 = 17 s, and the range becomes the whole of it: the in of 3 set before
  // is dropped, not kept.
  EXPECT_EQ(model.trimIn(), 0.0);
  EXPECT_EQ(model.trimOut(), 17.0);
  EXPECT_EQ(document->timeline.trimEnd, 17000);
  model.removeClip(0, 0);
  ExpectClips(model, {{0, 5, 5}, {0, 5, 5}});
  EXPECT_EQ(model.trimOut(), 10.0);
  // A start other than 0 shows below that removing all clips keeps the range, where removing a
  // single one resets it to the new length.
  model.setTrimIn(2);
  recorder.take();
  model.removeAllClips();
  ExpectClips(model, {});
  EXPECT_EQ(model.trimIn(), 2.0);
  EXPECT_EQ(model.trimOut(), 10.0);
  // Rows go from the last to the first, so the remaining row numbers stay valid, and the length is
  // announced once at the end.
  EXPECT_EQ(recorder.take(), QStringList({"-rows 1-1", "-rows 0-0", "tracksAreaLengthChanged"}));
  model.reload();
  EXPECT_EQ(recorder.take(), QStringList({"reset"}));
  DeactivateDocuments();
}

TEST(TimelineTracksModelTest, AppendRestoresTheDocumentsRangeQuietly) {
  ShellTestApp();
  const QString path = TwelveAndAHalfSecondVideo();
  ViewWindow window(path);
  // Start and end are the document's milliseconds, in and out the model's seconds. The signals
  // listed come between the row's insertion and the length. A seek follows a changed in and goes
  // to its whole second: 2.7 seeks to 2, 0.8 to 0. The start of -500 reads as 0, so there is none.
  struct RestoreCase {
    qint64 start;
    qint64 end;
    double in;
    double out;
    QStringList signalList;
    qint64 documentEnd;  // past the file's end, the document ends with it
  };
  const RestoreCase cases[] = {
      {2700, 9400, 2.7, 9.4, {"trimInChanged", "trimOutChanged", "seeked(2)"}, 9400},
      {0, 9400, 0, 9.4, {"trimOutChanged"}, 9400},
      {800, 99000, 0.8, 12.5, {"trimInChanged", "trimOutChanged", "seeked(0)"}, 12500},
      {-500, 12500, 0, 12.5, {"trimOutChanged"}, 12500},
  };
  for (const RestoreCase& c : cases) {
    auto document = std::make_shared<ProjectSettings>();
    // Set before the append, which takes the range over; a trim end of 0 would count as a fresh
    // document instead.
    document->timeline.trimStart = c.start;
    document->timeline.trimEnd = c.end;
    ActivateDocument(path, document);
    window.setWindowModified(false);
    TimelineTracksModel model;
    Tester tester(&model, Tester::FailureReportingMode::Fatal);
    SignalRecorder recorder(&model);
    ASSERT_EQ(model.appendClip(0, path), 0);
    // An exact comparison: 2700 / 1000.0 rounds to the same double as 2.7, which a product with
    // 0.001 need not do.
    EXPECT_EQ(model.trimIn(), c.in) << c.start;
    EXPECT_EQ(model.trimOut(), c.out) << c.start;
    QStringList expected = QStringList("+rows 0-0") + c.signalList;
    expected << "tracksAreaLengthChanged";
    EXPECT_EQ(recorder.take(), expected) << c.start;
    // Nothing marked, and nothing written back but an end past the file's.
    EXPECT_FALSE(window.isWindowModified()) << c.start;
    // Holds for -500 as well: the model works with 0 while the document keeps its own value.
    EXPECT_EQ(document->timeline.trimStart, c.start);
    EXPECT_EQ(document->timeline.trimEnd, c.documentEnd);
  }
  // Without a document the range is the whole clip and nothing is written.
  DeactivateDocuments();
  TimelineTracksModel model;
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  model.appendClip(0, path);
  model.appendClip(0, path);
  EXPECT_EQ(model.trimIn(), 0.0);
  // The second append moves the end from 12.5 to 25, and 25 s * 50 gives the length of 1250.
  EXPECT_EQ(model.trimOut(), 25.0);
  EXPECT_EQ(model.tracksAreaLength(), 1250);
}

}  // namespace
}  // namespace zelvo::test
