#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "Core/Looper/Any.h"

namespace Lumen {

class Handler;

// Argument-less job posted to a looper thread.
using Closure = std::function<void()>;

// Typed values under string keys, addressed to a handler. The poster fills the
// values before posting; afterwards only the looper thread touches them.
class Message : public std::enable_shared_from_this<Message> {
 public:
  Message(unsigned int code, const std::weak_ptr<Handler>& handler);

  // Stores value under key, replacing a previous value of any type.
  template <class T>
  std::shared_ptr<Message> Set(const char* key, T&& value) {
    values[key] = Any(std::forward<T>(value));
    return shared_from_this();
  }
  // False when the key is absent (out untouched); reading another type is fatal.
  template <class U>
  bool Find(const char* key, U* out) const {
    auto it = values.find(key);
    if (it == values.end()) {
      return false;
    }
    *out = it->second.AnyCast<U>();
    return true;
  }
  bool Has(const char* key) const { return values.count(key) != 0; }

  unsigned int Code() const { return code; }
  std::shared_ptr<Handler> GetHandler() const { return handler.lock(); }

  // Hands the message to its handler's looper; any thread.
  void PostWithDelayMs(int ms);

 private:
  std::unordered_map<std::string, Any> values;
  std::weak_ptr<Handler> handler;
  unsigned int code;
};

}  // namespace Lumen
