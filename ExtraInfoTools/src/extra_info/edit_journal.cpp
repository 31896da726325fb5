#include "extra_info/edit_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "extra_info/bytes.h"
#include "extra_info/writer/writer.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

constexpr char kLog[] = "edit_journal";
constexpr char kUndoMagic[8] = {'Z', 'T', 'R', 'U', 'N', 'D', 'O', '1'};
constexpr int64_t kFingerprintSpan = 4096;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;

// FNV-1a taken a little-endian 8-byte word at a time: a sidecar holds the
// whole rest of the trailer, and word steps hash it eight times faster.
uint64_t Fnv1a(uint64_t hash, const uint8_t* data, size_t length) {
  constexpr uint64_t kPrime = 1099511628211ull;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) hash = (hash ^ LoadU64(data + i)) * kPrime;
  for (; i < length; ++i) hash = (hash ^ data[i]) * kPrime;
  return hash;
}

uint64_t Checksum(const uint8_t* header, const uint8_t* saved, size_t length) {
  return Fnv1a(Fnv1a(kFnvBasis, header, 32), saved, length);
}

std::string Errno() { return std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file's data reaches the disk through any descriptor of it.
bool SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; their entries are then as safe as they get.
  const bool ok = ::fsync(fd) == 0 || (folder && errno == EINVAL);
  ::close(fd);
  return ok;
}

// pread or pwrite until all `length` bytes are through; false on an error or
// at the end of the file.
template <class Byte, class Call>
bool AllBytes(Call call, int fd, Byte* data, size_t length, off_t position) {
  while (length > 0) {
    const ssize_t n = call(fd, data, length, position);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    position += n;
  }
  return true;
}

enum class Held { kOurs, kGone, kForeign };

// Whether `fd` is the sidecar that `path` names: gone when the other side of
// the lock removed it between our open and our lock; foreign when it is no
// plain file of its own (a device, or a second name of another file's data,
// which an edit would overwrite).
Held Check(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || held.st_nlink == 0) return Held::kGone;
  if (::lstat(path.c_str(), &named) != 0) return Held::kGone;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return Held::kGone;
  return S_ISREG(held.st_mode) && held.st_nlink == 1 ? Held::kOurs : Held::kForeign;
}

constexpr char kNotOwn[] = "it is not a plain file of its own";

// False when the sidecar is still there; a lost removal would undo the edit
// at the next open, which is why its folder is synced.
bool RemoveSidecar(const std::string& sidecar, tav::LogLevel level) {
  if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
    LLOG_AT(kLog, __func__, level) << "cannot remove " << sidecar << ": " << Errno();
    return false;
  }
  if (!SyncPath(FolderOf(sidecar), true)) {
    LLOG_AT(kLog, __func__, tav::kLogW) << "cannot sync the folder of " << sidecar << ": " << Errno();
  }
  return true;
}

}  // namespace

std::string UndoSidecarPath(const std::string& file_path) { return file_path + ".trailer-undo"; }

int UndoFingerprint(IOSource* file, int64_t cut, uint64_t* fingerprint) {
  if (cut < 0) return -1;
  const int64_t span = std::min(cut, kFingerprintSpan);
  uint8_t bytes[kFingerprintSpan] = {};
  if (span > 0) {
    if (const int rc = file->Read(bytes, static_cast<int>(span), cut - span); rc != 0) return rc;
  }
  *fingerprint = Fnv1a(kFnvBasis, bytes, static_cast<size_t>(span));
  return 0;
}

void EncodeUndoHeader(uint8_t* header, int64_t cut, int64_t size, uint64_t fingerprint,
                      const uint8_t* saved, size_t length) {
  std::memcpy(header, kUndoMagic, sizeof(kUndoMagic));
  StoreU64(header + 8, static_cast<uint64_t>(cut));
  StoreU64(header + 16, static_cast<uint64_t>(size));
  StoreU64(header + 24, fingerprint);
  StoreU64(header + 32, Checksum(header, saved, length));
}

