// The player panel with the real canvas over a generated camera clip: the
// resizer's arithmetic, the switch into and out of capture mode while
// playing, the time-code timer's start and stop, a bullet-time clip with
// sound looping, a failure of the preview engine while playing, and
// screenshots of the panel.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/preview2/previewer2.h"
#include "models/project_settings.h"
#include "project/rendering/project_previewer.h"
#include "testsupport/camera_clip.h"
#include "testsupport/decoder_registry_override.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/player/player_widget.h"
#include "rendering_fixtures.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_style_proxy.h"
#include "widgets/tests/player_test_files.h"

namespace zelvo::test {
namespace player_widget_test {

using namespace player_files;

// A camera clip of 2 s with its trailer, made once.
const QString& ClipPath() {
  static const QString path = [] {
    CameraClipSpec spec;
    spec.frames = 60;
    spec.width = 480;
    return QPath(MakeCameraClip(FilesDir().path(), spec).Path());
  }();
  return path;
}

// The canvas needs the GL set-up of the program's start, so this program's
// application is the render bridges' test application, with the resources
// and the dark style added.
ZelvoApplication* PlayerApp() {
  static ZelvoApplication* const app = [] {
    ZelvoApplication* a = RenderingTestApp();
    if (!a) return a;
    ZelvoPanelsInitResources();
    QApplication::setStyle(new CustomStyleProxy(nullptr));
    util::Helpers::setCustomStyles(":/style/default");
    QCoreApplication::setApplicationName("Zelvo");
    return a;
  }();
  return app;
}

class PlayerWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PlayerApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  void TearDown() override {
    if (!PlayerApp()) return;
    PlayerApp()->previewerMode = PANO_MODE;
    PlayerApp()->setCurrentSource(QString());
    PlayerApp()->projectManager->unloadAllProjects();
    MetadataCache::singleton()->clearAll();
  }
  std::shared_ptr<ProjectSettings> Activate(const QString& path) {
    PlayerApp()->setCurrentSource(path);
    return PlayerApp()->getActiveProject();
  }
  // A player widget as the main window's central widget, shown; null when
  // it does not show.
  static PlayerWidget* ShowPlayer(RegisteredWindow& main) {
    auto* player = new PlayerWidget(nullptr);
    main.window.setCentralWidget(player);
    return ShowAt(main.window, QSize(1000, 500)) ? player : nullptr;
  }
  // The main window's road for a file that became active.
  static void Open(PlayerWidget& player, const QString& path) {
    player.enableUIStates(true, path);
    player.onPreviewFile(path);
  }
};

// Waits for `done`, running the event loop; false on time-out.
bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }

TEST_F(PlayerWidgetTest, ResizerKeepsTheWidthAtTheRatio) {
  QWidget target;
  PlayerResizer resizer(nullptr);
  resizer.setTargetWidget(&target);
  target.installEventFilter(&resizer);
  target.resize(10, 600);
  auto resize = [&](int height) {
    QResizeEvent event(QSize(target.width(), height), target.size());
    return QApplication::sendEvent(&target, &event);
  };
  const struct {
    PanoAspectRatio ratio;  // {0, 0}: only a resize of `height`
    int height;
    int width;
  } steps[] = {
      {{2, 1}, 600, 1200},   // set
      {{0, 0}, 500, 1000},   // resized
      {{9, 16}, 640, 360},   // set
      {{9, 16}, 320, 360},   // the same ratio with a new size: unchanged
      {{0, 0}, 320, 180},    // until the next resize
      {{235, 100}, 101, 237},  // integer arithmetic truncates
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.height);
    if (step.ratio.width == 0) {
      EXPECT_TRUE(resize(step.height));
    } else {
      resizer.setAspectRatio(step.ratio, QSize(50, step.height));
    }
    EXPECT_EQ(target.width(), step.width);
  }
  // Only the target's resizes are taken.
  QWidget other;
  QResizeEvent event(QSize(5, 5), QSize(1, 1));
  EXPECT_FALSE(resizer.eventFilter(&other, &event));
  QEvent show(QEvent::Show);
  EXPECT_FALSE(resizer.eventFilter(&target, &show));
  // No constraint from a ratio with a zero part.
  resizer.setAspectRatio({0, 0}, QSize(50, 100));
  EXPECT_TRUE(resize(100));
  EXPECT_EQ(target.width(), 237);
}

