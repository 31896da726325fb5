/*
 * Turns a fatal signal into a small text file and, at the next start, that file into a readable
 * report. enableCrashReporter() fills global buffers and installs CrashSignalHandler(), which
 * writes "key value" lines through LineWriter and then lets the process die by the same signal. At
 * the next start initCrashReporter() passes a leftover file to handleCrashReport(), which parses,
 * logs, formats and removes it. The handler and ParseReport() share the line format, so a change
 * to one needs the same change in the other.
 */
#include "mac/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QSysInfo>

#include "llog/llog.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_message_box.h"

namespace zelvo {

namespace {

// ---- Capture: runs inside the signal handler, async-signal-safe only. ----

constexpr int kCaughtSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct SignalName {
  int number;
  const char* name;
};
// Needs an entry for each of kCaughtSignals; a missing one is reported as UNKNOWN.
constexpr SignalName kSignalNames[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};

// Fixed when the handlers are installed; the handler only reads them.
char g_pendingPath[PATH_MAX];
char g_executable[PATH_MAX];
char g_version[64];
volatile sig_atomic_t g_handling = 0;

const char* SignalNameOf(int number) {
  for (const SignalName& s : kSignalNames) {
    if (s.number == number) return s.name;
  }
  return "UNKNOWN";
}

// A line is built in a fixed buffer; nothing here allocates.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter& Text(const char* text) {
    while (*text && size_ < sizeof(buffer_)) buffer_[size_++] = *text++;
    return *this;
  }
  // Digits come out lowest first and are copied backwards. Padding is added to the same array: 5
  // with minDigits 9 gives one '5' and eight '0', written as 000000005. Zero still gives one digit
  // because the loop runs before its test.
  LineWriter& Number(unsigned long long value, unsigned base = 10, int minDigits = 1) {
    char digits[32];
    int n = 0;
    do {
      const unsigned d = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      value /= base;
    } while (value != 0 && n < 32);
    while (n < minDigits && n < 32) digits[n++] = '0';
    while (n > 0 && size_ < sizeof(buffer_)) buffer_[size_++] = digits[--n];
    return *this;
  }
  LineWriter& Signed(long long value) {
    if (value < 0) {
      Text("-");
      // Subtracting as unsigned gives the magnitude even of the lowest long long, whose negation
      // would overflow.
      return Number(0ULL - static_cast<unsigned long long>(value));
    }
    return Number(static_cast<unsigned long long>(value));
  }
  void End() {
    Text("\n");
    size_t done = 0;
    while (done < size_) {
      // write() may take only part of the line, so the loop goes on from what was taken; an error
      // gives up the rest.
      const ssize_t n = write(fd_, buffer_ + done, size_ - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    size_ = 0;
  }

 private:
  int fd_;
  // Holds the longest path with its label and the newline; Text() and Number() drop what does not
  // fit.
  char buffer_[PATH_MAX + 64];
  size_t size_ = 0;
};

void RaiseDefault(int signalNumber) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Must come before raise(), or the pending signal would enter CrashSignalHandler() again.
  sigaction(signalNumber, &dfl, nullptr);
  // Blocked while the handler runs; delivered, with the default action, when
  // it returns. A fault that repeats on return dies the same way.
  raise(signalNumber);
}

void CrashSignalHandler(int signalNumber, siginfo_t* info, void* /*context*/) {
  if (g_handling) {  // a crash inside the handler: just die
    RaiseDefault(signalNumber);
    return;
  }
  g_handling = 1;
  // O_TRUNC keeps only the latest crash. If the file cannot be opened, the process still dies by
  // the signal below.
  const int fd = open(g_pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct timespec now;
    now.tv_sec = 0;
    now.tv_nsec = 0;
    clock_gettime(CLOCK_REALTIME, &now);
    LineWriter line(fd);
    line.Text("Zelvo crash report 1").End();
    line.Text("signal ").Number(static_cast<unsigned>(signalNumber)).Text(" ").Text(SignalNameOf(signalNumber)).End();
    line.Text("code ").Signed(info ? info->si_code : 0).End();
    line.Text("address 0x")
        .Number(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16)
        .End();
    line.Text("time ").Signed(now.tv_sec).Text(".").Number(static_cast<unsigned long long>(now.tv_nsec), 10, 9).End();
    line.Text("pid ").Number(static_cast<unsigned long long>(getpid())).End();
    line.Text("executable ").Text(g_executable).End();
    line.Text("version ").Text(g_version).End();
    // Has to stay last: ParseReport() takes each non-empty line after it as a frame.
    line.Text("backtrace").End();
    void* frames[128];
    const int count = backtrace(frames, 128);
    // Writes straight to the descriptor without calling malloc; backtrace_symbols() would
    // allocate, which a corrupted heap may not survive.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  RaiseDefault(signalNumber);
}

// Cuts the text to fit and always terminates it: a 64-byte target keeps at most 63 bytes. The size
// must be at least 1, since size - 1 would wrap.
void CopyText(char* target, size_t size, const QByteArray& text) {
  const size_t n = std::min(size - 1, static_cast<size_t>(text.size()));
  std::memcpy(target, text.constData(), n);
  target[n] = '\0';
}

// ---- The next start: reading and formatting a pending report. ----

struct ParsedReport {
  int signalNumber = 0;
  QString signalName;
  long long code = 0;
  quint64 address = 0;
  qint64 seconds = 0;
  int nanoseconds = 0;
  qint64 pid = 0;
  QString executable;
  QString version;
  QStringList frames;
};

// Returns nothing unless the first line matches and signal, code, address, time and pid all parse,
// so a report cut short in those lines is dropped. Executable, version and frames may be missing.
std::optional<ParsedReport> ParseReport(const QByteArray& data) {
  // The platform's 8-bit encoding is what paths in the backtrace came in.
  const QStringList lines = QString::fromLocal8Bit(data).split('\n');
  if (lines.isEmpty() || lines[0] != "Zelvo crash report 1") return std::nullopt;
  ParsedReport report;
  bool haveSignal = false, haveCode = false, haveAddress = false, haveTime = false,
       havePid = false, inFrames = false;
  for (int i = 1; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (inFrames) {
      if (!line.isEmpty()) report.frames << line;
      continue;
    }
    // Only the first space separates, so paths keep theirs: "executable /opt/my app/zelvo" gives
    // the value "/opt/my app/zelvo".
    const int space = line.indexOf(' ');
    const QString key = space < 0 ? line : line.left(space);
    const QString value = space < 0 ? QString() : line.mid(space + 1);
    bool ok = true;
    if (key == "signal") {
      const QStringList parts = value.split(' ');
      report.signalNumber = parts.value(0).toInt(&ok);
      report.signalName = parts.value(1);
      haveSignal = ok && !report.signalName.isEmpty();
    } else if (key == "code") {
      report.code = value.toLongLong(&ok);
      haveCode = ok;
    } else if (key == "address") {
      report.address = value.startsWith("0x") ? value.mid(2).toULongLong(&ok, 16) : 0;
      // Without the prefix nothing is converted and ok stays true, hence the second test.
      haveAddress = ok && value.startsWith("0x");
    } else if (key == "time") {
      const QStringList parts = value.split('.');
      bool ok2 = false;
      report.seconds = parts.value(0).toLongLong(&ok);
      report.nanoseconds = parts.value(1).toInt(&ok2);
      haveTime = ok && ok2 && parts.size() == 2;
    } else if (key == "pid") {
      report.pid = value.toLongLong(&ok);
      havePid = ok;
    } else if (key == "executable") {
      report.executable = value;
    } else if (key == "version") {
      report.version = value;
    } else if (key == "backtrace") {
      inFrames = true;
    } else if (!line.isEmpty()) {
      // An unknown key rejects the whole report, so a new line in the handler needs a branch here
      // first.
      return std::nullopt;
    }
  }
  if (!(haveSignal && haveCode && haveAddress && haveTime && havePid)) return std::nullopt;
  return report;
}

QDateTime ReportTime(const ParsedReport& report) {
  // Nanoseconds are cut to milliseconds: 5 s and 123456789 ns give 5123 ms.
  return QDateTime::fromMSecsSinceEpoch(report.seconds * 1000 + report.nanoseconds / 1000000);
}

QString FormatReport(const ParsedReport& report) {
  const QString address = QString("0x%1").arg(report.address, 16, 16, QChar('0'));
  QString text;
  text += QString("Process:         %1 [%2]\n").arg(QFileInfo(report.executable).fileName()).arg(report.pid);
  text += QString("Path:            %1\n").arg(report.executable);
  text += QString("Version:         %1\n").arg(report.version);
  text += QString("Date/Time:       %1\n")
              .arg(ReportTime(report).toString("yyyy-MM-dd HH:mm:ss.zzz t"));
  // Describes the system at the time of formatting, which is the start after the crash.
  text += QString("OS Version:      %1\n").arg(QSysInfo::prettyProductName());
  text += "\n";
  text += QString("Exception Type:  %1 (%2)\n").arg(report.signalName).arg(report.signalNumber);
  text += QString("Exception Codes: %1 at %2\n").arg(report.code).arg(address);
  text += "\n";
  text += "Backtrace:\n";
  for (int i = 0; i < report.frames.size(); ++i) {
    // The negative width pads on the right, so frames 7 and 12 line up.
    text += QString("%1  %2\n").arg(i, -3).arg(report.frames[i]);
  }
  return text;
}

// Our stand-in for the platform's system log.
void SystemLog(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// Rethrowing the current exception is the way to reach its type and text. There is none when
// terminate was called without an exception, and then nothing is logged.
void TerminateHandler() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      LLOGE << e.what();
    } catch (...) {
      LLOGE << "Uncaught exception of unknown type";
    }
  }
  std::abort();
}

}  // namespace

