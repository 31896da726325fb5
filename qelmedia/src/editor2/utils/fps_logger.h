// Counts events and logs their rate once per interval. Not locked: callers
// sharing one logger serialise Inc themselves.
#pragma once

#include <chrono>
#include <string>

namespace tav {

class FPSLogger {
 public:
  explicit FPSLogger(const std::string& loggerName, double interval = 1.0);

  // Counts one event; once the interval has passed logs
  // "FPSCounter:<name> fps:<rate>" and counts again from 0.
  void Inc();

  int count = 0;
  double intervalSeconds = 1.0;
  std::string name;
  std::chrono::steady_clock::time_point lastTime;
};

}  // namespace tav
