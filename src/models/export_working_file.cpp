#include "models/export_working_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// rename() that replaces only the `agreed` file; anything else under `to`
// fails it with EEXIST. The two names are exchanged in one step, so the file
// looked at is the very one that stood under `to`, and one that is not the
// agreed file goes back under its name.
int RenameOverAgreed(const QByteArray& from, const QByteArray& to, const util::FileIdentity& agreed) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
    const std::optional<util::FileIdentity> found = util::FileIdentity::of(QFile::decodeName(from));
    if (found && *found == agreed) {
      ::unlink(from.constData());
      return 0;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
      const int error = errno;
      LLOGE << "The file found under " << to.constData() << " could not be put back: it is "
            << from.constData() << ", and the export took its name";
      errno = error;
      return -1;
    }
    errno = EEXIST;
    return -1;
  }
  // The agreed file is gone and nothing else is there.
  if (errno == ENOENT) return RenameNoReplace(from, to);
  if (!CannotExchange(errno)) return -1;
  // A file system that cannot exchange names: the look and the rename are
  // two steps.
  const std::optional<util::FileIdentity> found = util::FileIdentity::of(QFile::decodeName(to));
  if (!found) return RenameNoReplace(from, to);
  if (*found != agreed) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.constData(), to.constData());
}

}  // namespace

ExportWorkingFile::ExportWorkingFile(const QString& finalPath, std::optional<util::FileIdentity> agreed)
    : finalPath_(finalPath), agreed_(agreed) {}

bool ExportWorkingFile::reserve(int* errorNumber, QString* error) {
  QString candidate;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    candidate = attempt == 0 ? finalPath_ + ".part" : QString("%1(%2).part").arg(finalPath_).arg(attempt);
    const int fd = ::open(Native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      workingPath_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  if (errorNumber) *errorNumber = errno;
  if (error) *error = QString("%1: %2").arg(candidate, ErrorText(errno));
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
  const int result = agreed_ && !agreed_->isDirectory() ? RenameOverAgreed(from, to, *agreed_)
                                                        : RenameNoReplace(from, to);
  if (result != 0) {
    const int number = errno;
    const std::optional<util::FileIdentity> there = util::FileIdentity::of(finalPath_);
    // A folder under the name is no file that appeared: no file can replace it.
    if (number == EEXIST && !(there && there->isDirectory())) return Outcome::NameTaken;
    if (error) *error = ErrorText(number == EEXIST ? EISDIR : number);
    return Outcome::Failed;
  }
  // The new name is on the disk once its folder is. The export is in place
  // either way; a file system that cannot flush a folder says EINVAL.
  if (!Flush(Native(QFileInfo(finalPath_).path()), O_RDONLY | O_DIRECTORY) && errno != EINVAL) {
    LLOGW << "The folder of " << finalPath_.toStdString() << " could not be flushed: " << std::strerror(errno);
  }
  return Outcome::Placed;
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
