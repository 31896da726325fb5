/*
 * Carries a unit of work from start to end while other threads may cancel it, wait for it or read
 * its result. The mutex guards the status, the result and the end-by-cancel mark; the cancel
 * request is an atomic flag, so setting it needs no lock. Status changes made by a run go through
 * one function, which wakes waiters and then notifies.
 */
#include "jobweaver/job.h"

#include <utility>

#include "llog/llog.h"

namespace knife {

const char* const kJobNotifyStatus = "status";
const char* const kJobNotifyProgress = "progress";

Job::Job(JobFunction work, JobNotifyFunction notify)
    : work_(std::move(work)), notify_(std::move(notify)) {}

Job::~Job() {
  std::lock_guard<std::mutex> lock(mutex_);
  LLOG_CHECK_AT(status_ == NOT_START || status_ == COMPLETE || status_ == CANCELED, "Job", "~Job")
      << "current status: " << status_;
}

void Job::Execute() {
  // A request seen here ends the job unrun; a later one reaches the work function only through
  // IsCanceled().
  const bool canceled = cancelRequested_.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (canceled) {
      SetStatusLocked(CANCELED);
      return;
    }
    SetStatusLocked(EXECUTING);
  }
  Any result = work_(this);
  Any previous;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  previous = std::move(result_);
  result_ = std::move(result);
  // Without SetEndByCancel() the job ends as COMPLETE even if a cancel was requested. The result
  // is stored first, so a caller released by WaitEnd() finds it in place.
  SetStatusLocked(endByCancel_ ? CANCELED : COMPLETE);
}

void Job::CancelAsync() { cancelRequested_.store(true); }

bool Job::IsCanceled() const { return cancelRequested_.load(); }

void Job::SetEndByCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  endByCancel_ = true;
}

Job::Status Job::GetStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

Any Job::GetResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void Job::WaitEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return status_ == CANCELED || status_ == COMPLETE; });
}

void Job::SetStatusLocked(Status status) {
  status_ = status;
  cond_.notify_all();
  if (notify_) {
    ValueHolder value;
    value.intValue = status;
    // The notify function must not call GetStatus() or GetResult() on this job: both lock the
    // mutex already held here.
    notify_(kJobNotifyStatus, value, Any());
  }
}

std::ostream& operator<<(std::ostream& os, Job::Status status) {
  switch (status) {
    case Job::NOT_START:
      return os << "NOT_START";
    case Job::EXECUTING:
      return os << "EXECUTING";
    case Job::CANCELED:
      return os << "CANCELED";
    case Job::COMPLETE:
      return os << "COMPLETE";
  }
  return os << static_cast<int>(status);
}

std::shared_ptr<Job> MakeJob(JobFunction work, JobNotifyFunction notify) {
  return std::make_shared<Job>(std::move(work), std::move(notify));
}

}  // namespace knife
