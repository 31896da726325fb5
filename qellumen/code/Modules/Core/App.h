#pragma once
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "Core/AppContext.h"
#include "Core/AppState.h"
#include "Core/Containers/Set.h"
#include "Core/PlatformData.h"

namespace Lumen {

namespace _priv {
class qtBridge;
}

// Application object: owns one app context, runs the core's message loop on a
// render thread of its own with a fixed-rate frame job, and steps through the
// states Init, Running, Cleanup and Destroy. A blocker holds the app before
// entering a state until it is removed.
class App {
 public:
  explicit App(const Ptr<PlatformData>& platformData);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Lumen::Core& core();
  Lumen::Gfx& gfx();
  Lumen::Input& input();
  AppContext* GetAppContext() { return appContext; }

  // Starts the render thread; returns once the thread has set up its core and
  // posted the frame job. Once, on the creating thread.
  void StartMainLoop();
  // Any thread, after StartMainLoop. Rates that are not positive are refused.
  void SetFps(double fps);
  bool IsInsideRenderThread() const;
  // Ends the app and joins the render thread; any thread but the render thread.
  virtual void Quit();

  // Render thread only.
  void addBlocker(AppState::Code state);
  void remBlocker(AppState::Code state);
  void readyForInit();

  // State functions, render thread; the result becomes the next state.
  virtual AppState::Code OnInit();
  virtual AppState::Code OnRunning();
  virtual AppState::Code OnCleanup();
  virtual AppState::Code OnDestroy();
  // One frame step; called by the bridge's frame entry on the render thread.
  virtual void onFrame();
  // The repeating message of the frame job (its "interval" and the
  // "executeTime" planned for the next step); render thread only.
  const std::shared_ptr<Message>& frameJobMessage() const { return intervalMessage; }

 private:
  void renderThreadBody(const std::shared_ptr<std::promise<void>>& started);
  void frameJob();
  void quitJob();

  AppState::Code curState = AppState::Init;
  AppState::Code nextState = AppState::InvalidAppState;
  Set<AppState::Code> blockers;
  std::shared_ptr<Message> intervalMessage;
  _priv::qtBridge* bridge = nullptr;
  std::thread renderThread;
  std::atomic<double> fps{60.0};
  AppContext* appContext = nullptr;
  // Render thread: OnInit has returned, and the app has entered Cleanup.
  bool initCompleted = false;
  bool cleanupEntered = false;
  std::atomic<std::thread::id> renderThreadId{};
};

}  // namespace Lumen
