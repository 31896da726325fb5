// Decoder configuration records (ISO/IEC 14496-15) built from parameter sets,
// as the decompression session expects them in the format description.
#pragma once

#include <cstdint>
#include <vector>

#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

struct AVCodecContext;

namespace ffvt {

// avcC from H.264 extradata: a record (first byte 1) is returned unchanged;
// Annex B extradata gives a record of its last SPS and last PPS. `sps` is the
// parsed SPS whose profile, constraint flags and level head the record. Empty
// when either set is missing. `logContext` receives the codec library's log lines.
std::vector<uint8_t> BuildAvcC(const uint8_t* extradata, size_t size, const H264Sps& sps, void* logContext);

// hvcC of one VPS, one SPS and every PPS in id order; arrays complete,
// 4-byte lengths. Empty when a set is missing.
std::vector<uint8_t> BuildHvcC(const HevcParamSets& sets, uint32_t vpsId, uint32_t spsId, void* logContext);

}  // namespace ffvt
