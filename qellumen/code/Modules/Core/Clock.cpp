/*
 * Supplies the time in microseconds, from the steady clock or from a settable test value shared by
 * all threads.
 */
#include "Core/Clock.h"

#include <atomic>
#include <chrono>

namespace Lumen {

namespace {
std::atomic<bool> testTimeOn{false};
std::atomic<TimePoint> testTime{0};
}  // namespace

void Clock::SetTestTime(TimePoint now) {
  testTime.store(now);
  testTimeOn.store(true);
}

// Moves the stored value only; Now() shows it while the test time is switched on.
void Clock::AdvanceTestTime(TimePoint micros) { testTime.fetch_add(micros); }

void Clock::ClearTestTime() { testTimeOn.store(false); }

TimePoint Clock::Now() {
  if (testTimeOn.load(std::memory_order_relaxed)) {
    return testTime.load();
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Integer division drops the rest: 1999 ns give 1.
  return static_cast<TimePoint>(ns / 1000);
}

}  // namespace Lumen
