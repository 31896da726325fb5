/*
 * Runs an app's state machine on a render thread of its own. StartMainLoop launches the thread,
 * which sets up the core and posts a repeating message; each one goes through frameJob and the
 * bridge to onFrame, which takes at most one state step. Other threads change the rate or end the
 * app by posting to that loop, so the state fields need no lock. The loop ends once curState is
 * InvalidAppState, and Quit must have joined the thread before the app is destroyed.
 */
#include "Core/App.h"

#include <chrono>
#include <cmath>
#include <future>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Core/private/qt/qtBridge.h"
#include "Gfx/Gfx.h"

namespace Lumen {

namespace {
constexpr auto kBlockedSleep = std::chrono::milliseconds(10);
}

App::App(const Ptr<PlatformData>& platformData) {
  LUMEN_ASSERT(platformData.isValid());
  appContext = Memory::New<AppContext>();
  Log::Info("create App");
  // gfx() asserts on appContext, so the context has to be created before this call.
  gfx().SetAppContext(appContext);
  appContext->AssignPlatformData(platformData);
  bridge = Memory::New<_priv::qtBridge>();
  bridge->setup(this);
}

App::~App() {
  Log::Info("destruct App\n");
  // The render thread still uses everything below until Quit has joined it.
  LUMEN_ASSERT(!renderThread.joinable());
  bridge->discard();
  Memory::Delete(bridge);
  bridge = nullptr;
  Memory::Delete(appContext);
  appContext = nullptr;
  intervalMessage.reset();
}

Lumen::Core& App::core() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->core();
}

Lumen::Gfx& App::gfx() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->gfx();
}

Lumen::Input& App::input() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->input();
}

void App::StartMainLoop() {
  // Shared with the thread, so the promise outlives set_value even if this function returns first.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> ready = started->get_future();
  renderThread = std::thread([this, started] { renderThreadBody(started); });
  ready.wait();
}

void App::renderThreadBody(const std::shared_ptr<std::promise<void>>& started) {
  // Stored before anything else, so code called during Setup already counts as inside the render
  // thread.
  renderThreadId.store(std::this_thread::get_id());
  core().Setup();
  Log::Info("=> App::StartMainLoopForWindowApp()\n");
  // Zero matches no state. Left at its default Init, curState would equal nextState, and the first
  // frame would run OnInit without looking at the blocker.
  curState = static_cast<AppState::Code>(0);
  nextState = AppState::Init;
  addBlocker(AppState::Init);
  // The frame period in milliseconds: 60 frames per second give about 16.67.
  intervalMessage = core().PostInterval([this] { frameJob(); }, 1000.0 / fps.load());
  started->set_value();
  core().RunEventLoop();
  core().Discard();
  Log::Info("<= App::StartMainLoopForWindowApp()\n");
  // Thread ids can be reused after a thread ends; the empty id matches no running thread.
  renderThreadId.store(std::thread::id());
}

void App::frameJob() {
  bridge->onFrame();
  if (curState == AppState::InvalidAppState) {
    core().QuitEventLoop();
  }
}

void App::SetFps(double newFps) {
  // A rate of zero or below would make the frame period infinite or negative.
  if (!(newFps > 0.0) || !std::isfinite(newFps)) {
    Log::Warn("App::SetFps(): invalid frame rate %f, ignored\n", newFps);
    return;
  }
  // Posted because intervalMessage belongs to the render thread.
  core().Post([this, newFps] {
    fps.store(newFps);
    if (intervalMessage) {
      intervalMessage->Set("interval", 1000.0 / newFps);
    }
  });
}

bool App::IsInsideRenderThread() const {
  return renderThreadId.load() == std::this_thread::get_id();
}

void App::Quit() {
  // A thread cannot join itself.
  LUMEN_ASSERT(!IsInsideRenderThread());
  core().Post([this] { quitJob(); });
  if (renderThread.joinable()) {
    renderThread.join();
  }
}

void App::quitJob() {
  // Whatever Init set up must be discarded, even when a blocker kept the app
  // from Running.
  nextState = (initCompleted && !cleanupEntered) ? AppState::Cleanup : AppState::Destroy;
  remBlocker(AppState::Init);
  // Steps at once instead of waiting for the next frame. An unblocked Destroy finishes here; after
  // Cleanup the frame job carries on with the remaining steps.
  bridge->onFrame();
  if (curState == AppState::InvalidAppState) {
    core().QuitEventLoop();
  }
}

void App::addBlocker(AppState::Code state) {
  // Blockers are not counted: adding a state twice still takes one remBlocker to lift.
  if (!blockers.Contains(state)) {
    blockers.Add(state);
  }
}

void App::remBlocker(AppState::Code state) {
  blockers.Erase(state);
}

void App::readyForInit() {
  remBlocker(AppState::Init);
}

AppState::Code App::OnInit() {
  return AppState::Running;
}

// An app that wants more than one running frame overrides this and returns Running.
AppState::Code App::OnRunning() {
  return AppState::Cleanup;
}

AppState::Code App::OnCleanup() {
  return AppState::Destroy;
}

AppState::Code App::OnDestroy() {
  return AppState::InvalidAppState;
}

void App::onFrame() {
  if (nextState != AppState::InvalidAppState && nextState != curState) {
    if (blockers.Contains(nextState)) {
      // Logs only on the first blocked frame. nextState is kept, so the change is tried again each
      // frame until the blocker is gone.
      if (curState != AppState::Blocked) {
        Log::Info("App::onFrame(): state '%s' is blocked, switching to Blocked state!\n",
                  AppState::ToString(nextState));
        curState = AppState::Blocked;
      }
      std::this_thread::sleep_for(kBlockedSleep);
      return;
    }
    Log::Info("App::onFrame(): Switching to app state '%s'\n", AppState::ToString(nextState));
    curState = nextState;
    nextState = AppState::InvalidAppState;
    if (curState == AppState::Cleanup) {
      cleanupEntered = true;
    }
  }
  // Reached when a state function returned Blocked itself: no next state is pending, so the app
  // idles until quitJob sets one.
  if (curState == AppState::Blocked) {
    std::this_thread::sleep_for(kBlockedSleep);
    return;
  }
  core().PreRunLoop()->Run();
  switch (curState) {
    case AppState::Init:
      nextState = OnInit();
      // Set only after OnInit has returned; quitJob uses it to decide whether Cleanup is due.
      initCompleted = true;
      break;
    case AppState::Running:
      nextState = OnRunning();
      break;
    case AppState::Cleanup:
      nextState = OnCleanup();
      break;
    case AppState::Destroy:
      nextState = OnDestroy();
      // Ends the app whatever OnDestroy returned: this is the value frameJob and quitJob test to
      // leave the loop.
      curState = AppState::InvalidAppState;
      break;
    default:
      Log::Warn("App::onFrame(): UNHANDLED APP STATE '%s'!\n", AppState::ToString(curState));
      break;
  }
  core().PostRunLoop()->Run();
}

}  // namespace Lumen
