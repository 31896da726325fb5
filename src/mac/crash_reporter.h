#pragma once
// Crash reporting. A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is
// captured by our own signal handler, which leaves one pending report in the
// crash folder; the next start turns it into a ".crash" file there, logs the
// crash and asks the user to send the file. Uncaught C++ exceptions are
// logged with their text before the process aborts (and so is reported too).
#include <QByteArray>
#include <QString>

namespace zelvo {

// The pending report of the previous run and the handlers that write it.
class CrashReporter {
 public:
  // The pending report lives at `pendingPath`.
  explicit CrashReporter(const QString& pendingPath);

  // "pending.report" in the crash folder of the data folder.
  static QString defaultPendingPath();

  const QString& pendingPath() const { return pendingPath_; }
  bool hasPendingCrashReport() const;
  // The report's bytes; false with `error` set when it cannot be read.
  bool loadPendingCrashReportData(QByteArray* data, QString* error) const;
  void purgePendingCrashReport() const;
  // Installs the signal handlers that write a crash to the pending path (on
  // an alternate stack of the calling thread); false with `error` set.
  bool enableCrashReporter(QString* error);

 private:
  QString pendingPath_;
};

// Handles a pending report of the previous run, then enables crash capture.
void initCrashReporter();
// Writes the pending report as a ".crash" file and tells the user (a
// blocking message box). A report that cannot be read or parsed is dropped.
void handleCrashReport(CrashReporter& reporter);
// Logs an uncaught exception's text at E, then aborts.
void initUncaughtExceptionHandler();

}  // namespace zelvo
