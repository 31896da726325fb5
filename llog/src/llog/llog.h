// Logging front ends of the whole system: stream-style lines gated by a
// process-wide minimum level, a printf-style logger, fatal checks and a
// scope timer. No locks: every destination gets a whole line per write call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <sstream>
#include <string>

namespace tav {

using LogLevel = int;
// The order of the values matters: the level gate and the stderr routing compare them, and the
// line header uses them as an array index.
constexpr LogLevel kLogV = 0;
constexpr LogLevel kLogI = 1;
constexpr LogLevel kLogW = 2;
constexpr LogLevel kLogE = 3;

class Configuration {
 public:
  static Configuration& GetInstance();
  int min_level() const { return min_level_; }
  void set_min_level(int level) { min_level_ = level; }

 private:
  Configuration() = default;
  int min_level_ = 0;
};

// Sends every stream-style line to stderr whatever its level; STLog does not read it.
extern bool log_to_stderr;
// Sends W and E lines to stderr. For STLog this applies only to loggers on descriptor 1.
extern bool warn_error_to_stderr;

// Holder of the copy of every stream-style line in the day's log file.
class LLog {
 public:
  static LLog& Instance();
  // Appends to an existing file rather than truncating it, and replaces a file opened earlier. A
  // failure is reported on stderr and leaves file() null.
  void DupLogToFile(const std::string& path);
  // Closes the copy; used at exit and by tests that open several files.
  void CloseLogFile();
  // Null while no file is open, so callers must test it before writing.
  std::FILE* file() const { return file_; }
  ~LLog();

 private:
  LLog() = default;
  std::FILE* file_ = nullptr;
};

// Local time as "[MM-DD hh:mm:ss.mmm]".
std::string GetTimeStr();
unsigned long GetPid();
unsigned long GetTid();

// One log line under construction. The macros create it as a temporary, so it is destroyed, and
// thereby printed, at the end of the full statement. Keeping a named instance delays the output
// until its scope ends.
class LLogMessage : public std::ostringstream {
 public:
  // Puts the header into the buffer at once, so the time shown is that of construction, not of
  // output. func is not used.
  LLogMessage(const char* file, const char* func, int line, int level);
  // Check-failed form: level E, fatal.
  LLogMessage(const char* condition, const char* file, const char* func, int line);
  // Adds the newline, picks stdout or stderr, copies the line to the open log file and, for the
  // check-failed form, aborts the process.
  ~LLogMessage() override;

  std::string GetHead(const char* file, int line) const;
  // Gives an lvalue, so that operator<< overloads taking std::ostream& also accept the temporary
  // made by the macros.
  std::ostream& stream() { return *this; }

