// Named pool of worker threads with a thread limit. Workers start only when
// queued jobs outnumber them and end after 5 s without work (detached, as
// nothing may be left to join them); the destructor joins the rest.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobweaver/job.h"

namespace knife {

class JobWeaver {
 public:
  JobWeaver(int maxThreadCount, std::string name);
  JobWeaver(const JobWeaver&) = delete;
  JobWeaver& operator=(const JobWeaver&) = delete;
  // Lets the workers run every queued job, then joins them.
  ~JobWeaver();

  void AddJob(std::shared_ptr<Job> job);

  const std::string& name() const { return name_; }
  // Workers currently running their loop (busy or idle).
  int ActiveThreadCount();

 private:
  void AddWorkingThreadLocked();
  void WorkerLoop();

  const int maxThreadCount_;
  const std::string name_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::shared_ptr<Job>> pendingJobs_;
  std::list<std::shared_ptr<Job>> executingJobs_;
  std::vector<std::thread> activeThreads_;
  std::vector<std::thread> exitedThreads_;
  bool cancel_ = false;
  bool finish_ = false;
};

}  // namespace knife
