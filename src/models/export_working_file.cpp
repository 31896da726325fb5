#include "models/export_working_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "llog/llog.h"
#include "utilities/path_resolver.h"

namespace zelvo {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString ErrorText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// The data of the file or folder at `path` on the disk, not only in the
// page cache.
bool Flush(const QByteArray& path, int flags) {
  const int fd = ::open(path.constData(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return result == 0;
}

bool CannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// rename() that never replaces: the kernel's own check where the file system
// has it, else a hard link (which fails on an existing name) and an unlink.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (!CannotExchange(errno)) return -1;
  if (::link(from.constData(), to.constData()) == 0) {
    ::unlink(from.constData());
    return 0;
  }
  if (errno == EEXIST) return -1;
  // A file system without hard links either: the last look is not atomic.
  if (util::PathResolver::nameTaken(QFile::decodeName(to))) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.constData(), to.constData());
}

// The name of the working file for `attempt` ("<final>.part",
// "<final>(1).part", ...) with `shorter` characters taken off the end of the
// final name's base; empty when the base has no more to give.
QString WorkingCandidate(const QString& finalPath, int attempt, int shorter) {
  const QString suffix = attempt == 0 ? QStringLiteral(".part") : QString("(%1).part").arg(attempt);
  if (shorter == 0) return finalPath + suffix;
  const QString name = QFileInfo(finalPath).fileName();
  const QString folder = finalPath.left(finalPath.size() - name.size());
  const int dot = name.lastIndexOf('.');
  QString base = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  for (int i = 0; i < shorter && !base.isEmpty(); ++i) {
    const int size = base.size();
    base.chop(size >= 2 && base.at(size - 1).isLowSurrogate() && base.at(size - 2).isHighSurrogate() ? 2 : 1);
  }
  if (base.isEmpty()) return QString();
  return folder + base + extension + suffix;
}

std::mutex callsMutex;

std::shared_ptr<ExportWorkingFile::NameCalls>& CallsSlot() {
  static std::shared_ptr<ExportWorkingFile::NameCalls> calls = std::make_shared<ExportWorkingFile::NameCalls>();
  return calls;
}

std::shared_ptr<ExportWorkingFile::NameCalls> CurrentCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return CallsSlot();
}

// The name could not be taken, for the reason `number`.
ExportWorkingFile::Outcome Refused(int number, const QString& finalPath, QString* error) {
  const std::optional<util::FileIdentity> there = util::FileIdentity::of(finalPath);
  // A folder under the name is no file that appeared: no file can replace it.
  if (number == EEXIST && !(there && there->isDirectory())) return ExportWorkingFile::Outcome::NameTaken;
  if (error) *error = ErrorText(number == EEXIST ? EISDIR : number);
  return ExportWorkingFile::Outcome::Failed;
}

}  // namespace

int ExportWorkingFile::NameCalls::exchange(const QByteArray& from, const QByteArray& to) {
  return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
}

int ExportWorkingFile::NameCalls::flushFolder(const QByteArray& folder) {
  return Flush(folder, O_RDONLY | O_DIRECTORY) ? 0 : -1;
}

void ExportWorkingFile::setNameCalls(std::shared_ptr<NameCalls> calls) {
  std::lock_guard<std::mutex> lock(callsMutex);
  CallsSlot() = calls ? std::move(calls) : std::make_shared<NameCalls>();
}

ExportWorkingFile::ExportWorkingFile(const QString& finalPath, std::optional<util::FileIdentity> agreed)
    : finalPath_(finalPath), agreed_(std::move(agreed)) {}

bool ExportWorkingFile::reserve(int* errorNumber, QString* error) {
  QString candidate;
  int number = EEXIST;
  int shorter = 0;
  for (int attempt = 0; attempt < 1000;) {
    const QString tried = WorkingCandidate(finalPath_, attempt, shorter);
    if (tried.isEmpty()) break;
    candidate = tried;
    const int fd = ::open(Native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      workingPath_ = candidate;
      return true;
    }
    number = errno;
    if (number == ENAMETOOLONG) {
      ++shorter;
    } else if (number == EEXIST) {
      ++attempt;
    } else {
      break;
    }
  }
  if (errorNumber) *errorNumber = number;
  if (error) *error = QString("%1: %2").arg(candidate, ErrorText(number));
  return false;
}