UndoResult ApplyUndoRecord(IOSource* file, const uint8_t* record, size_t size, std::string* why) {
  if (size < kUndoHeaderSize || std::memcmp(record, kUndoMagic, sizeof(kUndoMagic)) != 0) {
    *why = "not an undo record";
    return UndoResult::kDamaged;
  }
  const uint64_t cut = LoadU64(record + 8);
  const uint64_t original_size = LoadU64(record + 16);
  const size_t saved = size - kUndoHeaderSize;
  // The byte source takes an int length and positions of int64.
  if (cut > static_cast<uint64_t>(INT64_MAX) - INT_MAX || original_size < cut ||
      original_size - cut != saved || saved > static_cast<size_t>(INT_MAX)) {
    *why = "its length does not match the sizes it records";
    return UndoResult::kDamaged;
  }
  if (LoadU64(record + 32) != Checksum(record, record + kUndoHeaderSize, saved)) {
    *why = "its checksum does not match";
    return UndoResult::kDamaged;
  }
  int64_t file_size = 0;
  if (const int rc = file->GetSize(&file_size); rc != 0) {
    *why = "the file's size cannot be read (" + std::to_string(rc) + ")";
    return UndoResult::kFailed;
  }
  // The edit never cut below its start, nor changed the bytes before it.
  if (static_cast<uint64_t>(file_size) < cut) {
    *why = "the file (" + std::to_string(file_size) + " bytes) ends before the edit's start (" +
           std::to_string(cut) + ")";
    return UndoResult::kForeign;
  }
  uint64_t fingerprint = 0;
  if (const int rc = UndoFingerprint(file, static_cast<int64_t>(cut), &fingerprint); rc != 0) {
    *why = "the file cannot be read (" + std::to_string(rc) + ")";
    return UndoResult::kFailed;
  }
  if (fingerprint != LoadU64(record + 24)) {
    *why = "it was made for other file contents";
    return UndoResult::kForeign;
  }
  // Written before the cut back to the old size, so that a stop in between
  // leaves the record usable for the next try.
  if (saved > 0) {
    if (const int rc = file->Write(record + kUndoHeaderSize, static_cast<int>(saved),
                                   static_cast<int64_t>(cut));
        rc != 0) {
      *why = "writing the file failed (" + std::to_string(rc) + ")";
      return UndoResult::kFailed;
    }
  }
  if (const int rc = file->Truncate(static_cast<int64_t>(original_size)); rc != 0) {
    *why = "truncating the file failed (" + std::to_string(rc) + ")";
    return UndoResult::kFailed;
  }
  return UndoResult::kRestored;
}

void RecoverInterruptedEdit(const std::string& file_path, IOSource* file) {
  const std::string sidecar = UndoSidecarPath(file_path);
  // Neither a link to elsewhere nor a pipe that would block the open.
  const int fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) {
      LLOG_AT(kLog, __func__, tav::kLogW) << "cannot open " << sidecar << ": " << Errno();
    }
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Held by an edit that is running now: its file is not ours to change.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    LLOG_AT(kLog, __func__, tav::kLogI) << file_path << " is being edited; read as it is";
    return;
  }
  const Held held = Check(fd, sidecar);
  if (held == Held::kGone) return;  // that edit has just finished
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::vector<uint8_t> record;
  std::string why;
  UndoResult result = UndoResult::kDamaged;
  if (held == Held::kForeign) {
    why = kNotOwn;
  } else if (static_cast<uint64_t>(st.st_size) > kUndoHeaderSize + static_cast<uint64_t>(INT_MAX)) {
    why = "it is larger than any undo record";
  } else {
    record.resize(static_cast<size_t>(st.st_size));
    if (!AllBytes(::pread, fd, record.data(), record.size(), 0)) {
      why = "it cannot be read: " + Errno();
      result = UndoResult::kFailed;
    } else {
      result = ApplyUndoRecord(file, record.data(), record.size(), &why);
    }
  }
  switch (result) {
    case UndoResult::kRestored:
      if (!SyncPath(file_path, false)) {
        LLOG_AT(kLog, __func__, tav::kLogW)
            << "restored " << file_path << " but cannot sync it (" << Errno() << "); " << sidecar
            << " stays for the next open";
        return;
      }
      RemoveSidecar(sidecar, tav::kLogW);
      LLOG_AT(kLog, __func__, tav::kLogI) << "restored " << file_path
                                          << " as it was before an interrupted edit";
      return;
    case UndoResult::kFailed:
      LLOG_AT(kLog, __func__, tav::kLogW) << "cannot restore " << file_path << " from " << sidecar
                                          << ": " << why << "; it stays for the next open";
      return;
    case UndoResult::kDamaged:
    case UndoResult::kForeign:
      LLOG_AT(kLog, __func__, tav::kLogW) << "ignoring " << sidecar << ": " << why
                                          << "; the file is read as it is";
      return;
  }
}