CrashReporter::CrashReporter(const QString& pendingPath) : pendingPath_(pendingPath) {}

QString CrashReporter::defaultPendingPath() {
  return util::PathResolver::getCrashReportFolder() + "/pending.report";
}

bool CrashReporter::hasPendingCrashReport() const { return QFileInfo::exists(pendingPath_); }

bool CrashReporter::loadPendingCrashReportData(QByteArray* data, QString* error) const {
  QFile file(pendingPath_);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  *data = file.readAll();
  return true;
}

void CrashReporter::purgePendingCrashReport() const { QFile::remove(pendingPath_); }

bool CrashReporter::enableCrashReporter(QString* error) {
  const QByteArray path = pendingPath_.toLocal8Bit();
  // An overlong path is refused because a cut one would name another file; the executable and
  // version below are only report text and may be cut. The >= leaves room for the terminating
  // zero.
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(g_pendingPath)) {
    if (error) *error = "invalid report path";
    return false;
  }
  CopyText(g_pendingPath, sizeof(g_pendingPath), path);
  char exe[PATH_MAX];
  // readlink() does not terminate its result, so the length is passed on; on failure the report
  // shows an empty executable.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  CopyText(g_executable, sizeof(g_executable), n > 0 ? QByteArray(exe, static_cast<int>(n)) : QByteArray());
  CopyText(g_version, sizeof(g_version), QCoreApplication::applicationVersion().toUtf8());

  // The first call loads the unwinder, so the handler never loads anything.
  void* warm[4];
  backtrace(warm, 4);

  // A stack overflow leaves no stack to handle SIGSEGV on; the alternate
  // stack lives as long as the process.
  static void* altStack = nullptr;
  if (!altStack) {
    // At least 64 KiB, because CrashSignalHandler() keeps a LineWriter of more than PATH_MAX bytes
    // and 128 frame pointers on this stack.
    const size_t size = std::max<size_t>(static_cast<size_t>(SIGSTKSZ), 64 * 1024);
    altStack = std::malloc(size);
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = altStack;
    stack.ss_size = size;
    if (!altStack || sigaltstack(&stack, nullptr) != 0) {
      // errno is read before free(), which may change it. Clearing altStack lets a later call try
      // again.
      if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
      std::free(altStack);
      altStack = nullptr;
      return false;
    }
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = CrashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Comes last, when the buffers that the handler reads are filled.
  for (int signalNumber : kCaughtSignals) {
    if (sigaction(signalNumber, &action, nullptr) != 0) {
      if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
  }
  return true;
}

void initCrashReporter() {
  CrashReporter reporter(CrashReporter::defaultPendingPath());
  // The old report comes first: once the handlers are installed, a new crash would truncate it.
  if (reporter.hasPendingCrashReport()) handleCrashReport(reporter);
  QString error;
  if (!reporter.enableCrashReporter(&error)) {
    SystemLog("Warning: Could not enable crash reporter: " + error);
  }
}

void handleCrashReport(CrashReporter& reporter) {
  QByteArray data;
  QString error;
  if (!reporter.loadPendingCrashReportData(&data, &error)) {
    SystemLog("Could not load crash report: " + error);
    reporter.purgePendingCrashReport();
    return;
  }
  const std::optional<ParsedReport> report = ParseReport(data);
  if (!report) {
    SystemLog("Could not parse crash report");
    reporter.purgePendingCrashReport();
    return;
  }
  SystemLog("Crashed founded. on " + ReportTime(*report).toString(Qt::ISODateWithMs));
  SystemLog(QString("Crashed with signal %1 (code %2, address=0x%3)")
                .arg(report->signalName)
                .arg(report->code)
                .arg(report->address, 0, 16));
  const QString text = FormatReport(*report);
  LLOGE << "Program crashed at last time...";
  // Purged before the file is written: a report that cannot be written is
  // lost rather than announced again at every start.
  reporter.purgePendingCrashReport();
  QFile file(util::PathResolver::getCrashReportName());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    // The pending file was in the local 8-bit encoding; the final one is always UTF-8.
    file.write(text.toUtf8());
    file.close();
  }
  // Not translated: the translations are installed later in start-up.
  CustomMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                             "We detected that Tavrolux Zelvo crashed last time. Please send us "
                             "the crash report to help diagonosis!",
                             QMessageBox::Ok);
}

// Leaves a pending report only if the SIGABRT handler is installed too; TerminateHandler() itself
// just logs and aborts.
void initUncaughtExceptionHandler() { std::set_terminate(TerminateHandler); }

}  // namespace zelvo
