// The main window's timeline under the user's hand, beside the real player:
// a selected keyframe seeks the player, whose time puts the playhead on the
// keyframe; the switch to capture mode puts it on the trim-in handle. What
// lies under the playhead stays the user's to click and drag.
#include <cmath>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QWheelEvent>

#include "main_window_fixture.h"
#include "models/keyframe_model.h"
#include "models/project_settings.h"
#include "models/timeline_tracks_model.h"
#include "testsupport/camera_clip.h"
#include "testsupport/message_box_responder.h"
#include "utilities/helpers.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/custom_button.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/tests/ruler_check.h"
#include "widgets/tests/scene_items.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"
#include "widgets/timeline_zoomer.h"

namespace zelvo::test {
namespace {

// Watches the playhead: whether the user held it, and where it stands.
class Playhead {
 public:
  explicit Playhead(TimelineWidget* timeline)
      : timeline_(timeline),
        cursor_(SceneItem(timeline->quickWidget(), "cursor")),
        dragged_(timeline->quickWidget()->rootObject(), SIGNAL(cursorDragged())),
        moved_(timeline, SIGNAL(positionChanged(int64_t))) {}
  double centre() const { return cursor_->x() + cursor_->width() / 2; }
  // Until the player's time code has put the playhead at `ms`.
  bool WaitAt(qint64 ms) const {
    const double x = double(timeline_->tracksModel()->timeMs2Position(ms));
    return WaitUntil([&] { return std::abs(centre() - x) < 1; });
  }
  // The user has neither dragged nor clicked the playhead since the last call.
  bool Untouched() {
    const bool untouched = dragged_.isEmpty() && moved_.isEmpty() && !timeline_->draggingPlayHead();
    dragged_.clear();
    moved_.clear();
    return untouched;
  }

 private:
  TimelineWidget* timeline_;
  QQuickItem* cursor_;
  QSignalSpy dragged_;
  QSignalSpy moved_;
};

// A press and moves `by` pixels to the right, in steps, as a drag starts once
// past the drag distance; returns where the hand is held.
QPoint DragBy(QQuickWidget* quick, QPoint from, int by) {
  const QPoint to = from + QPoint(by, 0);
  PressAndDrag(quick, from, {from + QPoint(by / 4, 0), from + QPoint(by / 2, 0), to});
  return to;
}

// Saves the timeline panel as the settled scene shows it.
void Shoot(QQuickWidget* quick, QWidget* panel, const QString& name) {
  Settle(quick);
  EXPECT_FALSE(SaveScreenshot(panel->grab().toImage(), name).isEmpty()) << name.toStdString();
}

TEST_F(MainWindowTest, KeyframesAndTrimHandlesUnderThePlayheadTakeTheHand) {
  ASSERT_TRUE(ImportAndWait(QPath(Footage::LongVideoClip().Path())));
  TimelinePanel* panel = window->timeline();
  TimelineWidget* timeline = panel->timelineWidget();
  QQuickWidget* quick = timeline->quickWidget();
  TimelineTracksModel* tracks = timeline->tracksModel();
  KeyframeModel* keyframes = timeline->keyframeModel();
  KeyFrameSettingsDock* dock = panel->settingsDock();
  std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  ASSERT_TRUE(project);
  RecordingModel& recording = project->timeline.recording;
  for (int i = 0; i < 2; ++i) {
    TransitionKeyFrame point;
    point.id = QString("point%1").arg(i);
    point.keyframe->time = 3000 * (i + 1);
    point.keyframe->renderType = 1;
    recording.keyframes.append(point);
  }
  recording.transitions = {Transition("point0-point1", 0)};
  tracks->setTrimIn(1.0);

  // Capture mode shows the keyframes and seeks to the trim-in, where the
  // playhead covers the trim-in handle.
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  ASSERT_EQ(keyframes->rowCount(), 3);
  Playhead playhead(timeline);
  ASSERT_TRUE(playhead.WaitAt(1000));
  Shoot(quick, panel, "timeline_trim_in_under_playhead");
  const QPoint trimIn = CentreOf(SceneItem(quick, "trimIn"));
  const double pxPerSecond = tracks->tickInterval() * tracks->tickTimeFactor();
  const int halfSecond = int(std::lround(pxPerSecond / 2));
  const QPoint trimmed = DragBy(quick, trimIn, halfSecond);
  EXPECT_FALSE(timeline->draggingPlayHead());
  ReleaseLeft(quick, trimmed);
  EXPECT_NEAR(tracks->trimIn(), 1.5, 0.05);
  EXPECT_NEAR(double(project->timeline.trimStart), 1500, 50);
  EXPECT_TRUE(playhead.Untouched());
  EXPECT_NEAR(playhead.centre(), double(tracks->timeMs2Position(1000)), 1);

  // A click on the keyframe selects it, shows it in the dock and brings the
  // playhead onto it.
  const auto dockShows = [&] {
    return panel->settingsContainer()->isVisible() && dock->keyframePage()->isVisible() && dock->isTabEnabled(0);
  };
  const auto click = [&](QPoint at) {
    PressAndDrag(quick, at, {});
    ReleaseLeft(quick, at);
  };
  QQuickItem* point1 = SceneItem(quick, "keyframe_point1");
  ASSERT_NE(point1, nullptr);
  click(CentreOf(point1));
  EXPECT_EQ(keyframes->selectedKeyframe(), "point1");
  EXPECT_TRUE(dockShows());
  ASSERT_TRUE(playhead.WaitAt(6000));
  Shoot(quick, panel, "timeline_keyframe_under_playhead_before");

  // A second click keeps it selected.
  click(CentreOf(point1));
  EXPECT_EQ(keyframes->selectedKeyframe(), "point1");
  EXPECT_EQ(app->selectedKeyframe, "point1");
  EXPECT_TRUE(dockShows());
  EXPECT_TRUE(playhead.Untouched());

  // A drag moves the keyframe, not the playhead; the player then follows the
  // selected keyframe to its new time.
  const QPoint dropped = DragBy(quick, CentreOf(point1), int(std::lround(pxPerSecond)));
  EXPECT_FALSE(timeline->draggingPlayHead());
  ReleaseLeft(quick, dropped);
  EXPECT_TRUE(playhead.Untouched());
  const qint64 moved = recording.findKeyframe("point1").keyframe->time;
  EXPECT_EQ(moved, 7000);
  EXPECT_EQ(keyframes->selectedKeyframe(), "point1");
  EXPECT_TRUE(dockShows());
  EXPECT_TRUE(window->isWindowModified());
  ASSERT_TRUE(playhead.WaitAt(moved));
  Shoot(quick, panel, "timeline_keyframe_under_playhead_after");
}

// Pixels of the trim handles' yellow inside `item`'s area of the picture.
int YellowPixels(const QImage& picture, QQuickItem* item) {
  const QRect area = QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height())).toRect();
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!picture.rect().contains(x, y)) continue;
      const QColor c(picture.pixel(x, y));
      count += c.red() > 230 && std::abs(c.green() - 210) < 25 && c.blue() < 40;
    }
  }
  return count;
}

