/*
 * Turns what lstat and fstat report about an entry into numbers that can be compared later. Taking
 * an identity goes through the current FileLookup, a slot shared by the whole process behind a
 * mutex. Copies of a held identity share one descriptor, closed when the last of them goes;
 * standsAt looks the name up afresh and compares.
 */
#include "utilities/file_identity.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace zelvo::util {

namespace {

FileIdentity FromStat(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.type = static_cast<uint32_t>(info.st_mode & S_IFMT);
  identity.size = static_cast<int64_t>(info.st_size);
  // Seconds and nanoseconds in one number: 5 s and 20 ns give 5000000020.
  identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

std::mutex lookupMutex;

// Callers hold lookupMutex for as long as they use the reference.
std::shared_ptr<FileLookup>& LookupSlot() {
  static std::shared_ptr<FileLookup> lookup = std::make_shared<FileLookup>();
  return lookup;
}

}  // namespace

// Closed by the lookup that opened it, whichever is current by then.
struct FileIdentity::Held {
  Held(std::shared_ptr<FileLookup> lookup, int descriptor) : lookup(std::move(lookup)), descriptor(descriptor) {}
  ~Held() { lookup->close(descriptor); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const std::shared_ptr<FileLookup> lookup;
  const int descriptor;
};

bool FileIdentity::isDirectory() const { return type == S_IFDIR; }

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && type == other.type && size == other.size &&
         modifiedNs == other.modifiedNs;
}

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return FileLookup::current()->atName(path);
}

std::optional<FileIdentity> FileIdentity::hold(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const std::shared_ptr<FileLookup> lookup = FileLookup::current();
  const int descriptor = lookup->open(path);
  // Not to be opened (a file system that refuses even that): its numbers
  // as they are now.
  if (descriptor < 0) return lookup->atName(path);
  // Owns the descriptor before fstat is tried, so a failure there still closes it on return.
  auto held = std::make_shared<const Held>(lookup, descriptor);
  std::optional<FileIdentity> identity = lookup->ofDescriptor(descriptor);
  if (identity) identity->held_ = std::move(held);
  return identity;
}

bool FileIdentity::standsAt(const QString& path) const {
  if (path.isEmpty()) return false;
  // A descriptor means something only to the lookup that opened it, so a held identity stays with
  // that one even after set().
  const std::shared_ptr<FileLookup> lookup = held_ ? held_->lookup : FileLookup::current();
  const std::optional<FileIdentity> there = lookup->atName(path);
  if (!there) return false;
  if (!held_) return *there == *this;
  // Numbers as the held file has them now; what it was read as otherwise.
  const std::optional<FileIdentity> now = lookup->ofDescriptor(held_->descriptor);
  if (!now) return false;
  // Type, size and time stay as taken. If inode 7 has become 12, both sides say 12 and match; if
  // the file grew from 100 to 150 bytes, they differ.
  FileIdentity expected = *this;
  expected.device = now->device;
  expected.inode = now->inode;
  return *there == expected;
}

std::optional<FileIdentity> FileLookup::atName(const QString& path) {
  struct stat info;
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return FromStat(info);
}

int FileLookup::open(const QString& path) {
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the descriptor describes
  // the same entry as lstat in atName.
  return ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<FileIdentity> FileLookup::ofDescriptor(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return std::nullopt;
  return FromStat(info);
}

void FileLookup::close(int descriptor) { ::close(descriptor); }

std::shared_ptr<FileLookup> FileLookup::current() {
  // The lock covers only the copying of the pointer; the caller's copy keeps its lookup alive if
  // set() replaces it meanwhile.
  std::lock_guard<std::mutex> lock(lookupMutex);
  return LookupSlot();
}

void FileLookup::set(std::shared_ptr<FileLookup> lookup) {
  std::lock_guard<std::mutex> lock(lookupMutex);
  LookupSlot() = lookup ? std::move(lookup) : std::make_shared<FileLookup>();
}

}  // namespace zelvo::util
