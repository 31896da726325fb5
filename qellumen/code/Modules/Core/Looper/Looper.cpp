/*
 * Forwards each call to a LooperImpl, so code that includes only Looper.h needs neither that class
 * nor libev's headers.
 */
#include "Core/Looper/Looper.h"

#include "Core/Looper/LooperImpl.h"

namespace Lumen {

Looper::Looper() : impl(std::make_shared<LooperImpl>()) {}

Looper::~Looper() = default;

void Looper::Run() {
  impl->run();
}

void Looper::Quit() {
  impl->quit();
}

void Looper::SendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
  impl->sendMessageWithDelayMs(msg, ms);
}

bool Looper::IsRunning() const {
  return impl->isRunning();
}

}  // namespace Lumen
