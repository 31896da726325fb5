// A program that restarts itself the way the editor does after a language
// switch and reports how the new process fares:
//   zelvo_restart_helper detached|piped   (the first process)
//   zelvo_restart_helper                  (the restarted one: no arguments)
// Every line also goes to the log file named by ZELVO_RESTART_TEST_LOG.
// "piped" is a start with the new process's output read through pipes, kept
// to show what such a start does to the new process.
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "app/program_restart.h"
#include "llog/llog.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* log = std::getenv("ZELVO_RESTART_TEST_LOG");
  tav::LLog::Instance().DupLogToFile(log ? log : "/dev/null");
  if (argc < 2) {
    LLOGI << "restarted " << tav::GetPid();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      LLOGI << "still running " << tav::GetPid() << " " << i;
    }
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
