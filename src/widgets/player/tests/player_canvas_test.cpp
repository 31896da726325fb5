// The player canvas driven as the player and the main window drive it:
// open a file, play, pause, seek, loop, change the volume, and read back
// what the view shows.
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdio>
#include <map>

#include "QELRender/Media/Asset.h"
#include "editor2/preview2/previewer2.h"
#include "player_fixture.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/message_box_responder.h"

namespace zelvo::test {
namespace {

// Counts what reaches the framework widget's input handlers.
class CountingView : public RenderingWidget {
 public:
  using RenderingWidget::RenderingWidget;
  std::map<QEvent::Type, int> reached;

 protected:
  void mousePressEvent(QMouseEvent* e) override { Note(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Note(e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Note(e); }
  void mouseMoveEvent(QMouseEvent* e) override { Note(e); }
  void wheelEvent(QWheelEvent* e) override { Note(e); }
  void keyPressEvent(QKeyEvent* e) override { Note(e); }
  void keyReleaseEvent(QKeyEvent* e) override { Note(e); }

 private:
  void Note(QEvent* e) { reached[e->type()]++; }
};

std::unique_ptr<QEvent> MakeInput(QEvent::Type type) {
  const QPointF at(10, 10);
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return std::make_unique<QMouseEvent>(type, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::MouseMove:
      return std::make_unique<QMouseEvent>(type, at, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::Wheel:
      return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                           Qt::NoScrollPhase, false);
    default:
      return std::make_unique<QKeyEvent>(type, Qt::Key_Left, Qt::NoModifier);
  }
}

TEST_F(CanvasTest, WithoutPreviewerDefaultsAndTheViewsInteractionTable) {
  EXPECT_EQ(canvas->objectName(), "playerCanvas");
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(canvas->getDurationMs(), 0);
  EXPECT_EQ(canvas->getCurrentTimeInMs(), 0);
  EXPECT_EQ(canvas->getSphereInfo(0), nullptr);
  EXPECT_EQ(canvas->getCurrentAsset(), nullptr);
  canvas->onPanoModeChanged(kPanoPerspective);
  EXPECT_EQ(canvas->getPanoMode(), kPanoEquirectangular);
  canvas->onPlayClicked();
  canvas->onSeekPlayer(1000);
  canvas->onVolumeLevelUp();
  canvas->onVolumeChanged(40);
  canvas->setLoopStart(5);
  EXPECT_TRUE(canvas->getRenderingWidget()->interactionEnabled);
  EXPECT_TRUE(got->events.empty());
  // The view fills the canvas.
  EXPECT_EQ(canvas->getRenderingWidget()->geometry(), canvas->rect());

  // The loading indicator: frameless, window-modal, its animation showing,
  // at the main window's centre less (32, 50); a second one replaces it.
  canvas->showLoadingWidget();
  LoadingWidget* first = canvas->getLoadingWidget();
  ASSERT_NE(first, nullptr);
  QPointer<LoadingWidget> firstAlive(first);
  EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  const QRect area = window->geometry();
  EXPECT_EQ(first->pos(), QPoint((area.left() + area.right()) / 2 - 32, (area.top() + area.bottom()) / 2 - 50));
  auto* label = first->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  ASSERT_NE(label->movie(), nullptr);
  EXPECT_EQ(label->movie()->state(), QMovie::Running);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first, zelvo::test::kHangLimitMs));
  const QImage indicator = first->grab().toImage().convertToFormat(QImage::Format_RGB32);
  indicator.save("player_loading_indicator.png");
  EXPECT_TRUE(HasSeveralColours(indicator));
  EXPECT_TRUE(DiffersInside(indicator, label->geometry(), indicator.pixel(0, 0)));
  canvas->showLoadingWidget();
  EXPECT_TRUE(firstAlive.isNull());
  EXPECT_NE(canvas->getLoadingWidget(), nullptr);

