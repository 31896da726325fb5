// Packet factories and the constant tables of the packet toolbox.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

// The media library's packet: a codec-library packet and nothing more, so it
// converts to std::shared_ptr<AVPacket>.
struct QELPacket : public AVPacket {};

enum NaluStartPrefixType : int {
  NALU_START_CODE_3 = 0,   // 00 00 01
  NALU_START_CODE_4 = 1,   // 00 00 00 01
  NALU_LENGTH_PREFIX_4 = 2,  // 32-bit big-endian length
};

// H.264 nal_unit_type values.
enum NaluType : int {
  NALU_TYPE_SLICE = 1,
  NALU_TYPE_DPA = 2,
  NALU_TYPE_DPB = 3,
  NALU_TYPE_DPC = 4,
  NALU_TYPE_IDR = 5,
  NALU_TYPE_SEI = 6,
  NALU_TYPE_SPS = 7,
  NALU_TYPE_PPS = 8,
  NALU_TYPE_AUD = 9,
  NALU_TYPE_EOSEQ = 10,
  NALU_TYPE_EOSTREAM = 11,
  NALU_TYPE_FILL = 12,
};

// Prefix kind -> prefix length in bytes.
extern const std::map<NaluStartPrefixType, int> kNaluStartPrefixLength;
// NAL type byte (1..12) -> NaluType.
extern const std::map<uint8_t, NaluType> kNaluTypeTable;

// Fatal when the record cannot be allocated.
std::shared_ptr<QELPacket> NewPacket();
// New reference to the same data; empty for an empty source.
std::shared_ptr<AVPacket> ClonePacket(const std::shared_ptr<AVPacket>& src);
// Copies the bytes into a new padded, reference-counted buffer.
std::shared_ptr<QELPacket> NewPacketFromBuf(const uint8_t* data, int size, int64_t pts, int64_t dts, bool keyFrame,
                                            int streamIndex);

}  // namespace tav
