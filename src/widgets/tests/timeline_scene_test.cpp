// The QML timeline under real mouse events: it loads without a warning, and
// clicks, drags and menus reach the models at positions the models give.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "models/keyframe_model.h"
#include "models/timeline_tracks_model.h"
#include "widgets/tests/timeline_test_support.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace timeline_scene_test {

constexpr int kPadding = 24;    // the scene's left padding
constexpr int kLaneY = 49;      // the centre of a keyframe point
constexpr int kRulerY = 12;
constexpr int kTrackTop = 62;   // ruler 30 + column spacing 32

// A timeline showing the 12 s video at 40 px/s with a trim range of 1 to
// 11 s and, in capture mode, keyframes at 3, 6 and 9 s.
class SceneTest : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    document_ = ActivateTimelineFile(TimelineVideo(), 1000, 11000, {3000, 6000, 9000});
    window_ = std::make_unique<TimelineWindow>(TimelineVideo());
  }
  void TearDown() override {
    widget_.reset();
    window_.reset();
    PanelsApp()->previewerMode = PANO_MODE;
    PanelsTest::TearDown();
  }
  // Builds, shows and fills the timeline; warnings of all of it are counted.
  void Open(PreviewerMode mode) {
    warnings_.watch(QmlUtilities_engine());
    widget_ = std::make_unique<TimelineWidget>();
    widget_->setEnabled(true);
    ASSERT_TRUE(ShowAt(*widget_, QSize(640, 200)));
    widget_->onTimelineZoomed(2);
    widget_->addClip(0, TimelineVideo());
    PanelsApp()->previewerMode = mode;
    widget_->onPreviewerModeChanged();
    Settle(quick());
  }
  static QQmlEngine* QmlUtilities_engine();
  QQuickWidget* quick() { return widget_->quickWidget(); }
  QQuickItem* item(const QString& name) { return SceneItem(quick(), name); }
  // The widget point of a tracks-area x at a height.
  QPoint At(double x, int y) { return QPoint(kPadding + int(std::lround(x)), y); }
  double PositionOf(qint64 ms) { return double(widget_->tracksModel()->timeMs2Position(ms)); }

  WarningCounter warnings_;
  std::shared_ptr<ProjectSettings> document_;
  std::unique_ptr<TimelineWindow> window_;
  std::unique_ptr<TimelineWidget> widget_;
};

}  // namespace timeline_scene_test
}  // namespace zelvo::test

#include "utilities/qml_utilities.h"

