// The keyframe row model: names, placing and removing points with their
// lines, the rebuild of the active document's records, drags and their
// bounds, restoring from a document, the signal order, and a random sequence
// against a plain reference; every model runs under the item-model tester.
#include "models/keyframe_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <algorithm>
#include <random>

#include "models/custom_item_model.h"
#include "models/tests/item_models/item_models_fixture.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {
namespace {

using Tester = QAbstractItemModelTester;
// KeyframeBench gives this one path both to the window title and to ActivateDocument; the two must
// stay the same, or the title would name another file than the active one.
const QString kKeyframePath = "/media/keyframes.tavv";

// "name@time" for each row, in row order.
QStringList RowsOf(const KeyframeModel& model) {
  // Reads through index() and the roles, as a view does, and walks top-level rows alone, so the
  // child row under each of them does not show up here.
  QStringList rows;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex row = model.index(i, 0);
    const qlonglong in = row.data(KeyframeModel::InTimeRole).toLongLong();
    const qlonglong out = row.data(KeyframeModel::OutTimeRole).toLongLong();
    // A row counts as a point when its in and out times are equal, so a line between two points at
    // the same time is printed like a point too: in 7000 and out 7000 gives "name@7000" and not
    // "name@7000:7000".
    rows << row.data(KeyframeModel::NameRole).toString() + "@" + QString::number(in) +
                (in == out ? QString() : ":" + QString::number(out));
  }
  return rows;
}

// The document's side of the comparison with RowsOf: ids and times as stored, in stored order.
// Each record must have its keyframe object, since it is read without a null check.
QStringList KeyframeIdsOf(const ProjectSettings& document) {
  QStringList ids;
  for (const TransitionKeyFrame& record : document.timeline.recording.keyframes) {
    ids << record.id + "@" + QString::number(record.keyframe->time);
  }
  return ids;
}

// Prints the easing as its stored number, so expected strings hold numbers where tests set
// enumerators: kTransitionEaseInOut reads "/4", kTransitionEaseOut "/1".
QStringList TransitionsOf(const ProjectSettings& document) {
  QStringList transitions;
  for (const Transition& t : document.timeline.recording.transitions) {
    transitions << t.connection + "/" + QString::number(t.easingFunc);
  }
  return transitions;
}

// A default record already owns a keyframe object, which is filled in here and not created.
TransitionKeyFrame Record(const QString& id, qint64 timeMs, float distance = 0.6f) {
  TransitionKeyFrame record;
  record.id = id;
  record.keyframe->time = timeMs;
  record.keyframe->distance = distance;
  record.keyframe->renderType = 1;
  return record;
}

// Pan and roll default to values other than 0, so a point that took the view over can be told from
// one whose fields were left at zero.
std::shared_ptr<KeyFrame> View(float tilt, float fov, float distance, float pan = 0.25f, float roll = -0.5f) {
  auto view = std::make_shared<KeyFrame>();
  view->tilt = tilt;
  view->fov = fov;
  view->distance = distance;
  view->pan = pan;
  view->roll = roll;
  view->time = 999999;      // never taken over: the point keeps its own time
  view->renderType = 0;     // new points are always render type 1
  return view;
}

// A model over an active document and a main window whose preview shows
// `view`, with the tester attached.
struct KeyframeBench {
  // The members are built in the order of their declaration: the window registers itself before
  // the document becomes active, and both stand before the model is made.
  explicit KeyframeBench(std::shared_ptr<ProjectSettings> doc = nullptr)
      : window(kKeyframePath), document(ActivateDocument(kKeyframePath, std::move(doc))) {
    // Reads the member at each call, so a test changes what the preview shows by assigning
    // bench.view, null included. The captured this also means that a bench must not be copied or
    // moved.
    window.view = [this](qint64) { return view; };
  }
  // This body runs before the members are destroyed, so the documents are unloaded while the
  // window, the model and its tester still exist.
  ~KeyframeBench() { DeactivateDocuments(); }

  // Keep the order of these members: the tester takes the model's address, so it has to be built
  // after the model and destroyed before it.
  ViewWindow window;
  std::shared_ptr<ProjectSettings> document;
  std::shared_ptr<KeyFrame> view = View(0.0f, 1.3089969f, 0.6f);
  KeyframeModel model;
  Tester tester{&model, Tester::FailureReportingMode::Fatal};
};

