#include "app/program_restart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "llog/llog.h"

namespace zelvo {

bool restartApplication() {
  LLOGW << "restarting app...";
  // Detached: the new process inherits this one's standard output and error
  // instead of pipes that die with this process and take it along by SIGPIPE.
  const bool started = QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList());
  if (!started) {
    LLOGE << "Failed to restart app";
  }
  return started;
}

}  // namespace zelvo
