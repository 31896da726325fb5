#pragma once
// Disks whose file locks do not work between editors as a local disk's do,
// played by the call that locks a lock file (zelvo::setFileLockCallForTesting
// in models/lock_file.h), in the process of each editor that sees the disk so:
//   "unshared": a folder seen through a view of its own (a FUSE view, sshfs,
//     SMB without lock forwarding, NFS with local locks): every editor's lock
//     succeeds, whoever else holds one;
//   "none": a disk without file locks: every lock fails.
#include <cerrno>
#include <string>

namespace zelvo::test {

inline int UnsharedFileLock(int, int) { return 0; }

inline int NoFileLock(int, int) {
  errno = ENOLCK;
  return -1;
}

using FileLockCall = int (*)(int fd, int operation);

// The call for a view named on a helper's command line: null for "shared"
// (a local disk's own locks); false for a name that is none of the three.
inline bool FileLockCallNamed(const std::string& name, FileLockCall* call) {
  if (name == "unshared") *call = UnsharedFileLock;
  else if (name == "none") *call = NoFileLock;
  else if (name == "shared") *call = nullptr;
  else return false;
  return true;
}

}  // namespace zelvo::test