// One model is taken from empty through appending, inserting between, merging and inserting in
// front, and back to empty. Rows, records and transitions are compared after the main steps,
// because each insert and remove also rebuilds the document from the rows.
TEST(KeyframeModelTest, ShapeNamesAndTheRebuildOfInsertAndRemove) {
  ShellTestApp();
  KeyframeBench bench;
  KeyframeModel& model = bench.model;
  const QHash<int, QByteArray> roles = model.roleNames();
  // The role numbers start one above Qt::UserRole, which is 256.
  EXPECT_EQ(roles, (QHash<int, QByteArray>{{257, "name"}, {258, "type"}, {259, "inTime"}, {260, "outTime"}}));
  EXPECT_FALSE(model.index(0, 0).isValid());
  // -1 stands for "no keyframes". Otherwise both times are in seconds while the rows hold
  // milliseconds: 5000 in a row reads 5.0 here.
  EXPECT_EQ(model.beginKeyframeTime(), -1.0);
  EXPECT_EQ(model.endKeyframeTime(), -1.0);
  EXPECT_TRUE(model.isPositionValid(0));
  EXPECT_FALSE(model.isPositionValid(-1));

  model.insertKeyframe(1000, QString());
  model.insertKeyframe(5000, QString());
  // The second insert adds two rows, the point and the line that joins it to its neighbour. The
  // line takes its name from both ids and its in and out times from both points.
  EXPECT_EQ(RowsOf(model), QStringList({"point0@1000", "point0-point1@1000:5000", "point1@5000"}));
  EXPECT_EQ(KeyframeIdsOf(*bench.document), QStringList({"point0@1000", "point1@5000"}));
  EXPECT_EQ(TransitionsOf(*bench.document), QStringList({"point0-point1/0"}));
  // Every top-level row has one child row, which answers for its parent's row 0.
  const QModelIndex line = model.index(1, 0);
  EXPECT_EQ(line.data(KeyframeModel::TypeRole), QVariant(int(kLine)));
  EXPECT_EQ(model.rowCount(line), 1);
  const QModelIndex child = model.index(0, 0, line);
  EXPECT_EQ(child.internalId(), 1u);
  EXPECT_EQ(model.parent(child), line);
  // The tree ends at this depth: a child row has no rows of its own.
  EXPECT_EQ(model.rowCount(child), 0);
  EXPECT_EQ(child.data(KeyframeModel::NameRole).toString(), "point0");
  // The return value does not tell whether anything changed: the answer is true, yet the line
  // keeps the name made from its two points.
  EXPECT_TRUE(model.setData(line, "renamed", KeyframeModel::NameRole));
  EXPECT_EQ(line.data(KeyframeModel::NameRole).toString(), "point0-point1");
  EXPECT_FALSE(line.data(Qt::DisplayRole).isValid());

  // Insert between: the spanning transition leaves, the two new ones are linear.
  bench.document->timeline.recording.transitions[0].easingFunc = kTransitionEaseIn;
  model.insertKeyframe(3000, QString());
  // Numbers follow the order of creation and rows the order of time, so point2 stands between
  // point0 and point1.
  EXPECT_EQ(RowsOf(model), QStringList({"point0@1000", "point0-point2@1000:3000", "point2@3000",
                                        "point2-point1@3000:5000", "point1@5000"}));
  EXPECT_EQ(KeyframeIdsOf(*bench.document), QStringList({"point0@1000", "point2@3000", "point1@5000"}));
  // The zeros show that the ease-in set on the old line went to neither half.
  EXPECT_EQ(TransitionsOf(*bench.document), QStringList({"point0-point2/0", "point2-point1/0"}));
  EXPECT_EQ(model.selectedKeyframe(), "point2");
  EXPECT_EQ(ShellTestApp()->selectedKeyframe, "point2");
  EXPECT_TRUE(bench.window.isWindowModified());

  // Removing it merges the lines; the merge keeps the first line's easing.
  bench.document->timeline.recording.transitions[0].easingFunc = kTransitionEaseInOut;
  // Differs from the first line's easing, so the "/4" after the merge can only come from
  // point0-point2.
  bench.document->timeline.recording.transitions[1].easingFunc = kTransitionHold;
  // Cleared so that the check after the removal proves that removing marks the window by itself;
  // the inserts had already set the flag.
  bench.window.setWindowModified(false);
  model.removeKeyframe("point2");
  EXPECT_EQ(RowsOf(model), QStringList({"point0@1000", "point0-point1@1000:5000", "point1@5000"}));
  EXPECT_EQ(TransitionsOf(*bench.document), QStringList({"point0-point1/4"}));
  EXPECT_EQ(KeyframeIdsOf(*bench.document), QStringList({"point0@1000", "point1@5000"}));
  EXPECT_TRUE(model.selectedKeyframe().isEmpty());
  EXPECT_TRUE(bench.window.isWindowModified());

  // In front, then the first of two, then the last.
  model.insertKeyframe(0, QString());
  // The new point is point3 although point2 is gone: a removed name is not handed out again.
  EXPECT_EQ(RowsOf(model).mid(0, 3), QStringList({"point3@0", "point3-point0@0:1000", "point0@1000"}));
  // Time 0 was valid on the empty model and is refused now that point3 stands on it.
  EXPECT_FALSE(model.isPositionValid(0));
  EXPECT_EQ(model.beginKeyframeTime(), 0.0);
  EXPECT_EQ(model.endKeyframeTime(), 5.0);
  // Removing a first point takes the line after it along, so no line is left without a start.
  // After point3 and point0 are gone, point1 stands alone and the document has no transition.
  model.removeKeyframe("point3");
  model.removeKeyframe("point0");
  EXPECT_EQ(RowsOf(model), QStringList({"point1@5000"}));
  EXPECT_EQ(TransitionsOf(*bench.document), QStringList());
  model.removeKeyframe("point1");
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(bench.document->timeline.recording.keyframes.isEmpty());
  EXPECT_TRUE(bench.document->timeline.recording.transitions.isEmpty());
  // Names only grow until a restore or a clear.
  model.insertKeyframe(2500, QString());
  EXPECT_EQ(RowsOf(model), QStringList({"point4@2500"}));
  EXPECT_EQ(model.beginKeyframeTime(), 2.5);
  // A negative time adds no row, in line with isPositionValid(-1) being false.
  model.insertKeyframe(-1, QString());
  EXPECT_EQ(model.rowCount(), 1);
}

