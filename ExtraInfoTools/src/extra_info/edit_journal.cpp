#include "extra_info/edit_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "extra_info/bytes.h"
#include "extra_info/reader/reader.h"
#include "extra_info/writer/writer.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

constexpr char kLog[] = "edit_journal";
constexpr char kUndoMagic[8] = {'Z', 'T', 'R', 'U', 'N', 'D', 'O', '2'};
constexpr char kOldUndoMagic[8] = {'Z', 'T', 'R', 'U', 'N', 'D', 'O', '1'};
constexpr size_t kChecksummedHeader = 64;
constexpr int64_t kFingerprintSpan = 4096;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
// Runs of a record and of the file are compared and copied this much at a
// time: a sidecar of any size costs no more memory. A multiple of 8, so that
// hashing a run chunk by chunk hashes it as a whole.
constexpr int64_t kChunk = int64_t{1} << 20;

std::atomic<int> lock_error{0};

// FNV-1a taken a little-endian 8-byte word at a time: a sidecar holds the
// whole rest of the trailer, and word steps hash it eight times faster.
uint64_t Fnv1a(uint64_t hash, const uint8_t* data, size_t length) {
  constexpr uint64_t kPrime = 1099511628211ull;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) hash = (hash ^ LoadU64(data + i)) * kPrime;
  for (; i < length; ++i) hash = (hash ^ data[i]) * kPrime;
  return hash;
}

