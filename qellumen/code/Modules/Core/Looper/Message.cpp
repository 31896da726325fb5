/*
 * Routes a message to its handler's looper when posted. Handler and looper are held weakly, so if
 * either is gone the message is dropped with a log line.
 */
#include "Core/Looper/Message.h"

#include "Core/Log.h"
#include "Core/Looper/Handler.h"
#include "Core/Looper/Looper.h"

namespace Lumen {

Message::Message(unsigned int code, const std::weak_ptr<Handler>& handler)
    : handler(handler), code(code) {}

void Message::PostWithDelayMs(int ms) {
  std::shared_ptr<Handler> target = handler.lock();
  if (!target) {
    Log::Info("post message %u, handler not exits now\n", code);
    return;
  }
  std::shared_ptr<Looper> looper = target->GetLooper();
  if (!looper) {
    Log::Info("post message %u, looper not exits now\n", code);
    return;
  }
  // Requires the message itself to be owned by a shared_ptr.
  looper->SendMessageWithDelayMs(shared_from_this(), ms);
}

}  // namespace Lumen
