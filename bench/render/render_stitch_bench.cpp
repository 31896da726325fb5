// The on-screen dual-fisheye preview: a Lumen app drawing the stitching
// sphere from a 5760 x 2880 RGBA texture already uploaded into a 1920 x 960
// LumenWidget with 4x MSAA, frames committed per second; beside it the same
// frame by the dynamic-vertex sphere (per-row update, upload and draw) and a
// plain full-screen textured draw of the same size and texture, the fill-cost
// anchor. Run under xvfb-run (Mesa llvmpipe).
#include <benchmark/benchmark.h>

#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "Core/App.h"
#include "Core/PlatformData.h"
#include "Engine/Base/Camera.h"
#include "Engine/Render/RenderObject.h"
#include "Gfx/Gfx.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/PlaneRenderObject.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/tests/fisheye_fixture.h"
#include "QELRender/tests/gpu_test_support.h"

namespace {

// Draws one of three objects, picked by Kind, from the same uploaded texture and reports frames
// committed per second. The app runs its own loop: OnInit sets up graphics and builds the scene,
// OnRunning draws and counts one frame, and OnCleanup releases the scene. The benchmark thread
// learns of progress through a promise, set when initialisation ends, and an atomic frame counter.
// RunOnScreen takes the future before starting the loop, then attaches the app to the view and
// waits.
constexpr int kFrameW = 5760, kFrameH = 2880, kViewW = 1920, kViewH = 960;

enum class Kind { Sphere, DynamicSphere, FullScreen };

// A steady turn, as a moving camera's gyro would give.
class TurningSequence final : public qelrender::SequenceStabilizer {
 public:
  // The gyro record is empty because the overrides below compute the orientation from time alone.
  TurningSequence()
      : SequenceStabilizer(std::make_shared<qelrender::FixedGyroRawData>(
                               0, 0, std::make_shared<qelrender::MemoryBuffer<qelrender::RawGyroItem>>(
                                         std::vector<qelrender::RawGyroItem>{})),
                           nullptr, nullptr, static_cast<tav::Stabilizer::STABTYPE>(0),
                           static_cast<tav::Stabilizer::FILTERTYPE>(8)) {
    sweepTime = 30;
  }
  glm::quat GetSphereFrameQuatinion(double t) override {
    // The angle is t * 1e-4 radians about the y axis. A frame step of 33.3 turns it by 0.00333
    // radians, about 0.19 degrees, so successive frames have different orientations.
    return glm::angleAxis(static_cast<float>(t * 1e-4), glm::vec3(0, 1, 0));
  }
  glm::mat4 GetSphereFrameRotateMatrix(double t) override {
    // Derived from the quaternion, so both forms describe the same turn.
    return glm::mat4_cast(GetSphereFrameQuatinion(t));
  }
  // Frame and gyro times share one clock here, so no offset is applied.
  double FrameTimeToGyroTime(double frameTime) const override { return frameTime; }
};

class StitchApp : public Lumen::App {
 public:
  explicit StitchApp(Kind kind) : App(Lumen::PlatformData::Create()), kind_(kind) {}

  Lumen::AppState::Code OnInit() override {
    const bool ok = gfx().Setup(Lumen::GfxSetup::WindowMSAA4(kViewW, kViewH, "bench"));
    // Build creates a texture, so it has to follow a successful Setup.
    if (ok) Build();
    // Set after Build, so a true result means the scene is ready. It is set on failure too, which
    // spares the waiting thread its full timeout. A promise accepts one value only, so OnInit must
    // run once.
    initResult.set_value(ok);
    return ok ? Lumen::AppState::Running : Lumen::AppState::Destroy;
  }
  Lumen::AppState::Code OnRunning() override {
    gfx().BeginPass(Lumen::PassAction::Clear(Lumen::ColorF{0, 0, 0, 1}));
    // The casts give both branches one pointer type, which the conditional operator needs.
    Lumen::Camera* camera = kind_ == Kind::FullScreen ? static_cast<Lumen::Camera*>(&ortho_)
                                                      : static_cast<Lumen::Camera*>(&perspective_);
    // Advances by a fixed step whatever the real frame rate, so every run draws the same sequence
    // of orientations: 30 frames always move it by 999.
    time_ += 33.3;
    object_->UpdateFrame(frame_, time_);
    scene_->OnBeforeRender(camera);
    scene_->OnRender(camera);
    scene_->OnAfterRender(camera);
    gfx().EndPass();
    gfx().CommitFrame();
    // Counted after the commit, so a waiting thread never sees a frame that is still being
    // recorded.
    frames++;
    return Lumen::AppState::Running;
  }
  Lumen::AppState::Code OnCleanup() override {
    // The scene is released while the graphics context is still set up; Discard comes after.
    scene_.reset();
    gfx().Discard();
    return Lumen::AppState::Destroy;
  }

  std::promise<bool> initResult;
  std::atomic<int> frames{0};

