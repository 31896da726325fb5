#include "jobweaver/job_weaver.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "jobweaver/start_thread.h"
#include "llog/llog.h"

namespace knife {

namespace {
constexpr std::chrono::nanoseconds kIdleTimeout{5000000000LL};

void* HandleAsPointer(pthread_t handle) { return reinterpret_cast<void*>(handle); }
}  // namespace

struct JobWeaver::State {
  // A job a worker runs. One given up on keeps its entry until it returns;
  // its worker has left activeThreads_ by then.
  struct Running {
    std::shared_ptr<Job> job;
    pthread_t worker;
    bool abandoned = false;
  };

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::shared_ptr<Job>> pendingJobs_;
  std::list<Running> executingJobs_;
  std::vector<std::thread> activeThreads_;
  std::vector<std::thread> exitedThreads_;
  bool cancel_ = false;
  bool finish_ = false;
};

JobWeaver::JobWeaver(int maxThreadCount, std::string name)
    : maxThreadCount_(maxThreadCount), name_(std::move(name)), state_(std::make_shared<State>()) {}

JobWeaver::~JobWeaver() {
  State& s = *state_;
  std::vector<std::thread> exited;
  {
    std::unique_lock<std::mutex> lock(s.mutex_);
    s.finish_ = true;
    s.cond_.notify_all();
    s.cond_.wait(lock, [&s] { return s.activeThreads_.empty(); });
    exited.swap(s.exitedThreads_);
  }
  for (auto& t : exited) t.join();
}

int JobWeaver::ActiveThreadCount() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return static_cast<int>(state_->activeThreads_.size());
}

void JobWeaver::AddJob(std::shared_ptr<Job> job) {
  CHECK_OP_AT(maxThreadCount_, 0, >, "JobWeaver", "AddJob");
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex_);
  LLOG_CHECK_AT(!s.cancel_ && !s.finish_, "JobWeaver", "AddJob");
  s.pendingJobs_.push_back(std::move(job));
  s.cond_.notify_all();
  // Busy workers count as active: a job queued while all of them are busy
  // waits for one unless jobs pile up beyond the worker count.
  const size_t active = s.activeThreads_.size();
  if (s.pendingJobs_.size() > active && static_cast<int>(active) < maxThreadCount_) {
    AddWorkingThreadLocked();
  }
}

void JobWeaver::Abandon(const std::shared_ptr<Job>& job) {
  if (!job) return;
  job->CancelAsync();
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex_);
  // A pending job is ended unrun by the worker that takes it; an ended one
  // holds no worker.
  auto running = std::find_if(s.executingJobs_.begin(), s.executingJobs_.end(), [&job](const State::Running& r) {
    return r.job == job && !r.abandoned;
  });
  if (running == s.executingJobs_.end()) return;
  running->abandoned = true;
  const pthread_t worker = running->worker;
  auto thread = std::find_if(s.activeThreads_.begin(), s.activeThreads_.end(), [worker](std::thread& t) {
    return pthread_equal(t.native_handle(), worker) != 0;
  });
  LLOG_CHECK_AT(thread != s.activeThreads_.end(), "JobWeaver", "Abandon");
  thread->detach();
  s.activeThreads_.erase(thread);
  // A destructor waiting for the workers no longer waits for this one.
  s.cond_.notify_all();
  const size_t active = s.activeThreads_.size();
  if (s.pendingJobs_.size() > active && static_cast<int>(active) < maxThreadCount_) {
    AddWorkingThreadLocked();
  }
}

void JobWeaver::AddWorkingThreadLocked() {
  state_->activeThreads_.push_back(StartThread([state = state_] { WorkerLoop(state); }));
}

void JobWeaver::WorkerLoop(const std::shared_ptr<State>& state) {
  using Clock = std::chrono::steady_clock;
  State& s = *state;
  const auto start = Clock::now();
  const pthread_t self = pthread_self();
  LLOG_AT("JobWeaver", "operator()", tav::kLogI)
      << "JobWeaver working thread start: " << HandleAsPointer(self);
  const auto logEnd = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    LLOG_AT("JobWeaver", "operator()", tav::kLogI)
        << "JobWeaver working thread end: " << HandleAsPointer(self) << ", working duration: " << ms << "ms";
  };

  auto deadline = Clock::now() + kIdleTimeout;
  std::unique_lock<std::mutex> lock(s.mutex_);
  for (;;) {
    // The pending list is looked at before the deadline so that a job added
    // just as the deadline passes is never left without a worker.
    if (!s.pendingJobs_.empty()) {
      std::shared_ptr<Job> job = std::move(s.pendingJobs_.front());
      s.pendingJobs_.pop_front();
      s.executingJobs_.push_back(State::Running{job, self});
      const Job* running = job.get();
      lock.unlock();
      job->Execute();
      job.reset();
      lock.lock();
      auto itr = std::find_if(s.executingJobs_.begin(), s.executingJobs_.end(),
                              [running, self](const State::Running& r) {
                                return r.job.get() == running && pthread_equal(r.worker, self) != 0;
                              });
      LLOG_CHECK_AT(itr != s.executingJobs_.end(), "JobWeaver", "operator()");
      // The job may die with the pool's reference; never under the pool's lock.
      std::shared_ptr<Job> released = std::move(itr->job);
      const bool abandoned = itr->abandoned;
      s.executingJobs_.erase(itr);
      s.cond_.notify_all();
      lock.unlock();
      released.reset();
      if (abandoned) {
        // Already out of the pool and detached: nobody waits for it.
        logEnd();
        return;
      }
      lock.lock();
      deadline = Clock::now() + kIdleTimeout;
      continue;
    }
    if (s.finish_) break;
    if (Clock::now() >= deadline) break;
    s.cond_.wait_until(lock, deadline);
  }

  auto thrdItr = std::find_if(s.activeThreads_.begin(), s.activeThreads_.end(), [self](std::thread& t) {
    return pthread_equal(t.native_handle(), self) != 0;
  });
  LLOG_CHECK_AT(thrdItr != s.activeThreads_.end(), "JobWeaver", "operator()");
  if (s.finish_) {
    s.exitedThreads_.push_back(std::move(*thrdItr));
  } else {
    // Ended for idleness: a pool that lives until exit (the image decoders')
    // may never add another job to join it, so nobody joins it.
    thrdItr->detach();
  }
  s.activeThreads_.erase(thrdItr);
  s.cond_.notify_all();
  lock.unlock();
  logEnd();
}

}  // namespace knife
