// The previewer behind the canvas: rebuilding the engine for later files
// (a photo, a damaged file, a good file), capture mode following the
// keyframes, a user's drag turning the view, destruction while playing, the
// command-line order, and a renderer that never reports.
#include <QApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "Core/Clock.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Source/SequenceSource.h"
#include "app/zelvo_application.h"
#include "editor2/preview2/previewer2.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "player_fixture.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/mp4_boxes.h"

namespace zelvo::test {
namespace {

constexpr char kCorruptText[] = "Failed to load the file since it's corrupted.";

// The previewer's own signals, in order.
struct PreviewerSignals {
  // Delivered on the GUI thread after the canvas's own handlers.
  PreviewerSignals(ProjectPreviewer* previewer, QObject* context) {
    QObject::connect(previewer, &ProjectPreviewer::prepareStarted, context, [this] { events.push_back("started"); });
    QObject::connect(previewer, &ProjectPreviewer::prepared, context, [this] { events.push_back("prepared"); });
    QObject::connect(previewer, &ProjectPreviewer::preparedError, context,
                     [this](int) { events.push_back("error"); });
    QObject::connect(previewer, &ProjectPreviewer::previewerRecreated, context,
                     [this] { events.push_back("recreated"); });
  }
  std::vector<std::string> events;
};

// A copy of the clip whose coded pictures (the payload of "mdat") are zeros
// from `fraction` of the payload on.
std::string ZeroedPictures(const CameraClip& clip, double fraction = 0.0) {
  std::ifstream in(clip.Path(), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<FoundBox> boxes;
  WalkBoxes(bytes, 0, bytes.size(), "", &boxes);
  for (const FoundBox& box : boxes)
    if (box.path == "mdat") {
      const size_t from = box.offset + 8 + static_cast<size_t>(fraction * (box.size - 8));
      std::fill(bytes.begin() + from, bytes.begin() + box.offset + box.size, 0);
    }
  const std::string path = clip.Path() + ".zeroed" + std::to_string(int(fraction * 100)) + ".tavv";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

int ThreadCount() {
  return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// One previewer through four files: a video, a photo, a damaged MP4 and a
// good video again.
TEST_F(CanvasTest, OnePreviewerRebuildsItsEngineForEveryLaterFile) {
  const CameraClip first = Video("001", 45);
  Open(first.files, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1; }));
  const std::shared_ptr<ProjectPreviewer> previewer = canvas->getPreviewer();
  const std::shared_ptr<tav::Previewer2> firstEngine = previewer->GetEngine();

  // A photo: the engine is rebuilt, the still shows, nothing plays and no
  // prepare-finished report comes.
  PreviewerSignals seen(previewer.get(), canvas);
  // The files of the frames the renderer shows, noted on its thread as it
  // shows them.
  struct ShownFiles {
    std::mutex mutex;
    std::vector<std::string> paths;
  };
  const auto shownFiles = std::make_shared<ShownFiles>();
  ProjectRenderDelegate* delegate = previewer->GetDelegate().get();
  QObject::connect(
      delegate, &ProjectRenderDelegate::framePresented, delegate,
      [shownFiles, delegate] {
        std::lock_guard<std::mutex> lock(shownFiles->mutex);
        shownFiles->paths.push_back(delegate->GetAsset() ? delegate->GetAsset()->Path() : std::string());
      },
      Qt::DirectConnection);
  const std::string photo = Photo(first, "photo");
  Open({photo}, false);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"started", "recreated"}));
  EXPECT_NE(canvas->getLoadingWidget(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return seen.events.size() == 3; }));
  EXPECT_EQ(seen.events.back(), "prepared");
  EXPECT_EQ(canvas->getPreviewer(), previewer);
  EXPECT_NE(previewer->GetEngine(), firstEngine);
  EXPECT_EQ(got->recreated, 1);
  EXPECT_EQ(canvas->getLoadingWidget(), nullptr);
  // The canvas answered the report above: a still neither plays nor reports
  // a prepared video.
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(got->prepareFinished, 1);
  EXPECT_EQ(canvas->getDurationMs(), 30000000);
  // The still as its file holds it (a flat picture is not seen from inside a
  // sphere), not a frame of the video the renderer still had queued: that
  // one, stitched, is the panorama mirrored and scores about 11 dB here.
  // The snapshot is of the frame after the still's.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(shownFiles->mutex);
    return std::find(shownFiles->paths.begin(), shownFiles->paths.end(), photo) != shownFiles->paths.end();
  })) << [&] {
    std::lock_guard<std::mutex> lock(shownFiles->mutex);
    return std::to_string(shownFiles->paths.size()) + " frames shown, the last of " +
           (shownFiles->paths.empty() ? std::string("none") : shownFiles->paths.back()) + "; presented " +
           std::to_string(previewer->GetFrameSource()->PresentedGroups()) + ", dropped " +
           std::to_string(previewer->GetFrameSource()->DroppedGroups());
  }();
  const cv::Mat still = Snapshot(480, 240);
  ASSERT_FALSE(still.empty());
  cv::imwrite("player_canvas_photo_snapshot.png", still);
  const double stillPsnr = Psnr(still, ClipPanoramaAt(first, 0));
  std::printf("photo snapshot: PSNR %.1f dB\n", stillPsnr);
  EXPECT_GE(stillPsnr, 30.0);
  GrabWindow("player_canvas_photo");

  // A damaged MP4: the error, its E line and the box; the previewer stays.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    FdCapture err(2);
    Open({DamagedMp4(first)}, true);
    const bool answered = WaitFor([&] { return got->prepareErrors == 1 && responder.allAnswered(); });
    const std::string log = err.Stop();
    ASSERT_TRUE(answered);
    std::printf("damaged file: prepare error %d\n", got->lastPrepareError);
    EXPECT_NE(log.find("player error occurred, code: " + std::to_string(got->lastPrepareError)),
              std::string::npos)
        << log;
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, kCorruptText);
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(responder.seen()[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(canvas->getPreviewer(), previewer);
    EXPECT_EQ(canvas->getLoadingWidget(), nullptr);
    EXPECT_NE(got->lastPrepareError, 0);
    // The player holds no clip: no engine, no asset, and the view no longer
    // shows the photo before.
    EXPECT_TRUE(canvas->previewFailed());
    EXPECT_EQ(previewer->GetEngine(), nullptr);
    EXPECT_EQ(canvas->getCurrentAsset(), nullptr);
    EXPECT_FALSE(canvas->isPlaying());
    ASSERT_FALSE(got->statuses.empty());
    EXPECT_FALSE(got->statuses.back());
    const cv::Mat empty = Snapshot(480, 240);
    ASSERT_FALSE(empty.empty());
    double low = 0, high = 0;
    cv::minMaxLoc(empty.reshape(1), &low, &high);
    EXPECT_EQ(low, high);
  }

  // A camera file whose pictures are gone: the item opens, the engine's
  // prepare fails.
  {
    ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    FdCapture err(2);
    Open({ZeroedPictures(first)}, true);
    const bool answered = WaitFor([&] { return got->prepareErrors == 2 && responder.allAnswered(); });
    const std::string log = err.Stop();
    ASSERT_TRUE(answered);
    std::printf("file without pictures: prepare error %d\n", got->lastPrepareError);
    EXPECT_NE(got->lastPrepareError, kMissingTrackCode);
    EXPECT_NE(log.find("Faield to prepare player"), std::string::npos) << log;
    EXPECT_NE(log.find("player error occurred, code: " + std::to_string(got->lastPrepareError)),
              std::string::npos);
  }

  // Pictures that break off halfway: prepared and playing, then the
  // engine's failure reaches the canvas, which says so and stands paused.
  {
    // The last box has closed.
    ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    Open({ZeroedPictures(first, 0.5)}, true);
    ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 2; }));
    ASSERT_TRUE(WaitFor([&] { return got->playErrors == 1 && responder.allAnswered(); }));
    EXPECT_FALSE(canvas->isPlaying());
    EXPECT_EQ(got->events.back(), "status:pause");
    std::vector<QString> boxes;
    for (const SeenBox& box : responder.seen()) {
      if (box.className == "zelvo::CustomMessageBox") boxes.push_back(box.text);
    }
    EXPECT_EQ(boxes, std::vector<QString>{"Playback stopped because an error occurred while reading the file."});
  }

  // A good file plays again, from its start over its whole length.
  const CameraClip fourth = Video("004", 60);
  Open(fourth.files, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 3; }));
  EXPECT_EQ(got->lastDurationMs, 2000);
  EXPECT_EQ(previewer->loopEndMs, 2000);
  EXPECT_TRUE(canvas->isPlaying());
  ASSERT_TRUE(WaitFor([&] { return canvas->getCurrentTimeInMs() > 300; }));
  // Snapshots until the view has left the first frame (a starved renderer lags).
  cv::Mat shot;
  int number = 0;
  ASSERT_TRUE(WaitFor([&] {
    shot = InTestConvention(Snapshot(480, 240));
    number = shot.empty() ? 0 : ReadPanoramaFrameNumber(shot);
    return number > 0;
  }));
  EXPECT_GE(Psnr(shot, ClipPanoramaAt(fourth, number)), 24.0);
  EXPECT_EQ(got->recreated, 5);
}