// At a trim-in of 0 the trim-in handle stands just before the clip's start,
// where the timeline cut it away: it was not drawn, and only a press on the
// clip's edge pixel took it. It shows, and a drag from the clip's start or
// up to 4 px either side of it moves the trim-in, as a drag from the
// trim-out handle at the clip's end moves the trim-out.
TEST_F(MainWindowTest, TrimInHandleAtTheClipsStartShowsAndTakesTheHand) {
  ASSERT_TRUE(ImportAndWait(QPath(Footage::LongVideoClip().Path())));
  TimelinePanel* panel = window->timeline();
  TimelineWidget* timeline = panel->timelineWidget();
  QQuickWidget* quick = timeline->quickWidget();
  TimelineTracksModel* tracks = timeline->tracksModel();
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  ASSERT_EQ(tracks->trimIn(), 0.0);
  Playhead playhead(timeline);
  ASSERT_TRUE(playhead.WaitAt(0));
  QQuickItem* clip = SceneItem(quick, "clip0");
  QQuickItem* trimIn = SceneItem(quick, "trimIn");
  QQuickItem* trimOut = SceneItem(quick, "trimOut");
  ASSERT_TRUE(clip && trimIn && trimOut);
  Settle(quick);
  // The handle's three-pixel border: at least its left side shows.
  EXPECT_GE(YellowPixels(quick->grabFramebuffer(), trimIn), 3 * int(trimIn->height()));
  Shoot(quick, panel, "timeline_trim_in_at_clip_start");

  const QPoint start = clip->mapToScene(QPointF(0, clip->height() / 2)).toPoint();
  const double pxPerSecond = tracks->tickInterval() * tracks->tickTimeFactor();
  const int halfSecond = int(std::lround(pxPerSecond / 2));
  const auto drag = [&](QPoint from, int by) {
    ReleaseLeft(quick, DragBy(quick, from, by));
    Settle(quick);
  };
  for (int offset : {-4, -2, 0, 2, 4}) {
    SCOPED_TRACE(offset);
    tracks->setTrimIn(0);
    Settle(quick);
    drag(start + QPoint(offset, 0), halfSecond);
    EXPECT_NEAR(tracks->trimIn(), 0.5, 0.05);
    EXPECT_TRUE(playhead.Untouched());
  }
  Shoot(quick, panel, "timeline_trim_in_dragged_from_clip_start");

  const double end = tracks->trimOut();
  drag(CentreOf(trimOut), -halfSecond);
  EXPECT_NEAR(tracks->trimOut(), end - 0.5, 0.05);
  EXPECT_NEAR(tracks->trimIn(), 0.5, 0.05);
  EXPECT_TRUE(playhead.Untouched());
}