ExportWorkingFile::Outcome ExportWorkingFile::place(QString* error) {
  const QByteArray from = Native(workingPath_);
  struct stat info;
  if (workingPath_.isEmpty() || ::lstat(from.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Outcome::Missing;
  }
  // On the disk before it takes the name: after a power cut the name must
  // not hold an empty or short file in place of the one it replaced.
  if (!Flush(from, O_RDONLY)) {
    if (error) *error = ErrorText(errno);
    return Outcome::Failed;
  }
  const QByteArray to = Native(finalPath_);
  const std::shared_ptr<NameCalls> calls = CurrentCalls();
  if (agreed_ && !agreed_->isDirectory()) return placeOverAgreed(from, to, *calls, error);
  return placeUnderFreeName(from, to, *calls, error);
}

ExportWorkingFile::Outcome ExportWorkingFile::placeUnderFreeName(const QByteArray& from, const QByteArray& to,
                                                                 NameCalls& calls, QString* error) {
  if (RenameNoReplace(from, to) != 0) return Refused(errno, finalPath_, error);
  if (flushFolder(calls)) return Outcome::Placed;
  const int number = errno;
  if (error) *error = ErrorText(number);
  // Not on the disk is no success: the export goes back to its working name.
  if (RenameNoReplace(to, from) == 0) return Outcome::Failed;
  LLOGE << "The export under " << to.constData() << " could not go back to " << from.constData()
        << " after its folder could not be flushed: " << std::strerror(errno);
  return Outcome::Unflushed;
}

ExportWorkingFile::Outcome ExportWorkingFile::placeOverAgreed(const QByteArray& from, const QByteArray& to,
                                                              NameCalls& calls, QString* error) {
  // Looked at first: a file that is not the agreed one is left where it is,
  // not even exchanged for a moment.
  if (!agreed_->standsAt(finalPath_)) {
    if (!util::FileIdentity::of(finalPath_)) return placeUnderFreeName(from, to, calls, error);
    return Refused(EEXIST, finalPath_, error);
  }
  if (calls.exchange(from, to) != 0) {
    const int number = errno;
    // The agreed file went between the look and the exchange.
    if (number == ENOENT) return placeUnderFreeName(from, to, calls, error);
    if (!CannotExchange(number)) return Refused(number, finalPath_, error);
    // A file system that cannot exchange names: one rename over the file
    // looked at, which goes with it.
    if (::rename(from.constData(), to.constData()) != 0) return Refused(errno, finalPath_, error);
    if (flushFolder(calls)) return Outcome::Placed;
    if (error) *error = ErrorText(errno);
    LLOGE << "The folder of " << to.constData() << " could not be flushed after the export replaced the file there";
    return Outcome::Unflushed;
  }
  // Looked at again under its new name: another file may have taken the
  // agreed one's place between the look and the exchange.
  int number = 0;
  if (!agreed_->standsAt(workingPath_)) {
    number = EEXIST;
  } else if (!flushFolder(calls)) {
    number = errno;
  }
  if (number == 0) {
    // The replaced file goes only once the export's name is on the disk.
    if (::unlink(from.constData()) != 0) {
      LLOGW << "The replaced file, now " << from.constData() << ", could not be removed: " << std::strerror(errno);
    }
    return Outcome::Placed;
  }
  if (calls.exchange(from, to) != 0) {
    const int undo = errno;
    LLOGE << "The file found under " << to.constData() << " could not be put back: it is " << from.constData()
          << ", and the export took its name: " << std::strerror(undo);
    if (error) *error = ErrorText(undo);
    return Outcome::Swapped;
  }
  if (number == EEXIST) return Outcome::NameTaken;
  if (error) *error = ErrorText(number);
  return Outcome::Failed;
}

bool ExportWorkingFile::flushFolder(NameCalls& calls) const {
  // A file system that cannot flush a folder says EINVAL: nothing more can
  // be done there.
  return calls.flushFolder(Native(QFileInfo(finalPath_).path())) == 0 || errno == EINVAL;
}

bool ExportWorkingFile::holdsData() const {
  struct stat info;
  return !workingPath_.isEmpty() && ::lstat(Native(workingPath_).constData(), &info) == 0 &&
         S_ISREG(info.st_mode) && info.st_size > 0;
}

void ExportWorkingFile::discard() {
  if (!workingPath_.isEmpty()) ::unlink(Native(workingPath_).constData());
}

}  // namespace zelvo
