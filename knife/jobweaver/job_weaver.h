// Named pool of worker threads with a thread limit. Workers start only when
// queued jobs outnumber them and end after 5 s without work (detached, as
// nothing may be left to join them); the destructor joins the rest. A job
// given up on takes its worker out of the pool, which then neither counts it
// nor waits for it.
#pragma once

#include <memory>
#include <string>

#include "jobweaver/job.h"

namespace knife {

class JobWeaver {
 public:
  JobWeaver(int maxThreadCount, std::string name);
  JobWeaver(const JobWeaver&) = delete;
  JobWeaver& operator=(const JobWeaver&) = delete;
  // Lets the workers run every queued job, then joins them; workers of jobs
  // given up on are not waited for.
  ~JobWeaver();

  void AddJob(std::shared_ptr<Job> job);

  // Gives up on `job` (a read that may never return): it is cancelled, and
  // the worker running it leaves the pool at once, so that a later job gets
  // a worker of its own and the pool's end does not wait for it. That worker
  // ends when the job returns, touching nothing of a pool that is gone. Only
  // for jobs whose end nobody needs: a job that must finish is never given up.
  void Abandon(const std::shared_ptr<Job>& job);

  const std::string& name() const { return name_; }
  // Workers currently running their loop (busy or idle), those of jobs given
  // up on not counted.
  int ActiveThreadCount();

 private:
  // What the workers share with the pool: it lives as long as any of them.
  struct State;

  void AddWorkingThreadLocked();
  static void WorkerLoop(const std::shared_ptr<State>& state);

  const int maxThreadCount_;
  const std::string name_;
  const std::shared_ptr<State> state_;
};

}  // namespace knife
