/*
 * Puts a player canvas into a shown main window for each test and lets the test drive it and
 * observe the result. SetUp builds window, canvas and signal recorder. Clips made by the helpers
 * go through Open to the canvas, whose signals then land in the recorder that the wait conditions
 * poll. Frame counts and snapshots come back through callbacks instead, so both keep their results
 * in shared atomics or behind a lock. The image helpers at the end turn pictures into simple
 * checks.
 */
#include "player_fixture.h"

#include <QApplication>
#include <QRect>

#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "QELRender/Media/Asset.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Renderer/HybridRenderCapturer.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "rendering_fixtures.h"

// The compiled-in images (the loading animation) of the static resource library.
static void PlayerTestsInitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

namespace zelvo::test {

// The lambdas capture this and the connections have no context object, so they last as long as the
// canvas; the canvas must not emit once the recorder is gone. Each handler updates its own counter
// or list and also appends to events, which alone keeps the order across different signals.
CanvasSignals::CanvasSignals(PlayerCanvas* canvas) {
  QObject::connect(canvas, &PlayerCanvas::playerStatusChanged, [this](bool playing) {
    statuses.push_back(playing);
    events.push_back(playing ? "status:play" : "status:pause");
  });
  QObject::connect(canvas, &PlayerCanvas::playerPlayCompleted, [this] {
    playCompleted++;
    events.push_back("completed");
  });
  QObject::connect(canvas, &PlayerCanvas::playerSeekCompleted, [this] {
    seekCompleted++;
    events.push_back("seeked");
  });
  QObject::connect(canvas, &PlayerCanvas::playerPrepareFinished, [this](int64_t d, bool playing) {
    prepareFinished++;
    lastDurationMs = d;
    events.push_back(playing ? "prepared:playing" : "prepared:paused");
  });
  QObject::connect(canvas, &PlayerCanvas::playerPrepareErrorOccured, [this](int code) {
    prepareErrors++;
    lastPrepareError = code;
    events.push_back("prepare-error");
  });
  QObject::connect(canvas, &PlayerCanvas::playerErrorOccured, [this](int) {
    playErrors++;
    events.push_back("play-error");
  });
  QObject::connect(canvas, &PlayerCanvas::playerPreviewerRecreated, [this] {
    recreated++;
    events.push_back("recreated");
  });
}

int CanvasSignals::Count(const std::string& event) const {
  int n = 0;
  for (const std::string& e : events) n += e == event;
  return n;
}

// The direct connection runs the lambda in the thread that presents the frame. It holds its own
// reference to the counter and a copy of the path, so a call still running during disconnect never
// touches a destroyed ShownFrames.
ShownFrames::ShownFrames(ProjectPreviewer& previewer, const std::string& path) {
  ProjectRenderDelegate* delegate = previewer.GetDelegate().get();
  const std::shared_ptr<std::atomic<int>> count = count_;
  connection_ = QObject::connect(
      delegate, &ProjectRenderDelegate::framePresented, delegate,
      [count, delegate, path] {
        // The asset is looked up at each frame, so after a switch of files only frames presented
        // while `path` is current count; with a path given, a frame without an asset is ignored.
        if (path.empty() || (delegate->GetAsset() && delegate->GetAsset()->Path() == path)) ++*count;
      },
      Qt::DirectConnection);
}

ShownFrames::~ShownFrames() { QObject::disconnect(connection_); }

void CanvasTest::SetUp() {
  app = RenderingTestApp();
  if (!app) GTEST_SKIP() << "needs a display (xvfb-run)";
  PlayerTestsInitResources();
  window = std::make_unique<TavroluxZelvo>();
  canvas = new PlayerCanvas(window.get());
  // The window takes ownership of the canvas here, so the raw canvas pointer is valid only while
  // the window lives.
  window->setCentralWidget(canvas);
  window->setGeometry(100, 80, 480, 260);
  WindowManager::singleton()->setMainWindowRef(window.get());
  got = std::make_unique<CanvasSignals>(canvas);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), zelvo::test::kHangLimitMs));
}

void CanvasTest::TearDown() {
  // GoogleTest runs TearDown even after SetUp skipped, when there is no window or recorder to take
  // down.
  if (!app) return;
  // The player goes first, while canvas, recorder and window still exist; the window manager's
  // reference is cleared before the window is deleted.
  if (canvas) canvas->destroyPlayer();
  WindowManager::singleton()->setMainWindowRef(nullptr);
  got.reset();
  window.reset();
  // The application object outlives the fixture, so state left here would leak into the next test.
  app->previewerMode = PANO_MODE;
  app->selectedKeyframe.clear();
  app->setCurrentSource(QString());
}

