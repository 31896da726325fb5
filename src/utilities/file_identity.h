#pragma once
// Which file stands under a name. A name can come to hold another file at any
// time (a program saving atomically, a file deleted and made again, whose
// inode number the file system may hand out again), so the device and inode
// are taken together with the size and the time of the last change.
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvo::util {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t type = 0;  // the S_IFMT bits
  int64_t size = 0;
  int64_t modifiedNs = 0;

  bool isDirectory() const;
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  // The entry under `path` itself, a link not followed; empty when nothing
  // stands there.
  static std::optional<FileIdentity> of(const QString& path);
};

}  // namespace zelvo::util
