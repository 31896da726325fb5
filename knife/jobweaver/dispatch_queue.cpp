/*
 * Runs closures one after another on a worker started by the constructor. Adders append under the
 * mutex and signal one condition; after each task the worker signals the other, on which blocked
 * adders and waiters sleep. A task leaves the deque only once it has returned, so an empty deque
 * means nothing is running either.
 */
#include "jobweaver/dispatch_queue.h"

#include "jobweaver/start_thread.h"

namespace knife {

DispatchQueue::DispatchQueue(int maxPending) : maxPending_(maxPending) {
  worker_ = StartThread([this] { Execute(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  workCond_.notify_all();
  progressCond_.notify_all();
  worker_.join();
}

void DispatchQueue::AddAsyncTask(const std::function<void()>& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (maxPending_ > 0) {
    progressCond_.wait(lock, [this] {
      // With a bound of 2, one running and one queued task make a third add wait.
      return stop_ || tasks_.size() < static_cast<size_t>(maxPending_);
    });
  }
  if (stop_) return;
  tasks_.push_back(task);
  lock.unlock();
  workCond_.notify_one();
}

void DispatchQueue::WaitForAllFinished() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also returns on stop, when tasks may remain.
  progressCond_.wait(lock, [this] { return stop_ || tasks_.empty(); });
}

bool DispatchQueue::IsFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.empty();
}

void DispatchQueue::Execute() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    workCond_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (stop_) return;
    // Only this thread removes tasks and adders only append, so the reference
    // stays valid while the lock is released.
    std::function<void()>& task = tasks_.front();
    lock.unlock();
    task();
    lock.lock();
    tasks_.pop_front();
    lock.unlock();
    progressCond_.notify_all();
  }
}

}  // namespace knife
