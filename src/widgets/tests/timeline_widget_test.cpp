// The timeline's widgets: the host's zoom table, time codes, position and
// loop rules, the quick widget's wheel handling, the zoom control, the
// painted items and the panel's behaviours and looks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QWheelEvent>

#include "models/keyframe_model.h"
#include "models/timeline_tracks_model.h"
#include "widgets/custom_button.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/tests/ruler_check.h"
#include "widgets/tests/timeline_test_support.h"
#include "widgets/timeline_items.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"
#include "widgets/timeline_zoomer.h"

namespace zelvo::test {
namespace timeline_widget_test {

class TimelineWidgetTest : public PanelsTest {
 protected:
  void TearDown() override {
    PanelsApp()->previewerMode = PANO_MODE;
    PanelsTest::TearDown();
  }
};

TEST_F(TimelineWidgetTest, ZoomTableTimecodeAndPosition) {
  TimelineWidget widget;
  EXPECT_EQ(widget.objectName(), "timelineWidget");
  EXPECT_EQ(widget.zoomLevel(), 2);
  TimelineTracksModel* model = widget.tracksModel();
  const struct {
    int level;
    double factor;
    int interval;
  } rows[] = {{0, 1, 60},     {1, 1, 50},      {2, 1, 40},     {3, 1, 30},      {4, 0.5, 30},
              {5, 0.25, 30},  {6, 0.125, 30},  {7, 0.05, 30},  {8, 0.025, 30},  {9, 0.025, 30}};
  for (const auto& row : rows) {
    // The factor is set before the interval: the cursor step follows the
    // interval of that moment, which the previous level left.
    QStringList order;
    auto a = QObject::connect(model, &TimelineTracksModel::tickTimeFactorChanged, [&] { order << "factor"; });
    auto b = QObject::connect(model, &TimelineTracksModel::tickIntervalChanged, [&] { order << "interval"; });
    widget.onTimelineZoomed(row.level);
    QObject::disconnect(a);
    QObject::disconnect(b);
    EXPECT_DOUBLE_EQ(model->tickTimeFactor(), row.factor) << row.level;
    EXPECT_EQ(model->tickInterval(), row.interval) << row.level;
    EXPECT_EQ(widget.zoomLevel(), row.level);
    EXPECT_EQ(order, row.level > 8 ? QStringList{"interval"} : QStringList({"factor", "interval"})) << row.level;
  }

  EXPECT_EQ(widget.timecode(90), "00:00:03");
  EXPECT_EQ(widget.timecode(30 * 3725), "01:02:05");
  EXPECT_EQ(widget.timecode(30 * (25 * 3600 + 13 * 60 + 7)), "25:13:07");

  // Without a clip the tracks are 0 long.
  widget.setPosition(50);
  EXPECT_EQ(widget.position(), 0);
  ActivateTimelineFile(TimelineVideo(), 0, 0, {});
  widget.onTimelineZoomed(2);
  widget.addClip(-1, TimelineVideo());
  ASSERT_EQ(model->tracksAreaLength(), 480);
  QSignalSpy positions(&widget, SIGNAL(positionChanged(int64_t)));
  for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{1000, 480}, {-40, -40}, {200, 200}}) {
    widget.setPosition(given);
    EXPECT_EQ(widget.position(), stored) << given;
    EXPECT_EQ(positions.takeFirst()[0].value<int64_t>(), model->position2TimeMs(stored)) << given;
  }
  widget.setCurrentTrack(1);
  widget.setCurrentTrack(2);
  EXPECT_EQ(widget.currentTrack(), 1);
}

