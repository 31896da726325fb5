// The on-screen host under xvfb-run in a LumenWidget: its life cycle and
// notifications, the thread rules of its setters, the grey clear without a
// model, reset and restart, snapshots (sizes, row order, frame counts, the
// pending-request refusal and the failed read-back), and a preview that
// plays sample groups from a producer thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/AppContext.h"
#include "Core/Core.h"
#include "Core/PlatformData.h"
#include "Gfx/Gfx.h"
#include "Gfx/LumenWidget.h"
#include "Gfx/private/qt/qtBridgeGL.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Renderer/HybridRenderCapturer.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/Source/SequenceSource.h"
#include "QELRender/Source/Source.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "fisheye_fixture.h"
#include "stitch_fixture.h"
#include "testsupport/testsupport.h"
extern "C" {
#include <libswscale/swscale.h>
}
#include "av_toolbox/ffmpeg_headers.h"
#include "gpu_test_support.h"
#include "render_test_util.h"

namespace qelrender {
namespace {

using Clock = std::chrono::steady_clock;

// Processes GUI events until `done` holds (a minute at most: only a hang).
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QApplication::processEvents();
  return true;
}

struct Notifications {
  std::mutex m;
  std::vector<int> types;
  std::vector<bool> onRenderThread;

  HybridRender::Notifier Notifier(HybridRender* host) {
    return [this, host](HybridRender::NotifyType type, int a, int b, const HybridRender::State&) {
      std::lock_guard<std::mutex> lock(m);
      types.push_back(type);
      onRenderThread.push_back(host->IsInsideRenderThread() && a == 0 && b == 0);
    };
  }
  std::vector<int> Since(size_t from) {
    std::lock_guard<std::mutex> lock(m);
    return std::vector<int>(types.begin() + static_cast<long>(std::min(from, types.size())), types.end());
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return types.size();
  }
};

// Presents one group of a w x h RGB picture, top half red and bottom half
// blue, made in the host's context at Init; counts Init and Destroy.
class PictureSource : public Source {
 public:
  void Init() override {
    inits++;
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
        const bool top = y < kHeight / 2;
        p[0] = top ? 255 : 0;
        p[1] = 0;
        p[2] = top ? 0 : 255;
        p[3] = 255;
      }
    }
    Lumen::Gfx& g = gfx();
    g.PushResourceLabel();
    Lumen::TextureSetup setup =
        Lumen::TextureSetup::FromPixelData2D(kWidth, kHeight, 1, Lumen::PixelFormat::RGBA8);
    setup.ImageData.Sizes[0][0] = static_cast<int>(rgba.size());
    const Lumen::Id texture = g.CreateResource(setup, rgba.data(), static_cast<int>(rgba.size()));
    const Lumen::ResourceLabel label = g.PopResourceLabel();
    auto frame = std::make_shared<LumenRgbTextureFrame>(texture, kWidth, kHeight, false);
    frame->SetUpsideDown(true);  // row 0 is the top
    group_ = std::make_shared<RenderFrameGroup>(
        nullptr, std::vector<std::shared_ptr<RenderFrame>>{
                     std::make_shared<RenderFrame>(nullptr, frame, appContext, label)});
    fresh_ = true;
  }
  void Destroy() override {
    destroys++;
    group_.reset();
    presented_.reset();
  }
  bool IsVideoSampleSequence() const override { return false; }
  bool PrepareAndCheckUpdate() override { return fresh_; }
  void Update() override {
    presented_ = group_;
    fresh_ = false;
  }
  std::shared_ptr<RenderFrameGroup> GetPresentingFrameGroup() override { return presented_; }

  static constexpr int kWidth = 64, kHeight = 32;
  std::atomic<int> inits{0}, destroys{0};

 private:
  bool fresh_ = false;
  std::shared_ptr<RenderFrameGroup> group_, presented_;
};

class HybridRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new Lumen::LumenWidget(window.get());
    layout->addWidget(view);
    window->resize(96, 48);
    host = std::make_shared<HybridRender>(Lumen::PlatformData::Create());
    host->SetNotifier(notes.Notifier(host.get()));
    host->SetOnRenderCallback([this] {
      drawn++;
      if (everyFrame) everyFrame();
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lock(jobMutex);
        job.swap(renderJob);
      }
      if (job) job();
    });
  }
  void TearDown() override {
    if (host) {
      view->removeRenderer();
      host->Quit();
      // What the callbacks hold of the host's context goes before the host.
      everyFrame = nullptr;
      host.reset();
    }
    window.reset();
  }

  // Attaches the host and shows the widget; waits for notification 1.
  void Show() {
    view->setRenderer(host.get());
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return Has(HybridRender::NOTIFY_INITED); }));
  }
  bool Has(int type) {
    std::lock_guard<std::mutex> lock(notes.m);
    return std::find(notes.types.begin(), notes.types.end(), type) != notes.types.end();
  }
  bool WaitDrawn(int n) {
    const int target = drawn.load() + n;
    return PumpUntil([&] { return drawn.load() >= target; });
  }
  // Runs `job` inside the next drawn frame's callback and waits for it.
  bool OnNextFrame(std::function<void()> job) {
    std::atomic<bool> ran{false};
    {
      std::lock_guard<std::mutex> lock(jobMutex);
      renderJob = [&] {
        job();
        ran = true;
      };
    }
    return PumpUntil([&] { return ran.load(); });
  }
  // Runs `job` as a job posted to the render thread and waits for it.
  bool Posted(std::function<void()> job) {
    std::atomic<bool> ran{false};
    host->core().Post([&] {
      job();
      ran = true;
    });
    return PumpUntil([&] { return ran.load(); });
  }
  QImage Grab() { return view->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888); }

  std::unique_ptr<QWidget> window;
  Lumen::LumenWidget* view = nullptr;
  std::shared_ptr<HybridRender> host;
  Notifications notes;
  std::atomic<int> drawn{0};
  std::mutex jobMutex;
  std::function<void()> renderJob;
  // Set before Start; runs on the render thread in every drawn frame.
  std::function<void()> everyFrame;
};

// Largest distance of any pixel from one colour.
int MaxOff(const QImage& img, int r, int g, int b) {
  int worst = 0;
  for (int y = 0; y < img.height(); y++) {
    for (int x = 0; x < img.width(); x++) {
      const QColor c = img.pixelColor(x, y);
      worst = std::max({worst, std::abs(c.red() - r), std::abs(c.green() - g), std::abs(c.blue() - b)});
    }
  }
  return worst;
}

TEST_F(HybridRenderTest, NeverStartedInitialisesButCommitsNothing) {
  auto source = std::make_shared<PictureSource>();
  host->SetSource(source);
  host->SetRootRenderModel(std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));
  const std::string log = test::CapturedLog([&] { host->Pause(); });  // state 1: only logs
  EXPECT_NE(log.find("Pause render: "), std::string::npos);
  Show();
  // Many frame ticks later still nothing drawn or committed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QApplication::processEvents();
  EXPECT_EQ(drawn.load(), 0);
  EXPECT_EQ(source->inits.load(), 0);
  Lumen::_priv::qtBridgeGL::FBOAttribute attr;
  auto* bridge = Lumen::_priv::qtBridgeGL::Of(host->GetAppContext()->PlatformData()->bridge);
  EXPECT_FALSE(bridge->lockFrontFrameBuffer(attr));
  EXPECT_EQ(notes.Since(0), std::vector<int>{HybridRender::NOTIFY_INITED});
}

