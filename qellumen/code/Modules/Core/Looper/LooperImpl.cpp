/*
 * Runs messages on one thread through libev. sendMessageWithDelayMs queues a message from any
 * thread and signals wakeup; performAsync then drains the queue on the loop thread, dispatching
 * undelayed messages at once and arming a timer for each other one, which performTimer dispatches.
 * queueLock guards only the pending list; the timers belong to the loop thread. Once quit is
 * requested, neither callback starts another message.
 */
#include "Core/Looper/LooperImpl.h"

#include <mutex>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Looper/Handler.h"
#include "Core/Looper/Message.h"

namespace Lumen {

namespace {
void fatalEvSyserr(const char* msg) noexcept {
  Log::Info("fatal_ev_syserr: %s\n", msg);
}
}  // namespace

LooperImpl::LooperImpl() : loop(EVBACKEND_SELECT), wakeup(loop) {
  static std::once_flag syserrOnce;
  std::call_once(syserrOnce, [] { ev::set_syserr_cb(fatalEvSyserr); });
  wakeup.set<LooperImpl, &LooperImpl::performAsync>(this);
  // Started here rather than in run(), so a message posted before the loop runs still wakes it.
  wakeup.start();
}

LooperImpl::~LooperImpl() {
  LUMEN_ASSERT(!mRunning);
  wakeup.stop();
  // Timers must go before the loop they are registered with.
  mTimers.clear();
  pending.clear();
}

void LooperImpl::sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
  LUMEN_ASSERT(ms >= 0);
  auto info = std::make_shared<MsgInfo>();
  info->delayed = ms > 0;
  // Fixed at posting, so time spent in the queue counts: 50 ms drained after 20 gives a 0.03 s
  // timer.
  info->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  info->message = msg;
  {
    std::lock_guard<std::mutex> guard(queueLock);
    pending.push_back(std::move(info));
  }
  wakeup.send();
}

void LooperImpl::performAsync(ev::async&, int) {
  // Only what was queued when this pass began: messages posted meanwhile (a
  // late repeating job reposts itself with no delay) wait for the next loop
  // iteration, so timers still get their turn.
  std::list<std::shared_ptr<MsgInfo>> batch;
  {
    std::lock_guard<std::mutex> guard(queueLock);
    // Signals sent close together may arrive as one callback, so the whole queue is taken;
    // swapping it out also lets handlers post without meeting a held lock.
    batch.swap(pending);
  }
  for (auto& info : batch) {
    if (quitRequested.load()) {
      return;
    }
    if (!info->delayed) {
      dispatchMessage(info->message);
      continue;
    }
    auto timer = std::make_shared<ev::timer>(loop);
    timer->set<LooperImpl, &LooperImpl::performTimer>(this);
    const auto remaining = info->due - std::chrono::steady_clock::now();
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count()) /
        1e9;
    mTimers[timer.get()] = TimerInfo{timer, info->message};
    timer->start(seconds, 0.0);
  }
}

void LooperImpl::performTimer(ev::timer& watcher, int) {
  if (quitRequested.load()) {
    return;
  }
  auto itr = mTimers.find(&watcher);
  LUMEN_ASSERT(itr != mTimers.end());
  // The entry keeps the watcher alive while its message runs.
  std::shared_ptr<Message> msg = itr->second.message;
  dispatchMessage(msg);
  // A repost by the handler got a queue entry of its own, so this erase does not cancel it.
  mTimers.erase(&watcher);
}

void LooperImpl::dispatchMessage(const std::shared_ptr<Message>& msg) {
  std::shared_ptr<Handler> handler = msg->GetHandler();
  if (!handler) {
    Log::Info("dispatching message %u, found handler doesn't exit now\n", msg->Code());
    return;
  }
  handler->HandleMessage(msg);
}

void LooperImpl::run() {
  mThreadID = std::this_thread::get_id();
  mRunning.exchange(true);
  loop.run(0);
  for (auto& entry : mTimers) {
    entry.second.timer->stop();
  }
  wakeup.stop();
  mRunning.exchange(false);
}

void LooperImpl::quit() {
  using namespace std;
  LUMEN_ASSERT(mThreadID == this_thread::get_id());
  // break_loop still lets callbacks that are already pending run; the flag makes them return
  // early.
  quitRequested.exchange(true);
  loop.break_loop(ev::ALL);
}

}  // namespace Lumen