TEST_F(TimelineWidgetTest, LoopRule) {
  TimelineWindow window(TimelineVideo());
  TimelineWidget widget;
  ActivateTimelineFile(TimelineVideo(), 2000, 0, {});
  widget.onTimelineZoomed(2);
  widget.addClip(0, TimelineVideo());
  TimelineTracksModel* model = widget.tracksModel();
  QSignalSpy loops(&widget, SIGNAL(loopPlayback(int64_t)));
  QSignalSpy cursor(&widget, SIGNAL(updateTimelineCursor(double)));

  // Trim-out 0: never loops, even far past the end.
  window.playing = true;
  model->setTrimOut(0);
  widget.onTimeCodeChanged(11900);
  EXPECT_EQ(loops.size(), 0);
  ASSERT_EQ(cursor.size(), 1);
  EXPECT_DOUBLE_EQ(cursor.takeFirst()[0].toDouble(), double(model->timeMs2Position(11900)));

  model->setTrimIn(2.0);
  model->setTrimOut(8.0);
  const struct {
    bool playing;
    bool dragging;
    qint64 ms;
    bool loops;
    bool cursorMoves;
  } rows[] = {
      {true, false, 8000, false, true},   // at the trim-out, not past it
      {true, false, 8001, true, true},    // past it while playing
      {false, false, 9000, false, true},  // paused
      {true, true, 9000, false, false},   // the user drags the playhead
  };
  for (const auto& row : rows) {
    window.playing = row.playing;
    widget.setProperty("draggingPlayHead", row.dragging);
    widget.onTimeCodeChanged(row.ms);
    EXPECT_EQ(loops.size(), row.loops ? 1 : 0) << row.ms;
    if (row.loops && !loops.isEmpty()) {
      EXPECT_EQ(loops.takeFirst()[0].value<int64_t>(), 2000);
    }
    EXPECT_EQ(cursor.size(), row.cursorMoves ? 1 : 0) << row.ms;
    if (row.cursorMoves && !cursor.isEmpty()) {
      EXPECT_DOUBLE_EQ(cursor.takeFirst()[0].toDouble(), double(model->timeMs2Position(row.ms)));
    }
    loops.clear();
    cursor.clear();
  }
  EXPECT_EQ(widget.position(), 80);  // trim-in at 40 px/s from the loop
  EXPECT_EQ(widget.currentTime(), 9000);  // the dragged time code was not taken
}

TEST_F(TimelineWidgetTest, WheelTable) {
  TimelineWidget widget;
  ASSERT_TRUE(ShowAt(widget, QSize(400, 150)));
  QSignalSpy scale(&widget, SIGNAL(shouldScaleTimeline(int)));
  QSignalSpy scroll(&widget, SIGNAL(shouldScrollTimeline(int, QPoint)));
  const struct {
    QPoint angle;
    QPoint pixel;
    Qt::KeyboardModifiers modifiers;
    const char* expected;  // "", "scale N", "scroll N x"
  } rows[] = {
      {{0, 120}, {}, Qt::NoModifier, "scroll 15 0"},
      {{0, -120}, {}, Qt::NoModifier, "scroll -15 0"},
      {{0, 4}, {}, Qt::NoModifier, "scroll 1 0"},          // 0.5 rounds away from zero
      {{0, 3}, {}, Qt::NoModifier, ""},                    // rounds to 0 in both
      {{-40, 0}, {7, 0}, Qt::NoModifier, "scroll 0 7"},    // a trackpad swipe
      {{0, 120}, {}, Qt::ControlModifier, "scale 15"},
      {{0, -240}, {}, Qt::ControlModifier, "scale -30"},
      {{0, 120}, {}, Qt::ControlModifier | Qt::ShiftModifier, ""},
      {{0, 120}, {}, Qt::ShiftModifier, ""},
  };
  QQuickWidget* quick = widget.quickWidget();
  for (const auto& row : rows) {
    const QPoint at(100, 50);
    QWheelEvent event(at, quick->mapToGlobal(at), row.pixel, row.angle, Qt::NoButton, row.modifiers,
                      Qt::NoScrollPhase, false);
    event.accept();
    QCoreApplication::sendEvent(quick, &event);
    EXPECT_FALSE(event.isAccepted()) << row.expected;
    QString got;
    if (!scale.isEmpty()) got = QString("scale %1").arg(scale.takeFirst()[0].toInt());
    if (!scroll.isEmpty()) {
      const QList<QVariant> args = scroll.takeFirst();
      got = QString("scroll %1 %2").arg(args[0].toInt()).arg(args[1].toPoint().x());
    }
    EXPECT_EQ(got, QString(row.expected));
    EXPECT_TRUE(scale.isEmpty() && scroll.isEmpty());
  }
}

