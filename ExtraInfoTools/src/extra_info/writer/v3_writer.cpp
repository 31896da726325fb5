/*
 * Appends and erases records of a version 3 trailer, which lies in the file as records, each with
 * its data first and a small header behind it, and then one fixed-size tail. The tail holds the
 * trailer's total size, so an edit cuts it off, changes the records and has AppendTail write a new
 * one. Frame offsets count from info_.start, and between edits info_.total_size includes the tail.
 * A backup is taken before the first change, and a write or truncation that fails goes through
 * Restore, which puts file and index back.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "extra_info/bytes.h"
#include "extra_info/writer/writer.h"
#include "llog/llog.h"

namespace extra_info {

namespace {
constexpr char kLog[] = "v3_writer";
}

// Expects the old tail to be gone and total_size to count the records only; the size it stores
// includes the tail itself.
int V3Writer::AppendTail() {
  uint8_t tail[kV3TailSize] = {};
  StoreU32(tail + 32, static_cast<uint32_t>(info_.total_size + kV3TailSize));
  StoreU32(tail + 36, 3);
  std::memcpy(tail + 40, kTrailerMagic, kMagicSize);
  if (const int rc = source_->Write(tail, kV3TailSize, -1); rc != 0) return rc;
  info_.version = 3;
  info_.total_size += kV3TailSize;
  return 0;
}

int V3Writer::WriteFrame(FrameInfo& info, const uint8_t* data, int length) {
  if (!data || length <= 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "write frame error.";
    return -1;
  }
  if (!VersionMatches(kLog)) return -1;
  if (static_cast<int64_t>(info_.total_size) + length + kV3RecordHeaderSize + kV3TailSize >
      std::numeric_limits<int32_t>::max()) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "write frame error.";
    return -1;
  }
  const bool has_tail = info_.total_size > 0;
  FileBackup backup;
  const int64_t cut = has_tail ? info_.start + info_.total_size - kV3TailSize : info_.start;
  if (const int rc = TakeBackup(cut, &backup); rc != 0) return rc;

  if (has_tail) {
    if (const int rc = source_->Truncate(cut); rc != 0) return Restore(backup, rc, kLog);
    info_.total_size -= kV3TailSize;
  }
  info.size = length;
  info.offset = info_.total_size;
  if (const int rc = source_->Write(data, length, -1); rc != 0) return Restore(backup, rc, kLog);
  info_.total_size += length + kV3RecordHeaderSize;
  uint8_t header[kV3RecordHeaderSize];
  header[0] = info.format;
  header[1] = info.type;
  StoreU32(header + 2, static_cast<uint32_t>(length));
  if (const int rc = source_->Write(header, kV3RecordHeaderSize, -1); rc != 0) {
    return Restore(backup, rc, kLog);
  }
  // A record of the same type already in the file keeps its bytes but drops out of the index here.
  info_.frames[info.type] = info;
  if (const int rc = AppendTail(); rc != 0) return Restore(backup, rc, kLog);
  return 0;
}

int V3Writer::WriteFrame(FrameInfo&, const std::istream*) { return -1; }

int V3Writer::EraseFrame(uint8_t type) {
  auto it = info_.frames.find(type);
  // An absent type counts as success, even when the trailer is of another version.
  if (it == info_.frames.end()) return 0;
  if (!VersionMatches(kLog)) return -1;
  const int32_t b = it->second.offset;

  // The records written after this one move down to take its place.
  int64_t d = -1, c = -1;
  for (const auto& [t, frame] : info_.frames) {
    if (frame.offset <= b) continue;
    d = d < 0 ? frame.offset : std::min<int64_t>(d, frame.offset);
    c = std::max<int64_t>(c, static_cast<int64_t>(frame.offset) + frame.size + kV3RecordHeaderSize);
  }

  // The backup runs from the erased record to the end of the file, so it
  // already holds the span that moves.
  FileBackup backup;
  if (const int rc = TakeBackup(info_.start + b, &backup); rc != 0) return rc;
  const int64_t backup_end = static_cast<int64_t>(b) + static_cast<int64_t>(backup.tail_bytes.size());
  // Checked before the file is cut, since a span that ends past the backup would be read beyond
  // its buffer.
  if (d >= 0 && (c > backup_end || d < b)) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "index does not match the file";
    return -1;
  }

  if (const int rc = source_->Truncate(info_.start + b); rc != 0) return Restore(backup, rc, kLog);
  info_.frames.erase(it);
  info_.total_size = b;
  // With the erased record at b = 100 and the later ones spanning d = 150 to c = 400, 250 bytes
  // land at 100, total_size becomes 350 and an offset of 200 becomes 150.
  if (d >= 0 && c > d) {
    const uint8_t* span = backup.tail_bytes.data() + (d - b);
    if (const int rc = source_->Write(span, static_cast<int>(c - d), info_.start + b); rc != 0) {
      return Restore(backup, rc, kLog);
    }
    info_.total_size += static_cast<int32_t>(c - d);
    // Lowered by the distance actually moved; a shadowed duplicate between the
    // erased record and the span makes that more than the erased record's size.
    const int32_t moved = static_cast<int32_t>(d - b);
    for (auto& [t, frame] : info_.frames) {
      if (frame.offset > b) frame.offset -= moved;
    }
  }
  if (const int rc = AppendTail(); rc != 0) return Restore(backup, rc, kLog);
  return 0;
}

}  // namespace extra_info