// Seven Ctrl+minus steps and seven Ctrl+= on a day of footage: at each level
// the ruler shows its ticks and labels and holds items for what the view
// shows, not for the day's ticks (86,400 at the first levels).
TEST_F(MainWindowTest, ZoomKeysOnADayKeepTheRulerToTheView) {
  TempDir dir;
  ASSERT_TRUE(ImportAndWait(QPath(MakeDayLongVideo(dir.path()))));
  TimelinePanel* panel = window->timeline();
  TimelineWidget* timeline = panel->timelineWidget();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
  ASSERT_EQ(panel->zoomer()->level(), 1);
  const auto step = [&](Qt::Key key, int level) {
    SCOPED_TRACE(level);
    QTest::keyClick(window.get(), key, Qt::ControlModifier);
    EXPECT_EQ(panel->zoomer()->level(), level);
    EXPECT_EQ(timeline->zoomLevel(), level);
    const RulerHeld held = CheckRuler(timeline);
    EXPECT_LE(held.items, 8 * (held.ticksOnScreen + 8));
  };
  for (int level = 2; level <= 8; ++level) step(Qt::Key_Minus, level);
  Shoot(timeline->quickWidget(), panel, "timeline_day_zoomed_out");
  for (int level = 7; level >= 1; --level) step(Qt::Key_Equal, level);
}

// A camera recording of more than a day (25:13:04) read where the user reads
// it: the player's length and, at the end, its time code, the ruler's labels
// where the timeline ends, and the range the export dialog estimates. Before,
// the clock wrapped at 24 hours: "00:00:00/01:13:04", and the ruler's last
// labels read 01:13:00.
TEST_F(MainWindowTest, ARecordingOfMoreThanADayReadsPast24Hours) {
  TempDir dir;
  const std::string path = dir.File("VID_20260101_120000_00_025.tavv");
  LongCameraRecordingSpec spec;
  spec.seconds = 25 * 3600 + 13 * 60 + 4;  // a multiple of 8
  spec.width = 128;
  spec.gyroHz = 1;
  WriteLongCameraRecording(path, spec);
  const QString clip = QPath(path);
  ASSERT_TRUE(ImportAndWait(clip));
  PlayerToolBar* bar = window->player()->toolBar();
  PlayerCanvas* canvas = window->player()->canvas();
  EXPECT_TRUE(bar->timeLabel->text().endsWith("/25:13:04")) << bar->timeLabel->text().toStdString();

  if (canvas->isPlaying()) QTest::mouseClick(bar->playButton, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !canvas->isPlaying(); }));
  QSignalSpy seeked(canvas, &PlayerCanvas::playerSeekCompleted);
  QTest::mouseClick(bar->trimEndButton, Qt::LeftButton);  // to the trim-out: the end
  ASSERT_TRUE(seeked.count() > 0 || seeked.wait(kHangLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return bar->timeLabel->text().startsWith("25:13:0"); }))
      << bar->timeLabel->text().toStdString();
  EXPECT_TRUE(bar->timeLabel->text().endsWith("/25:13:04"));

  // The timeline scrolled to its end with the wheel: the labels there.
  TimelineWidget* timeline = window->timeline()->timelineWidget();
  QQuickWidget* quick = timeline->quickWidget();
  QQuickItem* content = SceneItem(quick, "timelineContent");
  QQuickItem* ruler = SceneItem(quick, "ruler");
  ASSERT_TRUE(content && ruler);
  for (double previous = -1, x = 0; x > previous;) {
    previous = x;
    const QPoint at(quick->width() / 2, quick->height() / 2);
    QWheelEvent wheel(at, quick->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(quick, &wheel);
    Settle(quick);
    x = content->property("contentX").toDouble();
  }
  CheckRuler(timeline);
  const int interval = timeline->tracksModel()->tickInterval();
  const int lastLabelled = int(ruler->width() / interval) / 3 * 3;
  QQuickItem* tick = FindItem(ruler, QString("rulerTick%1").arg(lastLabelled));
  ASSERT_NE(tick, nullptr);
  QString label;
  for (QQuickItem* part : tick->childItems()) {
    if (QString(part->metaObject()->className()).startsWith("QQuickText")) label = part->property("text").toString();
  }
  EXPECT_TRUE(label.startsWith("25:13:0")) << label.toStdString();
  Shoot(quick, window->timeline(), "timeline_past_a_day_end");

  // The export dialog takes the whole range and estimates its size from it.
  std::shared_ptr<PersistentExportParam> task;
  QString estimate;
  MessageBoxResponder boxes;
  boxes
      .inspect([&](QWidget* box) {
        auto* dialog = qobject_cast<VideoExportSettings*>(box);
        if (!dialog) return;
        task = dialog->exportParam;
        // Once the file's own rate, read off the window's thread, came.
        QLabel* size = box->findChild<QLabel*>("expectFileSize");
        EXPECT_TRUE(QTest::qWaitFor([size] { return size->text().endsWith("MB"); }, kHangLimitMs));
        estimate = size->text();
      })
      .then(MessageBoxResponder::ClickText("Cancel"));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, kHangLimitMs));
  QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);  // File > Export
  ASSERT_TRUE(boxes.allAnswered());
  ASSERT_NE(task, nullptr);
  EXPECT_FLOAT_EQ(task->trimStart, 0.0f);
  EXPECT_FLOAT_EQ(task->trimEnd, float(spec.seconds));
  const double megabytes = double(spec.seconds) * double(util::Helpers::getFileBitrate(clip)) / 1024 / 1024 / 8;
  EXPECT_EQ(estimate, QString::asprintf("%.2fMB", megabytes));
}