TEST_F(HybridRenderTest, LifecycleNotificationsAndThreadRules) {
  auto first = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  auto second = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  host->SetRootRenderModel(first);
  host->SetRootRenderModel(second);  // state 1, GUI thread: no 21
  auto source = std::make_shared<PictureSource>();
  host->SetSource(source);
  host->Start();
  Show();
  ASSERT_TRUE(WaitDrawn(2));
  EXPECT_EQ(notes.Since(0), (std::vector<int>{HybridRender::NOTIFY_INITED,
                                              HybridRender::NOTIFY_SOURCE_DESTROYED,
                                              HybridRender::NOTIFY_SOURCE_INITED}));
  EXPECT_FALSE(first->IsInited());
  EXPECT_TRUE(second->IsInited());
  EXPECT_EQ(source->destroys.load(), 1);  // Destroy before the first Init
  EXPECT_EQ(source->inits.load(), 1);

  // Off the render thread after Start: refused, and reading warns.
  std::string log = test::CapturedLog([&] { host->SetRootRenderModel(first); });
  EXPECT_NE(log.find("can't set render model in non-render thread after started"), std::string::npos);
  log = test::CapturedLog([&] { EXPECT_EQ(host->GetRootRenderModel(), second); });
  EXPECT_NE(log.find("get render model outside render thread after started is not safe"),
            std::string::npos);

  // On the render thread: 21 for the old model, the new one initialised at once.
  size_t mark = notes.Count();
  bool initedAtOnce = false;
  ASSERT_TRUE(OnNextFrame([&] {
    host->SetRootRenderModel(first);
    initedAtOnce = first->IsInited();
  }));
  EXPECT_TRUE(initedAtOnce);
  EXPECT_EQ(notes.Since(mark), std::vector<int>{HybridRender::NOTIFY_MODEL_RELEASING});

  // The picture: top half red, bottom half blue, in the window.
  ASSERT_TRUE(WaitDrawn(3));
  QImage img = Grab();
  EXPECT_LE(MaxOff(img.copy(0, 0, img.width(), img.height() / 2 - 2), 255, 0, 0), 2);
  EXPECT_LE(MaxOff(img.copy(0, img.height() / 2 + 2, img.width(), img.height() / 2 - 2), 0, 0, 255), 2);

  // No model: dark grey each frame.
  ASSERT_TRUE(Posted([&] { host->SetRootRenderModel(nullptr); }));
  ASSERT_TRUE(WaitDrawn(3));
  EXPECT_LE(MaxOff(Grab(), 26, 26, 26), 1);

  // A new source on the render thread: 12 then 10 at once.
  auto other = std::make_shared<PictureSource>();
  mark = notes.Count();
  ASSERT_TRUE(Posted([&] { host->SetSource(other); }));
  EXPECT_EQ(notes.Since(mark), (std::vector<int>{HybridRender::NOTIFY_SOURCE_DESTROYED,
                                                 HybridRender::NOTIFY_SOURCE_INITED}));
  EXPECT_EQ(other->inits.load(), 1);

  // Paused twice: no drawing; started again: drawing.
  host->Pause();
  host->Pause();
  ASSERT_TRUE(Posted([] {}));
  const int pausedAt = drawn.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  QApplication::processEvents();
  EXPECT_EQ(drawn.load(), pausedAt);
  host->Start();
  ASSERT_TRUE(WaitDrawn(2));

  // StopAndReset: 21 (a model is set) and 12, done when it returns.
  ASSERT_TRUE(Posted([&] { host->SetRootRenderModel(second); }));
  mark = notes.Count();
  host->StopAndReset();
  EXPECT_EQ(notes.Since(mark), (std::vector<int>{HybridRender::NOTIFY_MODEL_RELEASING,
                                                 HybridRender::NOTIFY_SOURCE_DESTROYED}));
  EXPECT_EQ(other->destroys.load(), 2);
  EXPECT_FALSE(host->GetRootRenderModel());

  // Started again after the reset: a new renderer draws the new model.
  auto third = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  host->SetRootRenderModel(third);  // state 1 again: allowed
  host->Start();
  ASSERT_TRUE(WaitDrawn(3));
  EXPECT_TRUE(third->IsInited());
  img = Grab();
  EXPECT_LE(MaxOff(img.copy(0, 0, img.width(), img.height() / 2 - 2), 255, 0, 0), 2);

  // Quit joins the render thread after the clean-up notification.
  mark = notes.Count();
  view->removeRenderer();
  host->Quit();
  const std::vector<int> last = notes.Since(mark);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), HybridRender::NOTIFY_CLEANUP);
  {
    std::lock_guard<std::mutex> lock(notes.m);
    for (bool r : notes.onRenderThread) EXPECT_TRUE(r);
  }
  // Models made in the host's context go before it does.
  first.reset();
  second.reset();
  third.reset();
  host.reset();
}

