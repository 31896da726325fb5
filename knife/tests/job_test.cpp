#include "jobweaver/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "jobweaver/job_weaver.h"
#include "gate.h"

namespace {

using knife::Any;
using knife::Job;
using knife_test::Gate;

// Records every notification a job sends.
class StatusRecorder {
 public:
  knife::JobNotifyFunction Notify() {
    return [this](const std::string& key, const knife::ValueHolder& value, const Any& data) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(key);
      statuses_.push_back(static_cast<int>(value.intValue));
      dataEmpty_ = dataEmpty_ && data.IsEmpty();
      cond_.notify_all();
    };
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  void WaitFor(int status) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] {
      for (int s : statuses_) {
        if (s == status) return true;
      }
      return false;
    });
  }
  bool OnlyStatusKeysWithoutData() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& k : keys_) {
      if (k != knife::kJobNotifyStatus) return false;
    }
    return dataEmpty_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> keys_;
  std::vector<int> statuses_;
  bool dataEmpty_ = true;
};

TEST(JobTest, StatusPrintsItsName) {
  const struct {
    Job::Status status;
    const char* text;
  } kCases[] = {{Job::NOT_START, "NOT_START"},
                {Job::EXECUTING, "EXECUTING"},
                {Job::CANCELED, "CANCELED"},
                {Job::COMPLETE, "COMPLETE"}};
  for (const auto& c : kCases) {
    std::ostringstream os;
    os << c.status;
    EXPECT_EQ(c.text, os.str());
  }
  EXPECT_STREQ("status", knife::kJobNotifyStatus);
  EXPECT_STREQ("progress", knife::kJobNotifyProgress);
}

TEST(JobTest, RunToTheEndNotifiesExecutingThenComplete) {
  knife::JobWeaver pool(2, "JobTest");
  StatusRecorder recorder;
  auto job = knife::MakeJob([](Job*) { return Any(std::string("done")); }, recorder.Notify());
  EXPECT_EQ(Job::NOT_START, job->GetStatus());
  pool.AddJob(job);
  job->WaitEnd();
  EXPECT_EQ(Job::COMPLETE, job->GetStatus());
  EXPECT_EQ((std::vector<int>{Job::EXECUTING, Job::COMPLETE}), recorder.Statuses());
  EXPECT_TRUE(recorder.OnlyStatusKeysWithoutData());
  EXPECT_EQ("done", job->GetResult().AnyCast<std::string>());
}

TEST(JobTest, CancelBeforeStartNeverCallsTheWorkFunction) {
  // Run directly and through a pool where the job waits behind a busy worker.
  knife::JobWeaver pool(1, "JobTest");
  Gate gate;
  auto blocker = knife::MakeJob([&](Job*) {
    gate.Wait();
    return Any();
  }, nullptr);
  pool.AddJob(blocker);

  std::atomic<int> workCalls{0};
  auto work = [&](Job*) {
    ++workCalls;
    return Any(1);
  };
  StatusRecorder direct, pooled;
  auto directJob = knife::MakeJob(work, direct.Notify());
  auto pooledJob = knife::MakeJob(work, pooled.Notify());
  pool.AddJob(pooledJob);
  directJob->CancelAsync();
  pooledJob->CancelAsync();
  EXPECT_TRUE(pooledJob->IsCanceled());
  directJob->Execute();
  gate.Open();
  pooledJob->WaitEnd();

  for (auto* r : {&direct, &pooled}) EXPECT_EQ(std::vector<int>{Job::CANCELED}, r->Statuses());
  EXPECT_EQ(Job::CANCELED, pooledJob->GetStatus());
  EXPECT_TRUE(pooledJob->GetResult().IsEmpty());
  EXPECT_EQ(0, workCalls.load());
}

TEST(JobTest, CancelWhileRunning) {
  // Whether the work function honours the request decides the end status.
  for (bool honour : {true, false}) {
    SCOPED_TRACE(honour);
    knife::JobWeaver pool(1, "JobTest");
    StatusRecorder recorder;
    auto job = knife::MakeJob(
        [honour](Job* self) {
          while (!self->IsCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (honour) self->SetEndByCancel();
          return Any(42);
        },
        recorder.Notify());
    pool.AddJob(job);
    recorder.WaitFor(Job::EXECUTING);
    job->CancelAsync();
    job->WaitEnd();
    const Job::Status end = honour ? Job::CANCELED : Job::COMPLETE;
    EXPECT_EQ(end, job->GetStatus());
    EXPECT_EQ((std::vector<int>{Job::EXECUTING, end}), recorder.Statuses());
    EXPECT_EQ(42, job->GetResult().AnyCast<int>());
  }
}

TEST(JobTest, PoolKeepsAJobAliveAfterTheSubmitterDropsIt) {
  knife::JobWeaver pool(1, "JobTest");
  std::mutex mutex;
  std::condition_variable cond;
  bool ran = false;
  {
    auto neverStarted = knife::MakeJob([](Job*) { return Any(); });  // destroyed in NOT_START
    auto job = knife::MakeJob([&](Job*) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(mutex);
      ran = true;
      cond.notify_all();
      return Any(std::vector<int>(1000, 7));
    });
    pool.AddJob(job);
  }
  std::unique_lock<std::mutex> lock(mutex);
  cond.wait(lock, [&] { return ran; });
}

