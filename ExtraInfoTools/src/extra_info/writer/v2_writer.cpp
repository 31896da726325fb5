/*
 * Adds and removes blocks at the end of a version 2 file, where each block is its data followed by
 * a tail holding its size and a magic. Type 1 is metadata and type 3 is gyro data, and the
 * metadata block has to stay last, so a gyro change also rewrites the metadata after it. Both
 * operations read what they must keep, take a backup, change the file and go through Restore when
 * a write or truncate fails. Frame offsets and total_size in info_ count from info_.start and are
 * updated as the steps succeed.
 */
#include <cstring>
#include <limits>
#include <vector>

#include "extra_info/bytes.h"
#include "extra_info/writer/writer.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

constexpr char kLog[] = "v2_writer";

void MakeTail(uint8_t* tail, uint32_t meta_size) {
  StoreU32(tail, meta_size);
  StoreU32(tail + 4, 2);
  std::memcpy(tail + 8, kTrailerMagic, kMagicSize);
}

void MakeGyroTail(uint8_t* tail, uint32_t gyro_size) {
  // Zeroed first because only the size and the magic at byte 12 are filled in; the bytes between
  // them are written as zero.
  std::memset(tail, 0, kV2GyroTailSize);
  StoreU32(tail, gyro_size);
  std::memcpy(tail + 12, kGyroMagic, kMagicSize);
}

}  // namespace

// Appends one block and fills in the size and offset of `info`. With total_size 500 and 100 bytes
// of type 1 data, the data goes to 500, the tail to 600, and total_size ends at 600 + kV2TailSize.
int V2Writer::WriteFrame(FrameInfo& info, const uint8_t* data, int length) {
  if (info.type != 1 && info.type != 3) return -1;
  if (!data || length <= 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "write frame error.";
    return -1;
  }
  if (!VersionMatches(kLog)) return -1;

  // The gyro block goes below a copy of the metadata block, which must exist.
  std::vector<uint8_t> meta_block;
  FrameInfo meta;
  if (info.type == 3) {
    auto it = info_.frames.find(1);
    if (it == info_.frames.end()) {
      LLOG_AT(kLog, __func__, tav::kLogE) << "no metadata block to put the gyro block under.";
      return -1;
    }
    meta = it->second;
    // meta.size counts the data without its tail, so the tail size is added to carry both over in
    // one copy.
    meta_block.resize(static_cast<size_t>(meta.size) + kV2TailSize);
    const int rc = source_->Read(meta_block.data(), static_cast<int>(meta_block.size()),
                                 info_.start + meta.offset);
    if (rc != 0) return rc;
  }
  // Counted in 64 bits and checked before the file is touched, since offsets and total_size are
  // 32-bit and must not overflow.
  const int64_t grows = static_cast<int64_t>(length) +
                        (info.type == 3 ? kV2GyroTailSize + static_cast<int64_t>(meta_block.size())
                                        : int64_t{kV2TailSize});
  if (info_.total_size + grows > std::numeric_limits<int32_t>::max()) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "write frame error.";
    return -1;
  }

  FileBackup backup;
  if (const int rc = TakeBackup(info_.start + info_.total_size, &backup); rc != 0) return rc;

  // Kept because total_size moves on before the block's offset is recorded.
  const int32_t before = info_.total_size;
  if (const int rc = source_->Write(data, length, info_.start + info_.total_size); rc != 0) {
    return Restore(backup, rc, kLog);
  }
  info_.total_size += length;
  if (info.type == 1) {
    uint8_t tail[kV2TailSize];
    MakeTail(tail, static_cast<uint32_t>(length));
    if (const int rc = source_->Write(tail, kV2TailSize, info_.start + info_.total_size); rc != 0) {
      return Restore(backup, rc, kLog);
    }
    info.size = length;
    info.offset = before;
    info_.total_size += kV2TailSize;
    info_.frames[1] = info;
    info_.version = 2;
    return 0;
  }

  uint8_t gyro_tail[kV2GyroTailSize];
  MakeGyroTail(gyro_tail, static_cast<uint32_t>(length));
  if (const int rc = source_->Write(gyro_tail, kV2GyroTailSize, info_.start + info_.total_size);
      rc != 0) {
    return Restore(backup, rc, kLog);
  }
  info.size = length;
  info.offset = before;
  info_.total_size += kV2GyroTailSize;
  info_.frames[3] = info;
  // The metadata copy starts right after the gyro tail. Its size is unchanged, so the copied tail
  // still fits it and only the offset in the frame table is new.
  const int32_t meta_offset = info_.total_size;
  if (const int rc = source_->Write(meta_block.data(), static_cast<int>(meta_block.size()),
                                    info_.start + info_.total_size);
      rc != 0) {
    return Restore(backup, rc, kLog);
  }
  info_.total_size += static_cast<int32_t>(meta_block.size());
  info_.frames[1] = FrameInfo{meta.type, meta.format, meta_offset, meta.size};
  info_.version = 2;
  return 0;
}

// Writing from a stream is not supported for this version.
int V2Writer::WriteFrame(FrameInfo&, const std::istream*) { return -1; }

int V2Writer::EraseFrame(uint8_t type) {
  auto it = info_.frames.find(type);
  // A block that is not there counts as already erased, so this succeeds without looking at the
  // file.
  if (it == info_.frames.end()) return 0;
  if (!VersionMatches(kLog)) return -1;
  const int32_t o = it->second.offset;

  std::vector<uint8_t> meta_block;
  FrameInfo meta;
  // Truncating at the gyro data also cuts off the metadata that follows it, so the metadata and
  // its tail must be read into memory first.
  if (type == 3) {
    auto m = info_.frames.find(1);
    if (m != info_.frames.end()) {
      meta = m->second;
      meta_block.resize(static_cast<size_t>(meta.size) + kV2TailSize);
      const int rc = source_->Read(meta_block.data(), static_cast<int>(meta_block.size()),
                                   info_.start + meta.offset);
      if (rc != 0) return rc;
    }
  }

  FileBackup backup;
  if (const int rc = TakeBackup(info_.start + o, &backup); rc != 0) return rc;
  if (const int rc = source_->Truncate(info_.start + o); rc != 0) return Restore(backup, rc, kLog);
  info_.frames.erase(it);
  // Everything from `o` on is gone at this point. If metadata was saved, it is written back at `o`
  // and its size added again; when type 1 is erased, the file simply ends here.
  info_.total_size = o;
  if (!meta_block.empty()) {
    if (const int rc = source_->Write(meta_block.data(), static_cast<int>(meta_block.size()),
                                      info_.start + o);
        rc != 0) {
      return Restore(backup, rc, kLog);
    }
    info_.total_size += static_cast<int32_t>(meta_block.size());
    // The block now lies where the gyro data began.
    info_.frames[1].offset = o;
  }
  return 0;
}

}  // namespace extra_info
