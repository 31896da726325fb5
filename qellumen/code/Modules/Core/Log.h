#pragma once
#include <cstdarg>

namespace Lumen {

// The framework's own log: standard output only, one lock for all threads so
// lines never interleave. Formats carry their own line feeds.
class Log {
 public:
  enum class Level : int { Error = 1, Warn = 2, Info = 3 };

  static void Info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void vprint(Level level, const char* fmt, va_list args);

  // Writes the assertion report with the call stack. Returns; callers abort.
  static void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                        const char* func);
};

}  // namespace Lumen