// Project times of a bullet-time file map to four times the media time.
TEST_F(CanvasTest, SeeksMapProjectTimesOfABulletTimeFile) {
  const CameraClip clip = Video("001", 30, true);
  Open(clip.files, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1; }));
  const std::shared_ptr<ProjectPreviewer> previewer = canvas->getPreviewer();
  for (const int64_t target : {250, 700, 0}) {
    const int seeks = got->seekCompleted;
    canvas->onSeekPlayer(target);
    ASSERT_TRUE(WaitFor([&] { return got->seekCompleted > seeks; }));
    // The engine lands on the first frame at or after the target; a frame
    // lasts four times longer in media time.
    const int64_t mediaMs = previewer->GetEngine()->GetPlayPosition().positionMs;
    EXPECT_GE(mediaMs, 4 * target) << target;
    EXPECT_LT(mediaMs, 4 * target + 4 * 34) << target;
    EXPECT_NEAR(canvas->getCurrentTimeInMs(), target, 34) << target;
    // A bullet-time view stays blocked after the seek.
    EXPECT_FALSE(canvas->getRenderingWidget()->interactionEnabled);
  }
}

// Capture mode: the view follows the keyframes of the active document;
// camera moves reach the canvas only for a selected point while paused.
TEST_F(CanvasTest, CaptureModeFollowsTheKeyframes) {
  const CameraClip clip = Video("001", 60);
  const QString path = QString::fromStdString(clip.Path());
  ASSERT_TRUE(app->projectManager->loadProject(path));
  const std::shared_ptr<ProjectSettings> document = app->projectManager->getProject(path);
  ASSERT_NE(document, nullptr);
  TransitionKeyFrame a;
  a.id = "point1";
  a.keyframe->time = 0;
  a.keyframe->renderType = 1;
  a.keyframe->pan = 0.0f;
  TransitionKeyFrame b;
  b.id = "point2";
  b.keyframe->time = 1000;
  b.keyframe->renderType = 1;
  b.keyframe->pan = 1.0f;
  b.keyframe->tilt = 0.4f;
  document->timeline.recording.keyframes = {a, b};
  document->timeline.recording.transitions = {Transition("point1-point2", kTransitionLinear)};

  Open(clip.files, true);
  // The media times of the frames the delegate has shown, in order.
  const auto shownTimes = std::make_shared<std::vector<int64_t>>();
  const std::vector<int64_t>& shown = *shownTimes;
  QObject::connect(canvas->getPreviewer()->GetDelegate().get(), &ProjectRenderDelegate::framePresented, canvas,
                   [shownTimes](qint64 ms) { shownTimes->push_back(ms); });
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1; }));
  // The switch comes on a shown picture, as a user's does: the file's first
  // frame sets its own view mode, which a slow renderer (a sanitizer) would
  // otherwise apply after the switch.
  ASSERT_TRUE(WaitFor([&] { return !shown.empty(); }));
  canvas->onPlayClicked();
  app->previewerMode = CAPTURE_MODE;
  canvas->onPreviewerModeChanged();
  const std::shared_ptr<ProjectRender> keyframes = canvas->getPreviewer()->GetProject()->GetRender();
  ASSERT_EQ(keyframes->KeyFrames().size(), 2);
  // Seeks the paused player and waits until the frame it landed on is shown.
  const auto seekAndShow = [&](int64_t t) -> testing::AssertionResult {
    const size_t before = shown.size();
    const int seeks = got->seekCompleted;
    canvas->onSeekPlayer(t);
    if (!WaitFor([&] { return got->seekCompleted > seeks; })) return testing::AssertionFailure() << "no seek report";
    const int64_t landed = canvas->getPreviewer()->GetEngine()->GetPlayPosition().positionMs;
    if (WaitFor([&] { return std::find(shown.begin() + before, shown.end(), landed) != shown.end(); }))
      return testing::AssertionSuccess();
    testing::AssertionResult failed = testing::AssertionFailure();
    failed << "landed at " << landed << " ms; shown since the seek:";
    for (size_t i = before; i < shown.size(); ++i) failed << " " << shown[i];
    return failed;
  };
  // The first frame after the switch builds the sphere and starts the
  // fisheye preset's animation; the keyframes steer the frames after it.
  ASSERT_TRUE(seekAndShow(0));
  for (const int64_t t : {500, 1000, 250}) {
    ASSERT_TRUE(seekAndShow(t)) << t;
    // The view of the frame the seek landed on.
    const SphericalRenderInfo want = keyframes->GetRenderInfo(canvas->getCurrentTimeInMs()).view;
    const std::shared_ptr<KeyFrame> view = canvas->getSphereInfo(t);
    ASSERT_NE(view, nullptr) << t;
    EXPECT_NEAR(view->pan, want.pan, 1e-3f) << t;
    EXPECT_NEAR(view->tilt, want.tilt, 1e-3f) << t;
  }
  GrabWindow("player_canvas_capture");

  // Camera moves: only a selected point, never a transition, never while playing.
  int forwarded = 0;
  QObject::connect(canvas, &PlayerCanvas::cameraTransformChanged, [&] { forwarded++; });
  struct Row {
    const char* selected;
    bool playing;
    bool forwards;
  };
  const Row rows[] = {{"", false, false}, {"point1-point2", false, false},
                      {"point2", true, false}, {"point2", false, true}};
  const std::shared_ptr<ProjectPreviewer> previewer = canvas->getPreviewer();
  for (const Row& row : rows) {
    app->selectedKeyframe = row.selected;
    previewer->playing = row.playing;
    forwarded = 0;
    previewer->onCameraTransformChanged(SphericalRenderInfo());
    QApplication::processEvents();
    EXPECT_EQ(forwarded, row.forwards ? 1 : 0) << row.selected << " " << row.playing;
  }
  previewer->playing = false;

  // Back to panorama mode: the keyframes go.
  app->previewerMode = PANO_MODE;
  canvas->onPreviewerModeChanged();
  EXPECT_TRUE(keyframes->KeyFrames().isEmpty());
}

