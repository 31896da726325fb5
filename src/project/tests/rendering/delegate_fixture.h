// The preview delegate on a real on-screen renderer (xvfb-run): a window
// with the host, an asynchronous sequence source fed generated dual-fisheye
// frames with their asset, and helpers that run checks on the render thread.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Core/Core.h"
#include "Core/PlatformData.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Renderer/HybridRenderCapturer.h"
#include "QELRender/Source/SequenceSource.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "project/project.h"
#include "project/rendering/project_render_delegate.h"
#include "rendering_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

// Processes GUI events until `done` holds (`limit` at most: a hang).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(kHangLimitMs / 1000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QApplication::processEvents();
  return true;
}

// An RGB24 frame of an 8-bit BGR picture.
inline std::shared_ptr<AVFrame> RgbFrameOf(const cv::Mat& bgr) {
  auto frame = tav::NewAVFrame(bgr.cols, bgr.rows, AV_PIX_FMT_RGB24, 1);
  cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, frame->data[0], static_cast<size_t>(frame->linesize[0]));
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return frame;
}

// A group as the preview engine presents it: the frame's media time, the
// group size and the asset in the first sample's extras.
inline std::shared_ptr<tav::VideoSampleGroup> PresentedGroup(
    const std::shared_ptr<AVFrame>& frame, const std::shared_ptr<qelrender::Asset>& asset,
    int64_t mediaTimeMs) {
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  sample->meta->mediaTimeMs = mediaTimeMs;
  sample->meta->srcTimeMs = mediaTimeMs;
  sample->meta->groupSize = 1;
  if (asset) sample->meta->extras["asset"] = asset;
  return std::make_shared<tav::VideoSampleGroup>(std::vector<std::shared_ptr<tav::MediaSample>>{sample});
}

// Passes every presented group to the delegate, then runs the test's check
// on the render thread and notes what was presented.
class ForwardingListener : public qelrender::SequenceSourceListener {
 public:
  void SourceOnUpdate(qelrender::SequenceSource* source,
                      const std::shared_ptr<tav::VideoSampleGroup>& previous,
                      const std::shared_ptr<tav::VideoSampleGroup>& current) override {
    delegate->SourceOnUpdate(source, previous, current);
    const auto& meta = current->samples.front()->meta;
    // Under the lock: a test that clears the check waits for a running one.
    std::lock_guard<std::mutex> lock(m);
    if (afterUpdate) afterUpdate(meta->mediaTimeMs);
    lastTime = meta->mediaTimeMs;
    auto it = meta->extras.find("asset");
    lastAsset = it == meta->extras.end() ? nullptr
                                         : tav::any_cast<std::shared_ptr<qelrender::Asset>>(it->second);
    presented++;
  }
  ProjectRenderDelegate* delegate = nullptr;
  std::mutex m;
  std::function<void(int64_t)> afterUpdate;
  int64_t lastTime = -1;
  std::shared_ptr<qelrender::Asset> lastAsset;
  int presented = 0;
};

