#pragma once
// A real editor in a process of its own: the editor host
// (tests/host/editor_host.cpp), a main window driven with a user's key
// presses and clicks over its standard input. Two of them are two editors of
// one project; killing one is a crash.
#include <signal.h>
#include <sys/time.h>
#include <sys/types.h>

#include <ctime>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include "models/project_settings.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {

class Editor {
 public:
  struct Reply {
    bool answered = false;  // the host finished the command
    QString failed;         // the host could not carry out a step
    QStringList boxes;      // "<icon>\t<text>\t<clicked>" per message box
    bool modified = false;
    int keyframes = -1;
    QString title;          // as the title bar shows it
    QString status;         // the status line ("\n" for its line breaks)
    QString source;         // the active file
  };

  // Each editor on a display of its own, as on two desktops: on one display
  // the editors would take the input focus from each other. Started in
  // `folder` (the test's own when empty), through `wrapper` when given (a
  // command that runs the host, given as its last arguments).
  explicit Editor(const QStringList& arguments = {}, const QString& folder = QString(),
                  const QStringList& wrapper = {}) {
    process_.setProgram(ZELVO_OWN_DISPLAY);
    process_.setArguments(wrapper + QStringList{ZELVO_EDITOR_HOST} + arguments);
    if (!folder.isEmpty()) process_.setWorkingDirectory(folder);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~Editor() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kHangLimitMs)) process_.kill();
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  bool ready() {
    const QString line = next();
    if (!line.startsWith("ready ")) return false;
    pid_ = line.mid(6).toLongLong();
    return pid_ > 0;
  }

  // Queues a line that the host answers with the next command's reply.
  void prepare(const QString& line) {
    process_.write((line + "\n").toUtf8());
    process_.waitForBytesWritten(kHangLimitMs);
  }
  Reply run(const QString& command) {
    prepare(command);
    return reply();
  }
  // The reply to the command under way.
  Reply reply() {
    Reply reply;
    for (QString line = next(); !line.isNull(); line = next()) {
      if (line.startsWith("box ")) {
        reply.boxes << line.mid(4);
      } else if (line.startsWith("failed ")) {
        reply.failed = line;
      } else if (line.startsWith("state\t")) {
        reply.status = line.section('\t', 1, 1);
        reply.source = line.section('\t', 2);
      } else if (line.startsWith("done ")) {
        reply.answered = true;
        reply.modified = line.section(' ', 1, 1) == "modified=1";
        reply.keyframes = line.section(' ', 2, 2).section('=', 1).toInt();
        reply.title = line.section(" title=", 1);
        break;
      }
    }
    return reply;
  }

  // The editor dies at once, as in a crash or a power cut: SIGKILL, nothing
  // of its own runs. Returns once the process is gone and reaped (its
  // display's script waits for it), so its process id names no process.
  bool kill() {
    if (pid_ <= 0 || ::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return false;
    return process_.waitForFinished(kHangLimitMs);
  }
  // Waits until the editor, started with "stop <step> <ending>", stopped
  // itself at that step (it says "stopped <step> <path>"); the lock file's
  // path, or empty when it ended first.
  QString stopped() {
    for (QString line = next(); !line.isNull(); line = next()) {
      if (line.startsWith("stopped ")) return line.section(' ', 2);
    }
    return QString();
  }
  // The editor stops where it is, as when a laptop's lid closes: SIGSTOP.
  // Returns once it is stopped.
  bool stall() {
    if (pid_ <= 0 || ::kill(static_cast<pid_t>(pid_), SIGSTOP) != 0) return false;
    QFile stat(QString("/proc/%1/stat").arg(pid_));
    for (QDeadlineTimer hang(kHangLimitMs); !hang.hasExpired(); QThread::msleep(1)) {
      // "<pid> (<name>) <state> ...": the name may hold blanks and brackets.
      if (!stat.open(QIODevice::ReadOnly)) return false;
      const QByteArray line = stat.readAll();
      stat.close();
      if (line.mid(line.lastIndexOf(')') + 2, 1) == "T") return true;
    }
    return false;
  }
  // A stopped editor goes on.
  bool resume() { return pid_ > 0 && ::kill(static_cast<pid_t>(pid_), SIGCONT) == 0; }
  // Its process, once ready.
  qint64 pid() const { return pid_; }
  // Whether the editor ended of its own (after Control+Q, say).
  bool ended() { return process_.state() == QProcess::NotRunning || process_.waitForFinished(kHangLimitMs); }

 private:
  // The next reply line; null when the host ended or stayed silent until the
  // hang limit.
  QString next() {
    static const QByteArray prefix = "zelvo-host: ";
    for (;;) {
      while (process_.canReadLine()) {
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith(prefix)) return QString::fromUtf8(line.mid(prefix.size()));
      }
      if (!process_.waitForReadyRead(kHangLimitMs)) return QString();
    }
  }

  QProcess process_;
  qint64 pid_ = 0;
};

inline QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What an editor killed between making a lock file and writing into it left
// days ago: the lock file, empty and old.
inline bool LeftEmptyDaysAgo(const QString& lock) {
  QFile empty(lock);
  if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  empty.close();
  const struct timeval daysAgo[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
  return utimes(QFile::encodeName(lock).constData(), daysAgo) == 0;
}

// The process a lock file names; 0 when there is none.
inline qint64 LockHolder(const QString& lock) {
  QFile file(lock);
  return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
}

// The keyframe times a project file holds; empty when it does not read.
inline std::vector<qint64> KeyframeTimes(const QString& path) {
  ProjectSettings document;
  std::vector<qint64> times;
  if (document.deserialize(path) != ProjectSettings::kRead) return times;
  for (const TransitionKeyFrame& record : document.timeline.recording.keyframes) times.push_back(record.keyframe->time);
  return times;
}

}  // namespace zelvo::test