// A user's drag across the paused picture in perspective: mouse events
// through the window's event dispatch into the view turn the camera by the
// controller's view-arc scale in the drag's direction and the picture
// follows; let go while moving, the view flings on. The framework clock is
// the test's, so input times, the preset's switch animation and the fling
// advance only when the test steps them.
TEST_F(CanvasTest, DraggingThePausedPictureTurnsTheViewAndFlingsOn) {
  Lumen::TestTimeScope clock;
  const CameraClip clip = Video("001", 30);
  Open(clip.files, true);
  const std::shared_ptr<ProjectRenderDelegate> delegate = canvas->getPreviewer()->GetDelegate();
  const auto shown = std::make_shared<std::atomic<int>>(0);
  QObject::connect(delegate.get(), &ProjectRenderDelegate::framePresented, canvas, [shown] { ++*shown; },
                   Qt::DirectConnection);
  const auto reported = std::make_shared<std::vector<SphericalRenderInfo>>();
  const std::vector<SphericalRenderInfo>& reports = *reported;
  QObject::connect(delegate.get(), &ProjectRenderDelegate::cameraTransformChanged, canvas,
                   [reported](const SphericalRenderInfo& info) { reported->push_back(info); });
  RenderingWidget* view = canvas->getRenderingWidget();
  CommittedFrames frames(view);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1; }));
  // The file's first shown frame sets its own view mode; the user's choice
  // comes after it.
  ASSERT_TRUE(WaitFor([&] { return *shown > 0; }));
  if (canvas->isPlaying()) canvas->onPlayClicked();
  ASSERT_TRUE(WaitFor([&] { return !canvas->isPlaying(); }));

  // Perspective, once its switch animation has run to the end.
  const float quarterTurn = 1.5707964f;
  canvas->onPanoModeChanged(kPanoPerspective);
  ASSERT_TRUE(WaitFor([&] {
    Lumen::Clock::AdvanceTestTime(50000);
    const std::shared_ptr<KeyFrame> v = canvas->getSphereInfo(0);
    return v && std::fabs(v->fov - quarterTurn) < 1e-5f && std::fabs(v->distance) < 1e-5f;
  }));
  Lumen::Clock::AdvanceTestTime(2000000);
  ASSERT_TRUE(frames.Wait(2));
  const std::shared_ptr<KeyFrame> start = canvas->getSphereInfo(0);
  const QImage before = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SaveScreenshot(before, "player_canvas_perspective");
  ASSERT_TRUE(HasSeveralColours(before));

  // Press, the move that starts the pan, three steps of (10, 5) logical
  // pixels, all at one time of the framework clock.
  const QPoint press = view->rect().center();
  PressAndDrag(view, press,
               {press + QPoint(2, 1), press + QPoint(12, 6), press + QPoint(22, 11), press + QPoint(32, 16)});
  ASSERT_TRUE(WaitFor([&] { return reports.size() >= 3; })) << reports.size();
  // Yaw and pitch per framebuffer pixel in perspective: the arc seen from the
  // centre with a quarter-turn field of view, against the reference arc.
  const double k = quarterTurn / (2 * (std::asin(0.5745242) + 0.7853982)) * 0.002;
  const double ratio = view->devicePixelRatioF();
  const SphericalRenderInfo dragged = reports.back();
  EXPECT_NEAR(dragged.pan - start->pan, 30 * ratio * k, 1e-5);
  EXPECT_NEAR(dragged.tilt - start->tilt, 15 * ratio * k, 1e-5);
  EXPECT_GT(dragged.pan, start->pan);
  EXPECT_GT(dragged.tilt, start->tilt);
  ASSERT_TRUE(frames.Wait(2));
  const QImage turned = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SaveScreenshot(turned, "player_canvas_dragged");
  EXPECT_GT(DifferingPixels(before, turned), before.width() * before.height() / 10);

  // Let go 5 ms after the moves: the release velocity, 30 pixels over
  // 5 ms, flings on along its dominant axis, x.
  Lumen::Clock::AdvanceTestTime(5000);
  ReleaseLeft(view, press + QPoint(32, 16));
  ASSERT_TRUE(WaitFor([&] { return reports.size() >= 4; }));
  const SphericalRenderInfo end = reports.back();
  EXPECT_GT(end.pan, dragged.pan);
  EXPECT_FLOAT_EQ(end.tilt, dragged.tilt);
  Lumen::Clock::AdvanceTestTime(100000);
  ASSERT_TRUE(frames.Wait(2));
  const std::shared_ptr<KeyFrame> flinging = canvas->getSphereInfo(0);
  EXPECT_GT(flinging->pan, dragged.pan);
  EXPECT_LT(flinging->pan, end.pan);
  Lumen::Clock::AdvanceTestTime(10000000);
  ASSERT_TRUE(frames.Wait(2));
  const std::shared_ptr<KeyFrame> stopped = canvas->getSphereInfo(0);
  EXPECT_NEAR(stopped->pan, end.pan, 1e-4);
  EXPECT_FLOAT_EQ(stopped->tilt, dragged.tilt);
  const QImage flung = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SaveScreenshot(flung, "player_canvas_flung");
  EXPECT_GT(DifferingPixels(turned, flung), turned.width() * turned.height() / 10);
  EXPECT_EQ(reports.size(), 4u);
}

