#pragma once
#include <memory>

namespace Lumen {

class LooperImpl;
class Message;

// Event loop of one thread: runs the messages that any thread posts to it, at
// once in posting order or after a delay.
class Looper {
 public:
  Looper();
  ~Looper();
  Looper(const Looper&) = delete;
  Looper& operator=(const Looper&) = delete;

  // Runs the loop on the calling thread until Quit.
  void Run();
  // Stops the loop; only on the loop's own thread.
  void Quit();
  // Any thread; ms must be 0 or more.
  void SendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms);
  bool IsRunning() const;

 private:
  std::shared_ptr<LooperImpl> impl;
};

}  // namespace Lumen
