// The keyframe settings dock over an active document: what it shows for a
// keyframe, how typed times are clamped and refused, presets, transitions,
// following the player's view, the arrow keys, and its fields and captions
// showing their texts whole.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QListWidget>
#include <QSpinBox>

#include <cmath>

#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/timeline_panel.h"
#include "widgets/tests/timeline_test_support.h"

namespace zelvo::test {
namespace keyframe_dock_test {

constexpr double kDeg = M_PI / 180.0;

// What the dock sent, in order.
struct DockLog {
  explicit DockLog(KeyFrameSettingsDock& dock) {
    QObject::connect(&dock, &KeyFrameSettingsDock::keyframeParamsChanged, [this](const TransitionKeyFrame& k) {
      lines << QString("params %1@%2").arg(k.id).arg(k.keyframe->time);
    });
    QObject::connect(&dock, &KeyFrameSettingsDock::keyframeMoved, [this](const QString& id, int64_t t) {
      lines << QString("moved %1@%2").arg(id).arg(t);
    });
    QObject::connect(&dock, &KeyFrameSettingsDock::transitionParamsChanged, [this](const Transition& t) {
      lines << QString("transition %1/%2").arg(t.connection).arg(t.easingFunc);
    });
    QObject::connect(&dock, &KeyFrameSettingsDock::panoModeChanged,
                     [this](PanoViewMode m) { lines << QString("pano %1").arg(int(m)); });
  }
  QStringList take() {
    QStringList taken = lines;
    lines.clear();
    return taken;
  }
  QStringList lines;
};

class KeyframeDockTest : public PanelsTest {
 protected:
  void TearDown() override {
    PanelsApp()->selectedKeyframe.clear();
    PanelsTest::TearDown();
  }
  // The document's keyframes at these times; `selected` is shown.
  std::shared_ptr<ProjectSettings> Select(const std::vector<qint64>& times, qint64 trimEnd, const QString& selected) {
    auto document = ActivateTimelineFile(TimelineVideo(), 0, trimEnd, times);
    PanelsApp()->selectedKeyframe = selected;
    dock.showKeyframeNodeSettings(selected);
    return document;
  }
  // A user typing into a field: all of its text replaced by `text`.
  static void Type(QAbstractSpinBox* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
  }
  // The application comes before any widget.
  struct AppFirst {
    AppFirst() { PanelsApp(); }
  } appFirst_;
  TimelineWindow window{TimelineVideo()};
  KeyFrameSettingsDock dock;
};

TEST_F(KeyframeDockTest, ShowsAKeyframesTimeAndView) {
  EXPECT_EQ(dock.objectName(), "timelineSettingsDock");
  EXPECT_EQ(dock.tabText(0), "Key Frame");
  EXPECT_EQ(dock.tabText(1), "Transitions");
  DockLog log(dock);
  const struct {
    qint64 ms;
    int minutes;
    double seconds;
  } rows[] = {{75500, 1, 15.5}, {3725250, 62, 5.25}};
  for (const auto& row : rows) {
    auto document = Select({row.ms}, 4000000, "point0");
    KeyFrame& keyframe = *document->timeline.recording.keyframes[0].keyframe;
    keyframe.pan = float(-30.5 * kDeg);
    keyframe.tilt = float(12 * kDeg);
    keyframe.fov = float(100 * kDeg);
    keyframe.distance = 0.85f;
    dock.loadKeyframeSettings("point0", kPoint);
    EXPECT_EQ(dock.minuteField()->value(), row.minutes);
    EXPECT_DOUBLE_EQ(dock.secondsField()->value(), row.seconds);
    EXPECT_EQ(dock.minuteField()->maximum(), 66);
    EXPECT_DOUBLE_EQ(dock.secondsField()->singleStep(), 0.1);  // one frame at 10 per second
    EXPECT_DOUBLE_EQ(dock.panField()->value(), -30.5);
    EXPECT_DOUBLE_EQ(dock.tiltField()->value(), 12.0);
    EXPECT_DOUBLE_EQ(dock.fovField()->value(), 100.0);
    EXPECT_DOUBLE_EQ(dock.distanceField()->value(), 0.85);
    EXPECT_EQ(dock.currentIndex(), 0);
    EXPECT_FALSE(dock.isTabEnabled(1));
  }
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(", ").toStdString();
}

TEST_F(KeyframeDockTest, TypedTimesAreClampedAndClashesRefused) {
  ASSERT_TRUE(ShowAt(dock, QSize(230, 200)));
  DockLog log(dock);
  MessageBoxResponder responder;
  const QString clash = "Keyframes should be in the trim range and one time point can only have one keyframe!";

  // The exact time of the next keyframe, and a time past it (clamped onto it).
  for (const char* typed : {"9", "10.5"}) {
    auto document = Select({3000, 6000, 9000}, 12000, "point1");
    const int seen = responder.seen().size();
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    Type(dock.secondsField(), typed);
    ASSERT_EQ(responder.seen().size(), seen + 1) << typed;
    EXPECT_EQ(responder.seen().last().text, clash);
    EXPECT_EQ(responder.seen().last().title, "Zelvo");
    EXPECT_EQ(responder.seen().last().icon, QMessageBox::Warning);
    EXPECT_DOUBLE_EQ(dock.secondsField()->value(), 6.0) << typed;
    EXPECT_EQ(document->timeline.recording.findKeyframe("point1").keyframe->time, 6000);
    EXPECT_TRUE(log.take().isEmpty()) << typed;
  }

  // A free time moves the keyframe; the main window stores it.
  Select({3000, 6000, 9000}, 12000, "point1");
  Type(dock.secondsField(), "7.2");
  EXPECT_EQ(responder.seen().size(), 2);
  // Each keystroke is an edit; the last one ("7.2") is kept to the millisecond.
  EXPECT_EQ(log.take().mid(2), QStringList({"params point1@7200", "moved point1@7200"}));

  // Minutes: one up from 1:15.5 lands on the next keyframe at 2:15.5.
  auto document = Select({30000, 75500, 135500}, 200000, "point1");
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  dock.minuteField()->setFocus();
  QTest::keyClick(dock.minuteField(), Qt::Key_Up);
  ASSERT_EQ(responder.seen().size(), 3);
  EXPECT_EQ(responder.seen().last().text, clash);
  EXPECT_EQ(dock.minuteField()->value(), 1);
  EXPECT_TRUE(log.take().isEmpty());
  // With the next keyframe further away the minute is taken.
  document = Select({30000, 75500, 190000}, 200000, "point1");
  QTest::keyClick(dock.minuteField(), Qt::Key_Up);
  EXPECT_EQ(dock.minuteField()->value(), 2);
  EXPECT_EQ(log.take(), QStringList({"params point1@135500", "moved point1@135500"}));
  // Past the following keyframe: clamped onto it, which clashes.
  document->timeline.recording.keyframes[1].keyframe->time = 135500;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  QTest::keyClick(dock.minuteField(), Qt::Key_Up);
  EXPECT_EQ(responder.seen().size(), 4);
  EXPECT_TRUE(log.take().isEmpty());
  EXPECT_EQ(dock.minuteField()->value(), 2);
  // The last keyframe typed past the trim end: clamped onto the end; the
  // minutes cannot go past the end's minute.
  Select({30000, 75500, 190000}, 200000, "point2");
  EXPECT_EQ(dock.minuteField()->maximum(), 3);
  Type(dock.secondsField(), "25");
  EXPECT_EQ(log.take().mid(2), QStringList({"params point2@200000", "moved point2@200000"}));
  // Without a trim-out point the file's end (12 s) bounds the last keyframe,
  // not 0, which would move it before its neighbour.
  Select({3000, 6000}, 0, "point1");
  EXPECT_EQ(dock.minuteField()->maximum(), 0);
  Type(dock.secondsField(), "8");
  EXPECT_EQ(log.take(), QStringList({"params point1@8000", "moved point1@8000"}));
  EXPECT_EQ(responder.unexpected(), 0);
}

TEST_F(KeyframeDockTest, PresetTransitionAndNoSelection) {
  ASSERT_TRUE(ShowAt(dock, QSize(230, 200)));
  DockLog log(dock);
  auto document = Select({3000, 6000}, 12000, "point0");
  document->timeline.recording.keyframes[0].keyframe->pan = float(20 * kDeg);
  dock.loadKeyframeSettings("point0", kPoint);
  log.take();
  QListWidget* presets = dock.projectionList();
  QListWidgetItem* asteroid = presets->item(1);
  QTest::mouseClick(presets->viewport(), Qt::LeftButton, Qt::NoModifier,
                    presets->visualItemRect(asteroid).center());
  EXPECT_DOUBLE_EQ(dock.tiltField()->value(), -90.0);
  EXPECT_DOUBLE_EQ(dock.fovField()->value(), 137.0);
  EXPECT_DOUBLE_EQ(dock.distanceField()->value(), 1.0);
  EXPECT_DOUBLE_EQ(dock.panField()->value(), 20.0);
  const TransitionKeyFrame stored = document->timeline.recording.findKeyframe("point0");
  EXPECT_EQ(stored.panoMode, 1);
  EXPECT_FLOAT_EQ(stored.keyframe->tilt, float(-90 * kDeg));
  EXPECT_FLOAT_EQ(stored.keyframe->fov, float(137 * kDeg));
  EXPECT_FLOAT_EQ(stored.keyframe->distance, 1.0f);
  EXPECT_FLOAT_EQ(stored.keyframe->pan, float(20 * kDeg));
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_EQ(log.take().last(), "pano 1");

  // A transition: the keyframe tab is off, the list shows the stored easing.
  document->timeline.recording.transitions[0].easingFunc = 4;
  PanelsApp()->selectedKeyframe = "point0-point1";
  dock.showKeyframeNodeSettings("point0-point1");
  EXPECT_FALSE(dock.isTabEnabled(0));
  EXPECT_EQ(dock.currentIndex(), 1);
  EXPECT_EQ(dock.transitionList()->currentRow(), 4);
  EXPECT_TRUE(log.take().isEmpty());
  QListWidget* list = dock.transitionList();
  EXPECT_EQ(list->item(5)->text(), "None");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(log.take(), QStringList({"transition point0-point1/2"}));

  // With nothing selected an edit sends nothing.
  PanelsApp()->selectedKeyframe.clear();
  dock.setTabEnabled(0, true);
  dock.panField()->setValue(45);
  dock.distanceField()->setValue(0.3);
  QTest::mouseClick(presets->viewport(), Qt::LeftButton, Qt::NoModifier,
                    presets->visualItemRect(presets->item(3)).center());
  EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(KeyframeDockTest, FollowsThePlayersView) {
  DockLog log(dock);
  const struct {
    double pan;
    double shown;
  } rows[] = {{370.4, 10}, {-370.4, -10}, {45.0, 45}};
  for (const auto& row : rows) {
    auto document = Select({3000}, 12000, "point0");
    SphericalRenderInfo view;
    view.pan = float(row.pan * kDeg);
    view.tilt = float(-20 * kDeg);
    view.fov = float(80 * kDeg);
    view.distance = 0.4f;
    dock.onCameraTransformChanged(view);
    EXPECT_DOUBLE_EQ(dock.panField()->value(), row.shown) << row.pan;
    EXPECT_NEAR(dock.tiltField()->value(), -20.0, 0.05);
    EXPECT_NEAR(dock.fovField()->value(), 80.0, 0.05);
    EXPECT_DOUBLE_EQ(dock.distanceField()->value(), 0.4);
    const TransitionKeyFrame stored = document->timeline.recording.findKeyframe("point0");
    EXPECT_EQ(stored.panoMode, 5);
    EXPECT_FLOAT_EQ(stored.keyframe->pan, view.pan);
    EXPECT_EQ(dock.projectionList()->selectedItems().size(), 0);
    // One record sent by the dock itself; the fields' own handlers stay quiet.
    EXPECT_EQ(log.take(), QStringList({"params point0@3000"})) << row.pan;
    // The same view again changes nothing.
    dock.onCameraTransformChanged(view);
    EXPECT_TRUE(log.take().isEmpty());
  }
  // Not for a transition.
  Select({3000, 6000}, 12000, "point0-point1");
  dock.onCameraTransformChanged(SphericalRenderInfo());
  EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(KeyframeDockTest, ArrowKeysStepTheFocusedField) {
  ASSERT_TRUE(ShowAt(dock, QSize(230, 200)));
  Select({3000, 6000}, 12000, "point0");
  const struct {
    QAbstractSpinBox* field;
    Qt::Key key;
    double before;
    double after;
  } rows[] = {
      {dock.panField(), Qt::Key_Up, 0, 1},
      {dock.distanceField(), Qt::Key_Down, 0.6, 0.55},
      {dock.secondsField(), Qt::Key_Up, 3.0, 3.1},
  };
  for (const auto& row : rows) {
    row.field->setFocus();
    EXPECT_NEAR(row.field->property("value").toDouble(), row.before, 1e-6);
    QTest::keyClick(row.field, row.key);
    EXPECT_NEAR(row.field->property("value").toDouble(), row.after, 1e-6);
  }
}

// In the timeline panel's settings column, at a narrow and a wide window,
// every field shows every value of its range whole (sign, decimals) and every
// caption its text, in both languages with the installed fonts.
TEST_F(KeyframeDockTest, FieldsAndCaptionsShowTheirTextsWholeInBothLanguages) {
  Select({3000, 6000}, 12000, "point0");
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    TimelinePanel panel;
    panel.onKeyframeSelected("point0", 3000);
    auto* shown = panel.findChild<KeyFrameSettingsDock*>();
    ASSERT_NE(shown, nullptr);
    const QList<QAbstractSpinBox*> fields = shown->keyframePage()->findChildren<QAbstractSpinBox*>();
    ASSERT_EQ(fields.size(), 6);
    for (int width : {640, 1600}) {
      SCOPED_TRACE(width);
      ASSERT_TRUE(ShowAt(panel, QSize(width, 250)));
      QCoreApplication::processEvents();
      EXPECT_EQ(ClippedTexts(shown), QStringList());
      // Nothing of a field lies outside the dock's page.
      const QRect page = shown->keyframePage()->rect();
      for (QAbstractSpinBox* field : fields) {
        const QRect at(field->mapTo(shown->keyframePage(), QPoint()), field->size());
        EXPECT_TRUE(page.contains(at)) << ValueTexts(field).join(" ").toStdString();
      }
      EXPECT_FALSE(SaveScreenshot(GrabWidget(shown), QString("keyframe_dock_%1_%2").arg(language).arg(width))
                       .isEmpty());
    }
  }
}

}  // namespace keyframe_dock_test
}  // namespace zelvo::test
