#include "Core/Looper/Handler.h"

#include "Core/Looper/Looper.h"

namespace Lumen {

Handler::Handler(const std::shared_ptr<Looper>& looper) : looper(looper) {}

Handler::~Handler() = default;

std::shared_ptr<Message> Handler::ObtainMessage(unsigned int code) {
  // shared_from_this throws std::bad_weak_ptr for a handler not held by a shared_ptr.
  std::weak_ptr<Handler> self = shared_from_this();
  return std::make_shared<Message>(code, self);
}

}  // namespace Lumen