  struct Row {
    QEvent::Type type;
    bool blockedWhileOff;
  };
  const Row rows[] = {
      {QEvent::MouseButtonPress, true}, {QEvent::MouseMove, true},
      {QEvent::KeyPress, true},         {QEvent::KeyRelease, true},
      {QEvent::Wheel, true},            {QEvent::MouseButtonRelease, false},
      {QEvent::MouseButtonDblClick, false},
  };
  CountingView view;
  for (const bool enabled : {true, false}) {
    view.interactionEnabled = enabled;
    for (const Row& row : rows) {
      view.reached.clear();
      std::unique_ptr<QEvent> e = MakeInput(row.type);
      const bool handled = QApplication::sendEvent(&view, e.get());
      const bool blocked = !enabled && row.blockedWhileOff;
      EXPECT_EQ(view.reached[row.type], blocked ? 0 : 1) << "event " << row.type << " enabled " << enabled;
      if (blocked) {
        EXPECT_TRUE(handled && e->isAccepted()) << "event " << row.type;
      }
    }
  }
}

// A 3 s camera video with sound: the indicator while preparing, playback
// over the whole project, the stitched picture of the frame it shows,
// looping on and off, the seek table, play and pause, the volume table.
TEST_F(CanvasTest, VideoPlaysOverTheProjectLoopsAndSeeks) {
  const CameraClip clip = Video("001");
  Open(clip.files, true);
  // prepareStarted came inside the call: the indicator is up, at the main
  // window's centre less (32, 50); the prepared report is still to come.
  LoadingWidget* indicator = canvas->getLoadingWidget();
  ASSERT_NE(indicator, nullptr);
  const QRect area = window->geometry();
  EXPECT_EQ(indicator->pos(),
            QPoint((area.left() + area.right()) / 2 - 32, (area.top() + area.bottom()) / 2 - 50));
  EXPECT_EQ(got->prepareFinished, 0);

  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished > 0; }));
  EXPECT_EQ(got->lastDurationMs, 3000);
  EXPECT_EQ(canvas->getLoadingWidget(), nullptr);
  const std::shared_ptr<ProjectPreviewer> previewer = canvas->getPreviewer();
  EXPECT_TRUE(canvas->isPlaying());
  EXPECT_EQ(previewer->loopStartMs, 0);
  EXPECT_EQ(previewer->loopEndMs, 3000);
  EXPECT_EQ(canvas->getDurationMs(), 3000);
  ASSERT_NE(canvas->getCurrentAsset(), nullptr);
  EXPECT_EQ(canvas->getCurrentAsset()->Path(), clip.Path());
  EXPECT_NEAR(previewer->GetEngine()->GetVolume(), 0.4, 1e-6);

  // Playback runs: the playhead moves, and the view shows the panorama of
  // the frame whose number it carries.
  ASSERT_TRUE(WaitFor([&] { return canvas->getCurrentTimeInMs() > 300; }));
  // A renderer starved by a loaded machine (or a sanitizer) may still show
  // the first frame: later snapshots must move on from it.
  cv::Mat shot;
  int number = 0;
  ASSERT_TRUE(WaitFor([&] {
    shot = InTestConvention(Snapshot(480, 240));
    number = shot.empty() ? 0 : ReadPanoramaFrameNumber(shot);
    return number >= 1;
  }, 20000)) << "the view never left frame 0";
  ASSERT_LT(number, 90);
  const double psnr = Psnr(shot, ClipPanoramaAt(clip, number));
  std::printf("snapshot of frame %d during playback: PSNR %.2f dB\n", number, psnr);
  EXPECT_GE(psnr, 28.0);
  const QImage picture = GrabWindow("player_canvas_playing");
  EXPECT_TRUE(HasSeveralColours(picture));
  EXPECT_TRUE(DiffersInside(picture, canvas->getRenderingWidget()->geometry(), picture.pixel(0, 0)));

  // The seek table: each seek pauses, blocks the view until it completes,
  // and leaves the playhead within a frame of the target.
  bool paused = false;
  for (const int64_t target : {1500, 400, 2500, 0}) {
    const int seeks = got->seekCompleted;
    const size_t statuses = got->statuses.size();
    canvas->onSeekPlayer(target);
    EXPECT_FALSE(canvas->getRenderingWidget()->interactionEnabled);
    EXPECT_FALSE(canvas->isPlaying());
    // Only the first seek interrupts playback.
    EXPECT_EQ(got->statuses.size(), statuses + (paused ? 0 : 1));
    paused = true;
    ASSERT_TRUE(WaitFor([&] { return got->seekCompleted > seeks; })) << target;
    EXPECT_TRUE(canvas->getRenderingWidget()->interactionEnabled);
    EXPECT_NEAR(canvas->getCurrentTimeInMs(), target, 34) << target;
    EXPECT_EQ(previewer->GetEngine()->GetPlayPosition().positionMs, target);
  }
  EXPECT_EQ(got->statuses, std::vector<bool>{false});

  // Play and pause.
  canvas->onPlayClicked();
  EXPECT_TRUE(canvas->isPlaying());
  ASSERT_TRUE(WaitFor([&] { return canvas->getCurrentTimeInMs() > 200; }));
  canvas->onPlayClicked();
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(got->statuses, (std::vector<bool>{false, true, false}));

  // The volume table.
  struct VolumeRow {
    double start;
    std::function<void()> act;
    double expected;
  };
  const VolumeRow volumes[] = {
      {1.0, [&] { canvas->onVolumeLevelUp(); }, 1.0},
      {0.0, [&] { canvas->onVolumeLevelDown(); }, 0.0},
      {0.5, [&] { canvas->onVolumeLevelUp(); }, 0.51},
      {0.5, [&] { canvas->onVolumeLevelDown(); }, 0.49},
      {0.9, [&] { canvas->onVolumeChanged(40); }, 0.4},
      {0.9, [&] { canvas->onVolumeMute(); }, 0.0},
  };
  for (const VolumeRow& row : volumes) {
    previewer->GetEngine()->SetVolume(row.start);
    row.act();
    EXPECT_NEAR(previewer->GetEngine()->GetVolume(), row.expected, 1e-6) << row.start;
  }

  // Looping on: the end goes back to the loop start and plays on.
  // (A slow machine may already have played the file to its end once.)
  canvas->onEnableLooping(true);
  canvas->onSeekPlayer(2700);
  ASSERT_TRUE(WaitFor([&] { return canvas->getRenderingWidget()->interactionEnabled; }));
  const int completedBefore = got->playCompleted;
  canvas->onPlayClicked();
  ASSERT_TRUE(WaitFor([&] { return got->playCompleted == completedBefore + 1; }));
  ASSERT_TRUE(WaitFor([&] { return canvas->isPlaying() && canvas->getCurrentTimeInMs() > 100 &&
                                   canvas->getCurrentTimeInMs() < 1500; }));

  // Looping off: playback stays at the end and the player says it stopped;
  // play then plays from the loop start again.
  canvas->onEnableLooping(false);
  canvas->setLoopStart(1000);
  canvas->onSeekPlayer(2700);
  ASSERT_TRUE(WaitFor([&] { return canvas->getRenderingWidget()->interactionEnabled; }));
  const size_t statuses = got->statuses.size();
  canvas->onPlayClicked();
  ASSERT_TRUE(WaitFor([&] { return got->playCompleted == completedBefore + 2; }));
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_GE(canvas->getCurrentTimeInMs(), 2900);
  EXPECT_EQ(std::vector<bool>(got->statuses.begin() + statuses, got->statuses.end()),
            (std::vector<bool>{true, false}));
  const std::vector<std::string> end(got->events.end() - 2, got->events.end());
  EXPECT_EQ(end, (std::vector<std::string>{"status:pause", "completed"}));
  // The first frame presented after the click, noted on the render thread.
  auto first = std::make_shared<std::atomic<qint64>>(-1);
  ProjectRenderDelegate* delegate = previewer->GetDelegate().get();
  const QMetaObject::Connection shown = QObject::connect(
      delegate, &ProjectRenderDelegate::framePresented, delegate,
      [first](qint64 ms) {
        qint64 none = -1;
        first->compare_exchange_strong(none, ms);
      },
      Qt::DirectConnection);
  canvas->onPlayClicked();
  EXPECT_TRUE(canvas->isPlaying());
  EXPECT_EQ(got->statuses.back(), true);
  ASSERT_TRUE(WaitFor([&] { return first->load() >= 0; }));
  QObject::disconnect(shown);
  EXPECT_NEAR(double(first->load()), 1000.0, 34.0);
  ASSERT_TRUE(WaitFor([&] { return got->playCompleted == completedBefore + 3; }));
  EXPECT_EQ(got->prepareFinished, 1);
  EXPECT_EQ(got->prepareErrors, 0);
}

// The error about a damaged file sits over the main window, which holds the
// canvas below its menu bar, wholly on the screen, with the window off the
// screen's origin.
TEST_F(CanvasTest, CorruptFileErrorSitsOverTheWindow) {
  window->move(300, 160);
  ASSERT_TRUE(WaitFor([&] { return window->frameGeometry().topLeft() == QPoint(300, 160); }));
  const CameraClip clip = Video("001", 10);
  QImage screen;
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) { screen = GrabScreen(box); });
  Open({DamagedMp4(clip)}, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareErrors == 1 && responder.allAnswered(); }));
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "Failed to load the file since it's corrupted.");
  EXPECT_EQ(PlacementFault(responder.seen()[0].frame, window.get()).toStdString(), "");
  EXPECT_FALSE(SaveScreenshot(screen, "corrupt_file_error_over_window").isEmpty());
}

}  // namespace
}  // namespace zelvo::test
