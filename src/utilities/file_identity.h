#pragma once
// Which file stands under a name. A name can come to hold another file at any
// time (a program saving atomically, a file deleted and made again, whose
// inode number the file system may hand out again), so the device and inode
// are taken together with the size and the time of the last change.
//
// A file system that numbers its files as it loads them (exFAT through FUSE)
// gives an untouched file a new number once the kernel has dropped its entry,
// for example under memory pressure. A held identity keeps the file open
// (without access to its data): the kernel keeps the entry of an open file,
// so the file keeps its number, and no other file is given it.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelvo::util {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t type = 0;  // the S_IFMT bits
  int64_t size = 0;
  int64_t modifiedNs = 0;

  bool isDirectory() const;
  // The numbers and times alone; whether either is held plays no part.
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  // The entry under `path` itself, a link not followed; empty when nothing
  // stands there.
  static std::optional<FileIdentity> of(const QString& path);
  // As `of`, and the entry is held open while any copy of the result lives.
  static std::optional<FileIdentity> hold(const QString& path);

  // Whether the entry under `path` is this very one, neither changed nor
  // replaced since it was taken. A held identity asks the held entry for its
  // number now, so a file system that renumbered it meanwhile does not make
  // it another file.
  bool standsAt(const QString& path) const;

 private:
  struct Held;
  std::shared_ptr<const Held> held_;
};

// Where identities come from: the system's lstat, open and fstat. Tests
// stand in a file system of their own making; set it while no export runs.
class FileLookup {
 public:
  virtual ~FileLookup() = default;
  // The entry under `path` itself; empty when nothing stands there.
  virtual std::optional<FileIdentity> atName(const QString& path);
  // A descriptor of the entry under `path`, a link not followed, that gives
  // no access to its data; -1 when it cannot be opened.
  virtual int open(const QString& path);
  virtual std::optional<FileIdentity> ofDescriptor(int descriptor);
  virtual void close(int descriptor);

  static std::shared_ptr<FileLookup> current();
  // Null puts the system's back.
  static void set(std::shared_ptr<FileLookup> lookup);
};

}  // namespace zelvo::util
