// Project documents over generated media and camera files, and the record
// semantics of the recording.
#include "models/project_settings.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "DuzaZiruvizoLib/offset.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/tavro_metadata.h"
#include "utilities/tests/fixtures.h"
#include "utilities/tests/test_app.h"

namespace zelvo::test {
namespace {

// Checks how a project document takes its defaults from a media file, and how keyframe records are
// copied, looked up, edited and fitted to a duration. The fixture tests write a generated video or
// camera file to a temporary folder, pass its path to setSource and read back the prefs and
// timeline; the others build records in memory. Much turns on sharing: a record holds its KeyFrame
// by shared_ptr, so several checks compare pointers, not values, to tell a shared keyframe from a
// copied one. The metadata cache is a singleton, so the fixture empties it before its tests.
QString DocQ(const std::string& s) { return QString::fromStdString(s); }

// Loads kOffset, replaces its lens types and has the library print the offset again, so no case
// needs a hand-written string. Both entries get the same type, so a reader that goes by the first
// one sees `type`.
std::string DocOffsetWithLensType(int type) {
  tav::Offset offset;
  offset.setOffset(kOffset);
  offset.setLensType({type, type});
  std::string out;
  offset.getOffset(out);
  return out;
}

class ProjectDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // The cache outlives a single test; emptying it keeps entries left by an earlier one out of
    // the next.
    MetadataCache::singleton()->clearAll();
  }
  TempDir dir_;
};

TEST_F(ProjectDocumentTest, PlainVideoDefaults) {
  MediaFixtureSpec spec;
  spec.width = 128;
  spec.height = 64;
  spec.seconds = 1.2;
  spec.audio = false;
  const QString path = DocQ(MakeMediaFixture(dir_.path(), "plain", spec));
  ProjectSettings document;
  document.setSource(path);
  // The path is kept in three places, and setSource has to fill them all: prefs and timeline each
  // carry a source of their own.
  EXPECT_EQ(document.source, path);
  EXPECT_EQ(document.prefs.source, path);
  EXPECT_EQ(document.timeline.source, path);
  EXPECT_TRUE(document.prefs.stabilization);
  EXPECT_FALSE(document.prefs.directionalLock);
  EXPECT_EQ(document.prefs.projectionLayout, 1u);
  EXPECT_EQ(document.prefs.shellType, kShellNone);
  EXPECT_TRUE(document.prefs.calibrateOffset.isEmpty());
  EXPECT_EQ(document.timeline.trimStart, 0);
  // The end must match the helper's measurement exactly. The next check ties it to the fixture:
  // 1.2 s is 1200 ms, so 1150 to 1250 passes.
  EXPECT_EQ(document.timeline.trimEnd, util::Helpers::getVideoDuration(path));
  EXPECT_NEAR(document.timeline.trimEnd, 1200, 50);
  EXPECT_EQ(document.timeline.scaleFactor, 1);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(document.timeline.aspectRatio, (PanoAspectRatio{16, 9}));
  EXPECT_TRUE(document.timeline.recording.keyframes.isEmpty());
  EXPECT_TRUE(document.timeline.recording.transitions.isEmpty());
  // These texts come from reading a project file, so a document that only got a source has none.
  EXPECT_TRUE(document.version.isEmpty() && document.appName.isEmpty());

  // An empty path touches no file and keeps the defaults.
  ProjectSettings empty;
  empty.setSource(QString());
  EXPECT_EQ(empty.timeline.trimEnd, 0);
  EXPECT_TRUE(empty.prefs.stabilization);
}

