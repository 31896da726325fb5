/*
 * Serves record data through an index that ReadHeader has filled, and builds such an index from a
 * byte source. The readers share one ExtraInfo by reference: a total_size of 0 or less means
 * nothing is indexed, so the read methods return -1 until a header has been read. Record offsets
 * count from the start of the trailer, which is why info_.start is added to reach a file position.
 */
#include "extra_info/reader/reader.h"

#include "llog/llog.h"

namespace extra_info {

int IReader::ReadFrame(uint8_t type, uint8_t* buffer, int length, int position) {
  if (info_.total_size <= 0) {
    LLOG_AT(LogName(), __func__, tav::kLogE) << "no extra info found.";
    return -1;
  }
  auto it = info_.frames.find(type);
  if (it == info_.frames.end()) {
    LLOG_AT(LogName(), __func__, tav::kLogE) << "no frame found. type: " << static_cast<int>(type);
    return -1;
  }
  // The end is summed in 64 bits: position and length of 2000000000 give 4000000000 and fail the
  // check instead of wrapping negative.
  const FrameInfo& frame = it->second;
  // Negative spans are rejected too: they would read below the record.
  if (position < 0 || length < 0 || static_cast<int64_t>(position) + length > frame.size ||
      frame.size < position || frame.size < length) {
    LLOG_AT(LogName(), __func__, tav::kLogE) << "read frame out of range.";
    return -1;
  }
  return source_->Read(buffer, length, info_.start + frame.offset + position);
}

int IReader::ReadFrame(uint8_t type, std::istream* stream) {
  if (info_.total_size <= 0) {
    LLOG_AT(LogName(), __func__, StreamMissLevel()) << "no extra info found.";
    return -1;
  }
  auto it = info_.frames.find(type);
  if (it == info_.frames.end()) {
    LLOG_AT(LogName(), __func__, StreamMissLevel())
        << "no frame found. type: " << static_cast<int>(type);
    return -1;
  }
  if (!stream) return -1;
  stream->seekg(info_.start + it->second.offset);
  return 0;
}

int IReader::ReadExtraInfo(uint8_t* buffer, uint8_t length) {
  if (info_.total_size <= 0) {
    LLOG_AT(LogName(), __func__, tav::kLogI) << "no extra info found.";
    return -1;
  }
  if (length > info_.total_size) {
    LLOG_AT(LogName(), __func__, tav::kLogE) << "read frame out of range.";
    return -1;
  }
  return source_->Read(buffer, length, info_.start);
}

int ReadTrailerIndex(IOSource* source, ExtraInfo* info) {
  *info = ExtraInfo();
  // A failed version 3 probe, even one caused by a source error, leads on to version 2, but a
  // matching one settles the version whatever its ReadHeader returns. The temporary reader fills
  // *info by reference, so the index outlives it.
  if (V3Reader::Probe(source) == 0) return V3Reader(source, *info).ReadHeader();
  if (const int rc = V2Reader::Probe(source); rc != 0) return rc;
  return V2Reader(source, *info).ReadHeader();
}

}  // namespace extra_info
