#include "utilities/file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace zelvo::util {

bool FileIdentity::isDirectory() const { return type == S_IFDIR; }

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && type == other.type && size == other.size &&
         modifiedNs == other.modifiedNs;
}

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
  struct stat info;
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.type = static_cast<uint32_t>(info.st_mode & S_IFMT);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

}  // namespace zelvo::util
