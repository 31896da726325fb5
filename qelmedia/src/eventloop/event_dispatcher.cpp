#include "eventloop/event_dispatcher.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <chrono>

#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "event_dispatcher";

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EventDispatcher::EventDispatcher() {
  // libevent must know about threads before the first base exists, so that
  // activating an event from another thread wakes the loop.
  static std::once_flag once;
  std::call_once(once, [] {
    const int result = evthread_use_pthreads();
    LLOG_AT(kSource, "EventDispatcher", kLogV) << "libevent use phreads:" << result;
  });
}

EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::Run() {
  LLOG_CHECK_AT(!loop_thread_.joinable(), kSource, "Run") << "loop thread already started";
  struct event_base* base = nullptr;
  if (event_config* config = event_config_new()) {
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    base = event_base_new_with_config(config);
    event_config_free(config);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event_base_ = base;
    LLOG_CHECK_AT(event_base_ != nullptr, kSource, "Run") << "event base new failure";
    // The base keeps its single priority level: delayed and quit events run in
    // the order libevent activates them, and undelayed events keep posting order.
    loop_event_ = event_new(event_base_, -1, EV_READ | EV_PERSIST, &EventDispatcher::OnLoopEvent,
                            this);
    LLOG_CHECK_AT(loop_event_ != nullptr, kSource, "Run") << "loop event new failure";
    event_add(loop_event_, nullptr);
  }
  running_.store(true);
  loop_thread_ = std::thread([this, base] {
    loop_thread_id_.store(std::this_thread::get_id());
    event_base_dispatch(base);
    LLOG_AT(kSource, "operator()", kLogV) << "[" << name << "]" << " thread exit ...";
  });
}

void EventDispatcher::Register(const std::shared_ptr<Event>& event) {
  if (!running_.load()) {
    LLOG_AT(kSource, "Register", kLogE)
        << "try to regsiter when not runnig:" << name << " what:" << event->id();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (loop_event_ == nullptr) return;
  pending_.push_back(event);
  event_active(loop_event_, EV_READ, 0);
}

void EventDispatcher::OnLoopEvent(int /*fd*/, short /*what*/, void* arg) {
  auto* dispatcher = static_cast<EventDispatcher*>(arg);
  while (dispatcher->running_.load()) {
    std::unique_lock<std::mutex> lock(dispatcher->mutex_);
    if (dispatcher->pending_.empty()) return;
    std::shared_ptr<Event> event = std::move(dispatcher->pending_.front());
    dispatcher->pending_.pop_front();
    if (event->delay_ <= 0) {
      lock.unlock();
      dispatcher->DispatchEvent(event);
      continue;
    }
    // The delay counts from the post call, not from now. libevent measures a
    // timeout from the time it cached when this loop round began, which a long
    // handler before us leaves stale: refresh it or the timer fires early.
    event_base_update_cache_time(dispatcher->event_base_);
    int64_t left_us = (event->due_time_ - SteadyNowNs()) / 1000;
    if (left_us < 0) left_us = 0;
    timeval left;
    left.tv_sec = static_cast<time_t>(left_us / 1000000);
    left.tv_usec = static_cast<suseconds_t>(left_us % 1000000);
    auto* record = new TimerRecord(dispatcher, event);
    struct event* timer =
        evtimer_new(dispatcher->event_base_, &EventDispatcher::OnTimerEvent, record);
    LLOG_CHECK_AT(timer != nullptr, kSource, "OnLoopEvent") << "timer event new failure";
    evtimer_add(timer, &left);
    event->pending_timer_ = record;
    dispatcher->timer_events_.emplace(record, timer);
  }
}

void EventDispatcher::OnTimerEvent(int /*fd*/, short /*what*/, void* arg) {
  auto* record = static_cast<TimerRecord*>(arg);
  EventDispatcher* dispatcher = record->first;
  std::shared_ptr<Event> event = record->second;
  {
    std::lock_guard<std::mutex> lock(dispatcher->mutex_);
    event->pending_timer_ = nullptr;
    auto itr = dispatcher->timer_events_.find(record);
    LLOG_CHECK_AT(itr != dispatcher->timer_events_.end(), kSource, "OnTimerEvent");
    event_free(itr->second);
    delete record;
    dispatcher->timer_events_.erase(itr);
  }
  dispatcher->DispatchEvent(event);
}

void EventDispatcher::OnQuitEvent(int /*fd*/, short /*what*/, void* arg) {
  auto* record = static_cast<QuitRecord*>(arg);
  EventDispatcher* dispatcher = record->first;
  event_free(record->second);
  const int result = event_base_loopbreak(dispatcher->event_base_);
  LLOG_AT(kSource, "OnQuitEvent", kLogV)
      << "[" << dispatcher->name << "]" << "event_base_loopbreak: " << result;
  delete record;
}

void EventDispatcher::DispatchEvent(const std::shared_ptr<Event>& event) {
  if (auto handler = event->handler_.lock()) {
    handler->HandleEvent(event);
  } else {
    LLOG_AT(kSource, "DispatchEvent", kLogV) << "invalid handler session ";
  }
}

void EventDispatcher::Stop() {
  if (!running_.exchange(false)) return;
  if (std::this_thread::get_id() == loop_thread_id_.load()) {
    const int result = event_base_loopbreak(event_base_);
    LLOG_AT(kSource, "Stop", kLogV) << "[" << name << "]" << " event break event:" << result;
    return;
  }
  // From another thread: a zero-timeout one-shot event wakes the loop, which
  // then breaks itself.
  std::lock_guard<std::mutex> lock(mutex_);
  if (event_base_ == nullptr) return;
  auto* record = new QuitRecord(this, nullptr);
  record->second = event_new(event_base_, -1, 0, &EventDispatcher::OnQuitEvent, record);
  LLOG_CHECK_AT(record->second != nullptr, kSource, "Stop") << "quit event new failure";
  const timeval zero{0, 0};
  event_add(record->second, &zero);
}

void EventDispatcher::Release() {
  if (loop_thread_.joinable()) loop_thread_.join();
  // Dropped outside the lock: an event's data may own objects whose
  // destructors post again.
  std::list<std::shared_ptr<Event>> dropped;
  std::unordered_map<TimerRecord*, struct event*> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(pending_);
    timers.swap(timer_events_);
    for (auto& entry : timers) {
      entry.first->second->pending_timer_ = nullptr;
      event_free(entry.second);
    }
    if (loop_event_ != nullptr) event_free(loop_event_);
    loop_event_ = nullptr;
    if (event_base_ != nullptr) event_base_free(event_base_);
    event_base_ = nullptr;
  }
  for (auto& entry : timers) delete entry.first;
  timers.clear();
  dropped.clear();
  loop_thread_id_.store(std::thread::id());
  LLOG_AT(kSource, "Release", kLogV) << "[" << name << "]" << " dispatcher release";
}

}  // namespace tav
