// Where the preview's clock reads the time and where its pacing threads wait.
// The default is the steady clock with condition-variable waits; tests put a
// source in its place that moves time by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tav {

class TimeSource {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimeSource() = default;
  virtual TimePoint Now() = 0;
  // Waits on `cond` (with `lock` held) for `ms` milliseconds or until `stop`
  // holds, whichever comes first; returns whether `stop` holds.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t ms,
                       const std::function<bool()>& stop) = 0;

  // The process-wide steady-clock source.
  static std::shared_ptr<TimeSource> Steady();
};

}  // namespace tav
