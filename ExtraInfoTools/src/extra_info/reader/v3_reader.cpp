#include <cstdint>
#include <limits>

#include "extra_info/bytes.h"
#include "extra_info/reader/reader.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

struct V3Tail {
  uint32_t total_size = 0;
  uint32_t version = 0;
  bool magic_ok = false;
};

// Reads the last 72 bytes; kNoExtraInfo when the file cannot hold them.
int ReadTail(IOSource* source, int64_t* file_size, V3Tail* tail) {
  int rc = source->GetSize(file_size);
  if (rc != 0) return rc;
  if (*file_size < kV3TailSize) return kNoExtraInfo;
  uint8_t bytes[kV3TailSize];
  rc = source->Read(bytes, kV3TailSize, *file_size - kV3TailSize);
  if (rc != 0) return rc;
  tail->total_size = LoadU32(bytes + 32);
  tail->version = LoadU32(bytes + 36);
  tail->magic_ok = MagicMatches(bytes + 40, kTrailerMagic);
  return 0;
}

}  // namespace

int V3Reader::Probe(IOSource* source) {
  int64_t size = 0;
  V3Tail tail;
  const int rc = ReadTail(source, &size, &tail);
  if (rc != 0) return rc;
  return tail.magic_ok && tail.version == 3 ? 0 : kNoExtraInfo;
}

int V3Reader::StreamMissLevel() const { return tav::kLogE; }

int V3Reader::ReadHeader() {
  int64_t size = 0;
  V3Tail tail;
  const int rc = ReadTail(source_, &size, &tail);
  if (rc != 0) return rc;
  if (!tail.magic_ok || tail.version != 3 || tail.total_size == 0) return kNoExtraInfo;
  // A region smaller than its own tail or larger than the file is damage, not a trailer.
  if (tail.total_size < static_cast<uint32_t>(kV3TailSize) || tail.total_size > size ||
      tail.total_size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    LLOG_AT("v3_reader", __func__, tav::kLogE) << "bad trailer size: " << tail.total_size;
    return -1;
  }
  info_.version = 3;
  info_.total_size = static_cast<int32_t>(tail.total_size);
  info_.start = size - info_.total_size;

  int64_t cursor = size - kV3TailSize;
  while (size - cursor < info_.total_size) {
    if (cursor - kV3RecordHeaderSize < info_.start) {
      LLOG_AT("v3_reader", __func__, tav::kLogW) << "broken record header at " << cursor;
      break;
    }
    uint8_t header[kV3RecordHeaderSize];
    const int read_rc = source_->Read(header, kV3RecordHeaderSize, cursor - kV3RecordHeaderSize);
    if (read_rc != 0) return read_rc;
    cursor -= kV3RecordHeaderSize;
    const int32_t record_size = LoadI32(header + 2);
    // Records below this one cannot be located once a size is out of the region.
    if (record_size < 0 || cursor - record_size < info_.start) {
      LLOG_AT("v3_reader", __func__, tav::kLogW) << "broken record size " << record_size;
      break;
    }
    FrameInfo frame;
    frame.format = header[0];
    frame.type = header[1];
    frame.size = record_size;
    frame.offset = static_cast<int32_t>(cursor - record_size - info_.start);
    info_.frames.emplace(frame.type, frame);  // the record nearest the tail wins
    cursor -= record_size;
  }
  return 0;
}

}  // namespace extra_info
