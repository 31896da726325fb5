// A unit of work posted to a tav::EventDispatcher: an id, keyed data and the
// weak links to its handler and dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "eventloop/event_handler.h"
#include "llog/any.h"
#include "llog/llog.h"

namespace tav {

class EventDispatcher;
class Event;

// A delayed event's wait: the dispatcher and the event it keeps alive.
using TimerRecord = std::pair<EventDispatcher*, std::shared_ptr<Event>>;

class Event : public std::enable_shared_from_this<Event> {
 public:
  Event(uint32_t id, std::weak_ptr<EventHandler> handler,
        std::weak_ptr<EventDispatcher> dispatcher);

  uint32_t id() const { return id_; }
  int delay() const { return delay_; }
  // Steady-clock nanoseconds at which a delayed event is due.
  int64_t due_time() const { return due_time_; }

  void Post();
  void PostWithDelay(int milliseconds);

  std::shared_ptr<Event> set_handler(const std::shared_ptr<EventHandler>& handler);
  std::shared_ptr<Event> set_dispatcher(const std::shared_ptr<EventDispatcher>& dispatcher);
  std::weak_ptr<EventHandler> handler() const { return handler_; }
  std::weak_ptr<EventDispatcher> dispatcher() const { return dispatcher_; }

  // The data map has no lock: fill it before posting, read it in the handler.
  template <typename T>
  std::shared_ptr<Event> SetData(const std::string& key, T value) {
    data_[key] = any(std::move(value));
    return shared_from_this();
  }

  // Throws std::bad_cast when the stored value has another type.
  template <typename T>
  bool GetDataCopy(const std::string& key, T& out) const {
    auto itr = data_.find(key);
    if (itr == data_.end()) {
      LLOG_AT("event", "GetDataCopy", kLogI) << "unable to find key: " << key;
      return false;
    }
    out = any_cast<T>(itr->second);
    return true;
  }

 private:
  friend class EventDispatcher;

  uint32_t id_;
  int delay_ = 0;
  int64_t due_time_ = 0;
  // Owned by the dispatcher's timer map; only touched under its lock.
  TimerRecord* pending_timer_ = nullptr;
  std::weak_ptr<EventHandler> handler_;
  std::weak_ptr<EventDispatcher> dispatcher_;
  std::unordered_map<std::string, any> data_;
};

std::shared_ptr<Event> NewEvent(uint32_t id, const std::shared_ptr<EventHandler>& handler,
                                const std::shared_ptr<EventDispatcher>& dispatcher);

}  // namespace tav
