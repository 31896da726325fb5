/*
 * Holds what the writers of both versions share: where a new trailer begins, the version check,
 * and the undo of a failed edit. TakeFileBackup must run before the edit's first change;
 * RestoreFileBackup then cuts the file back and rewrites the saved bytes.
 */
#include "extra_info/writer/writer.h"

#include <algorithm>
#include <climits>

#include "llog/llog.h"

namespace extra_info {

IWriter::IWriter(IOSource* source, ExtraInfo& info) : source_(source), info_(info) {
  // Keyed on the whole index rather than on start alone: a trailer may begin at byte 0.
  if (info_.start == 0 && info_.version == 0 && info_.total_size == 0) {
    int64_t size = 0;
    if (source_->GetSize(&size) == 0) info_.start = size;
  }
}

bool IWriter::VersionMatches(const char* log_name) {
  // Version 0 means there is no trailer yet, so a writer of either version may start one.
  if (info_.version == 0 || info_.version == Version()) return true;
  LLOG_AT(log_name, __func__, tav::kLogE)
      << "trailer version " << info_.version << " cannot be edited as version " << Version();
  return false;
}

int TakeFileBackup(IOSource* source, const ExtraInfo& info, int64_t cut, FileBackup* backup,
                   size_t spare) {
  int64_t size = 0;
  if (const int rc = source->GetSize(&size); rc != 0) return rc;
  if (cut < 0) return -1;
  backup->cut = cut;
  backup->size = size;
  backup->info = info;
  backup->tail_bytes.clear();
  if (size > cut) {
    const int64_t n = size - cut;
    if (n > INT32_MAX) return -1;
    // Reserved before the resize so that growing by up to `spare` bytes later does not reallocate.
    if (spare > 0) backup->tail_bytes.reserve(static_cast<size_t>(n) + spare);
    backup->tail_bytes.resize(static_cast<size_t>(n));
    if (const int rc = source->Read(backup->tail_bytes.data(), static_cast<int>(n), cut); rc != 0) {
      return rc;
    }
  }
  return 0;
}

int RestoreFileBackup(IOSource* source, ExtraInfo& info, const FileBackup& backup, int rc,
                      const char* log_name, bool* restored) {
  // With cut 300 and size 500, this cuts to 300 and the 200 saved bytes go back behind it; a file
  // of 200 bytes is cut to 200 and has none to write.
  int undo = source->Truncate(std::min(backup.cut, backup.size));
  if (undo == 0 && !backup.tail_bytes.empty()) {
    undo = source->Write(backup.tail_bytes.data(), static_cast<int>(backup.tail_bytes.size()),
                          backup.cut);
  }
  info = backup.info;
  if (restored) *restored = undo == 0;
  if (undo != 0) {
    LLOG_AT(log_name, __func__, tav::kLogE) << "edit failed (" << rc
                                            << ") and the file could not be restored (" << undo
                                            << ")";
  } else {
    LLOG_AT(log_name, __func__, tav::kLogE) << "edit failed (" << rc << "), file restored";
  }
  // The edit's own error is returned, even when the undo failed with another.
  return rc;
}

}  // namespace extra_info