std::string Errno() { return std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with every symbolic link followed; false when the file is missing.
bool Resolve(const std::string& path, std::string* resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  *resolved = real;
  std::free(real);
  return true;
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

// 0 when `operation` took the lock, else its errno: EWOULDBLOCK means held by
// another, anything else that the lock cannot be had here (a network share
// whose locks other machines do not see), so nobody can tell who edits.
int LockSidecar(int fd, int operation) {
  if (const int error = lock_error.load()) return error;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
constexpr char kOtherUser[] = "it belongs to another user";

// Why a sidecar is not one this user's edit made, or null. Another user who
// can write to the folder could plant one; one readable by others would show
// them what the file keeps to its owner.
const char* NotOurs(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return kOtherUser;
  if ((st.st_mode & 07777) != 0600) return "its permissions are not 0600";
  return nullptr;
}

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

// A locked sidecar, read in place.
class SidecarSource : public IOSource {
 public:
  SidecarSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  int GetSize(int64_t* size) override {
    *size = size_;
    return 0;
  }
  int Read(uint8_t* buffer, int length, int64_t position) override {
    if (length < 0 || position < 0 || position > size_ - length) return -1;
    return AllBytes(::pread, fd_, buffer, static_cast<size_t>(length), static_cast<off_t>(position))
               ? 0
               : -1;
  }
  int Write(const uint8_t*, int, int64_t) override { return -1; }
  int Truncate(int64_t) override { return -1; }

 private:
  int fd_;
  int64_t size_;
};

// The file as the record would put it back, read without changing it: its
// bytes before the cut, then the saved bytes.
class RestoredView : public IOSource {
 public:
  RestoredView(IOSource* file, IOSource* record, int64_t cut, int64_t size)
      : file_(file), record_(record), cut_(cut), size_(size) {}
  int GetSize(int64_t* size) override {
    *size = size_;
    return 0;
  }
  int Read(uint8_t* buffer, int length, int64_t position) override {
    if (length < 0 || position < 0 || position > size_ - length) return -1;
    return ReadAcrossCut(file_, cut_, buffer, length, position, [&](uint8_t* to, int n, int64_t from) {
      return record_->Read(to, n, static_cast<int64_t>(kUndoHeaderSize) + from);
    });
  }
  int Write(const uint8_t*, int, int64_t) override { return -1; }
  int Truncate(int64_t) override { return -1; }

 private:
  IOSource* file_;
  IOSource* record_;
  int64_t cut_, size_;
};

// Hands `length` bytes of `source` from `position` on to `use` a chunk at a
// time; 0 or the source's code.
template <class Use>
int ForEachChunk(IOSource* source, int64_t position, int64_t length, std::vector<uint8_t>* buffer,
                 Use use) {
  buffer->resize(static_cast<size_t>(std::min(length, kChunk)));
  for (int64_t done = 0; done < length;) {
    const int n = static_cast<int>(std::min(length - done, kChunk));
    if (const int rc = source->Read(buffer->data(), n, position + done); rc != 0) return rc;
    if (!use(buffer->data(), n, done)) return 0;
    done += n;
  }
  return 0;
}

std::string Code(int rc) { return " (" + std::to_string(rc) + ")"; }

// The header of a sidecar whose saved bytes hash to `saved_hash`.
void EncodeHeader(uint8_t* header, const UndoHeader& fields, uint64_t saved_hash) {
  std::memcpy(header, kUndoMagic, sizeof(kUndoMagic));
  StoreU64(header + 8, static_cast<uint64_t>(fields.cut));
  StoreU64(header + 16, static_cast<uint64_t>(fields.size_before));
  StoreU64(header + 24, fields.fingerprint);
  StoreU64(header + 32, static_cast<uint64_t>(fields.size_after));
  StoreU64(header + 40, fields.hash_after);
  StoreU64(header + 48, fields.device);
  StoreU64(header + 56, fields.inode);
  StoreU64(header + 64, Fnv1a(saved_hash, header, kChecksummedHeader));
}

std::string SidecarOf(const std::string& resolved) { return resolved + ".trailer-undo"; }

}  // namespace

std::string UndoSidecarPath(const std::string& file_path) {
  std::string resolved;
  return SidecarOf(Resolve(file_path, &resolved) ? resolved : file_path);
}

uint64_t UndoHash(const uint8_t* data, size_t length) { return Fnv1a(kFnvBasis, data, length); }

int UndoFingerprint(IOSource* file, int64_t cut, uint64_t* fingerprint) {
  if (cut < 0) return -1;
  const int64_t span = std::min(cut, kFingerprintSpan);
  uint8_t bytes[kFingerprintSpan] = {};
  if (span > 0) {
    if (const int rc = file->Read(bytes, static_cast<int>(span), cut - span); rc != 0) return rc;
  }
  *fingerprint = UndoHash(bytes, static_cast<size_t>(span));
  return 0;
}

void EncodeUndoHeader(uint8_t* header, const UndoHeader& fields, const uint8_t* saved,
                      size_t length) {
  EncodeHeader(header, fields, UndoHash(saved, length));
}

namespace {

// A record's header, read and checked against the record's length.
struct Record {
  uint8_t header[kUndoHeaderSize] = {};
  int64_t cut = 0, before = 0, after = 0, saved = 0;
  int64_t SavedAt() const { return static_cast<int64_t>(kUndoHeaderSize); }
  uint64_t At(size_t offset) const { return LoadU64(header + offset); }
};

// Every size is checked against the record's length before anything else is
// read or allocated; a trailer never exceeds the int32 range. Empty when the
// header is sound.
std::optional<UndoResult> ReadRecord(IOSource* source, Record* record, std::string* why) {
  int64_t length = 0;
  if (const int rc = source->GetSize(&length); rc != 0) {
    *why = "it cannot be read" + Code(rc);
    return UndoResult::kFailed;
  }
  if (length < static_cast<int64_t>(kUndoHeaderSize)) {
    *why = "not an undo record";
    return UndoResult::kDamaged;
  }
  if (const int rc = source->Read(record->header, kUndoHeaderSize, 0); rc != 0) {
    *why = "it cannot be read" + Code(rc);
    return UndoResult::kFailed;
  }
  if (std::memcmp(record->header, kOldUndoMagic, sizeof(kOldUndoMagic)) == 0) {
    *why = "its older layout does not tell which state of the file it belongs to";
    return UndoResult::kForeign;
  }
  if (std::memcmp(record->header, kUndoMagic, sizeof(kUndoMagic)) != 0) {
    *why = "not an undo record";
    return UndoResult::kDamaged;
  }
  const uint64_t cut = record->At(8), before = record->At(16), after = record->At(32);
  const uint64_t saved = static_cast<uint64_t>(length) - kUndoHeaderSize;
  if (cut > static_cast<uint64_t>(INT64_MAX / 2) || before < cut || after < cut ||
      before - cut != saved || saved > static_cast<uint64_t>(INT32_MAX) ||
      after - cut > static_cast<uint64_t>(INT32_MAX)) {
    *why = "its length does not match the sizes it records";
    return UndoResult::kDamaged;
  }
  record->cut = static_cast<int64_t>(cut);
  record->before = static_cast<int64_t>(before);
  record->after = static_cast<int64_t>(after);
  record->saved = static_cast<int64_t>(saved);
  return std::nullopt;
}

// The hash of `length` bytes of `source` from `position` on; 0 or the source's code.
int HashOf(IOSource* source, int64_t position, int64_t length, std::vector<uint8_t>* buffer,
           uint64_t* hash) {
  *hash = kFnvBasis;
  return ForEachChunk(source, position, length, buffer, [&](const uint8_t* data, int n, int64_t) {
    *hash = Fnv1a(*hash, data, static_cast<size_t>(n));
    return true;
  });
}

constexpr char kChanged[] = "the file was changed since that edit";

// Which state of the edit the file (of `size` bytes, sound below the cut) is
// in. Until the edit is through, the file after the cut is a shorter run of
// what it writes; while it is put back, a run of the saved bytes. kRestored:
// one of those, to be put back.
UndoResult StateOf(IOSource* file, int64_t size, IOSource* source, const Record& record,
                   bool finished_too, std::string* why) {
  std::vector<uint8_t> buffer, saved;
  const int64_t tail = size - record.cut;
  if (size == record.after && !finished_too) {
    uint64_t hash = 0;
    if (const int rc = HashOf(file, record.cut, tail, &buffer, &hash); rc != 0) {
      *why = "the file cannot be read" + Code(rc);
      return UndoResult::kFailed;
    }
    if (hash == record.At(40)) return UndoResult::kAsAfter;
  }
  bool saved_run = size <= record.before;
  if (saved_run) {
    saved.resize(static_cast<size_t>(std::min(tail, kChunk)));
    const int rc = ForEachChunk(file, record.cut, tail, &buffer, [&](const uint8_t* data, int n,
                                                                     int64_t done) {
      saved_run = source->Read(saved.data(), n, record.SavedAt() + done) == 0 &&
                  std::memcmp(data, saved.data(), static_cast<size_t>(n)) == 0;
      return saved_run;
    });
    if (rc != 0) {
      *why = "the file cannot be read" + Code(rc);
      return UndoResult::kFailed;
    }
    if (saved_run && size == record.before) return UndoResult::kAsBefore;
  }
  if (!saved_run && size >= record.after + (finished_too ? 1 : 0)) {
    *why = kChanged;
    return UndoResult::kForeign;
  }
  return UndoResult::kRestored;
}

}  // namespace

UndoResult ApplyUndoRecord(const UndoTarget& target, IOSource* source, std::string* why,
                           bool finished_too) {
  IOSource* file = target.file;
  Record record;
  if (const auto unsound = ReadRecord(source, &record, why)) return *unsound;
  if (record.cut == 0) {
    *why = "it would cut the file at its first byte";
    return UndoResult::kForeign;
  }
  if (record.At(48) != target.device || record.At(56) != target.inode) {
    *why = "the file was replaced since that edit";
    return UndoResult::kForeign;
  }
  int64_t size = 0;
  if (const int rc = file->GetSize(&size); rc != 0) {
    *why = "the file's size cannot be read" + Code(rc);
    return UndoResult::kFailed;
  }
  if (size < record.cut) {
    *why = "the file (" + std::to_string(size) + " bytes) ends before the edit's start (" +
           std::to_string(record.cut) + ")";
    return UndoResult::kForeign;
  }
  uint64_t fingerprint = 0;
  if (const int rc = UndoFingerprint(file, record.cut, &fingerprint); rc != 0) {
    *why = "the file cannot be read" + Code(rc);
    return UndoResult::kFailed;
  }
  if (fingerprint != record.At(24)) {
    *why = "it was made for other file contents";
    return UndoResult::kForeign;
  }
  if (size > std::max(record.before, record.after)) {
    *why = kChanged;
    return UndoResult::kForeign;
  }
  std::vector<uint8_t> buffer;
  uint64_t checksum = 0;
  if (const int rc = HashOf(source, record.SavedAt(), record.saved, &buffer, &checksum); rc != 0) {
    *why = "it cannot be read" + Code(rc);
    return UndoResult::kFailed;
  }
  if (Fnv1a(checksum, record.header, kChecksummedHeader) != record.At(64)) {
    *why = "its checksum does not match";
    return UndoResult::kDamaged;
  }
  if (const UndoResult state = StateOf(file, size, source, record, finished_too, why);
      state != UndoResult::kRestored) {
    return state;
  }

  // The cut must lie inside the trailer it puts back; only an edit that wrote
  // a file's first trailer saves nothing and leaves none.
  RestoredView restored(file, source, record.cut, record.before);
  ExtraInfo info;
  const int index = ReadTrailerIndex(&restored, &info);
  const bool trailer = index == 0 && info.version != 0 && info.start <= record.cut;
  if (!trailer && !(record.saved == 0 && index == kNoExtraInfo)) {
    *why = "the file it would put back has no trailer that begins at or before its cut";
    return UndoResult::kForeign;
  }

  // Cut first: a stop before the saved bytes are all back leaves a run of
  // them, which the record still applies to.
  if (const int rc = file->Truncate(record.cut); rc != 0) {
    *why = "truncating the file failed" + Code(rc);
    return UndoResult::kFailed;
  }
  int written = 0;
  const int rc = ForEachChunk(source, record.SavedAt(), record.saved, &buffer,
                              [&](const uint8_t* data, int n, int64_t done) {
                                written = file->Write(data, n, record.cut + done);
                                return written == 0;
                              });
  if (rc != 0 || written != 0) {
    *why = "writing the file failed" + Code(rc != 0 ? rc : written);
    return UndoResult::kFailed;
  }
  return UndoResult::kRestored;
}

namespace {

// Applies the locked sidecar `fd` to the file and says what became of it; the
// file and the sidecar stay as they are unless the record belongs to the file.
UndoResult Settle(const std::string& file_path, const std::string& resolved, IOSource* file, int fd,
                  const std::string& sidecar) {
  struct stat st {}, target {};
  std::string why;
  UndoResult result = UndoResult::kForeign;
  if (::fstat(fd, &st) != 0) {
    why = "it cannot be read: " + Errno();
    result = UndoResult::kFailed;
  } else if (const char* not_ours = NotOurs(st)) {
    why = not_ours;
  } else if (::stat(resolved.c_str(), &target) != 0) {
    why = "the file cannot be found: " + Errno();
    result = UndoResult::kFailed;
  } else {
    SidecarSource record(fd, static_cast<int64_t>(st.st_size));
    result = ApplyUndoRecord({file, static_cast<uint64_t>(target.st_dev),
                              static_cast<uint64_t>(target.st_ino)},
                             &record, &why);
  }
  switch (result) {
    case UndoResult::kRestored:
    case UndoResult::kAsBefore:
    case UndoResult::kAsAfter:
      if (!SyncPath(resolved, false)) {
        LLOG_AT(kLog, __func__, tav::kLogW)
            << "cannot sync " << file_path << " (" << Errno() << "); " << sidecar
            << " stays for the next open";
        return UndoResult::kFailed;
      }
      if (!RemoveSidecar(sidecar, tav::kLogW)) return UndoResult::kFailed;
      if (result == UndoResult::kRestored) {
        LLOG_AT(kLog, __func__, tav::kLogW) << "restored " << file_path
                                            << " as it was before an interrupted edit";
      } else {
        LLOG_AT(kLog, __func__, tav::kLogW)
            << "removed " << sidecar << ": the edit of " << file_path << " it belongs to "
            << (result == UndoResult::kAsAfter ? "had finished" : "stopped before changing it");
      }
      return result;
    case UndoResult::kFailed:
      LLOG_AT(kLog, __func__, tav::kLogW) << "cannot restore " << file_path << " from " << sidecar
                                          << ": " << why << "; it stays for the next open";
      return result;
    case UndoResult::kDamaged:
    case UndoResult::kForeign:
      LLOG_AT(kLog, __func__, tav::kLogW) << "ignoring " << sidecar << ": " << why
                                          << "; the file is read as it is";
      return result;
  }
  return result;
}

}  // namespace

void RecoverInterruptedEdit(const std::string& file_path, IOSource* file) {
  std::string resolved;
  if (!Resolve(file_path, &resolved)) return;  // no file, nothing to put back
  const std::string sidecar = SidecarOf(resolved);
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
  if (const int error = LockSidecar(fd, LOCK_EX | LOCK_NB); error == EWOULDBLOCK) {
    LLOG_AT(kLog, __func__, tav::kLogI) << file_path << " is being edited; read as it is";
    return;
  } else if (error != 0) {
    LLOG_AT(kLog, __func__, tav::kLogW) << "cannot lock " << sidecar << " ("
                                        << std::strerror(error) << "); " << file_path
                                        << " is read as it is";
    return;
  }
  const Held held = Check(fd, sidecar);
  if (held == Held::kGone) return;  // that edit has just finished
  if (held == Held::kForeign) {
    LLOG_AT(kLog, __func__, tav::kLogW) << "ignoring " << sidecar << ": " << kNotOwn
                                        << "; the file is read as it is";
    return;
  }
  Settle(file_path, resolved, file, fd, sidecar);
}

void SetLockErrorForTest(int error) { lock_error.store(error); }

EditJournal::EditJournal(std::string file_path)
    : file_path_(std::move(file_path)), sidecar_path_(UndoSidecarPath(file_path_)) {}

EditJournal::~EditJournal() {
  if (fd_ < 0) return;
  // Locked but never written: an edit refused before it began leaves no sidecar.
  if (!begun_ && Check(fd_, sidecar_path_) == Held::kOurs) ::unlink(sidecar_path_.c_str());
  ::close(fd_);
}

int EditJournal::Lock(IOSource* file) {
  std::string resolved;
  struct stat st {};
  if (!Resolve(file_path_, &resolved) || ::stat(resolved.c_str(), &st) != 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "cannot find " << file_path_ << ": " << Errno();
    return -1;
  }
  // Another name would be left without its sidecar, and would read the
  // half-edited file as it is.
  if (st.st_nlink > 1) {
    LLOG_AT(kLog, __func__, tav::kLogE) << file_path_ << " has " << st.st_nlink
                                        << " hard links; it is not edited in place";
    return -1;
  }
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  sidecar_path_ = SidecarOf(resolved);

  // Locked before anything is written, so that an open elsewhere never
  // mistakes a sidecar being written for one left behind.
  std::string failure;
  for (int attempt = 0; fd_ < 0 && failure.empty(); ++attempt) {
    const int fd = ::open(sidecar_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || attempt == 8) {
      failure = fd < 0 ? Errno() : "it keeps being replaced";
      if (fd >= 0) ::close(fd);
      break;
    }
    failure = Take(fd, resolved, file);
  }
  if (failure.empty()) return 0;
  LLOG_AT(kLog, __func__, tav::kLogE) << "cannot write " << sidecar_path_ << ": " << failure
                                      << "; " << file_path_ << " is left unchanged";
  return -1;
}

std::string EditJournal::Take(int fd, const std::string& resolved, IOSource* file) {
  struct stat st {};
  if (const int error = LockSidecar(fd, LOCK_EX); error != 0) {
    // An empty one holds nothing anyone relies on; left, every open would warn of it.
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && Check(fd, sidecar_path_) == Held::kOurs) {
      ::unlink(sidecar_path_.c_str());
    }
    ::close(fd);
    return std::string("it cannot be locked (") + std::strerror(error) + ")";
  }
  const Held held = Check(fd, sidecar_path_);
  std::string failure;
  if (held == Held::kForeign) {
    failure = kNotOwn;
  } else if (held == Held::kGone || ::fstat(fd, &st) != 0) {
    // Removed by the edit that held it: opened again.
  } else if (st.st_uid != ::geteuid()) {
    failure = kOtherUser;
  } else if (st.st_size == 0) {
    // Made just now, here or by an edit stopped before it wrote anything.
    if (::fchmod(fd, 0600) == 0) {
      fd_ = fd;
      return failure;
    }
    failure = Errno();
  } else {
    // Left by an edit that was stopped: settled first. A record that cannot
    // be applied is never overwritten; one that never was complete is.
    const UndoResult result = Settle(file_path_, resolved, file, fd, sidecar_path_);
    if (result == UndoResult::kDamaged) {
      fd_ = fd;
      return failure;
    }
    if (result != UndoResult::kRestored && result != UndoResult::kAsBefore &&
        result != UndoResult::kAsAfter) {
      failure = "it holds an earlier edit that could not be put back";
    }
  }
  ::close(fd);
  return failure;
}

int EditJournal::Keep(IOSource* file, const FileBackup& backup) {
  // A cut past the end (an append) saves nothing and restores the old size.
  const int64_t cut = std::min(backup.cut, backup.size);
  const std::vector<uint8_t>& saved = backup.tail_bytes;
  fields_.cut = cut;
  fields_.size_before = backup.size;
  fields_.device = device_;
  fields_.inode = inode_;
  saved_hash_ = UndoHash(saved.data(), saved.size());
  std::string failure;
  if (fd_ < 0) {
    failure = "it is not locked";
  } else if (cut <= 0) {
    failure = "an edit from the file's first byte cannot be undone";
  } else if (UndoFingerprint(file, cut, &fields_.fingerprint) != 0) {
    failure = "the file cannot be read";
  } else if (::ftruncate(fd_, 0) != 0 ||
             !AllBytes(::pwrite, fd_, saved.data(), saved.size(), static_cast<off_t>(kUndoHeaderSize))) {
    failure = Errno();
  }
  return failure.empty() ? 0 : Refuse(failure);
}

int EditJournal::Begin(const std::vector<uint8_t>& written) {
  fields_.size_after = fields_.cut + static_cast<int64_t>(written.size());
  fields_.hash_after = UndoHash(written.data(), written.size());
  uint8_t header[kUndoHeaderSize];
  EncodeHeader(header, fields_, saved_hash_);
  if (fd_ < 0 || !AllBytes(::pwrite, fd_, header, sizeof(header), 0) || ::fsync(fd_) != 0 ||
      !SyncPath(FolderOf(sidecar_path_), true)) {
    return Refuse(fd_ < 0 ? "it is not locked" : Errno());
  }
  begun_ = true;
  return 0;
}

int EditJournal::Refuse(const std::string& failure) {
  LLOG_AT(kLog, __func__, tav::kLogE) << "cannot write " << sidecar_path_ << ": " << failure
                                      << "; " << file_path_ << " is left unchanged";
  if (fd_ >= 0) {
    ::unlink(sidecar_path_.c_str());  // nothing relies on it yet
    ::close(fd_);
    fd_ = -1;
  }
  return -1;
}

int EditJournal::Undo(IOSource* file) {
  struct stat st {};
  if (fd_ < 0 || !begun_ || ::fstat(fd_, &st) != 0) return -1;
  SidecarSource record(fd_, static_cast<int64_t>(st.st_size));
  std::string why;
  const UndoResult result = ApplyUndoRecord({file, device_, inode_}, &record, &why, true);
  if (result == UndoResult::kRestored || result == UndoResult::kAsBefore) return Finish();
  LLOG_AT(kLog, __func__, tav::kLogE) << "cannot restore " << file_path_ << " from "
                                      << sidecar_path_ << ": " << why;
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
