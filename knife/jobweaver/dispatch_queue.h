// One worker thread running closures in FIFO order. With a positive bound,
// adding blocks while that many tasks are queued or running.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace knife {

class DispatchQueue {
 public:
  // maxPending <= 0: no bound. Starts the worker at once.
  explicit DispatchQueue(int maxPending);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  // Finishes the running task, drops the ones not yet started, joins the worker.
  ~DispatchQueue();

  void AddAsyncTask(const std::function<void()>& task);
  void WaitForAllFinished();
  bool IsFinished();

 private:
  void Execute();

  const int maxPending_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable workCond_;
  std::condition_variable progressCond_;
  // A task stays here while it runs, so size() counts queued plus running.
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
};

}  // namespace knife