TEST_F(ProjectDocumentTest, BulletTimeGetsPointZeroOnce) {
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux YENDA";
  camera.sub_media_type = 1;
  const QString path = DocQ(WriteCamera(dir_.File("VID_1_2_00_3.tavv"), ClipBytes(128, 64), camera));
  // Checked first, so that a cache that misses the bullet-time mark is not mistaken for setSource
  // failing to add the keyframe.
  ASSERT_TRUE(MetadataCache::singleton()->resolveMetadata(path).bulletTime);
  ProjectSettings document;
  document.setSource(path);
  // The second call has to find point0 already there: appending without looking would leave two
  // keyframes and fail the size check below.
  document.setSource(path);
  const RecordingModel& recording = document.timeline.recording;
  ASSERT_EQ(recording.keyframes.size(), 1);
  const TransitionKeyFrame& point0 = recording.keyframes[0];
  EXPECT_EQ(point0.id, "point0");
  EXPECT_EQ(point0.panoMode, kPanoFisheye);
  EXPECT_EQ(point0.keyframe->time, 0);
  EXPECT_EQ(point0.keyframe->renderType, 1);
  EXPECT_FLOAT_EQ(point0.keyframe->distance, 0.8125f);
  EXPECT_FLOAT_EQ(point0.keyframe->fov, 1.0421361f);
  EXPECT_FLOAT_EQ(point0.keyframe->orientation[3], 1.0f);
  EXPECT_FLOAT_EQ(point0.keyframe->pan + point0.keyframe->tilt + point0.keyframe->roll, 0.0f);
  EXPECT_TRUE(recording.transitions.isEmpty());
}

// The first lens type of the offset marks the shell (as the metadata cache
// maps it); above water wins over under water over the waterproof case.
TEST_F(ProjectDocumentTest, ShellFromMetadataAndStabilisationOnlyOn) {
  const struct {
    int lensType;
    int shell;
  } cases[] = {{29, kShellDivingAir}, {24, kShellDivingWater}, {27, kShellWaterproofCase},
               {17, kShellWaterproofCase}, {19, kShellNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lensType);
    CameraMetadata camera;
    camera.offset = DocOffsetWithLensType(c.lensType);
    camera.camera_type = "Tavrolux YENDA";
    // Each case gets a path of its own, such as s29.tavv, because the cache is not emptied inside
    // the loop.
    const QString path = DocQ(WriteCamera(dir_.File("s" + std::to_string(c.lensType) + ".tavv"),
                                       ClipBytes(128, 64), camera));
    ProjectSettings document;
    // Starts from a value other than kShellNone, so the case of lens type 19 shows that setSource
    // writes the absence of a shell and does not merely leave a default standing.
    document.prefs.shellType = 3;
    document.setSource(path);
    EXPECT_EQ(document.prefs.shellType, c.shell);
    // No gyro in the file: stabilisation stays as it was, on or off.
    EXPECT_TRUE(document.prefs.stabilization);
    // Stabilisation is on by default, so the check above cannot tell "left alone" from "switched
    // on"; starting from off settles it.
    StitchingPrefs off;
    off.stabilization = false;
    off.setSource(path);
    EXPECT_FALSE(off.stabilization);
  }
  TavroMetadata both;
  // All three flags compete at first, then the winner is dropped: without the air flag, water
  // still has to beat the waterproof case.
  both.divingCaseAir = both.divingCaseWater = both.waterproofCase = true;
  EXPECT_EQ(StitchingPrefs::shellTypeOf(both), kShellDivingAir);
  both.divingCaseAir = false;
  EXPECT_EQ(StitchingPrefs::shellTypeOf(both), kShellDivingWater);
}

// Fills the KeyFrame that a new record brings with it. The caller's record ends up with that same
// KeyFrame, since copy construction shares the pointer.
TransitionKeyFrame DocRecord(const QString& id, qint64 time, float distance = 0.6f) {
  TransitionKeyFrame record;
  record.id = id;
  record.keyframe->time = time;
  record.keyframe->distance = distance;
  return record;
}

