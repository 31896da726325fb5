#pragma once
// The on-screen host: a framework app whose render thread lets the source
// present its newest frame group, lets the application adjust the model,
// draws (or serves a snapshot) and commits, for the widget to show. Other
// threads post jobs to it and use the setters under their thread rules.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Core/App.h"
#include "Engine/Control/InteractionDispatcher.h"

namespace qelrender {

class HybridRenderCapturer;
class RenderModel;
class Renderer;
class Source;
struct RendererCaptureOptions;

class HybridRender : public Lumen::App {
 public:
  // Every notification is sent on the render thread with the ints 0 and 0.
  enum NotifyType : int {
    NOTIFY_INITED = 1,            // graphics, input and interaction are set up
    NOTIFY_CLEANUP = 2,           // the host is cleaning up
    NOTIFY_SOURCE_INITED = 10,    // after the source's Init
    NOTIFY_SOURCE_DESTROYED = 12, // after the source's Destroy
    NOTIFY_MODEL_RELEASING = 21,  // before the root model is released on the render thread
  };
  struct State {};
  using Notifier = std::function<void(NotifyType, int, int, const State&)>;

  // Starts the render thread, which ticks but draws nothing until Start.
  explicit HybridRender(const Lumen::Ptr<Lumen::PlatformData>& platformData);
  ~HybridRender() override;

  // Set before Start; no lock.
  void SetNotifier(const Notifier& notifier) { notifier_ = notifier; }
  // Runs on the render thread once per drawn frame; set before Start.
  void SetOnRenderCallback(const std::function<void()>& callback) { onRender_ = callback; }
  // Before Start, or on the render thread (then initialised at once).
  void SetSource(const std::shared_ptr<Source>& source);
  // Allowed before Start or after StopAndReset from any thread, and on the
  // render thread at any time; refused with an E line otherwise.
  void SetRootRenderModel(const std::shared_ptr<RenderModel>& model);
  // Warns when read off the render thread after Start.
  std::shared_ptr<RenderModel> GetRootRenderModel() const;

  void Start();
  void Pause();
  // Any thread but the render thread: drops model, source state and renderer
  // on the render thread and waits for that.
  void StopAndReset();
  // StopAndReset, then ends and joins the render thread.
  void Quit() override;
  // Any thread: served by the next drawn frame; refused while one is pending.
  void SnapShot(const RendererCaptureOptions& options);

  Lumen::AppState::Code OnInit() override;
  Lumen::AppState::Code OnRunning() override;
  Lumen::AppState::Code OnCleanup() override;

 private:
  void Notify(NotifyType type) { notifier_(type, 0, 0, State{}); }
  void InitSource();
  void InitRootModel();
  // Render thread: DisableInteraction and notification first.
  void DropRootModel();
  void ApplyPresentedGroup();

  Notifier notifier_;
  std::function<void()> onRender_;
  std::mutex capturerMutex_;
  std::unique_ptr<HybridRenderCapturer> capturer_;
  int windowWidth_ = 800;
  int windowHeight_ = 600;
  std::string windowTitle_;
  // 1 created or stopped, 2 started, 3 paused.
  std::atomic<int> state_{1};
  std::atomic<bool> quit_{false};
  // Render thread only.
  bool running_ = false;
  bool initialized_ = false;
  std::shared_ptr<Source> source_;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<RenderModel> rootModel_;
  Lumen::InteractionDispatcher dispatcher_;
  bool dispatcherReady_ = false;  // set by OnInit
  bool interactionEnabled_ = true;
  bool modelDirty_ = false;
};

}  // namespace qelrender
