#include "jobweaver/job_weaver.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "jobweaver/start_thread.h"
#include "llog/llog.h"

namespace knife {

namespace {
constexpr std::chrono::nanoseconds kIdleTimeout{5000000000LL};

void* HandleAsPointer(pthread_t handle) { return reinterpret_cast<void*>(handle); }
}  // namespace

JobWeaver::JobWeaver(int maxThreadCount, std::string name)
    : maxThreadCount_(maxThreadCount), name_(std::move(name)) {}

JobWeaver::~JobWeaver() {
  std::vector<std::thread> exited;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finish_ = true;
    cond_.notify_all();
    cond_.wait(lock, [this] { return activeThreads_.empty(); });
    exited.swap(exitedThreads_);
  }
  for (auto& t : exited) t.join();
}

int JobWeaver::ActiveThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(activeThreads_.size());
}

void JobWeaver::AddJob(std::shared_ptr<Job> job) {
  CHECK_OP_AT(maxThreadCount_, 0, >, "JobWeaver", "AddJob");
  std::lock_guard<std::mutex> lock(mutex_);
  LLOG_CHECK_AT(!cancel_ && !finish_, "JobWeaver", "AddJob");
  pendingJobs_.push_back(std::move(job));
  cond_.notify_all();
  // Busy workers count as active: a job queued while all of them are busy
  // waits for one unless jobs pile up beyond the worker count.
  const size_t active = activeThreads_.size();
  if (pendingJobs_.size() > active && static_cast<int>(active) < maxThreadCount_) {
    AddWorkingThreadLocked();
  }
}

void JobWeaver::AddWorkingThreadLocked() {
  activeThreads_.push_back(StartThread([this] { WorkerLoop(); }));
}

void JobWeaver::WorkerLoop() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const pthread_t self = pthread_self();
  LLOG_AT("JobWeaver", "operator()", tav::kLogI)
      << "JobWeaver working thread start: " << HandleAsPointer(self);

  auto deadline = Clock::now() + kIdleTimeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The pending list is looked at before the deadline so that a job added
    // just as the deadline passes is never left without a worker.
    if (!pendingJobs_.empty()) {
      std::shared_ptr<Job> job = std::move(pendingJobs_.front());
      pendingJobs_.pop_front();
      executingJobs_.push_back(job);
      const Job* running = job.get();
      lock.unlock();
      job->Execute();
      job.reset();
      lock.lock();
      auto itr = std::find_if(executingJobs_.begin(), executingJobs_.end(),
                              [running](const std::shared_ptr<Job>& j) { return j.get() == running; });
      LLOG_CHECK_AT(itr != executingJobs_.end(), "JobWeaver", "operator()");
      // The job may die with the pool's reference; never under the pool's lock.
      std::shared_ptr<Job> released = std::move(*itr);
      executingJobs_.erase(itr);
      cond_.notify_all();
      lock.unlock();
      released.reset();
      lock.lock();
      deadline = Clock::now() + kIdleTimeout;
      continue;
    }
    if (finish_) break;
    if (Clock::now() >= deadline) break;
    cond_.wait_until(lock, deadline);
  }

  auto thrdItr = std::find_if(activeThreads_.begin(), activeThreads_.end(), [self](std::thread& t) {
    return pthread_equal(t.native_handle(), self) != 0;
  });
  LLOG_CHECK_AT(thrdItr != activeThreads_.end(), "JobWeaver", "operator()");
  if (finish_) {
    exitedThreads_.push_back(std::move(*thrdItr));
  } else {
    // Ended for idleness: a pool that lives until exit (the image decoders')
    // may never add another job to join it, so nobody joins it. Nothing of
    // the pool is touched after the lock is left.
    thrdItr->detach();
  }
  activeThreads_.erase(thrdItr);
  cond_.notify_all();
  lock.unlock();

  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  LLOG_AT("JobWeaver", "operator()", tav::kLogI)
      << "JobWeaver working thread end: " << HandleAsPointer(self)
      << ", working duration: " << ms << "ms";
}

}  // namespace knife