TEST(TransitionKeyFrameTest, CopySharesAssignmentCopiesValuesButNotOrientation) {
  TransitionKeyFrame fresh;
  ASSERT_NE(fresh.keyframe, nullptr);
  EXPECT_EQ(fresh.keyframe->renderType, 0);
  EXPECT_FLOAT_EQ(fresh.keyframe->distance, 0.6f);
  EXPECT_FLOAT_EQ(fresh.keyframe->fov, 1.3089969f);
  EXPECT_TRUE(fresh.id.isEmpty());
  EXPECT_EQ(fresh.panoMode, 0);

  TransitionKeyFrame source = DocRecord("point3", 1500, 0.9f);
  source.panoMode = kPanoCustom;
  source.keyframe->renderType = 1;
  source.keyframe->fov = 1.1f;
  source.keyframe->tilt = 0.1f;
  source.keyframe->pan = 0.2f;
  source.keyframe->roll = 0.3f;
  source.keyframe->orientation[0] = 0.5f;

  const TransitionKeyFrame copy(source);
  // Copy construction shares the KeyFrame, so an edit through either record shows in both.
  EXPECT_EQ(copy.keyframe, source.keyframe);

  TransitionKeyFrame target;
  // Remembers the target's KeyFrame from before the assignment. Assigning must write the values
  // into this object and not swap the pointer, so whoever else holds it sees the new values.
  const std::shared_ptr<KeyFrame> own = target.keyframe;
  target = source;
  EXPECT_EQ(target.keyframe, own);
  EXPECT_EQ(target.id, "point3");
  EXPECT_EQ(target.panoMode, kPanoCustom);
  EXPECT_EQ(own->time, 1500);
  EXPECT_EQ(own->renderType, 1);
  EXPECT_FLOAT_EQ(own->distance, 0.9f);
  EXPECT_FLOAT_EQ(own->fov, 1.1f);
  EXPECT_FLOAT_EQ(own->tilt, 0.1f);
  EXPECT_FLOAT_EQ(own->pan, 0.2f);
  EXPECT_FLOAT_EQ(own->roll, 0.3f);
  // The source has 0.5 here; the target keeps its default 0, because assignment leaves the
  // orientation out.
  EXPECT_FLOAT_EQ(own->orientation[0], 0.0f);

  // The reference makes this a self-assignment without the plain `target = target` that compilers
  // may warn about; the id must survive it.
  TransitionKeyFrame& alias = target;
  target = alias;
  EXPECT_EQ(target.id, "point3");
}

TEST(RecordingModelTest, Lookups) {
  RecordingModel recording;
  EXPECT_EQ(recording.findPrecedingKeyframeTime("point0"), -1);
  EXPECT_FALSE(recording.findKeyframe(qint64{0}));
  recording.keyframes = {DocRecord("point0", 0), DocRecord("point1", 1000), DocRecord("point2", 2500)};
  recording.transitions = {Transition("point0-point1", 3), Transition("point1-point2", 4)};

  // A known id without a neighbour on that side gives -1, and so does an empty id. An id that is
  // not in the list behaves differently: its predecessor is the last keyframe's time (2500) and
  // its successor the first one's (0). Ids are compared with case, so "POINT1" counts as unknown.
  const struct {
    const char* id;
    qint64 preceding;
    qint64 successor;
  } neighbours[] = {
      {"point0", -1, 1000}, {"point1", 0, 2500}, {"point2", 1000, -1},
      {"", -1, -1},          {"unknown", 2500, 0}, {"POINT1", 2500, 0},
  };
  for (const auto& c : neighbours) {
    EXPECT_EQ(recording.findPrecedingKeyframeTime(c.id), c.preceding) << c.id;
    EXPECT_EQ(recording.findSuccessorKeyframeTime(c.id), c.successor) << c.id;
  }
  // A lone keyframe is not its own neighbour: the answer is -1 both ways, not 40.
  RecordingModel single;
  single.keyframes = {DocRecord("point0", 40)};
  EXPECT_EQ(single.findPrecedingKeyframeTime("point0"), -1);
  EXPECT_EQ(single.findSuccessorKeyframeTime("point0"), -1);

  // The form taking a time answers yes or no and wants an exact match, so 2499 misses the keyframe
  // at 2500. The form taking an id returns a record.
  EXPECT_TRUE(recording.findKeyframe(qint64{2500}));
  EXPECT_FALSE(recording.findKeyframe(qint64{2499}));
  EXPECT_FALSE(recording.findKeyframe(qint64{-1}));
  EXPECT_EQ(recording.findKeyframe("point1").keyframe, recording.keyframes[1].keyframe);
  // A miss returns a default record: the empty id marks it, while its keyframe can still be
  // dereferenced.
  const TransitionKeyFrame miss = recording.findKeyframe("point9");
  EXPECT_TRUE(miss.id.isEmpty());
  EXPECT_NE(miss.keyframe, nullptr);
  EXPECT_TRUE(recording.findKeyframe(QString()).id.isEmpty());
  EXPECT_EQ(recording.findTransition("point1-point2").easingFunc, 4);
  // A connection is matched as written, so the reverse direction is a miss, which comes back as an
  // empty connection with easing 0.
  EXPECT_TRUE(recording.findTransition("point2-point1").connection.isEmpty());
  EXPECT_EQ(recording.findTransition("").easingFunc, 0);
}

