#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "jobweaver/job_weaver.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using knife::Any;
using knife::Job;

std::thread::id RunAndWait(knife::JobWeaver& pool) {
  std::thread::id ranOn;
  auto job = knife::MakeJob([&](Job*) {
    ranOn = std::this_thread::get_id();
    return Any();
  });
  pool.AddJob(job);
  job->WaitEnd();
  return ranOn;
}

// Waits until the pool has no worker; returns when that happened.
Clock::time_point WaitForNoWorker(knife::JobWeaver& pool, Clock::duration limit) {
  const auto give_up = Clock::now() + limit;
  while (pool.ActiveThreadCount() > 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Clock::now();
}

TEST(JobWeaverIdleTest, WorkersEndAfterFiveIdleSecondsAndRestartOnDemand) {
  zelvo::test::FdCapture out(1);
  knife::JobWeaver pool(4, "IdleTest");

  const std::thread::id first = RunAndWait(pool);
  const auto firstEnd = Clock::now();
  EXPECT_EQ(1, pool.ActiveThreadCount());

  // A job within the idle time reuses the worker and restarts its idle clock.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(first, RunAndWait(pool));
  const auto secondEnd = Clock::now();
  std::this_thread::sleep_for(firstEnd + std::chrono::milliseconds(5500) - Clock::now());
  EXPECT_EQ(1, pool.ActiveThreadCount()) << "idle clock was not restarted by the second job";

  const auto gone = WaitForNoWorker(pool, std::chrono::seconds(60));
  ASSERT_EQ(0, pool.ActiveThreadCount());
  EXPECT_GE(gone - secondEnd, std::chrono::milliseconds(4900));

  // The next job starts a fresh worker.
  RunAndWait(pool);
  EXPECT_EQ(1, pool.ActiveThreadCount());

  const std::string text = out.Stop();
  const std::regex start(" I JobWeaver:[0-9]+:  JobWeaver working thread start: 0x[0-9a-f]+\n");
  const std::regex end(
      " I JobWeaver:[0-9]+:  JobWeaver working thread end: 0x[0-9a-f]+, working duration: "
      "([0-9]+)ms\n");
  EXPECT_EQ(2, std::distance(std::sregex_iterator(text.begin(), text.end(), start),
                             std::sregex_iterator()))
      << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, end)) << text;
  EXPECT_GE(std::stoi(m[1]), 7900);  // 3 s busy gap + 5 s idle
}

// A pool kept until exit, as the image decoders' is: its worker ends for
// idleness and no later job comes to join it. The thread must not be left
// finished and unjoined (ThreadSanitizer reports such a thread at exit).
TEST(JobWeaverIdleTest, AnIdleWorkerOfAPoolKeptUntilExitNeedsNoJoin) {
  static knife::JobWeaver* const kept = new knife::JobWeaver(2, "KeptUntilExit");
  RunAndWait(*kept);
  WaitForNoWorker(*kept, std::chrono::seconds(60));
  EXPECT_EQ(0, kept->ActiveThreadCount());
}

}  // namespace
