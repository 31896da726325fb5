/*
 * Runs the on-screen render loop and hands work from other threads to it. The framework calls
 * OnInit, then OnRunning tick after tick, then OnCleanup on the render thread, while Start, Pause
 * and StopAndReset post jobs there. The first tick after Start builds the renderer and initialises
 * source and model. Later ticks pass the source's frame group to the model, run the application's
 * callback, draw and commit. state_ tells other threads which phase the host is in; running_,
 * initialized_ and modelDirty_ belong to the render thread.
 */
#include "QELRender/Renderer/HybridRender.h"

#include <future>

#include <glm/vec4.hpp>

#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "Input/Input.h"
#include "QELRender/RenderModel/RenderModel.h"
#include "QELRender/Renderer/HybridRenderCapturer.h"
#include "QELRender/Renderer/Renderer.h"
#include "QELRender/Source/Source.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

glm::vec4 FramebufferRect(const Lumen::DisplayAttrs& attrs) {
  return glm::vec4(0.0f, 0.0f, static_cast<float>(attrs.FramebufferWidth),
                   static_cast<float>(attrs.FramebufferHeight));
}

}  // namespace

HybridRender::HybridRender(const Lumen::Ptr<Lumen::PlatformData>& platformData)
    : Lumen::App(platformData), notifier_([](NotifyType, int, int, const State&) {}) {
  // The empty notifier above lets Notify be called before SetNotifier, as an empty std::function
  // would throw. running_ is still false, so OnRunning returns early until the job posted by Start
  // sets it.
  StartMainLoop();
  Pause();
}

HybridRender::~HybridRender() {
  // Releases the references directly, without notifications or a call to the source's Destroy;
  // StopAndReset does those.
  rootModel_.reset();
  renderer_.reset();
  source_.reset();
  windowTitle_.clear();
  capturer_.reset();
  onRender_ = nullptr;
  notifier_ = nullptr;
}

void HybridRender::SetSource(const std::shared_ptr<Source>& source) {
  // The thread test comes first because initialized_ may be read only on the render thread.
  const bool initialisedHere = IsInsideRenderThread() && initialized_;
  // A replaced source lets go of its textures (and loader thread) here, on
  // the thread whose context made them, not wherever its last owner drops it.
  if (initialisedHere && source_ && source_ != source) source_->Destroy();
  source_ = source;
  if (initialisedHere) {
    InitSource();
    // Makes the next tick apply the presented group even if the source reports no update.
    modelDirty_ = true;
  }
}

void HybridRender::SetRootRenderModel(const std::shared_ptr<RenderModel>& model) {
  const bool onRenderThread = IsInsideRenderThread();
  if (state_.load() != 1 && !onRenderThread) {
    LLOGE << "can't set render model in non-render thread after started";
    return;
  }
  // DropRootModel uses the dispatcher, which belongs to the render thread. On other threads state_
  // is 1 here, so this host has not initialised the model and a plain reset is enough.
  if (onRenderThread) {
    DropRootModel();
  } else {
    rootModel_.reset();
  }
  rootModel_ = model;
  if (onRenderThread && initialized_) {
    InitRootModel();
    modelDirty_ = true;
  }
}

std::shared_ptr<RenderModel> HybridRender::GetRootRenderModel() const {
  if (state_.load() != 1 && !IsInsideRenderThread()) {
    LLOGW << "get render model outside render thread after started is not safe";
  }
  return rootModel_;
}

void HybridRender::Start() {
  LLOGI << "Start render: " << this;
  // Takes effect at once for the callers' checks, while running_ changes only when the posted job
  // runs.
  state_ = 2;
  core().Post([this] {
    running_ = true;
    remBlocker(Lumen::AppState::Running);
  });
}

void HybridRender::Pause() {
  LLOGI << "Pause render: " << this;
  int started = 2;
  // Only a started host (2) becomes paused (3). A stopped or already paused one fails the
  // exchange, so no second job is posted.
  if (state_.compare_exchange_strong(started, 3)) {
    core().Post([this] {
      running_ = false;
      addBlocker(Lumen::AppState::Running);
    });
  }
}

void HybridRender::StopAndReset() {
  LLOG_CHECK(!IsInsideRenderThread()) << "StopAndReset would wait for its own thread";
  LLOGI << "Stop and reset render: " << this << "...";
  // Once Quit has ended the loop, nobody would run the job and the wait below would never return.
  if (!quit_) {
    // Shared with the job, so the promise outlives set_value even if the waiting thread has
    // already moved on.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    core().Post([this, done] {
      DropRootModel();
      if (source_) {
        // The source is destroyed but source_ is kept, so the next Start initialises it again; the
        // root model is dropped and has to be set anew.
        source_->Destroy();
        Notify(NOTIFY_SOURCE_DESTROYED);
      }
      renderer_.reset();
      // A later Start builds a new renderer instead of drawing with none.
      initialized_ = false;
      addBlocker(Lumen::AppState::Running);
      running_ = false;
      done->set_value();
    });
    finished.wait();
  }
  // Set only after the wait, since 1 allows other threads to replace rootModel_ without a lock.
  state_ = 1;
  LLOGI << "Stop and reset render: " << this << "complete. ";
}

void HybridRender::Quit() {
  if (quit_) return;
  StopAndReset();
  // Has to follow StopAndReset, which skips its clean-up job once quit_ is true.
  quit_ = true;
  Lumen::App::Quit();
}

void HybridRender::SnapShot(const RendererCaptureOptions& options) {
  std::lock_guard<std::mutex> lock(capturerMutex_);
  if (capturer_) {
    LLOGE << "There is still a running capturer!";
    return;
  }
  // Only records the request; OnRunning initialises and serves it on the render thread under the
  // same mutex.
  capturer_ = std::make_unique<HybridRenderCapturer>(options);
}