// The document is edited directly and then read back, to show how rows come from records: each
// neighbouring pair needs a transition named "<first>-<second>". The later parts leave some out on
// purpose, so that points stand side by side without a line, and then insert, ask for bounds and
// remove in that state.
TEST(KeyframeModelTest, RestoreCountsNamesSkipsTakenOnesAndLogsGaps) {
  ShellTestApp();
  auto document = std::make_shared<ProjectSettings>();
  RecordingModel& recording = document->timeline.recording;
  recording.keyframes = {Record("point0", 0), Record("point3", 2000), Record("point1", 4000)};
  recording.transitions = {Transition("point0-point3", 2), Transition("point3-point1", 3)};
  // Making the bench fills no rows; they arrive with restoreFromProject, which is why the first
  // recording has no "-rows" entry.
  KeyframeBench bench(document);
  KeyframeModel& model = bench.model;
  SignalRecorder recorder(&model);
  model.restoreFromProject();
  EXPECT_EQ(RowsOf(model), QStringList({"point0@0", "point0-point3@0:2000", "point3@2000", "point3-point1@2000:4000",
                                        "point1@4000"}));
  // Three points and two lines make five rows, announced in one go.
  EXPECT_EQ(recorder.take(), QStringList({"+rows 0-4", "beginKeyframeTimeChanged", "endKeyframeTimeChanged"}));
  // The counter becomes the number of records, not the highest number in use plus one. With three
  // records it is 3, although point3 exists, and the next insert has to step over that name.
  EXPECT_EQ(model.pointCounter(), 3u);
  // point3 is taken: the next free name after it.
  model.insertKeyframe(5000, QString());
  EXPECT_EQ(RowsOf(model).last(), "point4@5000");
  // The rebuild after the insert keeps the easings 2 and 3 of the lines already there; the
  // appended line alone starts at 0.
  EXPECT_EQ(TransitionsOf(*document), QStringList({"point0-point3/2", "point3-point1/3", "point1-point4/0"}));

  // A missing transition: the E line names both ids; the pair gets no line.
  recording.keyframes = {Record("point0", 0), Record("point1", 1000), Record("point2", 2000),
                         Record("point3", 3000)};
  recording.transitions = {Transition("point1-point2", 1), Transition("point2-point3", 5)};
  FdCapture err(2);
  model.restoreFromProject();
  const std::string logged = err.Stop();
  EXPECT_NE(logged.find("Invalid keyframe data: missing connected transition for point0 and point1"),
            std::string::npos)
      << logged;
  // A failed pair drops its first point: point0 gets no row, while point1 comes in through the
  // next pair, which has its transition.
  EXPECT_EQ(RowsOf(model), QStringList({"point1@1000", "point1-point2@1000:2000", "point2@2000",
                                        "point2-point3@2000:3000", "point3@3000"}));
  // Empties the log, so that the list checked after the next restore holds the signals of that
  // restore alone.
  recorder.take();
  // The gap at the end: the last record stands alone after its pair failed.
  recording.transitions = {Transition("point0-point1", 1), Transition("point1-point2", 5)};
  FdCapture err2(2);
  model.restoreFromProject();
  EXPECT_NE(err2.Stop().find("for point2 and point3"), std::string::npos);
  EXPECT_EQ(RowsOf(model), QStringList({"point0@0", "point0-point1@0:1000", "point1@1000", "point1-point2@1000:2000",
                                        "point2@2000", "point3@3000"}));
  // A restore over existing rows announces the removal of the old five and the insertion of the
  // new six, and does not reset the model.
  EXPECT_EQ(recorder.take(), QStringList({"-rows 0-4", "+rows 0-5", "beginKeyframeTimeChanged",
                                          "endKeyframeTimeChanged"}));
  // Points that no longer alternate with lines: every operation stays inside
  // the rows, and points are never dropped with a neighbour.
  model.insertKeyframe(2500, QString());
  // No line stood between point2 and point3, so the insert has none to take out. It still adds a
  // line on each side of point4, and the rows alternate again.
  EXPECT_EQ(RowsOf(model).mid(4), QStringList({"point2@2000", "point2-point4@2000:2500", "point4@2500",
                                               "point4-point3@2500:3000", "point3@3000"}));
  recording.transitions.clear();
  recording.keyframes = {Record("point0", 0), Record("point1", 1000)};
  model.restoreFromProject();
  // With its only pair failed, point0 is dropped and the last record is all that remains.
  EXPECT_EQ(RowsOf(model), QStringList({"point1@1000"}));
  recording.transitions = {};
  recording.keyframes = {Record("point0", 0), Record("point1", 1000), Record("point2", 2000)};
  recording.transitions = {Transition("point0-point1", 0)};
  model.restoreFromProject();
  EXPECT_EQ(model.getSuccessorTimeForKeyframe("point2"), 0u);  // trim end of a fresh document
  // The row before point2 is a point and not a line; the bound is still the time of the nearest
  // earlier point, 1000.
  EXPECT_EQ(model.getPrecedingTimeForKeyframe("point2"), 1000u);
  // The row in front of point2 is point1 itself. Taking "the point and the row before it" without
  // looking at the type would delete point1 as well.
  model.removeKeyframe("point2");
  EXPECT_EQ(RowsOf(model), QStringList({"point0@0", "point0-point1@0:1000", "point1@1000"}));
  // The removal rebuilt the records from the rows, so two records and one transition are left and
  // the restore gives the same three rows.
  model.restoreFromProject();  // the document now mirrors the rows
  EXPECT_EQ(RowsOf(model), QStringList({"point0@0", "point0-point1@0:1000", "point1@1000"}));

  // No records: the I line, no rows, and the document untouched.
  recording.clearAll();
  recorder.take();
  FdCapture out(1);
  model.restoreFromProject();
  EXPECT_NE(out.Stop().find("Project has no associated keyframes."), std::string::npos);
  EXPECT_EQ(model.rowCount(), 0);
  // With no records the old rows leave, but the begin and end times are not announced, unlike
  // after a restore that finds records.
  EXPECT_EQ(recorder.take(), QStringList({"-rows 0-2"}));
}

