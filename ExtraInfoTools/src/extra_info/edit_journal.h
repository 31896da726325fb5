// Undo record of an in-place trailer edit of a local file.
//
// An edit cuts the file and rewrites everything behind the cut; a crash or a
// power loss in between would leave the file without its later records. So
// before the cut, the bytes from the cut to the end of the file go to a
// sidecar beside the file ("<file name>.trailer-undo", named after the file's
// resolved path), synced with its folder; the sidecar goes away only once the
// edited file is synced. Whoever opens the file's trailer next and finds the
// sidecar puts those bytes back: the file is then the one from before the
// edit, whatever moment the edit was stopped at.
//
// The edit writes everything behind the cut in one pass, so until it is done
// the file is its bytes before the cut followed by a shorter run of what the
// edit writes (or, while it is being put back, of the saved bytes). A sidecar
// is applied only to a file in such a state, of the same identity, under the
// sidecar's lock, and only when it is owned by this user, 0600 and of one
// link; a file equal to the one before or after the edit keeps its bytes and
// the sidecar goes; anything else leaves both alone. Of a file shorter than
// the edit's result only the length can be told: it is taken for one the edit
// was stopped in.
//
// Sidecar layout, integers little-endian:
//   0   8  magic "ZTRUNDO2"
//   8   8  cut: first byte of the file the edit changes, never 0
//  16   8  size of the file before the edit
//  24   8  fingerprint: hash of the up to 4096 bytes before the cut, which
//          the edit never changes
//  32   8  size of the file after the edit
//  40   8  hash of the file's bytes from the cut to its end after the edit
//  48   8  device of the file
//  56   8  inode of the file
//  64   8  hash of the saved bytes, then of bytes 0 to 63
// The hash is 64-bit FNV-1a over little-endian 8-byte words, the last bytes
// of a run one by one.
//  72      the saved bytes: the file from the cut to its end before the edit
// A sidecar cut short or damaged fails its length or checksum test and was
// never relied on: the file is not touched before the sidecar is complete.
// Version 1 ("ZTRUNDO1", without size, hash and identity after the edit) is
// never applied nor overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extra_info/io_source.h"

namespace extra_info {

struct FileBackup;

constexpr size_t kUndoHeaderSize = 72;

// The sidecar of the file that `file_path` names, symbolic links followed.
std::string UndoSidecarPath(const std::string& file_path);

uint64_t UndoHash(const uint8_t* data, size_t length);
// Fingerprint of `file` at `cut` as the sidecar records it; 0 or a byte-source code.
int UndoFingerprint(IOSource* file, int64_t cut, uint64_t* fingerprint);

// The header fields of a sidecar.
struct UndoHeader {
  int64_t cut = 0;
  int64_t size_before = 0;
  int64_t size_after = 0;
  uint64_t fingerprint = 0;
  uint64_t hash_after = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};
// The sidecar's header for `saved` (`length` bytes).
void EncodeUndoHeader(uint8_t* header, const UndoHeader& fields, const uint8_t* saved,
                      size_t length);

// Which file a sidecar is applied to: its bytes and its identity.
struct UndoTarget {
  IOSource* file = nullptr;
  uint64_t device = 0;
  uint64_t inode = 0;
};

enum class UndoResult {
  kRestored,
  kAsBefore,  // the edit was stopped before it changed the file
  kAsAfter,   // the edit finished; only its sidecar was left
  kDamaged,   // not a complete undo record
  kForeign,   // a record that cannot be shown to belong to the file as it is
  kFailed,    // the file could not be put back
};
// Puts the target back as `record` (a whole sidecar, read through a byte
// source) describes it, after checking that the record is complete and
// belongs to the file in a state its edit could have left; `why` says what was
// wrong otherwise. Only kRestored and kFailed may have changed the file. Reads
// the record's header before anything else and holds at most a bounded buffer.
// `finished_too` puts back a file the edit has finished as well: the edit
// failed after it.
UndoResult ApplyUndoRecord(const UndoTarget& target, IOSource* record, std::string* why,
                           bool finished_too = false);

// Restores the file at `file_path` (read and written through `file`) from its
// sidecar when one is left from an interrupted edit. Never fails the caller: a
// sidecar it cannot use stays where it is, with a W line.
void RecoverInterruptedEdit(const std::string& file_path, IOSource* file);

// Every later lock of a sidecar fails with `error` (0: locks work again).
void SetLockErrorForTest(int error);

// The sidecar of one edit; the edit itself goes through the byte source.
class EditJournal {
 public:
  explicit EditJournal(std::string file_path);
  ~EditJournal();
  EditJournal(const EditJournal&) = delete;
  EditJournal& operator=(const EditJournal&) = delete;

  // Takes the edit's lock, first putting the file back from a sidecar an
  // interrupted edit left. Non-zero, with an E line: the edit must not start.
  int Lock(IOSource* file);
  // Writes what the edit cuts (`backup`) to the sidecar, which is not yet a
  // record: the edit may then be made on the backup's bytes.
  int Keep(IOSource* file, const FileBackup& backup);
  // Completes and syncs the sidecar and its folder with `written`, what the
  // edit writes from the cut on. Non-zero, with an E line: the edit must not
  // start.
  int Begin(const std::vector<uint8_t>& written);
  // Syncs the edited (or restored) file, then removes the sidecar.
  int Finish();
  // Puts the file back from the sidecar after a failed edit, and finishes.
  // Non-zero: the sidecar stays for the next open.
  int Undo(IOSource* file);
  const std::string& sidecar_path() const { return sidecar_path_; }

 private:
  // Locks `fd`, the sidecar just opened, for this edit. Empty when it is the
  // edit's now or was removed (to be opened again); else why the edit must
  // not start. Closes `fd` unless it is the edit's.
  std::string Take(int fd, const std::string& resolved, IOSource* file);
  int Refuse(const std::string& failure);

  std::string file_path_;
  std::string sidecar_path_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  int fd_ = -1;  // locked for the edit: a concurrent open leaves it alone
  bool begun_ = false;
  UndoHeader fields_;
  uint64_t saved_hash_ = 0;  // of the saved bytes, where the checksum starts
};

}  // namespace extra_info
