// A program that restarts itself the way the editor does after a language
// switch and reports how the new process fares:
//   zelvo_restart_helper detached|piped   (the first process)
//   zelvo_restart_helper                  (the restarted one: no arguments)
// Every line also goes to the log file named by ZELVO_RESTART_TEST_LOG.
// "piped" is a start with the new process's output read through pipes, kept
// to show what such a start does to the new process.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "app/program_restart.h"
#include "llog/llog.h"

namespace {

// The pid of the first process once its last line is in the log; 0 when no
// log is kept. The test that reads the log reaps the first process.
pid_t FirstEnded(const std::string& log) {
  if (log.empty()) return 0;
  const std::regex ends("first ends (\\d+)");
  // Bounds a hang only: a helper must not outlive a broken test for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (std::regex_search(text, m, ends)) return static_cast<pid_t>(std::stoi(m[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* log = std::getenv("ZELVO_RESTART_TEST_LOG");
  tav::LLog::Instance().DupLogToFile(log ? log : "/dev/null");
  if (argc < 2) {
    LLOGI << "restarted " << tav::GetPid();
    // Runs on until the first process has ended, however long that takes on
    // a busy machine, and then logs ten lines more.
    const pid_t first = FirstEnded(log ? log : "");
    while (first > 0 && kill(first, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 10; ++i) LLOGI << "still running " << tav::GetPid() << " " << i;
    LLOGI << "ending " << tav::GetPid();
    return 0;
  }
  LLOGI << "first " << tav::GetPid();
  if (!std::strcmp(argv[1], "detached")) {
    zelvo::restartApplication();
  } else {
    LLOGW << "restarting app...";
    auto* process = new QProcess();  // never freed, as the piped start leaves it
    process->start(QCoreApplication::applicationFilePath(), QStringList(), QIODevice::ReadWrite);
    process->waitForReadyRead(30000);
    process->waitForFinished(1000);
  }
  LLOGI << "first ends " << tav::GetPid();
  return 0;
}
