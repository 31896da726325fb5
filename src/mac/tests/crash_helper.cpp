// A program that installs the crash layer the way the editor does and then
// dies the way it is told to:
//   zelvo_crash_helper segv|bus|ill|fpe|abort|throw|none
// The data folder follows XDG_DATA_HOME; the day's log file is opened first.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <QApplication>

#include "llog/llog.h"
#include "mac/crash_reporter.h"
#include "utilities/path_resolver.h"

namespace {

int* volatile g_null = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s segv|bus|ill|fpe|abort|throw|none\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Tavrolux");
  QCoreApplication::setApplicationName("Zelvo Crash Test");
  QCoreApplication::setApplicationVersion("1.2.3");
  tav::LLog::Instance().DupLogToFile(zelvo::util::PathResolver::logFilePath().toLocal8Bit().toStdString());
  zelvo::initUncaughtExceptionHandler();
  zelvo::initCrashReporter();
  LLOGI << "crash helper ready";

  const char* mode = argv[1];
  if (!std::strcmp(mode, "segv")) {
    *g_null = 1;
  } else if (!std::strcmp(mode, "bus")) {
    std::raise(SIGBUS);
  } else if (!std::strcmp(mode, "ill")) {
    __builtin_trap();
  } else if (!std::strcmp(mode, "fpe")) {
    std::raise(SIGFPE);
  } else if (!std::strcmp(mode, "abort")) {
    std::abort();
  } else if (!std::strcmp(mode, "throw")) {
    throw std::runtime_error("boom");
  }
  return 0;
}