TEST_F(TimelineWidgetTest, ZoomerBoundsAndFileKinds) {
  TimelineZoomer zoomer;
  EXPECT_EQ(zoomer.objectName(), "timelineZoomer");
  QSignalSpy changed(&zoomer, SIGNAL(sliderChanged(int)));
  EXPECT_EQ(zoomer.level(), 1);
  zoomer.onZoomInClicked();
  EXPECT_EQ(zoomer.level(), 1);
  EXPECT_TRUE(changed.isEmpty());
  zoomer.setLevel(8);
  zoomer.onZoomOutClicked();
  EXPECT_EQ(zoomer.level(), 8);
  zoomer.onZoomInClicked();
  EXPECT_EQ(zoomer.level(), 7);
  EXPECT_EQ(changed.size(), 2);

  const struct {
    bool enable;
    QString path;
    bool on;
  } rows[] = {{true, TimelineVideo(), true}, {true, TimelinePhoto(), false}, {false, TimelineVideo(), false}};
  for (const auto& row : rows) {
    zoomer.enableUIStates(row.enable, row.path);
    EXPECT_EQ(zoomer.slider()->isEnabled(), row.on);
    EXPECT_EQ(zoomer.zoomInButton()->isEnabled(), row.on);
    EXPECT_EQ(zoomer.zoomOutButton()->isEnabled(), row.on);
  }
}

// The painted items drawn into an image through paint().
QImage Paint(QQuickPaintedItem& item, int w, int h) {
  item.setSize(QSizeF(w, h));
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  item.paint(&painter);
  return image;
}

TEST_F(TimelineWidgetTest, PlayheadTriangle) {
  TimelinePlayhead playhead;
  const QImage image = Paint(playhead, 11, 5);
  const QColor grey("#707070");
  // The top row is filled across, the tip is at the bottom centre, the
  // lower corners are empty.
  EXPECT_EQ(QColor(image.pixel(5, 0)), grey);
  EXPECT_EQ(QColor(image.pixel(1, 0)), grey);
  EXPECT_EQ(QColor(image.pixel(5, 3)), grey);
  EXPECT_EQ(qAlpha(image.pixel(0, 4)), 0);
  EXPECT_EQ(qAlpha(image.pixel(10, 4)), 0);
  EXPECT_EQ(qAlpha(image.pixel(1, 3)), 0);
}