// Destroying while playing returns, ends the render thread and the engine's
// loop; the next file makes a new previewer whose signals come once each.
TEST_F(CanvasTest, DestroyWhilePlayingAndPreviewAgain) {
  const CameraClip clip = Video("001", 45);
  const int before = ThreadCount();
  Open(clip.files, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1; }));
  ASSERT_TRUE(WaitFor([&] { return canvas->getCurrentTimeInMs() > 200; }));
  EXPECT_GT(ThreadCount(), before);
  const std::weak_ptr<ProjectPreviewer> old = canvas->getPreviewer();
  canvas->destroyPlayer();
  EXPECT_EQ(canvas->getPreviewer(), nullptr);
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(canvas->getCurrentAsset(), nullptr);
  // Worker threads of the decoders and the audio device may linger briefly.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before + 1; })) << ThreadCount() << " vs " << before;

  got->events.clear();
  Open(clip.files, true);
  ASSERT_TRUE(WaitFor([&] { return got->prepareFinished == 1 + 1; }));
  // The engine reports from one thread in order: a seek's report comes after
  // any second report of the prepare, and a second seek's after any repeat of
  // the first one's.
  canvas->onSeekPlayer(100);
  ASSERT_TRUE(WaitFor([&] { return got->Count("seeked") >= 1; }));
  EXPECT_EQ(got->Count("prepared:playing"), 1);
  canvas->onSeekPlayer(200);
  ASSERT_TRUE(WaitFor([&] { return got->Count("seeked") >= 2; }));
  EXPECT_EQ(got->Count("seeked"), 2);
  EXPECT_EQ(got->Count("status:pause"), 1);
}