TEST_F(PlayerWidgetTest, BulletTimeFilesTakeTheDocumentsRatioAndKeepTheViewStill) {
  RegisteredWindow main;
  PlayerWidget* player = ShowPlayer(main);
  ASSERT_TRUE(player);
  static const QString bulletTime = [] {
    CameraClipSpec spec;
    spec.name = "VID_20260101_120300_00_004";
    spec.frames = 30;
    spec.subMediaType = 1;
    return QPath(MakeCameraClip(FilesDir().path(), spec).Path());
  }();
  ASSERT_TRUE(MetadataCache::singleton()->resolveMetadata(bulletTime).bulletTime);
  Activate(bulletTime)->timeline.aspectRatio = {9, 16};
  MessageBoxResponder responder;  // closes an unexpected box instead of hanging
  Open(*player, bulletTime);
  EXPECT_EQ(player->resizer()->aspectRatio, (PanoAspectRatio{9, 16}));
  EXPECT_TRUE(WaitFor([&] { return player->canvas()->width() == 9 * player->canvas()->height() / 16; }));
  EXPECT_FALSE(player->canvas()->getRenderingWidget()->interactionEnabled);
  EXPECT_TRUE(player->toolBar()->aspectRatioButton->isVisible());
  EXPECT_EQ(player->toolBar()->aspectRatioButton->imagePath, ":/player/ratio9");
  EXPECT_TRUE(player->switcher()->fovSpinBox->isVisible());

  Activate(ClipPath());
  Open(*player, ClipPath());
  EXPECT_EQ(player->resizer()->aspectRatio, (PanoAspectRatio{2, 1}));
  EXPECT_TRUE(player->canvas()->getRenderingWidget()->interactionEnabled);
  EXPECT_FALSE(player->switcher()->fovSpinBox->isVisible());
  ASSERT_TRUE(WaitFor([&] { return player->canvas()->isPlaying(); }));
  EXPECT_EQ(responder.unexpected(), 0);
}

TEST_F(PlayerWidgetTest, NoActiveDocumentNoModeChange) {
  PlayerWidget player(nullptr);
  int emitted = 0;
  QObject::connect(&player, &PlayerWidget::previewerModeChanged, [&] { ++emitted; });
  player.resizer()->setAspectRatio({2, 1}, QSize(10, 100));
  player.onPreviewerModeChanged(CAPTURE_MODE);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(player.resizer()->aspectRatio, (PanoAspectRatio{2, 1}));

  // The menu's volume keys move the pop-up's slider one step, or to 0.
  player.onVolumeUp();
  EXPECT_EQ(player.toolBar()->volumeControl->label->text(), "41%");
  player.onVolumeDown();
  player.onVolumeDown();
  EXPECT_EQ(player.toolBar()->volumeControl->label->text(), "39%");
  player.onVolumeMute();
  EXPECT_EQ(player.toolBar()->volumeButton->imagePath, ":/player/mute");
}

