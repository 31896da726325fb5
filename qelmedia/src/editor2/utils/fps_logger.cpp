/*
 * Each Inc both counts and checks the clock, so nothing is logged while no events come, and the
 * rate is taken over the time really elapsed: 30 calls in 1200 ms log 25.
 */
#include "editor2/utils/fps_logger.h"

#include "llog/llog.h"

namespace tav {

FPSLogger::FPSLogger(const std::string& loggerName, double interval)
    : intervalSeconds(interval), name(loggerName), lastTime(std::chrono::steady_clock::now()) {}

void FPSLogger::Inc() {
  ++count;
  const auto now = std::chrono::steady_clock::now();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastTime).count() / 1000000;
  if (static_cast<double>(elapsed) >= intervalSeconds * 1000) {
    const int counted = count;
    lastTime = now;
    count = 0;
    LLOGI << "FPSCounter:" << name << " fps:" << counted * 1000.0 / static_cast<double>(elapsed);
  }
}

}  // namespace tav
