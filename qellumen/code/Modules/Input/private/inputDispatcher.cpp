/*
 * Keeps the subscribed callbacks under increasing ids and runs them for each event; pointer-lock
 * requests go to one optional handler instead.
 */
#include "Input/private/inputDispatcher.h"

namespace Lumen {
namespace _priv {

int32_t inputDispatcher::subscribeEvents(EventCallback callback) {
  const int32_t id = ++nextId;
  subscribers.Add(id, std::move(callback));
  return id;
}

void inputDispatcher::unsubscribeEvents(int32_t id) {
  const int index = subscribers.FindIndex(id);
  if (index != -1) {
    subscribers.EraseIndex(index);
  }
}

void inputDispatcher::notifyEvent(const InputEvent& event) {
  for (auto& entry : subscribers) {
    entry.value(event);
  }
}

bool inputDispatcher::notifyPointerLock(const InputEvent& event) {
  // Calling an empty std::function throws, so a missing handler answers false.
  return pointerLockHandler ? pointerLockHandler(event) : false;
}

}  // namespace _priv
}  // namespace Lumen