CameraClip CanvasTest::Video(const std::string& name, int frames, bool bulletTime) {
  CameraClipSpec spec;
  spec.name = "VID_20260101_120000_00_" + name;
  spec.width = 480;
  spec.frames = frames;
  spec.audio = true;
  spec.cameraType = kYenda;
  if (bulletTime) spec.subMediaType = 1;
  return MakeCameraClip(dir.path(), spec);
}

std::string CanvasTest::Photo(const CameraClip& clip, const std::string& name) {
  const std::string path = dir.File(name + ".jpg");
  cv::imwrite(path, ClipPanoramaAt(clip, 0), {cv::IMWRITE_JPEG_QUALITY, 95});
  return path;
}

std::string CanvasTest::DamagedMp4(const CameraClip& clip) {
  std::ifstream in(clip.Path(), std::ios::binary);
  std::string head(4096, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  const std::string path = dir.File("damaged.mp4");
  // gcount() limits the copy to what was really read, at most 4096 bytes. The temporary stream
  // closes at the end of the statement, so the data is on file before the path is returned.
  std::ofstream(path, std::ios::binary).write(head.data(), in.gcount());
  return path;
}

void CanvasTest::Open(const std::vector<std::string>& files, bool video) {
  std::vector<QString> paths;
  for (const std::string& f : files) paths.push_back(QString::fromStdString(f));
  // `files` must not be empty: the first one becomes the current source.
  app->setCurrentSource(paths.front());
  canvas->setPreviewPath(paths, video);
}

bool CanvasTest::WaitFor(const std::function<bool()>& done, int timeoutMs) { return WaitUntil(done, timeoutMs); }

CameraClip CanvasTest::OpenAtStart(const CameraClipSpec& spec) {
  const CameraClip clip = MakeCameraClip(dir.path(), spec);
  Open(clip.files, true);
  // EXPECT is used because ASSERT needs a function returning void; the clip is returned even when
  // preparing failed.
  EXPECT_TRUE(WaitFor([&] { return got->prepareFinished > 0; }));
  if (!canvas->getPreviewer()) return clip;
  // Counter and seek total are taken before the seek, so neither a quick completion nor its frame
  // can be missed.
  const ShownFrames shown(*canvas->getPreviewer());
  const int seeks = got->seekCompleted;
  canvas->onSeekPlayer(0);
  EXPECT_TRUE(WaitFor([&] { return got->seekCompleted > seeks && shown.Count() > 0; }));
  return clip;
}

cv::Mat CanvasTest::Snapshot(int width, int height) {
  const std::shared_ptr<ProjectPreviewer> previewer = canvas->getPreviewer();
  if (!previewer || !previewer->GetRender()) return cv::Mat();
  struct Shot {
    std::mutex m;
    std::shared_ptr<AVFrame> frame;
    std::atomic<bool> called{false};
  };
  // Shared with the callback, so an answer that arrives after the wait timed out still writes to
  // live memory. The separate flag tells an answer with a null frame from no answer yet.
  auto shot = std::make_shared<Shot>();
  previewer->GetRender()->SnapShot(qelrender::RendererCaptureOptions::SnapShotOptions(
      width, height, [shot](const std::shared_ptr<AVFrame>& frame) {
        std::lock_guard<std::mutex> lock(shot->m);
        shot->frame = frame;
        shot->called = true;
      }));
  if (!WaitFor([&] { return shot->called.load(); })) return cv::Mat();
  std::lock_guard<std::mutex> lock(shot->m);
  if (!shot->frame) return cv::Mat();
  // Only wraps the frame's memory, with linesize as the row step because rows may be padded;
  // cvtColor then writes into a new buffer, so the result does not depend on the frame.
  cv::Mat rgba(height, width, CV_8UC4, shot->frame->data[0], static_cast<size_t>(shot->frame->linesize[0]));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

QImage CanvasTest::GrabWindow(const std::string& name) {
  // Handles pending events, such as layout and paint requests, before the grab.
  QApplication::processEvents();
  const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  image.save(QString::fromStdString(name + ".png"));
  return image;
}

cv::Mat InTestConvention(const cv::Mat& flat) {
  // The sphere is seen from inside: longitude grows to the left.
  cv::Mat mirrored;
  // Flip code 1 mirrors columns and leaves rows alone: in a 480 wide picture, column 0 becomes
  // column 479.
  cv::flip(flat, mirrored, 1);
  return mirrored;
}

bool HasSeveralColours(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++)
      if (image.pixel(x, y) != first) return true;
  return false;
}

bool DiffersInside(const QImage& image, const QRect& area, QRgb background) {
  // Clipping keeps pixel() within the image; an area wholly outside leaves an empty rectangle, so
  // the loops do not run and the result is false. QRect's bottom() is top + height - 1 (top 20,
  // height 240 gives 259), hence the inclusive bounds.
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); y++)
    for (int x = inside.left(); x <= inside.right(); x++)
      if (image.pixel(x, y) != background) return true;
  return false;
}

}  // namespace zelvo::test