TEST(JobWeaverTest, StartsAWorkerOnlyWhenPendingJobsOutnumberWorkers) {
  knife::JobWeaver pool(2, "JobWeaverTest");
  EXPECT_EQ(0, pool.ActiveThreadCount());
  Gate gate;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto work = [&](Job*) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    gate.Wait();
    return Any();
  };
  StatusRecorder first;
  auto job1 = knife::MakeJob(work, first.Notify());
  pool.AddJob(job1);
  EXPECT_EQ(1, pool.ActiveThreadCount());
  first.WaitFor(Job::EXECUTING);

  // One pending job, one busy worker: it waits for that worker.
  StatusRecorder second;
  auto job2 = knife::MakeJob(work, second.Notify());
  pool.AddJob(job2);
  EXPECT_EQ(1, pool.ActiveThreadCount());
  // Two pending, one worker: a second worker starts.
  auto job3 = knife::MakeJob(work);
  pool.AddJob(job3);
  EXPECT_EQ(2, pool.ActiveThreadCount());
  // The limit holds however many jobs pile up.
  std::vector<std::shared_ptr<Job>> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(knife::MakeJob(work));
    pool.AddJob(more.back());
  }
  EXPECT_EQ(2, pool.ActiveThreadCount());
  second.WaitFor(Job::EXECUTING);  // the new worker took the oldest pending job

  gate.Open();
  for (auto& j : more) j->WaitEnd();
  for (auto* j : {&job1, &job2, &job3}) {
    (*j)->WaitEnd();
    EXPECT_EQ(Job::COMPLETE, (*j)->GetStatus());
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(2u, threads.size());
}

TEST(JobWeaverTest, DestroyingThePoolRunsQueuedJobsFirst) {
  std::atomic<int> runs{0};
  {
    knife::JobWeaver pool(1, "JobWeaverTest");
    for (int i = 0; i < 20; ++i) {
      pool.AddJob(knife::MakeJob([&](Job*) {
        ++runs;
        return Any();
      }));
    }
  }
  EXPECT_EQ(20, runs.load());
}

// A job given up on while its work waits (a read that never returns): its
// worker leaves the pool at once, so the job queued behind it and a later one
// run on workers of their own within the limit of one, a job given up on
// before it started never runs, and the pool's end runs what is queued and
// joins its workers without waiting for it. The work, returning after the
// pool is gone, ends its worker touching nothing of the pool.
TEST(JobWeaverTest, AJobGivenUpOnHoldsUpNeitherLaterJobsNorThePoolsEnd) {
  Gate stalled;
  Gate gone;  // opened as the given-up job is destroyed, by its worker's release
  struct OpensWhenDestroyed {
    explicit OpensWhenDestroyed(Gate* g) : gate(g) {}
    ~OpensWhenDestroyed() { gate->Open(); }
    Gate* gate;
  };
  auto pool = std::make_unique<knife::JobWeaver>(1, "JobWeaverTest");
  StatusRecorder stuckStatus;
  auto marker = std::make_shared<OpensWhenDestroyed>(&gone);
  auto stuck = knife::MakeJob(
      [&stalled, marker](Job*) {
        stalled.Wait();
        return Any();
      },
      stuckStatus.Notify());
  marker.reset();
  pool->AddJob(stuck);
  stuckStatus.WaitFor(Job::EXECUTING);

  std::atomic<int> workCalls{0};
  const auto counted = [&](Job*) {
    ++workCalls;
    return Any();
  };
  auto queued = knife::MakeJob(counted);
  StatusRecorder unstartedStatus;
  auto unstarted = knife::MakeJob(counted, unstartedStatus.Notify());
  pool->AddJob(queued);
  pool->AddJob(unstarted);
  EXPECT_EQ(1, pool->ActiveThreadCount());
  pool->Abandon(unstarted);
  pool->Abandon(stuck);
  EXPECT_TRUE(stuck->IsCanceled());
  queued->WaitEnd();
  unstarted->WaitEnd();
  EXPECT_EQ(Job::COMPLETE, queued->GetStatus());
  EXPECT_EQ(std::vector<int>{Job::CANCELED}, unstartedStatus.Statuses());
  EXPECT_EQ(1, workCalls.load());

  auto later = knife::MakeJob([](Job*) { return Any(7); });
  pool->AddJob(later);
  later->WaitEnd();
  EXPECT_EQ(7, later->GetResult().AnyCast<int>());
  EXPECT_LE(pool->ActiveThreadCount(), 1);

  for (int i = 0; i < 5; ++i) pool->AddJob(knife::MakeJob(counted));
  auto end = std::async(std::launch::async, [&pool] { pool.reset(); });
  // The limit only bounds a hang: a pool waiting for the stalled work.
  const bool ended = end.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(ended);
  EXPECT_EQ(6, workCalls.load());
  EXPECT_EQ(Job::EXECUTING, stuck->GetStatus());

  stuck.reset();
  stalled.Open();
  gone.Wait();
  end.wait();
  EXPECT_EQ((std::vector<int>{Job::EXECUTING, Job::COMPLETE}), stuckStatus.Statuses());
}

TEST(JobDeathTest, FatalChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int limit : {0, -1}) {
    knife::JobWeaver pool(limit, "bad");
    const std::string expected = "E tav:  CHECK_OP\\(maxThreadCount_, 0, >\\) failed<" +
                                 std::to_string(limit) + ", 0>\\(JobWeaver:[0-9]+ AddJob\\)";
    EXPECT_DEATH(pool.AddJob(knife::MakeJob([](Job*) { return Any(); })), expected);
  }

  // A job whose last owner lets go while it runs.
  EXPECT_DEATH(
      {
        std::shared_ptr<Job> job;
        job = knife::MakeJob([&job](Job*) {
          job.reset();
          return Any();
        });
        Job* raw = job.get();
        raw->Execute();
      },
      " E Job:[0-9]+:  \\[Check failed \\(status_ == NOT_START \\|\\| status_ == COMPLETE \\|\\| "
      "status_ == CANCELED\\) Job:[0-9]+\\]current status: EXECUTING");
}

}  // namespace