// A dual-stream recording opened again and again: while the last one still
// prepares, once prepared and playing, and after the player was destroyed.
// Every preparation that ends reports the whole recording.
TEST_F(CanvasTest, ADualStreamRecordingOpensAndClosesAgainAndAgain) {
  CameraClipSpec spec;
  spec.name = "VID_20260101_120000_00_014";
  spec.width = 480;
  spec.dualStream = true;
  spec.frames = 30;
  spec.audio = true;
  spec.cameraType = kYenda;
  const CameraClip pair = MakeCameraClip(dir.path(), spec);
  ASSERT_EQ(pair.files.size(), 2u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int finished = got->prepareFinished;
    // The second open replaces an engine that may still be preparing.
    Open(pair.files, true);
    Open(pair.files, true);
    ASSERT_TRUE(WaitFor([&] { return got->prepareFinished > finished; }));
    EXPECT_EQ(got->prepareErrors, 0);
    EXPECT_EQ(got->lastDurationMs, 1000);
    ASSERT_TRUE(WaitFor([&] { return canvas->getCurrentTimeInMs() > 100; }));
    // A seek's report comes after the engine's own prepare report: by then
    // the replaced engine's prepare, finished after its release, must not
    // have been reported too.
    const int seeked = got->seekCompleted;
    canvas->onSeekPlayer(100);
    ASSERT_TRUE(WaitFor([&] { return got->seekCompleted > seeked; }));
    EXPECT_EQ(got->prepareFinished, finished + 1);
    canvas->destroyPlayer();
    EXPECT_EQ(canvas->getPreviewer(), nullptr);
  }
}

}  // namespace
}  // namespace zelvo::test
