/*
 * Declares the libev event loop behind Looper and the records for its two stages: MsgInfo for a
 * queued message, TimerInfo for one whose delay is running.
 */
#pragma once
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <ev++.h>

namespace Lumen {

class Message;

struct MsgInfo {
  bool delayed;
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<Message> message;
};

struct TimerInfo {
  std::shared_ptr<ev::timer> timer;
  std::shared_ptr<Message> message;
};

// libev loop (select backend) woken by an async watcher; one one-shot timer per
// delayed message, armed when the queue is drained.
class LooperImpl {
 public:
  LooperImpl();
  ~LooperImpl();
  LooperImpl(const LooperImpl&) = delete;
  LooperImpl& operator=(const LooperImpl&) = delete;

  void run();
  void quit();
  void sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms);
  bool isRunning() const { return mRunning.load(); }

 private:
  void performAsync(ev::async& watcher, int revents);
  void performTimer(ev::timer& watcher, int revents);
  void dispatchMessage(const std::shared_ptr<Message>& msg);

  // Guarded by queueLock, as posting threads append to it.
  std::list<std::shared_ptr<MsgInfo>> pending;
  // Keyed by watcher address, which is how performTimer finds its entry. Declared before loop and
  // so destroyed after it, hence the explicit clear in the destructor.
  std::unordered_map<ev::timer*, TimerInfo> mTimers;
  std::thread::id mThreadID;
  std::mutex queueLock;
  // Must precede wakeup, which is constructed with it.
  ev::dynamic_loop loop;
  ev::async wakeup;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> quitRequested{false};
};

}  // namespace Lumen
