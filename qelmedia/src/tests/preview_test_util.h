// Helpers of the preview tests: a time source that moves time by itself, so
// waits take no real time and are recorded, and small sample builders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "editor2/preview2/time_source.h"

namespace tav {
namespace previewtest {

// Every wait is recorded and moves the time forward by its full length at
// once (unless it is interrupted before it starts); a very short real wait
// lets the other threads run.
class ManualTimeSource : public TimeSource {
 public:
  TimePoint Now() override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
  void Advance(int64_t ms) { ns_ += ms * 1000000; }
  void AdvanceNs(int64_t ns) { ns_ += ns; }

  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t ms,
               const std::function<bool()>& stop) override {
    {
      std::lock_guard<std::mutex> guard(waitsLock_);
      waits_.push_back(ms);
    }
    if (stop()) return true;
    Advance(ms);
    cond.wait_for(lock, std::chrono::microseconds(200), stop);
    {
      // A held wait ends only on Release, with its time already moved, so
      // the test can change the clock while no wait is under way.
      std::unique_lock<std::mutex> gate(gateLock_);
      if (held_) {
        lock.unlock();
        ++heldWaits_;
        gateCond_.wait(gate, [this] { return !held_; });
        --heldWaits_;
        gate.unlock();
        lock.lock();
      }
    }
    return stop();
  }

  void Hold() {
    std::lock_guard<std::mutex> gate(gateLock_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> gate(gateLock_);
      held_ = false;
    }
    gateCond_.notify_all();
  }
  int HeldWaits() {
    std::lock_guard<std::mutex> gate(gateLock_);
    return heldWaits_;
  }

  std::vector<int64_t> Waits() {
    std::lock_guard<std::mutex> guard(waitsLock_);
    return waits_;
  }
  size_t WaitCount() {
    std::lock_guard<std::mutex> guard(waitsLock_);
    return waits_.size();
  }
  void ClearWaits() {
    std::lock_guard<std::mutex> guard(waitsLock_);
    waits_.clear();
  }

 private:
  std::atomic<int64_t> ns_{0};
  std::mutex gateLock_;
  std::condition_variable gateCond_;
  bool held_ = false;
  int heldWaits_ = 0;
  std::mutex waitsLock_;
  std::vector<int64_t> waits_;
};

// Polls `done` every millisecond. The deadline only ends a hang: a machine
// busy with other work must never reach it.
template <typename Pred>
bool WaitUntil(Pred done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace previewtest
}  // namespace tav
