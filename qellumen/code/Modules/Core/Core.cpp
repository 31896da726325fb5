/*
 * Owns an app thread's two run loops and its message loop, and turns closures into messages for
 * that loop. Post and PostInterval pack a closure into a message; the looper later hands it to
 * CoreHandler::HandleMessage, which runs it inside a GL lock scope. Setup has to come before
 * posting, run-loop access or RunEventLoop, as these assert on the objects it creates.
 */
#include "Core/Core.h"

#include <chrono>

#include "Core/Assertion.h"
#include "Core/GLSerial.h"
#include "Core/Memory.h"

namespace Lumen {

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;
}

void CoreHandler::HandleMessage(const std::shared_ptr<Message>& msg) {
  Closure closure;
  const bool hasClosure = msg->Find("closure", &closure);
  LUMEN_ASSERT(hasClosure);
  if (msg->Code() == RunInterval) {
    double interval = 0.0;
    // Read before the closure runs, so an interval changed by the closure itself counts from the
    // next tick.
    const bool hasInterval = msg->Find("interval", &interval);
    LUMEN_ASSERT(hasInterval);
    const SteadyTime start = std::chrono::steady_clock::now();
    SteadyTime planned = start;
    // The first tick has no executeTime yet, so planned stays at start.
    msg->Find("executeTime", &planned);
    {
      GLSerial::Scope gl;
      closure();
    }
    const std::chrono::nanoseconds period(static_cast<int64_t>(interval * 1000000.0));
    // Counting from the planned time keeps small delays from adding up: with a 16 ms period, a
    // tick planned at 100 and done at 110 gives 116 and a delay of 6.
    SteadyTime next = planned + period;
    SteadyTime now = std::chrono::steady_clock::now();
    auto delay = static_cast<int>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count() / 1000000);
    // Planned at 100, started at 110 and done at 117, the tick misses 116, so next becomes 126 and
    // delay 9; done at 130, they become 130 and 0.
    if (delay < 0) {
      // Late: re-anchor one period after this tick's start, or now.
      next = std::max(start + period, now);
      delay = static_cast<int>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count() / 1000000);
    }
    msg->Set("executeTime", next);
    msg->PostWithDelayMs(delay);
  } else if (msg->Code() == RunOnce) {
    GLSerial::Scope gl;
    closure();
  }
}

Core::~Core() {
  if (IsValid()) {
    Discard();
  }
}

void Core::Setup() {
  preRunLoop = Memory::New<RunLoop>();
  postRunLoop = Memory::New<RunLoop>();
  looper = std::make_shared<Looper>();
  handler = std::make_shared<CoreHandler>(looper);
}

void Core::Discard() {
  LUMEN_ASSERT(IsValid());
  Memory::Delete(preRunLoop);
  Memory::Delete(postRunLoop);
  preRunLoop = nullptr;
  postRunLoop = nullptr;
  looper.reset();
}

bool Core::IsValid() const {
  return preRunLoop != nullptr && postRunLoop != nullptr;
}

RunLoop* Core::PreRunLoop() {
  LUMEN_ASSERT(preRunLoop);
  return preRunLoop;
}

RunLoop* Core::PostRunLoop() {
  LUMEN_ASSERT(postRunLoop);
  return postRunLoop;
}

void Core::RunEventLoop() {
  LUMEN_ASSERT(looper);
  looper->Run();
}

void Core::QuitEventLoop() {
  LUMEN_ASSERT(looper);
  looper->Quit();
}

void Core::Post(Closure closure, int delayMs) {
  LUMEN_ASSERT(handler);
  handler->ObtainMessage(CoreHandler::RunOnce)->Set("closure", std::move(closure))->PostWithDelayMs(delayMs);
}

std::shared_ptr<Message> Core::PostInterval(Closure closure, double intervalMs) {
  LUMEN_ASSERT(handler);
  std::shared_ptr<Message> msg = handler->ObtainMessage(CoreHandler::RunInterval);
  msg->Set("closure", std::move(closure));
  msg->Set("interval", intervalMs);
  msg->PostWithDelayMs(0);
  return msg;
}

void Core::AssignMark(const std::string& mark) {
  // The mark is captured by value because the closure runs later on the loop thread, when the
  // caller's string may be gone.
  Post([this, mark] {
    std::lock_guard<std::mutex> guard(markLock);
    if (assignedMarks.count(mark) != 0) {
      return;
    }
    auto it = waitingWork.find(mark);
    if (it != waitingWork.end()) {
      for (const auto& msg : it->second) {
        msg->PostWithDelayMs(0);
      }
      waitingWork.erase(it);
    }
    assignedMarks.insert(mark);
  });
}

}  // namespace Lumen
