#pragma once
#include <cstdint>

namespace Lumen {

// Microseconds of the steady clock.
using TimePoint = int64_t;

class Clock {
 public:
  static TimePoint Now();
};

}  // namespace Lumen