TEST_F(PlayerWidgetTest, PlaysSwitchesModesAndKeepsTheTimer) {
  RegisteredWindow main;
  PlayerWidget* player = ShowPlayer(main);
  ASSERT_TRUE(player);
  const QString path = ClipPath();
  auto document = Activate(path);
  ASSERT_TRUE(document);
  document->timeline.aspectRatio = {4, 3};
  document->timeline.trimStart = 500;

  std::vector<bool> statuses;
  QObject::connect(player, &PlayerWidget::playerStatusChanged, [&](bool b) { statuses.push_back(b); });
  Open(*player, path);
  ASSERT_TRUE(WaitFor([&] { return player->canvas()->isPlaying(); }));
  EXPECT_TRUE(player->timeCodeTimer()->isActive());
  EXPECT_EQ(player->timeCodeTimer()->interval(), 33);
  // The canvas's width follows its height at the ratio once the layout settles.
  auto atRatio = [&](int w, int h) {
    return WaitFor([&] { return player->canvas()->width() == w * player->canvas()->height() / h; });
  };
  EXPECT_TRUE(atRatio(2, 1)) << player->canvas()->width() << " x " << player->canvas()->height();
  EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/pause");
  ASSERT_TRUE(WaitFor([&] { return player->toolBar()->timeLabel->text() != "00:00:00/00:00:00"; }));
  EXPECT_TRUE(player->toolBar()->timeLabel->text().endsWith("/00:00:02"));

  // Panorama screenshot, once a frame has been painted.
  QImage pano;
  WaitFor([&] {
    pano = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return CountColours(pano) > 8;
  });
  EXPECT_TRUE(pano.save("player_widget_pano.png"));
  EXPECT_GT(CountColours(pano), 8);

  // Into capture mode while playing: paused, at the trim start, the
  // document's ratio; the timer stops with the pause.
  int modeChanges = 0;
  QObject::connect(player, &PlayerWidget::previewerModeChanged, [&] { ++modeChanges; });
  statuses.clear();
  QTest::mouseClick(player->switcher()->captureModeButton, Qt::LeftButton);
  EXPECT_EQ(modeChanges, 1);
  EXPECT_EQ(PlayerApp()->previewerMode, CAPTURE_MODE);
  EXPECT_FALSE(player->canvas()->isPlaying());
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), false);
  EXPECT_FALSE(player->timeCodeTimer()->isActive());
  EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/play");
  EXPECT_EQ(player->resizer()->aspectRatio, (PanoAspectRatio{4, 3}));
  EXPECT_TRUE(atRatio(4, 3));
  EXPECT_TRUE(player->toolBar()->aspectRatioButton->isVisible());
  EXPECT_EQ(player->toolBar()->aspectRatioButton->imagePath, ":/player/ratio4");
  EXPECT_TRUE(player->toolBar()->keyframeButton->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return std::abs(player->canvas()->getCurrentTimeInMs() - 500) <= 40; }))
      << player->canvas()->getCurrentTimeInMs();

  // The capture view, once the widgets and a frame at the new size are painted.
  const std::initializer_list<QWidget*> shown = {player->toolBar()->aspectRatioButton,
                                                 player->switcher()->captureModeButton, player->canvas()};
  QImage capture;
  const auto showsAll = [&] {
    capture = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = capture.pixel(2, capture.height() / 2);
    for (QWidget* w : shown)
      if (!ShowsSomething(capture, player, w, background)) return false;
    return CountColours(capture) > 8;
  };
  WaitFor(showsAll);
  EXPECT_TRUE(capture.save("player_widget_capture.png"));
  EXPECT_GT(CountColours(capture), 8);
  const QRgb background = capture.pixel(2, capture.height() / 2);
  for (QWidget* w : shown) {
    EXPECT_TRUE(ShowsSomething(capture, player, w, background)) << w->metaObject()->className();
  }

  // An aspect-ratio choice resizes the canvas at once.
  ClickMenuEntry(player->toolBar()->aspectRatioButton, player->toolBar()->aspectRatioMenu()->actions()[2]);
  EXPECT_TRUE(atRatio(9, 16));

  // Play again: the timer runs; back to panorama mode: 2:1, paused.
  QTest::mouseClick(player->toolBar()->playButton, Qt::LeftButton);
  EXPECT_TRUE(player->timeCodeTimer()->isActive());
  QTest::mouseClick(player->switcher()->panoModeButton, Qt::LeftButton);
  EXPECT_EQ(PlayerApp()->previewerMode, PANO_MODE);
  EXPECT_EQ(player->resizer()->aspectRatio, (PanoAspectRatio{2, 1}));
  EXPECT_TRUE(atRatio(2, 1));
  EXPECT_FALSE(player->timeCodeTimer()->isActive());
  EXPECT_FALSE(player->toolBar()->keyframeButton->isEnabled());

  // A photo stops the timer and starts no playback.
  QTest::mouseClick(player->toolBar()->playButton, Qt::LeftButton);
  EXPECT_TRUE(player->timeCodeTimer()->isActive());
  Activate(CameraPhoto());
  Open(*player, CameraPhoto());
  EXPECT_FALSE(player->timeCodeTimer()->isActive());
  EXPECT_FALSE(player->toolBar()->playButton->isEnabled());

  // Clearing the footage: released, reset, 2:1, timer stopped.
  Activate(path);
  Open(*player, path);
  ASSERT_TRUE(WaitFor([&] { return player->canvas()->isPlaying() && player->timeCodeTimer()->isActive(); }));
  player->onFootageCleared();
  EXPECT_FALSE(player->timeCodeTimer()->isActive());
  EXPECT_FALSE(player->canvas()->isPlaying());
  EXPECT_EQ(player->toolBar()->timeLabel->text(), "00:00:00/00:00:00");
  EXPECT_EQ(player->resizer()->aspectRatio, (PanoAspectRatio{2, 1}));
}

