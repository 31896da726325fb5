// Per-object event loop: a libevent base on a thread of its own that hands
// posted events to their tav::EventHandler one at a time.
//
// Life cycle: construct, set `name`, Run, post events, Stop (from any thread,
// including a handler), then Release from a thread other than the loop thread.
// Release is required before destruction once Run was called.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "eventloop/event.h"
#include "eventloop/event_handler.h"

struct event_base;
struct event;

namespace tav {

class EventDispatcher {
 public:
  EventDispatcher();
  virtual ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  void Run();
  // Queues an event for the loop thread; called by Event::PostWithDelay.
  void Register(const std::shared_ptr<Event>& event);
  void Stop();
  // Joins the loop thread and drops every event not yet handled.
  void Release();

  bool running() const { return running_.load(); }

  // Printed in the dispatcher's log lines; set before Run.
  std::string name;

 private:
  using QuitRecord = std::pair<EventDispatcher*, struct event*>;

  static void OnLoopEvent(int fd, short what, void* arg);
  static void OnTimerEvent(int fd, short what, void* arg);
  static void OnQuitEvent(int fd, short what, void* arg);
  void DispatchEvent(const std::shared_ptr<Event>& event);

  std::mutex mutex_;  // guards pending_, timer_events_ and the libevent handles
  std::list<std::shared_ptr<Event>> pending_;
  std::unordered_map<TimerRecord*, struct event*> timer_events_;
  struct event_base* event_base_ = nullptr;
  struct event* loop_event_ = nullptr;
  std::thread loop_thread_;
  // Set by the loop thread itself, so a Stop racing with Run never reads loop_thread_.
  std::atomic<std::thread::id> loop_thread_id_{};
  std::atomic<bool> running_{false};
};

}  // namespace tav