// A three-hour recording as a camera ends one, a little past the hour (180
// pictures 60.001 s apart: 3 h and 0.18 s), zoomed level by level with
// Ctrl+minus and scrolled with the wheel from its start to its middle: its
// length in pixels is odd at the first six levels, so five wheel steps of a
// tenth leave the view's left edge on a half pixel there. Wherever the zoom
// and each step leave the view, every tick and minor tick of the ruler is one
// pixel wide where it belongs.
TEST_F(MainWindowTest, RulerTicksStayOnePixelWideWhereverTheWheelAndTheZoomLeaveTheView) {
  TempDir dir;
  ASSERT_TRUE(ImportAndWait(QPath(MakeLongVideo(dir.path(), "three_hours", 3 * 3600, "1000/60001"))));
  TimelinePanel* panel = window->timeline();
  TimelineWidget* timeline = panel->timelineWidget();
  QQuickWidget* quick = timeline->quickWidget();
  QQuickItem* content = SceneItem(quick, "timelineContent");
  ASSERT_NE(content, nullptr);
  // The timeline takes the wheel while the player is paused.
  PlayerCanvas* canvas = window->player()->canvas();
  if (canvas->isPlaying()) QTest::mouseClick(window->player()->toolBar()->playButton, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !canvas->isPlaying() && timeline->isEnabled(); }));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangLimitMs));
  const auto at = [&] { return content->property("contentX").toDouble(); };
  const auto wheel = [&](int angle) {
    const QPoint point(quick->width() / 2, quick->height() / 2);
    QWheelEvent event(point, quick->mapToGlobal(point), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(quick, &event);
    Settle(quick);
  };
  int halves = 0;
  for (int level = 1; level <= 8; ++level) {
    SCOPED_TRACE(level);
    if (level > 1) QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    ASSERT_EQ(panel->zoomer()->level(), level);
    CheckRuler(timeline);
    for (int step = 0; step < 20 && at() > 0; ++step) wheel(120);
    ASSERT_EQ(at(), 0.0);
    for (int step = 1; step <= 5; ++step) {
      wheel(-120);
      SCOPED_TRACE("wheel step " + std::to_string(step));
      CheckRuler(timeline);
    }
    const double width = content->property("contentWidth").toDouble();
    EXPECT_EQ(std::abs(at() - width / 2) <= 1, true) << at() << " of " << width;
    if (std::fmod(width, 2.0) == 1.0) ++halves;
  }
  // The half pixels were reached.
  EXPECT_EQ(halves, 6);
}

}  // namespace
}  // namespace zelvo::test