EditJournal::EditJournal(std::string file_path)
    : file_path_(std::move(file_path)), sidecar_path_(UndoSidecarPath(file_path_)) {}

EditJournal::~EditJournal() {
  if (fd_ >= 0) ::close(fd_);
}

int EditJournal::Begin(IOSource* file, const FileBackup& backup) {
  // Locked before anything is written, so that an open elsewhere never
  // mistakes a sidecar being written for one left behind.
  std::string failure;
  for (int attempt = 0; fd_ < 0 && failure.empty(); ++attempt) {
    const int fd = ::open(sidecar_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 || attempt == 8) {
      failure = fd < 0 ? Errno() : "it keeps being replaced";
      if (fd >= 0) ::close(fd);
      break;
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without locks (some network file systems) the sidecar still protects.
    const Held held = locked == 0 || errno == ENOLCK || errno == EINVAL ? Check(fd, sidecar_path_)
                                                                        : Held::kGone;
    if (held == Held::kOurs) {
      fd_ = fd;
    } else {
      ::close(fd);
      if (held == Held::kForeign) failure = kNotOwn;
    }
  }
  // A cut past the end (an append) saves nothing and restores the old size.
  const int64_t cut = std::min(backup.cut, backup.size);
  uint64_t fingerprint = 0;
  if (failure.empty() && UndoFingerprint(file, cut, &fingerprint) != 0) {
    failure = "the file cannot be read";
  }
  if (failure.empty()) {
    const std::vector<uint8_t>& saved = backup.tail_bytes;
    uint8_t header[kUndoHeaderSize];
    EncodeUndoHeader(header, cut, backup.size, fingerprint, saved.data(), saved.size());
    if (::ftruncate(fd_, 0) != 0 || !AllBytes(::pwrite, fd_, header, sizeof(header), 0) ||
        !AllBytes(::pwrite, fd_, saved.data(), saved.size(), static_cast<off_t>(sizeof(header))) ||
        ::fsync(fd_) != 0 || !SyncPath(FolderOf(sidecar_path_), true)) {
      failure = Errno();
    }
  }
  if (failure.empty()) return 0;
  LLOG_AT(kLog, __func__, tav::kLogE) << "cannot write " << sidecar_path_ << ": " << failure
                                      << "; " << file_path_ << " is left unchanged";
  if (fd_ >= 0) {
    ::unlink(sidecar_path_.c_str());  // nothing relies on it yet
    ::close(fd_);
    fd_ = -1;
  }
  return -1;
}

int EditJournal::Finish() {
  if (!SyncPath(file_path_, false)) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "cannot sync " << file_path_ << ": " << Errno();
    return -1;
  }
  if (!RemoveSidecar(sidecar_path_, tav::kLogE)) return -1;
  ::close(fd_);
  fd_ = -1;
  return 0;
}

}  // namespace extra_info
