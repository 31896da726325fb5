#pragma once
#include <cstdint>

namespace Lumen {

// Microseconds of the steady clock.
using TimePoint = int64_t;

class Clock {
 public:
  static TimePoint Now();

  // Test-only time source, off by default: while set, Now() returns the set
  // time, so animations and flings are stepped without sleeping.
  static void SetTestTime(TimePoint now);
  static void AdvanceTestTime(TimePoint micros);
  static void ClearTestTime();
};

// Test-only: the test time for the life of the scope, from `now` on.
class TestTimeScope {
 public:
  explicit TestTimeScope(TimePoint now = 1000000) { Clock::SetTestTime(now); }
  ~TestTimeScope() { Clock::ClearTestTime(); }
  TestTimeScope(const TestTimeScope&) = delete;
  TestTimeScope& operator=(const TestTimeScope&) = delete;
};

}  // namespace Lumen