Lumen::AppState::Code HybridRender::OnInit() {
  Lumen::GfxSetup setup =
      Lumen::GfxSetup::WindowMSAA4(windowWidth_, windowHeight_, windowTitle_.c_str());
  setup.DepthFormat = Lumen::PixelFormat::DEPTH;
  // A failed setup does not end the app: OnRunning tests gfx().IsValid() on each tick and returns
  // without drawing.
  if (!gfx().Setup(setup)) {
    LLOGE << "the render host has no display; nothing will be drawn";
  }
  input().Setup(GetAppContext(), Lumen::InputSetup());
  dispatcher_ = Lumen::InteractionDispatcher::WindowInputDispatcher(GetAppContext());
  dispatcherReady_ = true;
  if (interactionEnabled_) dispatcher_.Activate();
  gfx().Subscribe([this](const Lumen::GfxEvent& event) {
    // Before initialisation a size change can be ignored, because InitRootModel reads the current
    // size itself.
    if (event.Type == Lumen::GfxEvent::DisplayModified && initialized_ && rootModel_) {
      rootModel_->UpdateInteractionArea(dispatcher_, FramebufferRect(event.DisplayAttrs), 0);
    }
  });
  core().AssignMark("Init");
  Notify(NOTIFY_INITED);
  return Lumen::AppState::Running;
}

void HybridRender::InitSource() {
  if (!source_) return;
  // Clears what an earlier use may have left, so listeners get NOTIFY_SOURCE_DESTROYED before each
  // NOTIFY_SOURCE_INITED, even the first.
  source_->Destroy();
  Notify(NOTIFY_SOURCE_DESTROYED);
  source_->SetAppContext(GetAppContext());
  source_->Init();
  Notify(NOTIFY_SOURCE_INITED);
}

void HybridRender::InitRootModel() {
  if (!rootModel_) return;
  rootModel_->Init(GetAppContext());
  rootModel_->EnableInteraction(dispatcher_);
  rootModel_->UpdateInteractionArea(dispatcher_, FramebufferRect(gfx().DisplayAttrs()), 0);
}

void HybridRender::DropRootModel() {
  if (rootModel_) {
    // A host stopped before its Init ran (no display ever came) has no
    // dispatcher the model could have joined.
    if (dispatcherReady_) rootModel_->DisableInteraction(dispatcher_);
    Notify(NOTIFY_MODEL_RELEASING);
  }
  rootModel_.reset();
}

void HybridRender::ApplyPresentedGroup() {
  renderer_->UpdateFrameGroup(rootModel_.get(), source_->GetPresentingFrameGroup());
  modelDirty_ = false;
}

Lumen::AppState::Code HybridRender::OnRunning() {
  if (!running_ || !gfx().IsValid()) return Lumen::AppState::Running;
  if (interactionEnabled_ && !dispatcher_.IsActivated()) {
    dispatcher_.Activate();
  } else if (!interactionEnabled_ && dispatcher_.IsActivated()) {
    dispatcher_.DeActivate();
  }
  // Runs on the first drawing tick and again after StopAndReset, which clears initialized_.
  if (!initialized_) {
    renderer_ = std::make_unique<Renderer>();
    renderer_->Init(GetAppContext(), nullptr);
    InitSource();
    InitRootModel();
    modelDirty_ = false;
    initialized_ = true;
  }
  // Without a source the tick ends here: no callback, no drawing, no commit, and a requested
  // snapshot keeps waiting.
  if (!source_) return Lumen::AppState::Running;

  if (source_->PrepareAndCheckUpdate()) {
    source_->Update();
    if (rootModel_) ApplyPresentedGroup();
  } else if (modelDirty_ && rootModel_) {
    // A model or source set between updates gets the current group now instead of waiting for the
    // next frame.
    ApplyPresentedGroup();
  }
  // The application adjusts models, features and camera here, and may
  // replace the root model.
  if (onRender_) onRender_();
  // If the callback replaced the model, the new one receives its frames before it is drawn in this
  // same tick.
  if (rootModel_ && modelDirty_) ApplyPresentedGroup();

  // Taken after the callback, so the callback may itself call SnapShot without locking the mutex
  // twice. It is held until the tick ends, so SnapShot on another thread can wait for the draw and
  // commit.
  std::lock_guard<std::mutex> lock(capturerMutex_);
  if (capturer_ && !capturer_->Inited()) capturer_->Init(GetAppContext());
  const glm::vec4 viewport = FramebufferRect(gfx().DisplayAttrs());
  if (capturer_) {
    // The capturer takes over drawing for as many ticks as it stays valid; ordinary rendering
    // resumes on the tick after it is released.
    capturer_->OnRender(viewport, renderer_.get(), rootModel_);
    if (!capturer_->IsValid()) capturer_.reset();
  } else if (rootModel_) {
    renderer_->Render(viewport, rootModel_.get());
  } else {
    renderer_->RenderClearColor(glm::vec4(0.1f, 0.1f, 0.1f, 1.0f));
  }
  gfx().CommitFrame();
  return Lumen::AppState::Running;
}

Lumen::AppState::Code HybridRender::OnCleanup() {
  Notify(NOTIFY_CLEANUP);
  {
    // The capturer is released while the graphics context still exists, before gfx().Discard().
    std::lock_guard<std::mutex> lock(capturerMutex_);
    capturer_.reset();
  }
  dispatcher_.DeActivate();
  input().Discard();
  gfx().Discard();
  return Lumen::App::OnCleanup();
}

}  // namespace qelrender
