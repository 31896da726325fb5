/*
 * Events stamp their own due time on the steady clock and hand themselves to the dispatcher they
 * point at. Both links are weak, so a queued event keeps neither its handler nor its dispatcher
 * alive; each is locked at the moment it is needed.
 */
#include "eventloop/event.h"

#include <chrono>

#include "eventloop/event_dispatcher.h"

namespace tav {

Event::Event(uint32_t id, std::weak_ptr<EventHandler> handler,
             std::weak_ptr<EventDispatcher> dispatcher)
    : id_(id), handler_(std::move(handler)), dispatcher_(std::move(dispatcher)) {}

std::shared_ptr<Event> NewEvent(uint32_t id, const std::shared_ptr<EventHandler>& handler,
                                const std::shared_ptr<EventDispatcher>& dispatcher) {
  return std::make_shared<Event>(id, handler, dispatcher);
}

void Event::Post() { PostWithDelay(0); }

void Event::PostWithDelay(int milliseconds) {
  delay_ = milliseconds;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // The cast comes before the multiplication: 3000 ms is 3000000000 ns, more than a 32-bit int
  // holds.
  due_time_ = now + static_cast<int64_t>(milliseconds) * 1000000;
  if (auto dispatcher = dispatcher_.lock()) {
    // shared_from_this needs an event already owned by a shared_ptr, as NewEvent returns it.
    dispatcher->Register(shared_from_this());
  } else {
    LLOG_AT("event", "PostWithDelay", kLogI) << "weak dispatcher is invalid now";
  }
}

std::shared_ptr<Event> Event::set_handler(const std::shared_ptr<EventHandler>& handler) {
  handler_ = handler;
  return shared_from_this();
}

std::shared_ptr<Event> Event::set_dispatcher(const std::shared_ptr<EventDispatcher>& dispatcher) {
  dispatcher_ = dispatcher;
  return shared_from_this();
}

}  // namespace tav