// The pano mode of a new point is derived from the tilt, fov and distance of the view. The test
// first inserts one point for each kind of view, then one without a view, then one pasted from the
// asteroid point.
TEST(KeyframeModelTest, NewPointsTakeThePlayersViewOrThePastedKeyframe) {
  ShellTestApp();
  KeyframeBench bench;
  KeyframeModel& model = bench.model;
  struct ViewCase {
    const char* what;
    std::shared_ptr<KeyFrame> view;
    int panoMode;
  };
  // Single values decide: 0.61 in place of 0.6 turns a fisheye into kPanoCustom, and a tilt of 0.1
  // does the same to a perspective. The second row computes 75 degrees in double and rounds it to
  // float, which must still be taken for the literal 1.3089969f.
  const ViewCase cases[] = {
      {"fisheye", View(0.0f, 1.3089969f, 0.6f), kPanoFisheye},
      {"fisheye in degrees", View(0.0f, float(75.0 * 3.14159265358979323846 / 180.0), 0.6f), kPanoFisheye},
      {"distance 0.61", View(0.0f, 1.3089969f, 0.61f), kPanoCustom},
      {"asteroid", View(-1.5707964f, 2.3911011f, 1.0f), kPanoAsteroid},
      {"crystal ball", View(0.0f, 1.3089969f, 1.8f), kPanoCrystalBall},
      {"perspective", View(0.0f, 1.5707964f, 0.0f), kPanoPerspective},
      {"tilted perspective", View(0.1f, 1.5707964f, 0.0f), kPanoCustom},
  };
  // Times run from 1000 to 7000 and names from point0 to point6 in table order, so the asteroid is
  // point3, which the paste below relies on.
  qint64 time = 1000;
  for (const ViewCase& c : cases) {
    bench.view = c.view;
    model.insertKeyframe(time, QString());
    // An insert selects its new point, so the selected name leads to the record just made.
    const TransitionKeyFrame record = bench.document->timeline.recording.findKeyframe(model.selectedKeyframe());
    // ASSERT, because the values compared below would mean nothing for a record that was not
    // found.
    ASSERT_FALSE(record.id.isEmpty()) << c.what;
    EXPECT_EQ(record.panoMode, c.panoMode) << c.what;
    EXPECT_EQ(record.keyframe->time, time) << c.what;
    EXPECT_EQ(record.keyframe->renderType, 1) << c.what;
    EXPECT_EQ(record.keyframe->distance, c.view->distance) << c.what;
    EXPECT_EQ(record.keyframe->fov, c.view->fov) << c.what;
    EXPECT_EQ(record.keyframe->tilt, c.view->tilt) << c.what;
    EXPECT_EQ(record.keyframe->pan, 0.25f) << c.what;
    EXPECT_EQ(record.keyframe->roll, -0.5f) << c.what;
    time += 1000;
  }
  // Without a view the record keeps the defaults, still render type 1.
  bench.view = nullptr;
  model.insertKeyframe(time, QString());
  TransitionKeyFrame plain = bench.document->timeline.recording.findKeyframe(model.selectedKeyframe());
  EXPECT_EQ(plain.panoMode, kPanoFisheye);
  EXPECT_EQ(plain.keyframe->distance, 0.6f);
  EXPECT_EQ(plain.keyframe->renderType, 1);

  // A paste: the copied keyframe's view values and pano mode, its own time.
  TransitionKeyFrame source = bench.document->timeline.recording.findKeyframe("point3");  // asteroid
  // source is a copy of the record, but its keyframe pointer is shared with the document, so these
  // writes reach the stored keyframe. The 0 is read back from the document further down.
  source.keyframe->renderType = 0;
  source.keyframe->orientation[0] = 0.5f;
  // Unlike the asteroid in tilt, fov and distance, so the pasted values cannot have come from the
  // player.
  bench.view = View(0.3f, 0.4f, 0.5f);
  model.copyKeyframe("point3");
  model.copyKeyframe(QString());  // an empty name copies nothing
  EXPECT_EQ(ShellTestApp()->copiedKeyframe, "point3");
  model.insertKeyframe(500, ShellTestApp()->copiedKeyframe);
  const TransitionKeyFrame pasted = bench.document->timeline.recording.findKeyframe(model.selectedKeyframe());
  EXPECT_EQ(pasted.keyframe->time, 500);
  // The source was set to render type 0 just before, so the 1 is given to the new point and not
  // copied.
  EXPECT_EQ(pasted.keyframe->renderType, 1);
  EXPECT_EQ(pasted.panoMode, kPanoAsteroid);
  EXPECT_EQ(pasted.keyframe->tilt, -1.5707964f);
  EXPECT_EQ(pasted.keyframe->fov, 2.3911011f);
  EXPECT_EQ(pasted.keyframe->distance, 1.0f);
  EXPECT_EQ(pasted.keyframe->pan, 0.25f);
  // The source's orientation was set to 0.5, so this 0 shows that a paste leaves the orientation
  // out.
  EXPECT_EQ(pasted.keyframe->orientation[0], 0.0f);
  // Existing records keep their values through the rebuild (not the view's).
  EXPECT_EQ(bench.document->timeline.recording.findKeyframe("point3").keyframe->distance, 1.0f);
  // Had the rebuild treated old records as new ones, it would have written 1 here.
  EXPECT_EQ(bench.document->timeline.recording.findKeyframe("point3").keyframe->renderType, 0);
  // The source is consumed by that one rebuild.
  for (const _KeyframeNode& node : model.nodes()) EXPECT_TRUE(node.sourceName.isEmpty()) << node.name.toStdString();

  // Removing the copied keyframe clears the copied name; another keeps it.
  model.removeKeyframe("point2");
  EXPECT_EQ(ShellTestApp()->copiedKeyframe, "point3");
  model.removeKeyframe("point3");
  EXPECT_TRUE(ShellTestApp()->copiedKeyframe.isEmpty());
  // A line's name is refused with a W line and changes nothing.
  const QStringList before = RowsOf(model);
  FdCapture err(2);
  // Row 1 is the line after the first point, so its name belongs to a row but not to a point.
  model.removeKeyframe(model.index(1, 0).data(KeyframeModel::NameRole).toString());
  const std::string warned = err.Stop();
  EXPECT_NE(warned.find(" W "), std::string::npos) << warned;
  EXPECT_EQ(RowsOf(model), before);
}

