/*
 * Prints printf-style messages and assertion reports to standard output. Info, Warn and Error
 * differ only in the level they pass to vprint, which adds no prefix, so the level does not show
 * in the text.
 */
#include "Core/Log.h"

#include <cstdio>
#include <mutex>

#include "Core/StackTrace.h"

namespace Lumen {

namespace {
// Every level is printed; the threshold is kept so a lower one is one edit away.
constexpr int kLogLevel = 4;

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void Log::Info(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(Level::Info, fmt, args);
  va_end(args);
}

void Log::Warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(Level::Warn, fmt, args);
  va_end(args);
}

void Log::Error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(Level::Error, fmt, args);
  va_end(args);
}

void Log::vprint(Level level, const char* fmt, va_list args) {
  if (static_cast<int>(level) > kLogLevel) {
    return;
  }
  std::lock_guard<std::mutex> guard(LogLock());
  std::vprintf(fmt, args);
  // Flushed at once, since a caller may abort right after logging and abort need not flush stdio
  // buffers.
  std::fflush(nullptr);
}

void Log::AssertMsg(const char* cond, const char* msg, const char* file, int line,
                    const char* func) {
  std::lock_guard<std::mutex> guard(LogLock());
  char callstack[4096];
  // Runs with the log lock held; the mutex is not recursive, so nothing called here may log.
  StackTrace::Dump(callstack, sizeof(callstack));
  std::printf("\n\n*** LUMEN ASSERT: %s\n  msg=%s\n  file=%s\n  line=%d\n  func=%s\n  callstack:\n%s\n",
              cond ? cond : "", msg ? msg : "none", file ? file : "", line, func ? func : "",
              callstack);
  std::fflush(nullptr);
}

}  // namespace Lumen
