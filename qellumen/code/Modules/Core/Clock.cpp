#include "Core/Clock.h"

#include <chrono>

namespace Lumen {

TimePoint Clock::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<TimePoint>(ns / 1000);
}

}  // namespace Lumen