struct Captured {
  std::mutex m;
  std::vector<std::shared_ptr<AVFrame>> frames;
  int calls = 0;

  RendererCaptureOptions::FrameCallback Callback() {
    return [this](const std::shared_ptr<AVFrame>& f) {
      std::lock_guard<std::mutex> lock(m);
      frames.push_back(f);
      calls++;
    };
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m);
    return calls;
  }
};

// RGB of pixel (x, y) of an RGBA frame.
std::array<int, 3> Pixel(const AVFrame& f, int x, int y) {
  const uint8_t* p = f.data[0] + static_cast<size_t>(y) * f.linesize[0] + x * 4;
  return {p[0], p[1], p[2]};
}

TEST_F(HybridRenderTest, SnapshotsDeliverFramesOrReportFailure) {
  auto source = std::make_shared<PictureSource>();
  host->SetSource(source);
  host->SetRootRenderModel(std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));

  // Requested before the host draws: a second request is refused.
  Captured shot;
  host->SnapShot(RendererCaptureOptions::SnapShotOptions(1920, 960, shot.Callback()));
  std::string log = test::CapturedLog(
      [&] { host->SnapShot(RendererCaptureOptions::SnapShotOptions(64, 32, shot.Callback())); });
  EXPECT_NE(log.find("There is still a running capturer!"), std::string::npos) << log;
  host->Start();
  Show();
  ASSERT_TRUE(PumpUntil([&] { return shot.Calls() == 1; }));
  ASSERT_TRUE(WaitDrawn(3));
  EXPECT_EQ(shot.Calls(), 1);
  {
    const AVFrame& f = *shot.frames[0];
    EXPECT_EQ(f.format, AV_PIX_FMT_RGBA);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 960);
    EXPECT_EQ(f.linesize[0], 7680);
    // Top row first: red above, blue below.
    for (int x : {0, 960, 1919}) {
      EXPECT_EQ(Pixel(f, x, 5), (std::array<int, 3>{255, 0, 0}));
      EXPECT_EQ(Pixel(f, x, 954), (std::array<int, 3>{0, 0, 255}));
    }
  }

  // Three frames in a row, then normal drawing.
  Captured three;
  RendererCaptureOptions options = RendererCaptureOptions::SnapShotOptions(64, 32, three.Callback());
  options.frameCount = 3;
  host->SnapShot(options);
  ASSERT_TRUE(PumpUntil([&] { return three.Calls() == 3; }));
  ASSERT_TRUE(WaitDrawn(3));
  EXPECT_EQ(three.Calls(), 3);
  for (const auto& f : three.frames) ASSERT_TRUE(f);

  // No model: uniform dark grey.
  ASSERT_TRUE(Posted([&] { host->SetRootRenderModel(nullptr); }));
  Captured grey;
  host->SnapShot(RendererCaptureOptions::SnapShotOptions(64, 32, grey.Callback()));
  ASSERT_TRUE(PumpUntil([&] { return grey.Calls() == 1; }));
  {
    const AVFrame& f = *grey.frames[0];
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 64; x++) {
        const auto p = Pixel(f, x, y);
        ASSERT_NEAR(p[0], 26, 1);
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[1], p[2]);
      }
    }
  }

  // No reader delivers RGB24 and nothing allocates: an empty frame, not a
  // garbage one.
  Captured failed;
  RendererCaptureOptions rgb24;
  rgb24.preferredPixelFormats = {AV_PIX_FMT_RGB24};
  rgb24.width = 64;
  rgb24.height = 32;
  rgb24.frameCallback = failed.Callback();
  log = test::CapturedLog([&] {
    host->SnapShot(rgb24);
    ASSERT_TRUE(PumpUntil([&] { return failed.Calls() == 1; }));
  });
  EXPECT_NE(log.find("ReadFrame failed"), std::string::npos) << log;
  EXPECT_FALSE(failed.frames[0]);
}


