// Receiver of the events a tav::EventDispatcher hands out on its loop thread.
#pragma once

#include <memory>

namespace tav {

class Event;

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Runs on the dispatcher's loop thread, one event at a time.
  virtual void HandleEvent(const std::shared_ptr<Event>& event) = 0;
};

}  // namespace tav
