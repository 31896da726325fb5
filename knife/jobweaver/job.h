// A cancellable unit of work that runs once on a pool worker and leaves a
// knife::Any result. Status changes are reported to an optional notify function.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "knifebase/any.h"

namespace knife {

extern const char* const kJobNotifyStatus;    // "status": sent on every status change
extern const char* const kJobNotifyProgress;  // "progress": reserved, never sent by the job

// Value passed to a notify function; for "status" only intValue is set.
struct ValueHolder {
  int64_t intValue = 0;
  double doubleValue = 0.0;
  std::string stringValue;
};

class Job;
using JobFunction = std::function<Any(Job*)>;
using JobNotifyFunction =
    std::function<void(const std::string& key, const ValueHolder& value, const Any& data)>;

class Job {
 public:
  enum Status { NOT_START = 0, EXECUTING = 1, CANCELED = 3, COMPLETE = 4 };

  Job(JobFunction work, JobNotifyFunction notify);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Aborts unless the job never started or has ended.
  virtual ~Job();

  // Runs the job once; called by a pool worker.
  virtual void Execute();

  void CancelAsync();
  bool IsCanceled() const;
  // Called by the work function when it stopped early on a cancel request.
  void SetEndByCancel();

  Status GetStatus();
  Any GetResult();
  // Blocks until the status is CANCELED or COMPLETE.
  void WaitEnd();

 private:
  // Runs the notify function with mutex_ held.
  void SetStatusLocked(Status status);

  JobFunction work_;
  JobNotifyFunction notify_;
  std::mutex mutex_;
  std::condition_variable cond_;
  Status status_ = NOT_START;
  Any result_;
  std::atomic<bool> cancelRequested_{false};
  bool endByCancel_ = false;
};

std::ostream& operator<<(std::ostream& os, Job::Status status);

std::shared_ptr<Job> MakeJob(JobFunction work, JobNotifyFunction notify = nullptr);

}  // namespace knife