// A bullet-time clip with sound (AAC, mono, 48 kHz) plays at a quarter of
// its speed, with its sound slowed alike, to its end and, looping, through
// once more: no engine failure at the end of the sound, and the play button
// shows playing because it plays.
TEST_F(PlayerWidgetTest, BulletTimeClipWithSoundPlaysToItsEndAndLoops) {
  RegisteredWindow main;
  PlayerWidget* player = ShowPlayer(main);
  ASSERT_TRUE(player);
  CameraClipSpec spec;
  spec.name = "VID_20260101_120500_00_006";
  spec.frames = 60;  // 2 s
  spec.width = 480;
  spec.audio = true;
  spec.subMediaType = 1;
  const QString path = QPath(MakeCameraClip(FilesDir().path(), spec).Path());
  Activate(path);
  WorkspaceSettings::singleton()->setLoopPlayback(true);

  MessageBoxResponder responder;  // a failure's box is answered, and counted
  int errors = 0;
  QObject::connect(player->canvas(), &PlayerCanvas::playerErrorOccured, [&](int) { ++errors; });
  Open(*player, path);
  ASSERT_TRUE(WaitFor([&] { return player->canvas()->isPlaying(); }));
  EXPECT_EQ(player->canvas()->getDurationMs(), 2000);
  const std::shared_ptr<ProjectPreviewer> previewer = player->canvas()->getPreviewer();
  // Where picture and sound were when each pass ended, read on the engine's
  // thread before the loop seeks back.
  struct Ends {
    std::shared_ptr<tav::Previewer2> engine;
    std::mutex lock;
    std::vector<tav::PlayPosition> positions;
    size_t Count() {
      std::lock_guard<std::mutex> hold(lock);
      return positions.size();
    }
  };
  auto ends = std::make_shared<Ends>();
  ends->engine = previewer->GetEngine();
  ASSERT_TRUE(ends->engine);
  QObject::connect(
      previewer.get(), &ProjectPreviewer::playCompleted, previewer.get(),
      [ends] {
        const tav::PlayPosition at = ends->engine->GetPlayPosition();
        std::lock_guard<std::mutex> hold(ends->lock);
        ends->positions.push_back(at);
      },
      Qt::DirectConnection);

  for (size_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(WaitFor([&] { return ends->Count() >= pass || errors > 0; }));
    ASSERT_EQ(errors, 0) << "the engine failed in pass " << pass;
    // Looping: it plays on from the start.
    ASSERT_TRUE(WaitFor([&] { return player->canvas()->isPlaying(); }));
    EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/pause");
  }
  {
    std::lock_guard<std::mutex> hold(ends->lock);
    for (const tav::PlayPosition& end : ends->positions) {
      // The picture ends four times later than the clip: 60 frames of 133 ms.
      EXPECT_GE(end.positionMs, 4 * 1900);
      // The sound was heard to the last quarter of the clip.
      bool sound = false;
      for (const auto& track : end.tracks) {
        if (track.first.rfind("atrack_", 0) != 0) continue;
        sound = true;
        EXPECT_GE(track.second.srcTimeMs, 1500) << track.first;
      }
      EXPECT_TRUE(sound);
    }
  }

  // Playing on after the second pass, as the user sees it.
  QImage picture;
  WaitFor([&] {
    picture = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return CountColours(picture) > 8;
  });
  EXPECT_FALSE(SaveScreenshot(picture, "player_bullet_time_after_second_loop").isEmpty());
  EXPECT_GT(CountColours(picture), 8);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(responder.unexpected(), 0);
}