class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = RenderingTestApp();
    if (!app) GTEST_SKIP() << "needs a display (xvfb-run)";
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new Lumen::LumenWidget(window.get());
    layout->addWidget(view);
    window->resize(256, 128);
    host = std::make_shared<qelrender::HybridRender>(Lumen::PlatformData::Create());
    host->SetNotifier([this](qelrender::HybridRender::NotifyType type, int, int,
                             const qelrender::HybridRender::State&) {
      if (type == qelrender::HybridRender::NOTIFY_INITED) inited = true;
    });
    project = std::make_shared<Project>();
    delegate = std::make_unique<ProjectRenderDelegate>(project, host);
    listener.delegate = delegate.get();
    source = std::make_shared<qelrender::SequenceSource>(true);
    source->SetListener(&listener);
    host->SetSource(source);
    host->Start();
    view->setRenderer(host.get());
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return inited.load(); }));
  }
  void TearDown() override {
    if (host) {
      view->removeRenderer();
      host->Quit();
      delegate.reset();
      host.reset();
    }
    window.reset();
    if (app) {
      app->previewerMode = PANO_MODE;
      app->setCurrentSource(QString());
    }
  }

  // Puts the group until the source presents it.
  bool Present(const std::shared_ptr<AVFrame>& frame, const std::shared_ptr<qelrender::Asset>& asset,
               int64_t mediaTimeMs) {
    return PumpUntil([&] {
      {
        std::lock_guard<std::mutex> lock(listener.m);
        if (listener.lastTime == mediaTimeMs && listener.lastAsset == asset) return true;
      }
      source->PutSample(PresentedGroup(frame, asset, mediaTimeMs));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return false;
    });
  }
  // Runs `job` on the render thread between frames and waits for it.
  bool OnRenderThread(const std::function<void()>& job,
                      std::chrono::seconds limit = std::chrono::seconds(kHangLimitMs / 1000)) {
    std::atomic<bool> ran{false};
    host->core().Post([&] {
      job();
      ran = true;
    });
    return PumpUntil([&] { return ran.load(); }, limit);
  }
  // Runs `job` on this thread while the render thread waits between two
  // frames, so that nothing `job` asks of the renderer is drawn before it ends.
  // `job` must not process GUI events.
  bool WhileRenderThreadWaits(const std::function<void()>& job) {
    struct Gate {
      std::mutex m;
      std::condition_variable changed;
      bool entered = false, released = false;
    };
    // Shared: after a hang the posted job may still run once this returns.
    const auto gate = std::make_shared<Gate>();
    host->core().Post([gate] {
      std::unique_lock<std::mutex> lock(gate->m);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->released; });
    });
    // No GUI events meanwhile: the waiting render thread holds the GL lock a
    // repaint of the view would wait for.
    bool held;
    {
      std::unique_lock<std::mutex> lock(gate->m);
      held = gate->changed.wait_for(lock, std::chrono::milliseconds(kHangLimitMs),
                                    [&] { return gate->entered; });
    }
    if (held) job();
    {
      std::lock_guard<std::mutex> lock(gate->m);
      gate->released = true;
    }
    gate->changed.notify_all();
    return held;
  }
  // Runs `job` on the render thread once it holds.
  bool WaitOnRenderThread(const std::function<bool()>& job) {
    return PumpUntil([&] {
      bool done = false;
      if (!OnRenderThread([&] { done = job(); })) return false;
      return done;
    });
  }
  // A snapshot of the next frame as 8-bit BGR, row 0 at the top; empty when
  // the read-back failed.
  cv::Mat Snapshot(int width, int height) {
    std::mutex m;
    std::shared_ptr<AVFrame> got;
    std::atomic<bool> called{false};
    host->SnapShot(qelrender::RendererCaptureOptions::SnapShotOptions(
        width, height, [&](const std::shared_ptr<AVFrame>& frame) {
          std::lock_guard<std::mutex> lock(m);
          got = frame;
          called = true;
        }));
    if (!PumpUntil([&] { return called.load(); }) || !got) return cv::Mat();
    cv::Mat rgba(height, width, CV_8UC4, got->data[0], static_cast<size_t>(got->linesize[0]));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  }
  // Sends a panel record and waits until the render thread has taken it.
  void SendOptions(const _StitchingOptions& options) {
    delegate->StitchingOptionsChanged(StitchingOptionsToVariant(options));
    ASSERT_TRUE(PumpUntil([&] { return !delegate->HandOverPending(); }));
  }
  void SendDocument(const PreviewDocumentState& document) {
    delegate->SetDocumentState(document);
    ASSERT_TRUE(PumpUntil([&] { return !delegate->HandOverPending(); }));
  }
  std::shared_ptr<qelrender::SphereRenderModel> Sphere() {
    return std::dynamic_pointer_cast<qelrender::SphereRenderModel>(delegate->GetRootModel());
  }

  TempDir dir;
  ZelvoApplication* app = nullptr;
  std::unique_ptr<QWidget> window;
  Lumen::LumenWidget* view = nullptr;
  std::shared_ptr<qelrender::HybridRender> host;
  std::shared_ptr<Project> project;
  std::unique_ptr<ProjectRenderDelegate> delegate;
  std::shared_ptr<qelrender::SequenceSource> source;
  ForwardingListener listener;
  std::atomic<bool> inited{false};
};

}  // namespace zelvo::test