// Covers the range that a point may be dragged in, and how a drag, which writes to the document,
// differs from a move, which changes the rows alone.
TEST(KeyframeModelTest, DragsAndTheirBounds) {
  ShellTestApp();
  KeyframeBench bench;
  KeyframeModel& model = bench.model;
  bench.document->timeline.trimStart = 300;
  bench.document->timeline.trimEnd = 9000;
  for (qint64 t : {1000, 4000, 7000}) model.insertKeyframe(t, QString());
  struct BoundCase {
    QString name;
    uint preceding;
    uint successor;
  };
  // A point is bounded by its neighbours, and the first and last by the trim range: point0 gets
  // 300 from trimStart, point2 gets 9000 from trimEnd. An empty or unknown name gets the whole
  // trim range. A line's name gets no bound at all, 0 and the largest 32-bit unsigned number.
  const BoundCase bounds[] = {
      {"point0", 300, 4000},           {"point1", 1000, 7000}, {"point2", 4000, 9000},
      {"point0-point1", 0, 4294967295u}, {"", 300, 9000},        {"point9", 300, 9000},
  };
  for (const BoundCase& c : bounds) {
    EXPECT_EQ(model.getPrecedingTimeForKeyframe(c.name), c.preceding) << c.name.toStdString();
    EXPECT_EQ(model.getSuccessorTimeForKeyframe(c.name), c.successor) << c.name.toStdString();
  }
  // A drag writes the record itself: the stored keyframe object and the
  // transitions' easings stay, no rebuild.
  bench.document->timeline.recording.transitions[1].easingFunc = kTransitionEaseOut;
  // Holds the stored object from before the drag. Comparing pointers afterwards shows that it was
  // changed in place; equal values alone could not tell that from a replacement.
  const std::shared_ptr<KeyFrame> stored = bench.document->timeline.recording.findKeyframe("point1").keyframe;
  // Made after the three inserts, so their signals are not in its log.
  SignalRecorder recorder(&model);
  bench.window.setWindowModified(false);
  model.onKeyframeDraged("point1", 5000);
  EXPECT_EQ(stored->time, 5000);
  EXPECT_EQ(bench.document->timeline.recording.findKeyframe("point1").keyframe, stored);
  EXPECT_EQ(TransitionsOf(*bench.document), QStringList({"point0-point1/0", "point1-point2/1"}));
  // Both lines that touch point1 follow it: the out time of the one before and the in time of the
  // one after become 5000.
  EXPECT_EQ(RowsOf(model), QStringList({"point0@1000", "point0-point1@1000:5000", "point1@5000",
                                        "point1-point2@5000:7000", "point2@7000"}));
  EXPECT_TRUE(bench.window.isWindowModified());
  // The begin and end times are announced although neither changed here, and the selection comes
  // last, when the rows already hold the new time. keyframesChanged is missing because a drag does
  // no rebuild.
  EXPECT_EQ(recorder.take(), QStringList({"reset", "beginKeyframeTimeChanged", "endKeyframeTimeChanged",
                                          "keyframeSelected(point1,5000)", "selectedKeyframeChanged(point1)"}));
  // Onto the neighbour's time: accepted.
  model.onKeyframeDraged("point1", 7000);
  EXPECT_EQ(model.getKeyframeTime("point1"), 7000);
  EXPECT_EQ(model.getKeyframeTime("point2"), 7000);
  recorder.take();
  // The same time only selects; refused names do nothing at all.
  bench.window.setWindowModified(false);
  model.onKeyframeDraged("point1", 7000);
  EXPECT_EQ(recorder.take(), QStringList({"keyframeSelected(point1,7000)", "selectedKeyframeChanged(point1)"}));
  for (const QString& name : {QString(), QString("point9"), QString("point0-point1")}) {
    model.onKeyframeDraged(name, 10);
    if (!name.contains('-')) model.onKeyframeMoved(name, 10);
  }
  // The row of point2 stays while its record goes. The drag that follows has to leave the row
  // alone too, or rows and document would drift apart.
  bench.document->timeline.recording.keyframes.removeLast();  // point2 has no record any more
  model.onKeyframeDraged("point2", 10);
  EXPECT_TRUE(recorder.take().isEmpty());
  // The flag was last cleared before the drag in place, so this covers that one and the refused
  // names together.
  EXPECT_FALSE(bench.window.isWindowModified());
  // A move reported by the settings dock: rows follow, the document is not touched.
  model.onKeyframeMoved("point0", 600);
  EXPECT_EQ(RowsOf(model).mid(0, 2), QStringList({"point0@600", "point0-point1@600:7000"}));
  EXPECT_EQ(bench.document->timeline.recording.findKeyframe("point0").keyframe->time, 1000);
  EXPECT_EQ(recorder.take(), QStringList({"reset", "beginKeyframeTimeChanged", "endKeyframeTimeChanged",
                                          "keyframeSelected(point0,600)", "selectedKeyframeChanged(point0)"}));

  // Without a document: no upper bound and 0 below, nothing written.
  DeactivateDocuments();
  // point0 still stands before point1 in the rows, yet the answer is 0: without a document the
  // neighbours are not consulted.
  EXPECT_EQ(model.getPrecedingTimeForKeyframe("point1"), 0u);
  EXPECT_EQ(model.getSuccessorTimeForKeyframe("point1"), 4294967295u);
  model.insertKeyframe(8000, QString());
  EXPECT_EQ(recorder.take().count("keyframesChanged"), 0);
}

