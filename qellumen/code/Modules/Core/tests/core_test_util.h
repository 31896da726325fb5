// Helpers of the core's tests: waiting for a condition, and the schedule of a
// repeating core job judged on the plan the core makes for each tick (the
// message's "executeTime") rather than on how many ticks fell into a stretch
// of real time: a starved loop thread loses ticks, and that is the machine,
// not the schedule.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "Core/Looper/Message.h"

namespace lumentest {

using SteadyTime = std::chrono::steady_clock::time_point;

// Polls `pred` until it holds; the deadline of a minute only ends a hang.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct PlannedTick {
  SteadyTime planned;  // when the core meant it to run
  SteadyTime ended;    // when the job's own work was done
  double intervalMs = 0;
};

// Call first thing in the tick, on the loop thread; set `ended` last.
inline PlannedTick BeginTick(const Lumen::Message& job) {
  PlannedTick tick;
  tick.planned = std::chrono::steady_clock::now();
  job.Find("executeTime", &tick.planned);  // absent for the first tick
  job.Find("interval", &tick.intervalMs);
  return tick;
}

inline std::chrono::nanoseconds Period(double intervalMs) {
  return std::chrono::nanoseconds(static_cast<int64_t>(intervalMs * 1000000.0));
}

// Ticks [first, last) at `intervalMs` each: every next plan lies one period
// on (an on-time tick; the plan never drifts with the ticks' own lateness) or
// later, and only then at or after the end of the late tick (re-anchored, not
// caught up): no tick is ever added. Returns how many ticks were on time.
inline int ExpectTicksKeepThePlan(const std::vector<PlannedTick>& ticks, size_t first, size_t last,
                                  double intervalMs) {
  int onTime = 0;
  for (size_t i = first; i + 1 < last; ++i) {
    const PlannedTick& a = ticks[i];
    const PlannedTick& b = ticks[i + 1];
    EXPECT_EQ(a.intervalMs, intervalMs) << "tick " << i;
    const auto step = b.planned - a.planned;
    if (step == Period(intervalMs)) {
      ++onTime;
      continue;
    }
    EXPECT_GT(step, Period(intervalMs)) << "tick " << i;
    EXPECT_GE(b.planned, a.ended) << "tick " << i;
  }
  return onTime;
}

}  // namespace lumentest