TEST_F(TimelineWidgetTest, WaveformOutline) {
  TimelineWaveform wave;
  QSignalSpy changed(&wave, SIGNAL(propertyChanged()));
  QSignalSpy inChanged(&wave, SIGNAL(inPointChanged()));
  const QVariantList levels{0, 256, 128, 64, 0};
  wave.setLevels(levels);
  wave.setLevels(levels);
  wave.setFillColor(QColor(0, 100, 200));
  wave.setFillColor(QColor(0, 100, 200));
  wave.setInPoint(0);  // unchanged
  wave.setOutPoint(120);
  EXPECT_EQ(changed.size(), 2);
  EXPECT_EQ(inChanged.size(), 0);

  // Levels 0..4 over 40 px: step 0.1, so x 0-9 read levels 0/1 (full
  // height), x 10-19 levels 1/2 (full), x 20-29 levels 2/3 (half), x 30-39
  // stop (index 3 + 1 is the last level... 4 < 5, so a quarter).
  const QImage image = Paint(wave, 40, 64);
  auto filled = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 0; };
  EXPECT_TRUE(filled(5, 4));
  EXPECT_TRUE(filled(15, 4));
  EXPECT_FALSE(filled(25, 20));
  EXPECT_TRUE(filled(25, 40));
  EXPECT_FALSE(filled(35, 40));
  EXPECT_TRUE(filled(35, 56));
  // Lightened fill inside, darkened stroke on the outline.
  EXPECT_EQ(QColor(image.pixel(25, 50)), QColor(0, 100, 200).lighter(150));

  // Nothing for no levels; with the out point before the in point the step
  // is negative and nothing is read outside the list.
  TimelineWaveform empty;
  const QImage none = Paint(empty, 40, 64);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(qAlpha(none.pixel(x, 63)), 0);
  TimelineWaveform swapped;
  swapped.setLevels(levels);
  swapped.setFillColor(Qt::red);
  swapped.setInPoint(90);   // level 3
  swapped.setOutPoint(0);   // back to level 0
  const QImage back = Paint(swapped, 400, 64);
  EXPECT_TRUE(qAlpha(back.pixel(0, 63)) > 0);
  EXPECT_TRUE(qAlpha(back.pixel(399, 2)) > 0);  // levels 1/2 at the far end
  // An out point before frame 0 walks below the first level: the outline
  // stops there instead of reading before the list.
  swapped.setOutPoint(-300);
  const QImage stopped = Paint(swapped, 400, 64);
  EXPECT_TRUE(qAlpha(stopped.pixel(0, 63)) > 0);
  EXPECT_EQ(qAlpha(stopped.pixel(399, 63)), 0);
}

}  // namespace timeline_widget_test
}  // namespace zelvo::test

namespace zelvo::test {
namespace timeline_widget_test {

TEST_F(TimelineWidgetTest, PanelBehaviours) {
  TimelineWindow window(TimelineVideo());
  TimelinePanel panel;
  EXPECT_EQ(panel.objectName(), "timelinePanel");
  EXPECT_EQ(panel.minimumHeight(), 250);
  EXPECT_EQ(panel.maximumHeight(), 250);
  QWidget* header = panel.findChild<QWidget*>("timelineHeader");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->height() == 32 || header->maximumHeight() == 32, true);
  ASSERT_NE(panel.findChild<QLabel*>(), nullptr);
  EXPECT_EQ(panel.findChild<QLabel*>()->text(), "Composition");
  QWidget* container = panel.settingsContainer();
  EXPECT_EQ(container->objectName(), "settingsContainer");
  EXPECT_EQ(container->minimumWidth(), 220);
  EXPECT_EQ(container->maximumWidth(), 230);
  EXPECT_TRUE(container->isHidden());
  EXPECT_FALSE(panel.timelineWidget()->isEnabled());

  auto document = ActivateTimelineFile(TimelineVideo(), 0, 12000, {3000, 6000});
  document->timeline.scaleFactor = 3;
  panel.addClip(TimelineVideo());
  EXPECT_EQ(panel.zoomer()->level(), 3);
  EXPECT_EQ(panel.timelineWidget()->zoomLevel(), 3);
  EXPECT_EQ(panel.timelineWidget()->tracksModel()->tickInterval(), 30);
  PanelsApp()->previewerMode = CAPTURE_MODE;
  panel.previewerModeChanged();
  EXPECT_FALSE(container->isHidden());
  EXPECT_EQ(panel.timelineWidget()->keyframeModel()->rowCount(), 3);

