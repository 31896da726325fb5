// Bounded queue filled by a producer function on a thread of its own, started
// by the first Next(). The producer flags its last item. Single producer,
// single consumer.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "jobweaver/start_thread.h"
#include "llog/llog.h"

namespace knife {

template <typename T>
class AutoQueue {
 public:
  // The producer returns one item per call and sets *last with the final one.
  using Producer = std::function<T(bool* last)>;

  AutoQueue(int queueSize, Producer producer)
      : queueSize_(queueSize), producer_(std::move(producer)) {}
  AutoQueue(const AutoQueue&) = delete;
  AutoQueue& operator=(const AutoQueue&) = delete;

  // Drops queued items; waits for a producer call in progress.
  ~AutoQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Blocks until the next item is there. Reading past the last item aborts.
  T Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    LLOG_CHECK_AT(!lastOneConsumed_, "AutoQueue", "Next");
    LLOG_CHECK_AT(!quit_, "AutoQueue", "Next");
    if (!started_) StartExecutor();
    cond_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    cond_.notify_all();
    if (lastProduced_ && items_.empty()) lastOneConsumed_ = true;
    return item;
  }

 private:
  // Called with mutex_ held.
  void StartExecutor() {
    thread_ = StartThread([this] { Run(); });
    started_ = true;
  }

  void Run() {
    LLOG_CHECK_AT(queueSize_ > 0, "AutoQueue", "operator()");
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] {
          return quit_ || static_cast<int>(items_.size()) < queueSize_;
        });
        if (quit_) return;
      }
      bool last = false;
      T item = producer_(&last);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lastProduced_ = last;
        items_.push_back(std::move(item));
      }
      cond_.notify_all();
      if (last) return;
    }
  }

  const int queueSize_;
  Producer producer_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::list<T> items_;
  bool lastProduced_ = false;
  bool started_ = false;
  bool quit_ = false;
  bool lastOneConsumed_ = false;
};

}  // namespace knife