// The steps form one chain on one model, and each expects the rows left by the one before, so a
// step cannot be moved or dropped without changing those after it.
TEST(KeyframeModelTest, SignalOrderOfEveryOperation) {
  ShellTestApp();
  KeyframeBench bench;
  KeyframeModel& model = bench.model;
  SignalRecorder recorder(&model);
  struct Step {
    const char* what;
    std::function<void()> run;
    QStringList expected;
  };
  // The begin and end times are announced as a pair, also by steps that move neither.
  const QStringList range = {"beginKeyframeTimeChanged", "endKeyframeTimeChanged"};
  // A cleared selection is told as an empty name with time -1. A selected line has time -1 too,
  // but with its name.
  const QStringList cleared = {"keyframeSelected(,-1)", "selectedKeyframeChanged()"};
  // Row numbers hold at the moment of each announcement. In "append" the point enters at row 1,
  // then the line enters at row 1 and pushes it to row 2. "Insert between" takes the line out of
  // row 1, puts point2 there, then the line before it at 1 and the line after it at 3. Inserts
  // tell keyframesChanged before the range and the selection, removals last. "Clear" does not tell
  // it, as the document keeps its records, which is why "restore" can bring three rows back.
  const Step steps[] = {
      {"first insert", [&] { model.insertKeyframe(1000, QString()); },
       QStringList{"+rows 0-0", "keyframesChanged"} + range +
           QStringList{"keyframeSelected(point0,1000)", "selectedKeyframeChanged(point0)"}},
      {"append", [&] { model.insertKeyframe(5000, QString()); },
       QStringList{"+rows 1-1", "+rows 1-1", "keyframesChanged"} + range +
           QStringList{"keyframeSelected(point1,5000)", "selectedKeyframeChanged(point1)"}},
      {"insert between", [&] { model.insertKeyframe(3000, QString()); },
       QStringList{"-rows 1-1", "+rows 1-1", "+rows 1-1", "+rows 3-3", "keyframesChanged"} + range +
           QStringList{"keyframeSelected(point2,3000)", "selectedKeyframeChanged(point2)"}},
      {"insert in front", [&] { model.insertKeyframe(0, QString()); },
       QStringList{"+rows 0-0", "+rows 1-1", "keyframesChanged"} + range +
           QStringList{"keyframeSelected(point3,0)", "selectedKeyframeChanged(point3)"}},
      {"select a line", [&] { model.setSelectedKeyframe("point3-point0"); },
       {"keyframeSelected(point3-point0,-1)", "selectedKeyframeChanged(point3-point0)"}},
      {"remove in the middle", [&] { model.removeKeyframe("point2"); },
       QStringList{"-rows 3-5", "+rows 3-3"} + range + cleared + QStringList{"keyframesChanged"}},
      {"remove the first", [&] { model.removeKeyframe("point3"); },
       QStringList{"-rows 0-1"} + range + cleared + QStringList{"keyframesChanged"}},
      {"remove an unknown name", [&] { model.removeKeyframe("point7"); }, {}},
      {"rebuild", [&] { model.updateKeyframeNodes(); }, {"keyframesChanged"}},
      {"scale", [&] { model.timelineScaled(3); }, range},
      {"move", [&] { model.onKeyframeMoved("point1", 4000); },
       QStringList{"reset"} + range + QStringList{"keyframeSelected(point1,4000)", "selectedKeyframeChanged(point1)"}},
      {"drag", [&] { model.onKeyframeDraged("point0", 2000); },
       QStringList{"reset"} + range + QStringList{"keyframeSelected(point0,2000)", "selectedKeyframeChanged(point0)"}},
      {"drag in place", [&] { model.onKeyframeDraged("point0", 2000); },
       {"keyframeSelected(point0,2000)", "selectedKeyframeChanged(point0)"}},
      {"clear", [&] { model.removeAllKeyframeNodes(); }, QStringList{"-rows 0-2"} + cleared + range},
      {"clear again", [&] { model.removeAllKeyframeNodes(); }, {}},
      {"restore", [&] { model.restoreFromProject(); }, QStringList{"+rows 0-2"} + range},
      {"remove the last", [&] { model.removeKeyframe("point1"); },
       QStringList{"-rows 1-2"} + range + cleared + QStringList{"keyframesChanged"}},
      {"remove the only one", [&] { model.removeKeyframe("point0"); },
       QStringList{"-rows 0-0"} + range + cleared + QStringList{"keyframesChanged"}},
  };
  for (const Step& step : steps) {
    step.run();
    // take() empties the log, so each step is compared with its own signals only.
    EXPECT_EQ(recorder.take(), step.expected) << step.what;
  }
  EXPECT_EQ(model.pointCounter(), 2u);  // set by the restore of two records
}