// ---- playback ----

// Counts the groups the source presents, on the render thread.
class PresentedNumbers : public SequenceSourceListener {
 public:
  void SourceOnUpdate(SequenceSource*, const std::shared_ptr<tav::VideoSampleGroup>& previous,
                      const std::shared_ptr<tav::VideoSampleGroup>& presented) override {
    std::lock_guard<std::mutex> lock(m);
    if (numbers.empty() && previous) firstHadPrevious = true;
    numbers.push_back(presented->samples.front()->GetFrame()->pts);
  }
  std::vector<int64_t> Numbers() {
    std::lock_guard<std::mutex> lock(m);
    return numbers;
  }
  std::mutex m;
  std::vector<int64_t> numbers;
  bool firstHadPrevious = false;
};

std::shared_ptr<tav::VideoSampleGroup> GroupOf(const std::shared_ptr<AVFrame>& frame) {
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  sample->meta->srcTimeMs = frame->pts;
  return std::make_shared<tav::VideoSampleGroup>(std::vector<std::shared_ptr<tav::MediaSample>>{sample});
}

// A w x h NV12 frame whose luma is 16 + 3 (n mod 60) everywhere, chroma neutral.
std::shared_ptr<AVFrame> NumberedNv12(int w, int h, int64_t n) {
  auto frame = tav::NewAVFrame(w, h, AV_PIX_FMT_NV12, 1);
  std::memset(frame->data[0], static_cast<int>(16 + 3 * (n % 60)),
              static_cast<size_t>(frame->linesize[0]) * h);
  std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * h / 2);
  frame->pts = n;
  return frame;
}

// A producer thread puts 60 numbered NV12 groups into the preview's
// asynchronous source while the host plays them in the widget: the presented
// numbers increase strictly, the window shows the last one, a snapshot taken
// meanwhile is delivered, and Quit joins with groups still in flight.
TEST_F(HybridRenderTest, PlaysSixtyGroupsFromAProducerThread) {
  auto source = std::make_shared<SequenceSource>(true);
  PresentedNumbers listener;
  source->SetListener(&listener);
  host->SetRootRenderModel(std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));
  host->SetSource(source);
  host->Start();
  Show();
  ASSERT_TRUE(WaitDrawn(1));
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int n = 0; n < 60; n++) {
      source->PutSample(GroupOf(NumberedNv12(128, 64, n)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
  });
  Captured shot;
  host->SnapShot(RendererCaptureOptions::SnapShotOptions(128, 64, shot.Callback()));
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  producer.join();
  // The loader keeps up: a group put now is presented (put again while the
  // queue has no room for it).
  int64_t next = 100;
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int64_t> seen = listener.Numbers();
    if (!seen.empty() && seen.back() >= 100) return true;
    source->PutSample(GroupOf(NumberedNv12(128, 64, next++)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  }));
  // Paused, the window keeps the last presented group.
  host->Pause();
  ASSERT_TRUE(Posted([] {}));
  QApplication::processEvents();
  const std::vector<int64_t> numbers = listener.Numbers();
  std::printf("presented %ld of the 60 groups\n",
              static_cast<long>(std::count_if(numbers.begin(), numbers.end(),
                                              [](int64_t n) { return n < 60; })));
  EXPECT_FALSE(listener.firstHadPrevious);
  for (size_t i = 1; i < numbers.size(); i++) ASSERT_LT(numbers[i - 1], numbers[i]);
  const int shown = static_cast<int>(3 * (numbers.back() % 60) * 255.0 / 219 + 0.5);
  EXPECT_LE(MaxOff(Grab(), shown, shown, shown), 2);
  EXPECT_EQ(shot.Calls(), 1);
  host->Start();

  // Shut down with groups in flight.
  for (int n = 60; n < 64; n++) source->PutSample(GroupOf(NumberedNv12(128, 64, n)));
  view->removeRenderer();
  host->Quit();
  host.reset();
}

