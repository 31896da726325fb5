// Bounded queue filled by a producer function that runs once on a thread of
// its own, started by the first Peek() or Next(). Single producer, single
// consumer.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "jobweaver/start_thread.h"
#include "llog/llog.h"

namespace knife {

template <typename T>
class Stream {
 public:
  // Runs once on the stream's thread and Put()s the items one by one.
  using Producer = std::function<void(Stream<T>*)>;

  Stream(int queueSize, Producer producer)
      : queueSize_(queueSize), producer_(std::move(producer)) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Drops queued items; a producer blocked in Put() gets false, and the
  // producer function is waited for.
  ~Stream() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Producer side. Returns once the stream has room again: true while the
  // stream runs, false once it is quitting.
  bool Put(const T& item) {
    LLOG_CHECK_AT(!endPut_, "Stream", "Put");
    std::unique_lock<std::mutex> lock(mutex_);
    CHECK_OP_AT(dataList_.size(), queueSize_, <, "Stream", "Put");
    dataList_.push_back(item);
    cond_.notify_all();
    cond_.wait(lock, [this] { return quit_ || dataList_.size() < queueSize_; });
    return !quit_;
  }

  // Points *out at the first item without taking it; the pointer stays valid
  // until the next Next() or destruction. False when the producer ended and
  // nothing is left.
  bool Peek(T** out) {
    std::unique_lock<std::mutex> lock(mutex_);
    LLOG_CHECK_AT(!quit_, "Stream", "Peek");
    if (!started_) StartExecutor();
    cond_.wait(lock, [this] { return !dataList_.empty() || producerEnded_; });
    if (dataList_.empty()) return false;
    *out = &dataList_.front();
    return true;
  }

  // Takes the first item. False when the producer ended and nothing is left.
  bool Next(T* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    LLOG_CHECK_AT(!quit_, "Stream", "Next");
    if (!started_) StartExecutor();
    cond_.wait(lock, [this] { return !dataList_.empty() || producerEnded_; });
    if (dataList_.empty()) return false;
    *out = dataList_.front();
    dataList_.pop_front();
    cond_.notify_all();
    return true;
  }

  // Set by the producer after its last Put(); a further Put() aborts.
  bool endPut_ = false;

 private:
  // Signed item count so that a capacity of 0 or less fails the Put() check.
  class ItemList {
   public:
    int size() const { return static_cast<int>(items_.size()); }
    bool empty() const { return items_.empty(); }
    T& front() { return items_.front(); }
    void push_back(const T& item) { items_.push_back(item); }
    void pop_front() { items_.pop_front(); }

   private:
    // A deque keeps references to its elements valid across push_back, which
    // Peek() relies on while the producer appends.
    std::deque<T> items_;
  };

  // Called with mutex_ held.
  void StartExecutor() {
    thread_ = StartThread([this] {
      producer_(this);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        producerEnded_ = true;
      }
      cond_.notify_all();
    });
    started_ = true;
  }

  const int queueSize_;
  Producer producer_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  ItemList dataList_;
  bool producerEnded_ = false;
  bool started_ = false;
  bool quit_ = false;
};

}  // namespace knife