// The H.264 decoder registered for hardware decoding, played by the codec
// library's own software decoder, except that the packet `failAt` of all such decoders
// together fails once.
class FailingOnceDecoder : public tav::ExternalDecoder {
 public:
  FailingOnceDecoder(std::shared_ptr<std::atomic<int>> packets, int failAt) : packets_(packets), failAt_(failAt) {}
  ~FailingOnceDecoder() override { avcodec_free_context(&inner_); }
  int Open(AVCodecContext* context) override {
    const AVCodec* codec = avcodec_find_decoder(context->codec_id);
    inner_ = avcodec_alloc_context3(codec);
    if (!inner_) return AVERROR(ENOMEM);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    int ret = parameters ? avcodec_parameters_from_context(parameters, context) : AVERROR(ENOMEM);
    if (ret >= 0) ret = avcodec_parameters_to_context(inner_, parameters);
    avcodec_parameters_free(&parameters);
    if (ret >= 0) ret = avcodec_open2(inner_, codec, nullptr);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    return ret;
  }
  int SendPacket(const AVPacket* packet) override {
    if (packet && ++*packets_ == failAt_) return AVERROR_INVALIDDATA;
    return avcodec_send_packet(inner_, packet);
  }
  int ReceiveFrame(AVFrame* frame) override { return avcodec_receive_frame(inner_, frame); }
  void Flush() override { avcodec_flush_buffers(inner_); }

 private:
  std::shared_ptr<std::atomic<int>> packets_;
  int failAt_;
  AVCodecContext* inner_ = nullptr;
};

// The engine fails while playing: the player says so in a message, shows
// itself paused, and the play button plays on from where the picture stopped.
TEST_F(PlayerWidgetTest, APlaybackFailureIsShownAndPlayPlaysOnFromThere) {
  RegisteredWindow main;
  PlayerWidget* player = ShowPlayer(main);
  ASSERT_TRUE(player);
  const QString path = ClipPath();
  Activate(path);
  // The preview takes the registered decoder with hardware decoding on.
  struct HardwarePreview {
    const bool before = WorkspaceSettings::singleton()->hardwareDecodingPreview();
    HardwarePreview() { WorkspaceSettings::singleton()->setHardwareDecodingPreview(true); }
    ~HardwarePreview() { WorkspaceSettings::singleton()->setHardwareDecodingPreview(before); }
  } hardware;
  auto packets = std::make_shared<std::atomic<int>>(0);
  tav::InitFFmpeg();  // registers the codec library's decoders, which the stand-in replaces
  RegistryOverride failing("h264_videotoolboxasync", [packets]() -> std::unique_ptr<tav::ExternalDecoder> {
    return std::make_unique<FailingOnceDecoder>(packets, 20);
  });

  std::vector<bool> statuses;
  int errors = 0;
  QObject::connect(player, &PlayerWidget::playerStatusChanged, [&](bool b) { statuses.push_back(b); });
  QObject::connect(player->canvas(), &PlayerCanvas::playerErrorOccured, [&](int) { ++errors; });
  MessageBoxResponder responder;
  QImage failure;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) {
    // The player as it stands when the message comes.
    EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/play");
    EXPECT_FALSE(player->canvas()->isPlaying());
    failure = GrabScreen(box);
  });
  Open(*player, path);
  ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
  EXPECT_GE(packets->load(), 20);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(responder.seen()[0].text, "Playback stopped because an error occurred while reading the file.");
  EXPECT_EQ(responder.seen()[0].title, QCoreApplication::applicationName());
  EXPECT_FALSE(SaveScreenshot(failure, "player_playback_failure_message").isEmpty());
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(player->canvas()->isPlaying());
  EXPECT_FALSE(player->timeCodeTimer()->isActive());
  EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/play");
  ASSERT_FALSE(statuses.empty());
  EXPECT_FALSE(statuses.back());
  // Frames decoded before the failure were shown: the picture stopped
  // within the first second.
  const int64_t stoppedAt = player->canvas()->getCurrentTimeInMs();
  EXPECT_LT(stoppedAt, 1000);

  // Play, as the user clicks it: from where it stopped, on to the end.
  int completed = 0;
  QObject::connect(player->canvas(), &PlayerCanvas::playerPlayCompleted, [&] { ++completed; });
  QTest::mouseClick(player->toolBar()->playButton, Qt::LeftButton);
  EXPECT_NEAR(player->canvas()->getCurrentTimeInMs(), stoppedAt, 34);
  EXPECT_TRUE(player->canvas()->isPlaying());
  EXPECT_EQ(player->toolBar()->playButton->imagePath, ":/player/pause");
  EXPECT_TRUE(statuses.back());
  ASSERT_TRUE(WaitFor([&] { return completed > 0 || errors > 1; }));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(responder.unexpected(), 0);
}

}  // namespace player_widget_test
}  // namespace zelvo::test