 private:
  void Build() {
    // 66,355,200 bytes, which still fits the int sizes passed below.
    std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 4);
    for (int y = 0; y < kFrameH; y++) {
      for (int x = 0; x < kFrameW; x++) {
        uint8_t* p = &pixels[(size_t(y) * kFrameW + x) * 4];
        // Integer division keeps the ramp just short of full: x = 2880 gives 127 and the last
        // column, 5759, gives 254.
        p[0] = uint8_t(x * 255 / kFrameW);
        p[1] = uint8_t(y * 255 / kFrameH);
        // The exclusive or changes from pixel to pixel, adding fine detail to the two smooth
        // ramps.
        p[2] = uint8_t((x ^ y) & 255);
        p[3] = 255;
      }
    }
    Lumen::TextureSetup setup =
        Lumen::TextureSetup::FromPixelData2D(kFrameW, kFrameH, 1, Lumen::PixelFormat::RGBA8);
    setup.MinFilter = Lumen::TextureFilterMode::Linear;
    setup.MagFilter = Lumen::TextureFilterMode::Linear;
    setup.WrapU = Lumen::TextureWrapMode::ClampToEdge;
    setup.WrapV = Lumen::TextureWrapMode::ClampToEdge;
    setup.ImageData.Sizes[0][0] = int(pixels.size());
    const Lumen::Id texture = gfx().CreateResource(setup, pixels.data(), int(pixels.size()));
    frame_ = std::make_shared<qelrender::LumenRgbTextureFrame>(texture, kFrameW, kFrameH, true);

    const auto model = qelrender::FisheyeModel::ModelFromOffset(
        qelrender::test::OffsetText(qelrender::test::FullSizeCalibration(), (4 << 8) | 4));
    scene_ = std::make_unique<Lumen::Scene>("scene", glm::vec3(0, 1, 0));
    switch (kind_) {
      case Kind::Sphere:
        // Both spheres get the same model and the same 1.0, 100 and 50, so their figures differ by
        // how each object draws rather than by its settings.
        object_ = std::make_shared<qelrender::DoubleFisheyeRenderObject>(1.0f, 100, 50, model,
                                                                         "sphere");
        break;
      case Kind::DynamicSphere: {
        // Held by its concrete type until the stabiliser is set, then stored through the base
        // pointer that OnRunning uses.
        auto sphere = std::make_shared<qelrender::DynamicVertexDoubleFisheyeRenderObject>(
            1.0f, 100, 50, model, "dynamic sphere");
        sphere->SetStabilizer(std::make_shared<TurningSequence>());
        sphere->EnableStabilizer(true);
        object_ = sphere;
        break;
      }
      case Kind::FullScreen:
        object_ = std::make_shared<qelrender::PlaneRenderObject>(
            1.0f, 1.0f, qelrender::ImageLayout::HORIZONTAL_MERGED, "plane");
        break;
    }
    // The object is attached first, so Init runs on a scene that already holds it.
    scene_->AddChild(object_);
    scene_->Init(GetAppContext());
  }

  Kind kind_;
  std::unique_ptr<Lumen::Scene> scene_;
  std::shared_ptr<qelrender::TextureRenderObject> object_;
  std::shared_ptr<qelrender::RgbTextureFrame> frame_;
  // The angle is pi / 2 radians and the aspect ratio 1920 / 960 = 2.
  Lumen::PerspectiveCamera perspective_{1.5707964f, float(kViewW) / kViewH, "camera",
                                        glm::vec3(0, 1, 0)};
  Lumen::OrthographicCamera ortho_;
  double time_ = 0;
};

void RunOnScreen(benchmark::State& state, Kind kind) {
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  QWidget window;
  Lumen::LumenWidget* view = qelrender::test::AddFullView(window, kViewW, kViewH);
  auto app = std::make_unique<StitchApp>(kind);
  // Taken before the loop starts, so this thread doesn't touch the promise while OnInit may be
  // setting it.
  std::future<bool> init = app->initResult.get_future();
  app->StartMainLoop();
  app->SetFps(1000);
  view->setRenderer(app.get());
  window.show();
  // get() is reached only once the future is ready; otherwise it would block past the 60 seconds.
  if (init.wait_for(std::chrono::seconds(60)) != std::future_status::ready || !init.get()) {
    state.SkipWithError("the app did not start");
    return;
  }
  // Twenty frames pass before timing, leaving start-up costs out. On failure the timed loop runs
  // no iterations and the teardown below still happens.
  if (!qelrender::test::WaitForMore(app->frames, 20)) state.SkipWithError("no frames");
  for (auto _ : state) {
    // Each iteration waits for at least one further frame, so the time per iteration approximates
    // the frame interval.
    if (!qelrender::test::WaitForMore(app->frames, 1)) {
      state.SkipWithError("frames stopped");
      break;
    }
  }
  // 300 iterations in 6 seconds would report 50.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The view lets go of the app before the app quits.
  view->removeRenderer();
  app->Quit();
}

void BM_SphereStitchOnScreen(benchmark::State& state) { RunOnScreen(state, Kind::Sphere); }
void BM_DynamicSphereStitchOnScreen(benchmark::State& state) {
  RunOnScreen(state, Kind::DynamicSphere);
}
void BM_FullScreenTexturedDraw(benchmark::State& state) { RunOnScreen(state, Kind::FullScreen); }

// A fixed count keeps the library from calling the function again to find one, which would rebuild
// the window, app and texture each time.
BENCHMARK(BM_FullScreenTexturedDraw)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereStitchOnScreen)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynamicSphereStitchOnScreen)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
