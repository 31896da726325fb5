/*
 * Builds the configuration records that MP4 carries for H.264 (avcC) and HEVC (hvcC) out of
 * parameter sets. The H.264 path finds its units in the extradata and takes the profile bytes from
 * an already parsed SPS; the HEVC path works wholly from a collection of parsed sets and their
 * coded units. Both return an empty vector when a needed parameter set is absent, announce
 * four-byte NAL length prefixes, and assert the final size against the sum of the parts.
 */
#include "ffcodecext/vtasync/config_records.h"

#include "ffcodecext/vtparse/bit_reader.h"

extern "C" {
#include <libavutil/avassert.h>
#include <libavutil/log.h>
}

namespace ffvt {

std::vector<uint8_t> BuildAvcC(const uint8_t* extradata, size_t size, const H264Sps& sps, void* logContext) {
  if (!extradata || size == 0) return {};
  // A record starts with version 1, while Annex B data starts with a zero byte, so this input
  // already is a record and is returned unchanged.
  if (extradata[0] == 1) return std::vector<uint8_t>(extradata, extradata + size);
  std::vector<uint8_t> spsNal, ppsNal;
  for (const NalSpan& nal : SplitAnnexB(extradata, size)) {
    const int type = nal.data[0] & 0x1F;
    // A later unit of the same type replaces the earlier one, so the last SPS and the last PPS are
    // kept, matching the counts of one written below.
    if (type == 7) spsNal.assign(nal.data, nal.data + nal.size);
    if (type == 8) ppsNal.assign(nal.data, nal.data + nal.size);
  }
  if (spsNal.empty() || ppsNal.empty()) return {};
  // The start-code splitter already stops a unit before trailing zeros; a
  // unit passed on whole may still end in 0x80 0x00.
  if (ppsNal.size() >= 2 && ppsNal[ppsNal.size() - 2] == 0x80 && ppsNal.back() == 0x00) {
    av_log(logContext, AV_LOG_INFO, "drop tailing 0x00\n");
    ppsNal.pop_back();
  }
  // The units stay as coded (emulation prevention kept): the record carries
  // NAL units, and a decoder reading it removes the escapes itself.
  std::vector<uint8_t> record;
  record.reserve(11 + spsNal.size() + ppsNal.size());
  record.push_back(1);
  // These three bytes come from the parsed `sps`, not from the unit, so the caller must pass the
  // SPS that belongs to this extradata.
  record.push_back(static_cast<uint8_t>(sps.profile_idc));
  record.push_back(static_cast<uint8_t>(sps.constraint_flags));
  record.push_back(static_cast<uint8_t>(sps.level_idc));
  record.push_back(0xFF);  // 6 reserved bits, lengthSizeMinusOne 3
  record.push_back(0xE1);  // 3 reserved bits, one SPS
  // Lengths are 16 bits, high byte first: a unit of 300 bytes is written as 0x01 0x2C.
  record.push_back(static_cast<uint8_t>(spsNal.size() >> 8));
  record.push_back(static_cast<uint8_t>(spsNal.size()));
  record.insert(record.end(), spsNal.begin(), spsNal.end());
  record.push_back(1);
  record.push_back(static_cast<uint8_t>(ppsNal.size() >> 8));
  record.push_back(static_cast<uint8_t>(ppsNal.size()));
  record.insert(record.end(), ppsNal.begin(), ppsNal.end());
  // Eleven is six header bytes, two for the SPS length, one for the PPS count and two for the PPS
  // length.
  av_assert0(record.size() == 11 + spsNal.size() + ppsNal.size());
  return record;
}

std::vector<uint8_t> BuildHvcC(const HevcParamSets& sets, uint32_t vpsId, uint32_t spsId, void* logContext) {
  auto vpsIt = sets.vps.find(vpsId);
  auto spsIt = sets.sps.find(spsId);
  if (vpsIt == sets.vps.end() || spsIt == sets.sps.end() || sets.pps.empty()) return {};
  const HevcSps& sps = *spsIt->second;
  int parallelism = 1;
  const HevcPps& firstPps = *sets.pps.begin()->second;
  // The values mean 0 for unknown or mixed, 1 for slices, 2 for tiles and 3 for wavefronts. Only
  // the first PPS is looked at, and without a segmentation limit the type says nothing, hence 0.
  if (sps.min_spatial_segmentation_idc == 0 || (firstPps.entropy_coding_sync_enabled && firstPps.tiles_enabled)) {
    parallelism = 0;
  } else if (firstPps.entropy_coding_sync_enabled) {
    parallelism = 3;
  } else if (firstPps.tiles_enabled) {
    parallelism = 2;
  }
  BitWriter w;
  w.put(1, 8);
  w.put(uint64_t(sps.ptl.profile_space), 2);
  w.put(uint64_t(sps.ptl.tier_flag), 1);
  w.put(uint64_t(sps.ptl.profile_idc), 5);
  w.put(sps.ptl.profile_compatibility_flags, 32);
  w.put(sps.ptl.constraint_indicator_flags, 48);
  w.put(uint64_t(sps.ptl.level_idc), 8);
  w.put(0xF, 4);
  w.put(uint64_t(sps.min_spatial_segmentation_idc), 12);
  w.put(0x3F, 6);
  w.put(uint64_t(parallelism), 2);
  w.put(0x3F, 6);
  w.put(uint64_t(sps.chroma_format_idc), 2);
  w.put(0x1F, 5);
  // Depths are stored less eight in three bits: 10-bit video writes 2.
  w.put(uint64_t(sps.bit_depth_luma - 8), 3);
  w.put(0x1F, 5);
  w.put(uint64_t(sps.bit_depth_chroma - 8), 3);
  w.put(0, 16);  // avgFrameRate
  w.put(0, 2);   // constantFrameRate
  w.put(uint64_t(sps.max_sub_layers), 3);
  w.put(sps.temporal_id_nesting ? 1 : 0, 1);
  w.put(3, 2);  // lengthSizeMinusOne
  w.put(3, 8);  // numOfArrays
  // The fixed part up to and including the array count takes 23 bytes; each array adds 3 and each
  // unit 2 plus its size.
  size_t expected = 23;
  auto array = [&](int type, const std::vector<const std::vector<uint8_t>*>& units) {
    w.put(1, 1);  // array_completeness
    w.put(0, 1);
    w.put(uint64_t(type), 6);
    w.put(units.size(), 16);
    expected += 3;
    for (const auto* unit : units) {
      w.put(unit->size(), 16);
      w.putBytes(unit->data(), unit->size());
      expected += 2 + unit->size();
    }
  };
  // `at` throws on an absent id, so the coded units must be stored under the same ids as the
  // parsed sets checked above.
  array(32, {&sets.vpsNal.at(vpsId)});
  array(33, {&sets.spsNal.at(spsId)});
  std::vector<const std::vector<uint8_t>*> ppsUnits;
  for (const auto& entry : sets.ppsNal) ppsUnits.push_back(&entry.second);  // map: id order
  array(34, ppsUnits);
  av_assert0(w.bytes().size() == expected);
  (void)logContext;
  return w.bytes();
}

}  // namespace ffvt