// A plain reference of what the rows and the document must hold: the points
// in time order with a view value each, and the easing of each line.
struct ReferencePoint {
  // Names follow the model's own rule, which nextName repeats in the test.
  QString name;
  qint64 time;
  float distance;
};

// Each step changes the reference by simple rules and the model by one operation, then compares
// rows, records, transitions and view values in full. After a step, easings has one entry fewer
// than points, or none when there are no points.
TEST(KeyframeModelTest, RandomSequenceMatchesAPlainReference) {
  ShellTestApp();
  KeyframeBench bench;
  KeyframeModel& model = bench.model;
  // The upper bound for dragging the last point. Inserted times reach 59900 at most, so they stay
  // below it.
  bench.document->timeline.trimEnd = 60000;
  // The player's view tells the time it was taken at through its distance.
  bench.window.view = [](qint64 timeMs) { return View(0.0f, 1.0f, float(timeMs) / 1000.0f); };
  std::vector<ReferencePoint> points;
  std::vector<int> easings;  // easings[i]: line between points i and i + 1
  unsigned counter = 0;
  // A fixed seed, so the step number in a failure message leads to the same state on the next run
  // with the same standard library.
  std::mt19937 random(54);
  // Mirrors the model's counter with its skipping of taken names: with point0, point3 and point1
  // left and the counter at 3, point3 is passed over and point4 comes out, leaving the counter at
  // 5.
  auto nextName = [&] {
    QString name;
    do {
      name = "point" + QString::number(counter++);
    } while (std::any_of(points.begin(), points.end(), [&](const ReferencePoint& p) { return p.name == name; }));
    return name;
  };
  // Gives 0 to n - 1, so n must be at least 1; callers check for empty lists first.
  auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };

  for (int step = 0; step < 400; ++step) {
    // Out of ten, four values insert, two remove, two drag, one restores and one clears.
    const int op = pick(10);
    RecordingModel& recording = bench.document->timeline.recording;
    if (!easings.empty() && pick(2) == 0) {  // an easing picked in the settings dock
      const int i = pick(int(easings.size()));
      easings[i] = pick(6);
      // Written to the document as well as to the reference. The index fits both because the
      // previous comparison found them equal.
      recording.transitions[i].easingFunc = easings[i];
    }
    // An empty list forces an insert, whatever was drawn, so the branches below can pick a point
    // without a check of their own.
    if (op <= 3 || points.empty()) {  // insert, every fourth one a paste
      const qint64 time = pick(600) * 100;
      // Comes before nextName, so a refused time uses up no name in the reference.
      if (!model.isPositionValid(time)) continue;
      const bool paste = !points.empty() && pick(4) == 0;
      // Without a paste the source is an empty ReferencePoint, whose empty name tells
      // insertKeyframe to use the player's view.
      const ReferencePoint source = paste ? points[pick(int(points.size()))] : ReferencePoint{};
      const QString name = nextName();
      // The first later point marks the place. No two points share a time here, since taken times
      // are refused above and drags stay strictly between their neighbours.
      const auto at = std::find_if(points.begin(), points.end(), [&](const ReferencePoint& p) { return p.time > time; });
      const int i = int(at - points.begin());
      const float distance = paste ? source.distance : float(time) / 1000.0f;
      if (!points.empty()) {
        if (i == 0) {
          easings.insert(easings.begin(), 0);
        } else if (i == int(points.size())) {
          easings.push_back(0);
        } else {
          // A split line is replaced by two linear ones: with easings {3} and an insert at i = 1,
          // entry 0 becomes 0 and a second 0 follows, giving {0, 0}.
          easings[i - 1] = 0;
          easings.insert(easings.begin() + i, 0);
        }
      }
      points.insert(points.begin() + i, {name, time, distance});
      model.insertKeyframe(time, source.name);
    } else if (op <= 5) {  // remove
      const int i = pick(int(points.size()));
      // Copied before the erase, after which points[i] would be another point or past the end.
      const QString name = points[i].name;
      if (points.size() > 1) {
        if (i == 0) {
          easings.erase(easings.begin());
        } else if (i == int(points.size()) - 1) {
          easings.pop_back();
        } else {
          // With easings {4, 3}, removing the middle point erases the 3 and leaves {4}.
          easings.erase(easings.begin() + i);  // the merge keeps easings[i - 1]
        }
      }
      points.erase(points.begin() + i);
      model.removeKeyframe(name);
    } else if (op <= 7) {  // drag strictly between the bounds
      const int i = pick(int(points.size()));
      const qint64 low = model.getPrecedingTimeForKeyframe(points[i].name);
      const qint64 high = model.getSuccessorTimeForKeyframe(points[i].name);
      // The model's bounds are checked against the reference before they are used. The first point
      // gets 0 because trimStart is left alone in this test.
      ASSERT_EQ(low, i > 0 ? points[i - 1].time : 0);
      ASSERT_EQ(high, i + 1 < int(points.size()) ? points[i + 1].time : 60000);
      // Without a whole millisecond between the bounds there is nothing to draw, and pick would be
      // called with 0 or less.
      if (high - low < 2) continue;
      // With bounds 1000 and 1003, pick(2) gives 0 or 1, so the time is 1001 or 1002.
      const qint64 time = low + 1 + pick(int(high - low - 1));
      points[i].time = time;
      model.onKeyframeDraged(points[i].name, uint(time));
    } else if (op == 8) {  // restore
      model.restoreFromProject();
      // The points stay as they are, because the document mirrors the rows; only the counter
      // changes, to the number of records.
      counter = unsigned(points.size());
    } else {  // clear all, as the main window's command does
      model.removeAllKeyframeNodes();
      // Removing the nodes leaves the document's records in place. This rebuild from no rows
      // empties them, so that the comparison below finds both sides empty.
      model.updateKeyframeNodes();
      points.clear();
      easings.clear();
      counter = 0;
    }

    // The rows alternate point and line as the reference says.
    QStringList expectedRows;
    QStringList expectedRecords;
    QStringList expectedTransitions;
    for (size_t p = 0; p < points.size(); ++p) {
      const QString at = QString::number(points[p].time);
      expectedRows << points[p].name + "@" + at;
      expectedRecords << points[p].name + "@" + at;
      if (p + 1 < points.size()) {
        const QString line = points[p].name + "-" + points[p + 1].name;
        expectedRows << line + "@" + at + ":" + QString::number(points[p + 1].time);
        expectedTransitions << line + "/" + QString::number(easings[p]);
      }
    }
    // ASSERT, because later steps build on this state and would only repeat the first difference.
    ASSERT_EQ(RowsOf(model), expectedRows) << "step " << step;
    ASSERT_EQ(KeyframeIdsOf(*bench.document), expectedRecords) << "step " << step;
    ASSERT_EQ(TransitionsOf(*bench.document), expectedTransitions) << "step " << step;
    for (size_t p = 0; p < points.size(); ++p) {
      // A drag changes the time but not the view, so the distance still tells where the point was
      // first taken, or its source's distance for a paste. Exact comparison works since both sides
      // compute float(time) / 1000.0f.
      ASSERT_EQ(recording.keyframes[int(p)].keyframe->distance, points[p].distance) << "step " << step;
    }
  }
}

TEST(CustomItemModelTest, CentresEveryColumnButTheFirst) {
  ShellTestApp();
  CustomItemModel model;
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  model.setColumnCount(3);
  // The model takes ownership of the items and deletes them.
  model.appendRow({new QStandardItem("a"), new QStandardItem("b"), new QStandardItem("c")});
  // Columns 0 and 2 get the same alignment, so the checks show that the first column keeps its own
  // while the other's is overridden.
  model.item(0, 0)->setTextAlignment(Qt::AlignRight);
  model.item(0, 2)->setTextAlignment(Qt::AlignRight);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole), QVariant(int(Qt::AlignRight)));
  for (int column : {1, 2}) {
    // 132 is Qt::AlignCenter: 128 for the vertical centre plus 4 for the horizontal one.
    EXPECT_EQ(model.data(model.index(0, column), Qt::TextAlignmentRole).toInt(), 132) << column;
  }
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "b");
  // An invalid index has column -1, which is not the first column either, but must still get no
  // alignment.
  EXPECT_FALSE(model.data(QModelIndex(), Qt::TextAlignmentRole).isValid());
}

}  // namespace
}  // namespace zelvo::test
