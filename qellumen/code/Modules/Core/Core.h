#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Core/Looper/Handler.h"
#include "Core/Looper/Looper.h"
#include "Core/Looper/Message.h"
#include "Core/RunLoop.h"

namespace Lumen {

// Turns core messages into closure calls: code 0 once, code 1 repeatedly at the
// message's "interval" (milliseconds), anchored on planned times.
class CoreHandler : public Handler {
 public:
  enum Code : unsigned int { RunOnce = 0, RunInterval = 1 };
  using Handler::Handler;
  void HandleMessage(const std::shared_ptr<Message>& msg) override;
};

// Per-app core services: the pre- and post-run loops that frame every state
// step, and the message loop of the app's thread.
class Core {
 public:
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  // On the thread that will run the event loop.
  void Setup();
  void Discard();
  bool IsValid() const;

  RunLoop* PreRunLoop();
  RunLoop* PostRunLoop();

  void RunEventLoop();
  // On the loop thread.
  void QuitEventLoop();

  // Any thread; delayMs must be 0 or more.
  void Post(Closure closure, int delayMs = 0);
  // Any thread. The returned message's "interval" may be changed later, on the
  // loop thread only.
  std::shared_ptr<Message> PostInterval(Closure closure, double intervalMs);
  // Any thread.
  void AssignMark(const std::string& mark);

 private:
  RunLoop* preRunLoop = nullptr;
  RunLoop* postRunLoop = nullptr;
  std::shared_ptr<Looper> looper;
  std::shared_ptr<CoreHandler> handler;
  std::map<std::string, std::vector<std::shared_ptr<Message>>> waitingWork;
  std::set<std::string> assignedMarks;
  std::mutex markLock;
};

}  // namespace Lumen
