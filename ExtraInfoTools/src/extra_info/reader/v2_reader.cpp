/*
 * Finds a version 2 trailer at the end of a source and indexes at most two records: type 1, the
 * JSON metadata, and type 3, the gyro block. From low to high addresses the layout is gyro data,
 * gyro tail, metadata, file tail, so parsing runs backwards from the end. The metadata is indexed
 * first, and the index is widened only when a valid gyro tail lies directly below it.
 */
#include <cstdint>
#include <limits>

#include "extra_info/bytes.h"
#include "extra_info/reader/reader.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

struct V2Tail {
  uint32_t meta_size = 0;
  uint32_t version = 0;
  bool magic_ok = false;
};

int ReadTail(IOSource* source, int64_t* file_size, V2Tail* tail) {
  int rc = source->GetSize(file_size);
  if (rc != 0) return rc;
  if (*file_size < kV2TailSize) return kNoExtraInfo;
  uint8_t bytes[kV2TailSize];
  rc = source->Read(bytes, kV2TailSize, *file_size - kV2TailSize);
  if (rc != 0) return rc;
  tail->meta_size = LoadU32(bytes);
  tail->version = LoadU32(bytes + 4);
  tail->magic_ok = MagicMatches(bytes + 8, kTrailerMagic);
  return 0;
}

}  // namespace

int V2Reader::Probe(IOSource* source) {
  int64_t size = 0;
  if (const int rc = source->GetSize(&size); rc != 0) return rc;
  if (size < kV2TailSize) return kNoExtraInfo;
  uint8_t bytes[kV2TailSize];
  // A failed tail read counts as no tail here.
  if (source->Read(bytes, kV2TailSize, size - kV2TailSize) != 0) return kNoExtraInfo;
  // The magic and the version must both match; the metadata size is left for ReadHeader to judge.
  return MagicMatches(bytes + 8, kTrailerMagic) && LoadU32(bytes + 4) == 2 ? 0 : kNoExtraInfo;
}

int V2Reader::StreamMissLevel() const { return tav::kLogI; }

int V2Reader::ReadHeader() {
  int64_t size = 0;
  V2Tail tail;
  const int rc = ReadTail(source_, &size, &tail);
  if (rc != 0) return rc;
  if (!tail.magic_ok || tail.version != 2 || tail.meta_size == 0) return kNoExtraInfo;
  // Widened before adding, so a meta_size near the 32-bit limit cannot wrap and slip past the
  // check below.
  const int64_t region = static_cast<int64_t>(tail.meta_size) + kV2TailSize;
  if (region > size || region > std::numeric_limits<int32_t>::max()) {
    LLOG_AT("v2_reader", __func__, tav::kLogE) << "bad metadata size: " << tail.meta_size;
    return -1;
  }
  const int32_t meta_size = static_cast<int32_t>(tail.meta_size);
  info_.version = 2;
  info_.total_size = static_cast<int32_t>(region);
  info_.start = size - region;
  info_.frames[1] = FrameInfo{1, kFormatJson, 0, meta_size};

  // From here every exit returns 0, because the metadata is already indexed and the gyro block is
  // optional.
  if (info_.start < kV2GyroTailSize) return 0;
  uint8_t gyro_tail[kV2GyroTailSize];
  if (source_->Read(gyro_tail, kV2GyroTailSize, info_.start - kV2GyroTailSize) != 0) return 0;
  const uint32_t gyro_size = LoadU32(gyro_tail);
  if (!MagicMatches(gyro_tail + 12, kGyroMagic) || gyro_size == 0) return 0;
  const int64_t with_gyro = region + gyro_size + kV2GyroTailSize;
  if (with_gyro > size || with_gyro > std::numeric_limits<int32_t>::max()) {
    // Damaged gyro block: the metadata record above it is still good.
    LLOG_AT("v2_reader", __func__, tav::kLogW) << "bad gyro size: " << gyro_size;
    return 0;
  }
  info_.total_size = static_cast<int32_t>(with_gyro);
  info_.start = size - with_gyro;
  // The region now starts lower, so the metadata offset must grow by what was put before it. With
  // gyro_size 500 the gyro data sits at offset 0 and the metadata at 500 + kV2GyroTailSize; its
  // file position stays the same.
  info_.frames[1].offset = static_cast<int32_t>(gyro_size) + kV2GyroTailSize;
  info_.frames[3] = FrameInfo{3, kFormatProtobuf, 0, static_cast<int32_t>(gyro_size)};
  return 0;
}

}  // namespace extra_info