  // A point seeks the player, a transition does not.
  QSignalSpy seeks(&panel, SIGNAL(playerShouldSeek(int64_t)));
  KeyframeModel* keyframes = panel.timelineWidget()->keyframeModel();
  keyframes->setSelectedKeyframe("point1");
  ASSERT_EQ(seeks.size(), 1);
  EXPECT_EQ(seeks.takeFirst()[0].value<int64_t>(), 6000);
  EXPECT_TRUE(panel.settingsDock()->isTabEnabled(0));
  keyframes->setSelectedKeyframe("point0-point1");
  EXPECT_TRUE(seeks.isEmpty());
  EXPECT_TRUE(panel.settingsDock()->isTabEnabled(1));
  EXPECT_FALSE(panel.settingsDock()->isTabEnabled(0));
  keyframes->setSelectedKeyframe(QString());
  EXPECT_FALSE(panel.settingsDock()->isTabEnabled(1));
  panel.setPreviewMode();
  EXPECT_EQ(PanelsApp()->selectedKeyframe, QString());

  // Control+wheel through the panel: up zooms out a step, down zooms in.
  panel.onScaleTimeline(15);
  EXPECT_EQ(panel.zoomer()->level(), 4);
  panel.onScaleTimeline(-15);
  panel.onScaleTimeline(-15);
  EXPECT_EQ(panel.zoomer()->level(), 2);

  // A photo leaves the zoom disabled even with the panel enabled.
  panel.enableUIStates(true, TimelinePhoto());
  EXPECT_FALSE(panel.zoomer()->slider()->isEnabled());
  panel.enableUIStates(false, TimelineVideo());
  EXPECT_EQ(panel.zoomer()->level(), 1);

  window.setWindowModified(true);
  panel.clearTimeline();
  EXPECT_FALSE(window.isWindowModified());
  EXPECT_TRUE(container->isHidden());
  EXPECT_EQ(panel.timelineWidget()->tracksModel()->rowCount(panel.timelineWidget()->tracksModel()->index(0, 0)), 0);
  EXPECT_EQ(keyframes->rowCount(), 0);

  PanelsApp()->previewerMode = PANO_MODE;
  panel.previewerModeChanged();
  EXPECT_TRUE(container->isHidden());
}

// The panel in capture mode with a clip, a trim range of 1 to 11 s and
// keyframes at 3, 6 and 9 s, grabbed as the user sees it.
TEST_F(TimelineWidgetTest, PanelScreenshot) {
  TimelineWindow window(TimelineVideo());
  WarningCounter warnings;
  TimelinePanel panel;
  ActivateTimelineFile(TimelineVideo(), 1000, 11000, {3000, 6000, 9000});
  panel.timelineWidget()->setEnabled(true);
  panel.enableUIStates(true, TimelineVideo());
  panel.addClip(TimelineVideo());
  panel.zoomer()->setLevel(2);
  PanelsApp()->previewerMode = CAPTURE_MODE;
  panel.previewerModeChanged();
  panel.timelineWidget()->keyframeModel()->setSelectedKeyframe("point1");
  ASSERT_TRUE(ShowAt(panel, QSize(900, 250)));
  TimelineWidget* timeline = panel.timelineWidget();
  const QPoint origin = timeline->quickWidget()->mapTo(&panel, QPoint(24, 0));
  const int laneY = origin.y() + 49;
  // The picture once the scene has drawn its first keyframe.
  QImage image;
  (void)QTest::qWaitFor([&] {
    image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int first = origin.x() + int(timeline->tracksModel()->timeMs2Position(3000));
    return QColor(image.pixel(first, laneY)) == QColor(255, 209, 0);
  }, kHangLimitMs);
  image.save("timeline_panel.png");
  EXPECT_GT(CountColours(image), 8);
  const QRgb background = image.pixel(panel.width() - 2, panel.height() - 2);
  for (const char* name : {"timelineHeader", "timelineZoomer", "timelineWidget", "settingsContainer"}) {
    QWidget* child = panel.findChild<QWidget*>(name);
    ASSERT_NE(child, nullptr) << name;
    EXPECT_TRUE(ShowsSomething(image, &panel, child, background)) << name;
  }

  // Each keyframe's yellow begins at its position - 4 in the tracks area.
  for (qint64 t : {3000, 9000}) {
    const int left = origin.x() + int(timeline->tracksModel()->timeMs2Position(t)) - 4;
    SCOPED_TRACE(t);
    EXPECT_EQ(QColor(image.pixel(left + 4, laneY)), QColor(255, 209, 0));
    EXPECT_NE(QColor(image.pixel(left - 2, laneY + 3)), QColor(255, 209, 0));  // below the lines
  }
  // The selected one is pink.
  const int selected = origin.x() + int(timeline->tracksModel()->timeMs2Position(6000));
  EXPECT_EQ(QColor(image.pixel(selected, laneY)), QColor(255, 128, 128));
  // Inside the trim range the track is tinted yellow; before it, not.
  const int trackY = origin.y() + 62 + 20;
  const QColor inside(image.pixel(origin.x() + int(timeline->tracksModel()->timeMs2Position(5000)), trackY));
  const QColor before(image.pixel(origin.x() + int(timeline->tracksModel()->timeMs2Position(500)), trackY));
  EXPECT_GT(inside.red(), before.red());
  EXPECT_GT(inside.green(), before.green());
  EXPECT_GT(inside.red() - inside.blue(), before.red() - before.blue());
  EXPECT_TRUE(warnings.warnings.isEmpty()) << warnings.warnings.join("\n").toStdString();
}

}  // namespace timeline_widget_test
}  // namespace zelvo::test

