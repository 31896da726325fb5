/*
 * Formats log lines and sends them to the console and, for stream-style messages, to an optional
 * log file as well. An LLogMessage gathers text like any stream and emits it from its destructor,
 * where a fatal one then aborts. STLog formats printf-style text into fixed buffers and writes to
 * its descriptor directly, so its lines do not reach the file held by LLog. Both build the same
 * prefix from the time, process id and thread id. Both consult warn_error_to_stderr, while
 * log_to_stderr acts on the stream-style path alone.
 */
#include "llog/llog.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

namespace tav {

bool log_to_stderr = false;
bool warn_error_to_stderr = true;

STLog Log(1);

namespace {
const char* const kLevelLetters[] = {"V", "I", "W", "E"};

void WriteAll(FILE* stream, const std::string& line) {
  fwrite(line.data(), 1, line.size(), stream);
  fflush(stream);
}
}  // namespace

Configuration& Configuration::GetInstance() {
  // Allocated once and not deleted, so the level can still be read by code that logs during static
  // destruction.
  static Configuration* instance = new Configuration();
  return *instance;
}

LLog& LLog::Instance() {
  static LLog instance;
  return instance;
}

LLog::~LLog() { CloseLogFile(); }

void LLog::DupLogToFile(const std::string& path) {
  // Closing first lets a second call switch files without leaking the handle. If the open then
  // fails, file_ stays null and lines go to the console only.
  CloseLogFile();
  file_ = fopen(path.c_str(), "a+");
  if (!file_) {
    fputs(" open log file err........\n", stderr);
    fflush(stderr);
  }
}

void LLog::CloseLogFile() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
}

std::string GetTimeStr() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Seconds and milliseconds both come from this one total: 12 s and 345678 us give 12345 ms,
  // printed as second 12 and ".345".
  const int64_t ms_total = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  time_t secs = static_cast<time_t>(ms_total / 1000);
  struct tm local;
  localtime_r(&secs, &local);
  char buf[64] = {0};
  strftime(buf, sizeof(buf), "%m-%d %T", &local);
  char out[96];
  snprintf(out, sizeof(out), "[%s.%03d]", buf, static_cast<int>(ms_total % 1000));
  return out;
}

unsigned long GetPid() { return static_cast<unsigned long>(getpid()); }

unsigned long GetTid() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

const char* BaseName(const char* path) {
  // The result points into path, so it lives only as long as path does. Without a slash the whole
  // string is the name.
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

LLogMessage::LLogMessage(const char* file, const char* /*func*/, int line, int level)
    : level_(level) {
  *this << GetHead(file, line);
}

LLogMessage::LLogMessage(const char* condition, const char* file, const char* /*func*/,
                         int line)
    : level_(kLogE), fatal_(true) {
  *this << GetHead(file, line) << "[" << "Check failed (" << condition << ")" << " "
        << BaseName(file) << ":" << line << "]";
}

std::string LLogMessage::GetHead(const char* file, int line) const {
  std::string where = std::string(BaseName(file)) + ":" + std::to_string(line);
  // The level indexes kLevelLetters unchecked, so it must lie between kLogV and kLogE.
  return StringPrintf("%s  %lu %lu %s %s:  ", GetTimeStr().c_str(), GetPid(), GetTid(),
                      kLevelLetters[level_], where.c_str());
}

// Runs at the end of the logging statement, after everything appended with << is in the buffer.
LLogMessage::~LLogMessage() {
  *this << "\n";
  const std::string line = str();
  const bool to_err = log_to_stderr || (level_ >= kLogW && warn_error_to_stderr);
  WriteAll(to_err ? stderr : stdout, line);
  // The file copy is written and flushed before abort, which would otherwise discard buffered
  // text.
  if (FILE* f = LLog::Instance().file()) WriteAll(f, line);
  if (fatal_) abort();
}

void STLog::vlog(const char* tag, const char* level, const char* fmt, va_list ap) {
  // Message text beyond 1023 characters is cut here, before the prefix is added.
  char message[1024] = {0};
  vsnprintf(message, sizeof(message), fmt, ap);
  output(tag, level, message);
}

#define TAV_STLOG_ENTRY(name, letter)            \
  void STLog::name(const char* tag, const char* fmt, ...) { \
    va_list ap;                                  \
    va_start(ap, fmt);                           \
    vlog(tag, letter, fmt, ap);                  \
    va_end(ap);                                  \
  }
TAV_STLOG_ENTRY(v, "V")
TAV_STLOG_ENTRY(d, "D")
TAV_STLOG_ENTRY(i, "I")
TAV_STLOG_ENTRY(w, "W")
TAV_STLOG_ENTRY(e, "E")
#undef TAV_STLOG_ENTRY

void STLog::output(const char* tag, const char* level, const char* message) {
  char line[1024] = {0};
  int n = snprintf(line, sizeof(line), "%s  %lu %lu %s %s:  %s\n", GetTimeStr().c_str(),
                   GetPid(), GetTid(), level, tag ? tag : "tav", message);
  if (n < 0) return;
  // snprintf returns the length it wanted, not the length it stored. Without this limit a long
  // line would make write read past the buffer. A cut line also loses its newline.
  const size_t len = std::min(static_cast<size_t>(n), sizeof(line) - 1);
  int fd = fd_;
  // Only a logger on descriptor 1 is diverted; one built on another descriptor keeps all its
  // levels there.
  if (fd == 1 && warn_error_to_stderr && (level[0] == 'E' || level[0] == 'W')) fd = 2;
  ssize_t written = write(fd, line, len);
  if (written != static_cast<ssize_t>(len)) {
    fprintf(stderr, "log write not complete, %d/%d(%s)\n", static_cast<int>(written),
            static_cast<int>(len), strerror(errno));
  }
}

void StringAppendV(std::string* dst, const char* fmt, va_list ap) {
  char stack_buf[1024];
  va_list copy;
  // vsnprintf uses up the list it is given, so each of the two passes formats from its own copy of
  // ap.
  va_copy(copy, ap);
  int n = vsnprintf(stack_buf, sizeof(stack_buf), fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminator: 1023 characters still fit the stack buffer, 1024 take the heap
  // path.
  if (n < static_cast<int>(sizeof(stack_buf))) {
    dst->append(stack_buf, static_cast<size_t>(n));
    return;
  }
  std::vector<char> heap(static_cast<size_t>(n) + 1);
  va_copy(copy, ap);
  int m = vsnprintf(heap.data(), heap.size(), fmt, copy);
  va_end(copy);
  if (m == n) dst->append(heap.data(), static_cast<size_t>(m));
}

std::string StringPrintf(const char* fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  StringAppendV(&out, fmt, ap);
  va_end(ap);
  return out;
}

PerformanceTrackingObj::PerformanceTrackingObj(std::string name)
    : name_(std::move(name)),
      start_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count()) {}

PerformanceTrackingObj::~PerformanceTrackingObj() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // Integer division drops the fraction, so 2900000 ns is logged as 2 ms.
  LLOG_AT("llog", "~PerformanceTrackingObj", kLogI)
      << "[" << name_ << "]" << " in [" << (now - start_ns_) / 1000000 << " ms]";
}

void CheckAbort() { abort(); }

}  // namespace tav
