#include "models/export_working_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utilities/path_resolver.h"

namespace zelvo {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString ErrorText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// rename() that never replaces: the kernel's own check where the file system
// has it, else a hard link (which fails on an existing name) and an unlink.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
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

}  // namespace

ExportWorkingFile::ExportWorkingFile(const QString& finalPath) : finalPath_(finalPath) {}

bool ExportWorkingFile::reserve(int* errorNumber, QString* error) {
  replacesExisting_ = util::PathResolver::nameTaken(finalPath_);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const QString candidate =
        attempt == 0 ? finalPath_ + ".part" : QString("%1(%2).part").arg(finalPath_).arg(attempt);
    const int fd = ::open(Native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      workingPath_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  if (errorNumber) *errorNumber = errno;
  if (error) *error = ErrorText(errno);
  return false;
}

ExportWorkingFile::Outcome ExportWorkingFile::place(bool replace, QString* error) {
  const QByteArray from = Native(workingPath_);
  struct stat info;
  if (workingPath_.isEmpty() || ::lstat(from.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Outcome::Missing;
  }
  const QByteArray to = Native(finalPath_);
  const int result = replace ? ::rename(from.constData(), to.constData()) : RenameNoReplace(from, to);
  if (result == 0) return Outcome::Placed;
  if (!replace && errno == EEXIST) return Outcome::NameTaken;
  if (error) *error = ErrorText(errno);
  return Outcome::Failed;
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
