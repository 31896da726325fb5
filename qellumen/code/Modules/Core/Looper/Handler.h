#pragma once
#include <memory>

#include "Core/Looper/Message.h"

namespace Lumen {

class Looper;

// Receives the messages addressed to it on its looper's thread. Always owned by
// a std::shared_ptr.
class Handler : public std::enable_shared_from_this<Handler> {
 public:
  explicit Handler(const std::shared_ptr<Looper>& looper);
  virtual ~Handler();
  virtual void HandleMessage(const std::shared_ptr<Message>& msg) = 0;

  // A new empty message addressed to this handler.
  std::shared_ptr<Message> ObtainMessage(unsigned int code);
  std::shared_ptr<Looper> GetLooper() const { return looper.lock(); }

 private:
  std::weak_ptr<Looper> looper;
};

}  // namespace Lumen