namespace zelvo::test {
namespace timeline_scene_test {

QQmlEngine* SceneTest::QmlUtilities_engine() { return QmlUtilities::sharedEngine(); }

TEST_F(SceneTest, LoadsWithoutWarningsInBothModes) {
  for (PreviewerMode mode : {PANO_MODE, CAPTURE_MODE}) {
    Open(mode);
    ASSERT_EQ(quick()->status(), QQuickWidget::Ready);
    ASSERT_NE(quick()->rootObject(), nullptr);
    EXPECT_EQ(quick()->rootObject()->objectName(), "timelineRoot");
    const int nodes = widget_->keyframeModel()->rowCount();
    EXPECT_EQ(nodes, mode == CAPTURE_MODE ? 5 : 0);
    for (const char* name : {"point0", "point1", "point2", "point0-point1", "point1-point2"}) {
      EXPECT_EQ(item(QString("keyframe_") + name) != nullptr, mode == CAPTURE_MODE) << name;
    }
    EXPECT_EQ(item("track0")->width(), 480.0);
    EXPECT_TRUE(item("cursor")->isVisible());
    widget_.reset();
  }
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

TEST_F(SceneTest, NoClipHidesThePlayheadAndHandles) {
  warnings_.watch(QmlUtilities_engine());
  widget_ = std::make_unique<TimelineWidget>();
  ASSERT_TRUE(ShowAt(*widget_, QSize(640, 200)));
  EXPECT_EQ(item("tracks")->width(), 0.0);
  EXPECT_FALSE(item("cursor")->isVisible());
  EXPECT_FALSE(item("trimIn")->isVisible());
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

}  // namespace timeline_scene_test
}  // namespace zelvo::test

namespace zelvo::test {
namespace timeline_scene_test {

TEST_F(SceneTest, ClickOnTheRulerAndPlayheadDrag) {
  Open(CAPTURE_MODE);
  QSignalSpy positions(widget_.get(), SIGNAL(positionChanged(int64_t)));
  Click(quick(), At(200, kRulerY));
  EXPECT_EQ(widget_->position(), 200);
  ASSERT_EQ(positions.size(), 1);
  EXPECT_EQ(positions[0][0].value<int64_t>(), 5000);

  // The player reports 2 s: the cursor's centre goes to 80 px.
  widget_->onTimeCodeChanged(2000);
  QQuickItem* cursor = item("cursor");
  EXPECT_DOUBLE_EQ(cursor->x() + cursor->width() / 2, 80.0);

  QSignalSpy dragged(quick()->rootObject(), SIGNAL(cursorDragged()));
  widget_->keyframeModel()->setSelectedKeyframe("point1");
  bool draggingWhileHeld = false;
  Drag(quick(), At(80, kRulerY), At(300, kRulerY), [&] {
    draggingWhileHeld = widget_->draggingPlayHead();
    // Time codes are ignored while the user drags.
    widget_->onTimeCodeChanged(9000);
  });
  EXPECT_TRUE(draggingWhileHeld);
  EXPECT_FALSE(widget_->draggingPlayHead());
  EXPECT_EQ(dragged.size(), 1);
  EXPECT_NEAR(widget_->position(), 300, 1);
  EXPECT_NEAR(cursor->x() + cursor->width() / 2, 300, 1);
  EXPECT_EQ(widget_->currentTime(), 2000);
  // The end of the drag clears the keyframe selection.
  EXPECT_EQ(widget_->keyframeModel()->selectedKeyframe(), QString());
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

TEST_F(SceneTest, KeyframeDraggedPastItsNeighbourTakesTheNeighboursTime) {
  Open(CAPTURE_MODE);
  QQuickItem* point1 = item("keyframe_point1");
  ASSERT_NE(point1, nullptr);
  EXPECT_DOUBLE_EQ(point1->x(), PositionOf(6000) - 4);
  QString tip;
  Drag(quick(), At(PositionOf(6000), kLaneY), At(PositionOf(10500), kLaneY), [&] {
    QObject* tipObject = item("keyframe_point1")->findChild<QObject*>("keyframeTimeTip");
    if (tipObject && tipObject->property("visible").toBool()) tip = tipObject->property("text").toString();
  });
  // The tool tip showed the clamped time, and the neighbour's time is committed.
  EXPECT_EQ(tip, "Time: 9.0 ");
  const QVector<_KeyframeNode>& nodes = widget_->keyframeModel()->nodes();
  ASSERT_EQ(nodes.size(), 5);
  EXPECT_EQ(nodes[2].name, "point1");
  EXPECT_EQ(nodes[2].inTime, 9000);
  EXPECT_EQ(document_->timeline.recording.findKeyframe("point1").keyframe->time, 9000);
  EXPECT_DOUBLE_EQ(item("keyframe_point1")->x(), PositionOf(9000) - 4);
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

TEST_F(SceneTest, ClickSelectsAPointWhichTurnsPink) {
  Open(CAPTURE_MODE);
  QSignalSpy selected(widget_->keyframeModel(), SIGNAL(keyframeSelected(QString, int64_t)));
  Click(quick(), At(PositionOf(3000), kLaneY));
  EXPECT_EQ(widget_->keyframeModel()->selectedKeyframe(), "point0");
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0][1].value<int64_t>(), 3000);
  // Not moved.
  EXPECT_EQ(document_->timeline.recording.findKeyframe("point0").keyframe->time, 3000);
  QCoreApplication::processEvents();
  const QImage image = quick()->grabFramebuffer();
  EXPECT_EQ(QColor(image.pixel(At(PositionOf(3000), kLaneY))), QColor(255, 128, 128));
  EXPECT_EQ(QColor(image.pixel(At(PositionOf(6000), kLaneY))), QColor(255, 209, 0));
  // A click on a line selects the transition.
  Click(quick(), At(PositionOf(7500), kLaneY));
  EXPECT_EQ(widget_->keyframeModel()->selectedKeyframe(), "point1-point2");
}

TEST_F(SceneTest, ContextMenuCopiesAndDeletes) {
  Open(CAPTURE_MODE);
  for (const char* entry : {"keyframeCopy", "keyframeDelete"}) {
    Click(quick(), At(PositionOf(9000), kLaneY), Qt::RightButton);
    QQuickItem* menuItem = OpenedMenuEntry(quick(), entry);
    ASSERT_NE(menuItem, nullptr) << entry;
    ASSERT_TRUE(menuItem->isVisible()) << entry;
    const QPointer<QObject> menu = MenuOf(menuItem);
    Click(quick(), CentreOf(menuItem));
    ASSERT_TRUE(MenuClosed(menu)) << entry;
  }
  EXPECT_EQ(PanelsApp()->copiedKeyframe, QString());  // the copied keyframe was deleted
  EXPECT_FALSE(widget_->keyframeModel()->isNodeExist("point2"));
  EXPECT_EQ(document_->timeline.recording.keyframes.size(), 2);
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

TEST_F(SceneTest, CopyFromTheMenu) {
  Open(CAPTURE_MODE);
  Click(quick(), At(PositionOf(6000), kLaneY), Qt::RightButton);
  QQuickItem* copy = OpenedMenuEntry(quick(), "keyframeCopy");
  ASSERT_NE(copy, nullptr);
  Click(quick(), CentreOf(copy));
  EXPECT_EQ(PanelsApp()->copiedKeyframe, "point1");
  EXPECT_EQ(document_->timeline.recording.keyframes.size(), 3);
}

TEST_F(SceneTest, TrimInDragStopsAtTheFirstKeyframe) {
  Open(CAPTURE_MODE);
  QQuickItem* trimIn = item("trimIn");
  ASSERT_NE(trimIn, nullptr);
  EXPECT_DOUBLE_EQ(trimIn->x(), PositionOf(1000) - 8);
  const QPoint handle = CentreOf(trimIn);
  Drag(quick(), handle, handle + QPoint(300, 0));
  EXPECT_DOUBLE_EQ(widget_->tracksModel()->trimIn(), 3.0);
  EXPECT_EQ(document_->timeline.trimStart, 3000);
  EXPECT_DOUBLE_EQ(trimIn->x(), PositionOf(3000) - 8);
  EXPECT_TRUE(warnings_.debug.filter("set trim in:").size() == 1) << warnings_.debug.join("\n").toStdString();

  // The trim-out handle cannot pass the last keyframe either.
  QQuickItem* trimOut = item("trimOut");
  const QPoint out = CentreOf(trimOut);
  Drag(quick(), out, out - QPoint(300, 0));
  EXPECT_DOUBLE_EQ(widget_->tracksModel()->trimOut(), 9.0);
  EXPECT_EQ(document_->timeline.trimEnd, 9000);
  EXPECT_TRUE(warnings_.debug.filter("set trim out: ").size() == 1);
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

TEST_F(SceneTest, ZoomMovesEverythingWithoutAModelChange) {
  Open(CAPTURE_MODE);
  widget_->onTimeCodeChanged(4000);
  const QVector<_KeyframeNode> nodesBefore = widget_->keyframeModel()->nodes();
  for (int level : {0, 5, 8, 2}) {
    widget_->onTimelineZoomed(level);
    Settle(quick());
    const double pxPerSecond = widget_->tracksModel()->tickInterval() * widget_->tracksModel()->tickTimeFactor();
    SCOPED_TRACE(level);
    EXPECT_DOUBLE_EQ(item("clip0")->width(), 12 * pxPerSecond);
    EXPECT_DOUBLE_EQ(item("trimIn")->x(), PositionOf(1000) - 8);
    EXPECT_DOUBLE_EQ(item("trimOut")->x(), PositionOf(11000));
    EXPECT_DOUBLE_EQ(item("keyframe_point2")->x(), PositionOf(9000) - 4);
    EXPECT_DOUBLE_EQ(item("keyframe_point0-point1")->x(), PositionOf(3000) + 4);
    EXPECT_DOUBLE_EQ(item("keyframe_point0-point1")->width(),
                     std::max(0.0, PositionOf(6000) - PositionOf(3000) - 8));
    EXPECT_DOUBLE_EQ(item("rulerTick3")->x(), 3.0 * widget_->tracksModel()->tickInterval());
    QQuickItem* cursor = item("cursor");
    EXPECT_DOUBLE_EQ(cursor->x() + cursor->width() / 2, PositionOf(4000));
  }
  EXPECT_DOUBLE_EQ(widget_->tracksModel()->trimIn(), 1.0);
  EXPECT_DOUBLE_EQ(widget_->tracksModel()->trimOut(), 11.0);
  const QVector<_KeyframeNode>& nodesAfter = widget_->keyframeModel()->nodes();
  ASSERT_EQ(nodesAfter.size(), nodesBefore.size());
  for (int i = 0; i < nodesAfter.size(); ++i) EXPECT_EQ(nodesAfter[i].inTime, nodesBefore[i].inTime);
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

}  // namespace timeline_scene_test
}  // namespace zelvo::test

namespace zelvo::test {
namespace timeline_scene_test {

// A wheel step down scrolls right, up scrolls left; a swipe follows the
// sign of its horizontal pixel delta.
TEST_F(SceneTest, WheelScrollsTheTimeline) {
  Open(PANO_MODE);
  widget_->onTimelineZoomed(0);  // 720 px of tracks in a 592 px view
  Settle(quick());
  QQuickItem* content = item("timelineContent");
  ASSERT_NE(content, nullptr);
  auto wheel = [&](QPoint angle, QPoint pixel) {
    const QPoint at(300, 100);
    QWheelEvent event(at, quick()->mapToGlobal(at), pixel, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(quick(), &event);
    Settle(quick());
    return content->property("contentX").toDouble();
  };
  EXPECT_EQ(wheel({0, 120}, {}), 0.0);  // already at the left end
  const double right = wheel({0, -120}, {});
  EXPECT_GT(right, 0.0);
  EXPECT_GT(wheel({0, -120}, {}), right);
  EXPECT_LT(wheel({0, -120}, {4, 0}), right * 2);  // a swipe to the right scrolls left
  double x = right;
  for (int i = 0; i < 20 && x > 0; ++i) x = wheel({0, 120}, {});
  EXPECT_EQ(x, 0.0);
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

}  // namespace timeline_scene_test
}  // namespace zelvo::test

#include "testsupport/dialog_helpers.h"

namespace zelvo::test {
namespace timeline_scene_test {

// The playhead lies over a keyframe or a trim handle wherever the player put
// it there (a selected keyframe seeks the player to its time, a loop returns
// to the trim-in). The hand takes what it presses on: the keyframe or the
// handle; the playhead only by its head, or by its line where nothing else
// lies. Each row acts on the state the rows before it left.
TEST_F(SceneTest, WhatLiesUnderThePlayheadTakesTheHand) {
  Open(CAPTURE_MODE);
  KeyframeModel* keyframes = widget_->keyframeModel();
  TimelineTracksModel* tracks = widget_->tracksModel();
  QQuickItem* cursor = item("cursor");
  const int videoTrackY = kTrackTop + int(item("track0")->height() / 2);
  const auto point1Time = [&] { return document_->timeline.recording.findKeyframe("point1").keyframe->time; };
  struct Row {
    const char* what;
    qint64 playheadMs;  // where the player puts the playhead first
    QPoint press;       // in tracks-area x, widget y
    int move;           // pixels to the right; 0 is a click
    bool playheadTaken;
    Qt::CursorShape pointer;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"click on a point", 6000, {int(PositionOf(6000)), kLaneY}, 0, false, Qt::PointingHandCursor,
       [&] { EXPECT_EQ(keyframes->selectedKeyframe(), "point1"); }},
      {"second click on that point", 6000, {int(PositionOf(6000)), kLaneY}, 0, false, Qt::PointingHandCursor,
       [&] { EXPECT_EQ(keyframes->selectedKeyframe(), "point1"); }},
      {"drag of that point", 6000, {int(PositionOf(6000)), kLaneY}, 60, false, Qt::PointingHandCursor,
       [&] {
         // 60 px are 1.5 s.
         EXPECT_EQ(point1Time(), 7500);
         EXPECT_EQ(keyframes->selectedKeyframe(), "point1");
       }},
      {"click on a transition", 4500, {int(PositionOf(4500)), kLaneY}, 0, false, Qt::PointingHandCursor,
       [&] { EXPECT_EQ(keyframes->selectedKeyframe(), "point0-point1"); }},
      {"drag of the trim-in handle", 1000, {int(PositionOf(1000)) - 4, videoTrackY}, 40, false, Qt::SizeHorCursor,
       [&] { EXPECT_DOUBLE_EQ(tracks->trimIn(), 2.0); }},
      {"drag of the trim-out handle", 11000, {int(PositionOf(11000)) + 4, videoTrackY}, -40, false, Qt::SizeHorCursor,
       [&] { EXPECT_DOUBLE_EQ(tracks->trimOut(), 10.0); }},
      {"drag of the playhead by its head", 7500, {int(PositionOf(7500)), 2}, 80, true, Qt::SizeAllCursor,
       [&] { EXPECT_EQ(point1Time(), 7500); }},
      {"drag of the playhead by its line", 4500, {int(PositionOf(4500)), videoTrackY}, -80, true, Qt::SizeAllCursor, [] {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    widget_->onTimeCodeChanged(row.playheadMs);
    Settle(quick());
    const double playhead = PositionOf(row.playheadMs);
    ASSERT_DOUBLE_EQ(cursor->x() + cursor->width() / 2, playhead);
    QSignalSpy positions(widget_.get(), SIGNAL(positionChanged(int64_t)));
    QSignalSpy dragged(quick()->rootObject(), SIGNAL(cursorDragged()));
    const QPoint from = At(row.press.x(), row.press.y());
    // The pointer shows what a press takes.
    HoverAt(quick(), from);
    EXPECT_EQ(widget_->windowHandle()->cursor().shape(), row.pointer);
    const QPoint to = from + QPoint(row.move, 0);
    if (row.move == 0) {
      PressAndDrag(quick(), from, {});
    } else {
      PressAndDrag(quick(), from, {from + QPoint(row.move / 4, 0), from + QPoint(row.move / 2, 0), to});
    }
    const bool heldPlayhead = widget_->draggingPlayHead();
    ReleaseLeft(quick(), to);
    Settle(quick());
    EXPECT_EQ(heldPlayhead, row.playheadTaken);
    EXPECT_EQ(dragged.size(), row.playheadTaken ? 1 : 0);
    if (row.playheadTaken) {
      EXPECT_NEAR(widget_->position(), playhead + row.move, 1);
      EXPECT_NEAR(cursor->x() + cursor->width() / 2, playhead + row.move, 1);
    } else {
      EXPECT_EQ(positions.size(), 0);
      EXPECT_DOUBLE_EQ(cursor->x() + cursor->width() / 2, playhead);
    }
    row.check();
  }
  EXPECT_TRUE(warnings_.warnings.isEmpty()) << warnings_.warnings.join("\n").toStdString();
}

}  // namespace timeline_scene_test
}  // namespace zelvo::test