TEST(RecordingModelTest, Edits) {
  RecordingModel recording;
  recording.keyframes = {DocRecord("point0", 0), DocRecord("point1", 1000)};
  recording.transitions = {Transition("point0-point1", 1)};

  // An edit through the looked-up record reaches the stored keyframe at
  // once; writing the record back then carries only pano mode and id.
  TransitionKeyFrame found = recording.findKeyframe("point1");
  found.keyframe->distance = 0.95f;
  EXPECT_FLOAT_EQ(recording.keyframes[1].keyframe->distance, 0.95f);
  found.panoMode = kPanoAsteroid;
  recording.updateKeyframeNode(found);
  EXPECT_EQ(recording.keyframes[1].panoMode, kPanoAsteroid);
  EXPECT_FLOAT_EQ(recording.keyframes[1].keyframe->distance, 0.95f);

  // A value from elsewhere is copied in; an unknown or empty id adds nothing.
  recording.updateKeyframeNode(DocRecord("point0", 300, 0.7f));
  EXPECT_EQ(recording.keyframes[0].keyframe->time, 300);
  recording.updateKeyframeNode(DocRecord("point7", 1));
  recording.updateKeyframeNode(DocRecord("", 1));
  EXPECT_EQ(recording.keyframes.size(), 2);

  TransitionKeyFrame old;
  EXPECT_TRUE(recording.getOldKeyframe("point0", old));
  EXPECT_EQ(old.keyframe->time, 300);
  // The record handed out has a KeyFrame of its own, so it serves as a snapshot that later edits
  // of the stored keyframe do not reach.
  EXPECT_NE(old.keyframe, recording.keyframes[0].keyframe);
  EXPECT_FALSE(recording.getOldKeyframe("point5", old));
  EXPECT_EQ(recording.keyframes.size(), 2);

  recording.updateTransitionNode(Transition("point0-point1", 5));
  // The reversed connection matches nothing and, like an unknown keyframe id, is not added.
  recording.updateTransitionNode(Transition("point1-point0", 2));
  ASSERT_EQ(recording.transitions.size(), 1);
  EXPECT_EQ(recording.transitions[0].easingFunc, 5);

  Transition taken;
  // Unlike getOldKeyframe, which leaves its list alone, this takes the entry out: the list is
  // empty afterwards and the same call then fails.
  EXPECT_TRUE(recording.getOldTransition("point0-point1", taken));
  EXPECT_EQ(taken.connection, "point0-point1");
  EXPECT_EQ(taken.easingFunc, 5);
  EXPECT_TRUE(recording.transitions.isEmpty());
  EXPECT_FALSE(recording.getOldTransition("point0-point1", taken));
  EXPECT_FALSE(recording.getOldTransition("", taken));

  // Replaced lists share the given records' keyframes, also after the
  // stored list detaches and reorders.
  const QVector<TransitionKeyFrame> given = {DocRecord("point4", 10), DocRecord("point5", 20),
                                             DocRecord("point6", 30)};
  recording.updateAllNodes({Transition("point4-point5", 2)}, given);
  // `given` also refers to the list data, so this change detaches the stored list. Its order goes
  // from 4, 5, 6 to 5, 6 and then 5, 6, 7, which is why stored index 0 is compared with given
  // index 1.
  recording.keyframes.removeAt(0);
  recording.keyframes.append(DocRecord("point7", 40));
  EXPECT_EQ(recording.keyframes[0].keyframe, given[1].keyframe);
  EXPECT_EQ(recording.keyframes[1].keyframe, given[2].keyframe);
  EXPECT_EQ(recording.keyframes[1].id, "point6");
  // Removing a keyframe directly from the list does not touch the transitions: point4-point5 is
  // still there though point4 is gone.
  EXPECT_EQ(recording.transitions.size(), 1);
  recording.clearAll();
  EXPECT_TRUE(recording.keyframes.isEmpty() && recording.transitions.isEmpty());
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// A document fitted to media of 2000 ms: what reaches past the end ends with
// it, what lies within stays, and an unknown duration changes nothing.
TEST(TimelineModelTest, FitToDurationEndsRangeAndKeyframesWithTheMedia) {
  struct Case {
    const char* what;
    qint64 duration, start, end;
    std::vector<qint64> keyframes;  // point0, point1, ... joined in order
    bool changed;
    qint64 fittedStart, fittedEnd;
    QStringList kept;
    QStringList transitions;
  };
  // A start beyond the media falls back to 0 and an end beyond it to 2000, while an end of 0 stays
  // 0. A keyframe at exactly 2000 is kept. In "keyframes past", 2500 and 3000 go, so each of the
  // three transitions loses an end and is dropped; point0 and point2 are not joined anew. A
  // duration of 0 counts as unknown.
  const Case cases[] = {
      {"within", 2000, 500, 2000, {0, 2000}, false, 500, 2000, {"point0", "point1"}, {"point0-point1"}},
      {"end past", 2000, 500, 4500, {1000}, true, 500, 2000, {"point0"}, {}},
      {"wholly past", 2000, 3000, 4500, {}, true, 0, 2000, {}, {}},
      {"start past an unset end", 2000, 3000, 0, {}, true, 0, 0, {}, {}},
      {"keyframes past", 2000, 0, 2000, {500, 2500, 1500, 3000}, true, 0, 2000, {"point0", "point2"}, {}},
      {"unknown duration", 0, 3000, 4500, {4000}, false, 3000, 4500, {"point0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimelineModel timeline;
    timeline.trimStart = c.start;
    timeline.trimEnd = c.end;
    for (size_t i = 0; i < c.keyframes.size(); ++i) {
      // Declared inside the loop so that each pass makes a new KeyFrame. Appending shares the
      // pointer, so one record reused across passes would give every entry the same time.
      TransitionKeyFrame point;
      point.id = QString("point%1").arg(i);
      point.keyframe->time = c.keyframes[i];
      if (i > 0) timeline.recording.transitions.append(Transition(QString("point%1-point%2").arg(i - 1).arg(i), 2));
      timeline.recording.keyframes.append(point);
    }
    // Held from before the fit, to show later that point0 was kept as an object and not rebuilt
    // with equal values.
    const std::shared_ptr<KeyFrame> first = c.keyframes.empty() ? nullptr : timeline.recording.keyframes[0].keyframe;
    EXPECT_EQ(timeline.fitToDuration(c.duration), c.changed);
    EXPECT_EQ(timeline.trimStart, c.fittedStart);
    EXPECT_EQ(timeline.trimEnd, c.fittedEnd);
    QStringList kept;
    for (const TransitionKeyFrame& record : timeline.recording.keyframes) kept << record.id;
    EXPECT_EQ(kept, c.kept);
    QStringList transitions;
    for (const Transition& transition : timeline.recording.transitions) transitions << transition.connection;
    EXPECT_EQ(transitions, c.transitions);
    // A kept keyframe is the same object the views and the preview hold.
    if (!kept.isEmpty() && kept[0] == "point0") {
      EXPECT_EQ(timeline.recording.keyframes[0].keyframe, first);
    }
  }
}

}  // namespace
}  // namespace zelvo::test
