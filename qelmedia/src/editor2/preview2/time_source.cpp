/*
 * Supplies the real-time TimeSource, pairing the steady clock with a condition-variable wait;
 * Steady builds one instance on first call, thread-safely as a function-local static, and shares
 * it from then on.
 */
#include "editor2/preview2/time_source.h"

namespace tav {

namespace {

class SteadyTimeSource : public TimeSource {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t ms,
               const std::function<bool()>& stop) override {
    return cond.wait_for(lock, std::chrono::milliseconds(ms), stop);
  }
};

}  // namespace

std::shared_ptr<TimeSource> TimeSource::Steady() {
  static const std::shared_ptr<TimeSource> source = std::make_shared<SteadyTimeSource>();
  return source;
}

}  // namespace tav
