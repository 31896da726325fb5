#pragma once
// Disks whose file locks do not work between editors as a local disk's do,
// played in the process of each editor that sees the disk so, by the call
// that locks a lock file (zelvo::setFileLockCallForTesting in
// models/lock_file.h) and by where file numbers come from
// (zelvo::util::FileLookup):
//   "unshared": a folder seen through a view of its own (a FUSE view, sshfs,
//     SMB without lock forwarding, NFS with local locks): every editor's lock
//     succeeds, whoever else holds one;
//   "fuse": such a view that also knows files by their names only: fstat of
//     an open file reports the file now at the name it was opened by, so a
//     file replaced under that name looks like the one opened;
//   "none": a disk without file locks: every lock fails.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <QFile>
#include <QString>

#include "models/lock_file.h"
#include "utilities/file_identity.h"

namespace zelvo::test {

inline int UnsharedFileLock(int, int) { return 0; }

inline int NoFileLock(int, int) {
  errno = ENOLCK;
  return -1;
}

using FileLockCall = int (*)(int fd, int operation);

// The call for a view named on a helper's command line: null for "shared"
// (a local disk's own locks); false for a name that is none of the views.
inline bool FileLockCallNamed(const std::string& name, FileLockCall* call) {
  if (name == "unshared" || name == "fuse") *call = UnsharedFileLock;
  else if (name == "none") *call = NoFileLock;
  else if (name == "shared") *call = nullptr;
  else return false;
  return true;
}

// The numbers of an open file are those of the file at the name it was
// opened by, while one stands there.
class NameFollowingLookup : public util::FileLookup {
 public:
  std::optional<util::FileIdentity> ofDescriptor(int descriptor) override {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof(target));
    if (size > 0 && size < static_cast<ssize_t>(sizeof(target))) {
      QByteArray name(target, static_cast<int>(size));
      static const QByteArray deleted = " (deleted)";
      if (name.endsWith(deleted)) name.chop(deleted.size());
      if (std::optional<util::FileIdentity> there = atName(QFile::decodeName(name))) return there;
    }
    return util::FileLookup::ofDescriptor(descriptor);
  }
};

// This process sees the disk as the view `name` does ("shared" for a local
// disk's ways); false for a name that is none of the views.
inline bool SeeDiskAs(const std::string& name) {
  FileLockCall call = nullptr;
  if (!FileLockCallNamed(name, &call)) return false;
  setFileLockCallForTesting(call);
  util::FileLookup::set(name == "fuse" ? std::make_shared<NameFollowingLookup>() : nullptr);
  return true;
}

}  // namespace zelvo::test