 private:
  int level_;
  // Set only by the check-failed constructor; the destructor reads it after the line has been
  // written out.
  bool fatal_ = false;
};

// printf-style logger that formats into 1024-byte buffers and issues one write call per line. It
// ignores the minimum level and the log file, and cuts longer lines.
class STLog {
 public:
  explicit STLog(int fd) : fd_(fd) {}
  // In the format attribute the hidden this counts as argument 1, which makes fmt the third and
  // the first variadic value the fourth. A null tag prints as "tav".
  void v(const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void d(const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void i(const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void w(const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void e(const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Takes finished text, so a percent sign in message is printed as it is. Only the first letter
  // of level decides the routing.
  void output(const char* tag, const char* level, const char* message);

 private:
  void vlog(const char* tag, const char* level, const char* fmt, va_list ap);
  // Borrowed: the descriptor is neither opened nor closed here.
  int fd_;
};

extern STLog Log;

// Appends to dst without clearing it. On a formatting error dst is left unchanged.
void StringAppendV(std::string* dst, const char* fmt, va_list ap);
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Works for whatever has an operator<< to std::ostream. The printf-style checks need this of their
// operands.
template <typename T>
std::string ToString(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Base name of a source path: the part after the last '/'.
const char* BaseName(const char* path);

class PerformanceTrackingObj {
 public:
  explicit PerformanceTrackingObj(std::string name);
  ~PerformanceTrackingObj();

 private:
  std::string name_;
  int64_t start_ns_;
};

// Being noreturn, it tells the compiler that code after a check runs only when the check held.
[[noreturn]] void CheckAbort();

}  // namespace tav

// Stream-style call sites: nothing is formatted unless the level passes.
#define LLOG_AT(file, func, level)                                      \
  if (::tav::Configuration::GetInstance().min_level() > (level)) {     \
  } else                                                                \
    ::tav::LLogMessage((file), (func), __LINE__, (level)).stream()

// The empty if branch with its else skips the whole << chain when the level is too low, so its
// operands are not evaluated. It also keeps an else that follows the macro from attaching to the
// hidden if.
#define LLOG(level) LLOG_AT(__FILE__, __func__, level)
#define LLOGV LLOG(::tav::kLogV)
#define LLOGI LLOG(::tav::kLogI)
#define LLOGW LLOG(::tav::kLogW)
#define LLOGE LLOG(::tav::kLogE)

// Fatal check, stream form: logs "[Check failed (cond) file:line]" at E to the
// console and the log file, then aborts. Text may be appended with <<.
#define LLOG_CHECK_AT(cond, file, func)                                  \
  if (cond) {                                                            \
  } else                                                                 \
    ::tav::LLogMessage(#cond, (file), (func), __LINE__).stream()
// The appended text is evaluated only when cond is false. The minimum level cannot silence it.
#define LLOG_CHECK(cond) LLOG_CHECK_AT(cond, __FILE__, __func__)

// printf-style fatal checks: message through tav::Log, console only.
#define CHECK_OP_AT(a, b, op, file, func)                                              \
  do {                                                                                 \
    const auto& tav_chk_a_ = (a);                                                      \
    const auto& tav_chk_b_ = (b);                                                      \
    if (!(tav_chk_a_ op tav_chk_b_)) {                                                 \
      ::tav::Log.e(nullptr, "CHECK_OP(%s, %s, %s) failed<%s, %s>(%s:%d %s)", #a, #b, #op, \
                   ::tav::ToString(tav_chk_a_).c_str(), ::tav::ToString(tav_chk_b_).c_str(), \
                   ::tav::BaseName(file), __LINE__, (func));                           \
      ::tav::CheckAbort();                                                             \
    }                                                                                  \
  } while (0)
// Operands are bound to references first, so each is evaluated once even though a failure uses it
// again for the message. CHECK_OP(1, 2, >) reports "failed<1, 2>".
#define CHECK_OP(a, b, op) CHECK_OP_AT(a, b, op, __FILE__, __func__)

// Unlike CHECK_OP, the location is printed as file:function:line.
#define CHECK_EQ(a, b)                                                                 \
  do {                                                                                 \
    const auto& tav_chk_a_ = (a);                                                      \
    const auto& tav_chk_b_ = (b);                                                      \
    if (!(tav_chk_a_ == tav_chk_b_)) {                                                 \
      ::tav::Log.e(nullptr, "CHECK_EQ(%s, %s) failed<%s, %s>(%s:%s:%d)", #a, #b,        \
                   ::tav::ToString(tav_chk_a_).c_str(), ::tav::ToString(tav_chk_b_).c_str(), \
                   ::tav::BaseName(__FILE__), __func__, __LINE__);                     \
      ::tav::CheckAbort();                                                             \
    }                                                                                  \
  } while (0)

// Here the location is printed as file:line:function, so text matching must not assume one order
// for all checks.
#define CHECK_NE(a, b)                                                                 \
  do {                                                                                 \
    const auto& tav_chk_a_ = (a);                                                      \
    const auto& tav_chk_b_ = (b);                                                      \
    if (!(tav_chk_a_ != tav_chk_b_)) {                                                 \
      ::tav::Log.e(nullptr, "CHECK_NE(%s, %s) failed<%s, %s>(%s:%d:%s)", #a, #b,        \
                   ::tav::ToString(tav_chk_a_).c_str(), ::tav::ToString(tav_chk_b_).c_str(), \
                   ::tav::BaseName(__FILE__), __LINE__, __func__);                     \
      ::tav::CheckAbort();                                                             \
    }                                                                                  \
  } while (0)

// msg is evaluated only on failure and goes through ToString, so any streamable value will do.
#define CHECK_MSG(cond, msg)                                                           \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      ::tav::Log.e(nullptr, "CHECK_MSG(%s) failed: %s.(%s:%d %s)", #cond,               \
                   ::tav::ToString(msg).c_str(), ::tav::BaseName(__FILE__), __LINE__,   \
                   __func__);                                                          \
      ::tav::CheckAbort();                                                             \
    }                                                                                  \
  } while (0)