// BT.601 video-range NV12 of a BGR picture, as a decoder delivers it.
std::shared_ptr<AVFrame> BgrToNv12(const cv::Mat& bgr) {
  auto frame = tav::NewAVFrame(bgr.cols, bgr.rows, AV_PIX_FMT_NV12, 32);
  SwsContext* sws = sws_getContext(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, bgr.cols, bgr.rows,
                                   AV_PIX_FMT_NV12, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                                   nullptr);
  const uint8_t* src[1] = {bgr.data};
  const int stride[1] = {static_cast<int>(bgr.step)};
  sws_scale(sws, src, stride, 0, bgr.rows, frame->data, frame->linesize);
  sws_freeContext(sws);
  frame->pts = 0;
  return frame;
}

// The preview against the truth: NV12 groups of a generated dual-fisheye
// frame through the asynchronous source into a stitching sphere; a snapshot
// of the view straight ahead matches the generator's pattern for each
// pixel's direction.
TEST_F(HybridRenderTest, PreviewSnapshotMatchesTheGeneratorsPattern) {
  const zelvo::test::DualFisheyeCalibration cal = test::TestCalibration();
  const auto lens = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(lens, nullptr);
  const std::shared_ptr<AVFrame> nv12 = BgrToNv12(test::GeneratedFrame(cal, *lens));
  RenderModelType type(RenderModelType::SPHERE_STITCHING);
  type.SetFisheyeModel(lens);
  auto model = std::make_shared<SphereRenderModel>(type);
  const int w = 512, h = 256;
  const float fov = static_cast<float>(test::kPi / 2);
  // Copies: the callback outlives this body until TearDown quits the host.
  everyFrame = [model, fov, w, h] {
    model->GetCameraController()->SetTransformState(CameraTransformState{});
    model->GetCameraController()->SetProjection(CameraProjectionState(fov, float(w) / h, 0, 0, 0));
  };
  auto source = std::make_shared<SequenceSource>(true);
  PresentedNumbers listener;
  source->SetListener(&listener);
  host->SetRootRenderModel(model);
  host->SetSource(source);
  host->Start();
  Show();
  ASSERT_TRUE(PumpUntil([&] {
    source->PutSample(GroupOf(nv12));
    return !listener.Numbers().empty();
  }));
  ASSERT_TRUE(WaitDrawn(2));
  Captured shot;
  host->SnapShot(RendererCaptureOptions::SnapShotOptions(w, h, shot.Callback()));
  ASSERT_TRUE(PumpUntil([&] { return shot.Calls() == 1; }));
  ASSERT_TRUE(shot.frames[0]);
  const AVFrame& f = *shot.frames[0];
  cv::Mat rgba(h, w, CV_8UC4, f.data[0], static_cast<size_t>(f.linesize[0]));
  cv::Mat got;
  cv::cvtColor(rgba, got, cv::COLOR_RGBA2BGR);
  cv::flip(got, got, 0);  // the truth counts rows from the bottom
  const double t = std::tan(fov / 2);
  const glm::mat4 facing = FacingMatrix(lens.get());
  const test::Truth truth = test::MakeTruth(
      w, h,
      [&](int x, int y) {
        const glm::dvec3 r(((x + 0.5) / w * 2 - 1) * t * w / h, ((y + 0.5) / h * 2 - 1) * t, -1);
        return test::Apply(facing, r);
      },
      cal, *lens, true);
  const double covered = cv::countNonZero(truth.mask) / double(truth.mask.total());
  const double psnr = zelvo::test::Psnr(got, truth.image, truth.mask);
  std::printf("preview path: %.2f dB over %.1f %% of the view\n", psnr, 100 * covered);
  EXPECT_GT(covered, 0.95);
  EXPECT_GE(psnr, 40.0);
}

}  // namespace
}  // namespace qelrender
