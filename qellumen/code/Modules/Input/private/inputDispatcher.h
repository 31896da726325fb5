#pragma once
#include <cstdint>
#include <functional>

#include "Core/Containers/Map.h"
#include "Input/InputTypes.h"

namespace Lumen {
namespace _priv {

// Hands every input event synchronously to the subscribed callbacks, in
// subscription order.
class inputDispatcher {
 public:
  using EventCallback = std::function<void(const InputEvent&)>;
  using PointerLockHandler = std::function<bool(const InputEvent&)>;

  // Ids start at 1 and are never reused.
  int32_t subscribeEvents(EventCallback callback);
  // Unknown ids are ignored.
  void unsubscribeEvents(int32_t id);
  void notifyEvent(const InputEvent& event);
  bool notifyPointerLock(const InputEvent& event);

  int32_t nextId = 0;
  Map<int32_t, EventCallback> subscribers;
  PointerLockHandler pointerLockHandler;
};

}  // namespace _priv
}  // namespace Lumen