namespace zelvo::test {
namespace timeline_widget_test {

// A day of footage at each zoom level, at its start, a little in and at its
// end, reached with the wheel: the ruler shows the same ticks and labels
// wherever the view stands, and holds items for what the view shows, not an
// item tree for each of the day's up to 86,400 ticks.
TEST_F(TimelineWidgetTest, RulerOfADayHoldsWhatTheViewShows) {
  TempDir dir;
  const QString day = QPath(MakeDayLongVideo(dir.path()));
  TimelineWindow window(day);
  WarningCounter warnings;
  TimelinePanel panel;
  ActivateTimelineFile(day, 0, 0, {});
  TimelineWidget* timeline = panel.timelineWidget();
  timeline->setEnabled(true);
  panel.enableUIStates(true, day);
  panel.addClip(day);
  ASSERT_TRUE(ShowAt(panel, QSize(900, 250)));
  QQuickWidget* quick = timeline->quickWidget();
  QQuickItem* content = SceneItem(quick, "timelineContent");
  ASSERT_NE(content, nullptr);
  const auto wheel = [&](int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPoint at(300, 100);
    QWheelEvent event(at, quick->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(quick, &event);
    Settle(quick);
    return content->property("contentX").toDouble();
  };
  const auto check = [&](const char* where) {
    SCOPED_TRACE(where);
    const RulerHeld held = CheckRuler(timeline);
    EXPECT_LE(held.items, 8 * (held.ticksOnScreen + 8));
  };
  for (int level = 1; level <= 8; ++level) {
    SCOPED_TRACE(level);
    ASSERT_EQ(panel.zoomer()->level(), level);
    const double pxPerSecond = timeline->tracksModel()->tickInterval() * timeline->tracksModel()->tickTimeFactor();
    EXPECT_EQ(timeline->tracksModel()->tracksAreaLength(), int(std::lround(24 * 3600 * pxPerSecond)));
    double start = wheel(120);
    for (int i = 0; i < 12 && start > 0; ++i) start = wheel(120);
    ASSERT_EQ(start, 0.0);
    check("start");
    wheel(-120);
    const double inside = wheel(-120);
    EXPECT_GT(inside, 0.0);
    check("inside");
    double end = inside;
    for (double previous = -1; end > previous;) {
      previous = end;
      end = wheel(-120);
    }
    EXPECT_GT(end, inside);
    check("end");
    wheel(120, Qt::ControlModifier);  // a step out
  }
  EXPECT_TRUE(warnings.warnings.isEmpty()) << warnings.warnings.join("\n").toStdString();
}

}  // namespace timeline_widget_test
}  // namespace zelvo::test
