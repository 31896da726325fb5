// Undo record of an in-place trailer edit of a local file.
//
// An edit cuts the file and rewrites everything behind the cut; a crash or a
// power loss in between would leave the file without its later records. So
// before the cut, the bytes from the cut to the end of the file go to a
// sidecar beside the file ("<file name>.trailer-undo"), synced with its
// folder; the sidecar goes away only once the edited file is synced. Whoever
// opens the file's trailer next and finds the sidecar puts those bytes back:
// the file is then the one from before the edit, whatever moment the edit
// was stopped at.
//
// Sidecar layout, integers little-endian:
//   0   8  magic "ZTRUNDO1"
//   8   8  cut: first byte of the file the edit changes
//  16   8  size of the file before the edit
//  24   8  fingerprint: hash of the up to 4096 bytes before the cut, which
//          the edit never changes; tells the sidecar's own file
//  32   8  hash of bytes 0 to 31 and of the saved bytes
// The hash is 64-bit FNV-1a over little-endian 8-byte words, the last bytes
// of a run one by one.
//  40      the saved bytes: the file from the cut to its end before the edit
// A sidecar cut short or damaged fails its length or checksum test and was
// never relied on: the file is not touched before the sidecar is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extra_info/io_source.h"

namespace extra_info {

struct FileBackup;

constexpr size_t kUndoHeaderSize = 40;

std::string UndoSidecarPath(const std::string& file_path);

// Fingerprint of `file` at `cut` as the sidecar records it; 0 or a byte-source code.
int UndoFingerprint(IOSource* file, int64_t cut, uint64_t* fingerprint);
// The sidecar's header for `saved` (`length` bytes) taken at `cut` of a file of `size` bytes.
void EncodeUndoHeader(uint8_t* header, int64_t cut, int64_t size, uint64_t fingerprint,
                      const uint8_t* saved, size_t length);

enum class UndoResult {
  kRestored,
  kDamaged,  // not a complete undo record
  kForeign,  // a sound record that does not belong to this file as it is
  kFailed,   // the file could not be put back
};
// Puts `file` back as `record` (a whole sidecar) describes it, after checking
// that the record is complete and belongs to the file; `why` says what was
// wrong otherwise. Only kRestored and kFailed may have changed the file.
UndoResult ApplyUndoRecord(IOSource* file, const uint8_t* record, size_t size, std::string* why);

// Restores the file at `file_path` (read and written through `file`) from its
// sidecar when one is left from an interrupted edit. Never fails the caller: a
// sidecar it cannot use stays where it is, with a W line.
void RecoverInterruptedEdit(const std::string& file_path, IOSource* file);

// The sidecar of one edit; the edit itself goes through the byte source.
class EditJournal {
 public:
  explicit EditJournal(std::string file_path);
  ~EditJournal();
  EditJournal(const EditJournal&) = delete;
  EditJournal& operator=(const EditJournal&) = delete;

  // Writes and syncs the sidecar for `backup` and its folder. Non-zero: the
  // edit must not start.
  int Begin(IOSource* file, const FileBackup& backup);
  // Syncs the edited (or restored) file, then removes the sidecar.
  int Finish();

 private:
  std::string file_path_;
  std::string sidecar_path_;
  int fd_ = -1;  // locked for the edit: a concurrent open leaves it alone
};

}  // namespace extra_info
