/*
 * Reads HEVC parameter sets into an HevcParamSets. ParseHevcExtradata tells a configuration record
 * from Annex B and passes the units of type 32, 33 and 34 to the VPS, SPS and PPS parsers, which
 * callers can also use directly. The parsers strip the two-byte NAL header and the escape bytes,
 * read the fields in bitstream order and hand an accepted set to Remember, which stores it next to
 * its raw unit. The Skip helpers exist to land on the right bit: a miscounted field there would
 * shift everything read afterwards.
 */
#include "ffcodecext/vtparse/hevc_ps.h"

#include <algorithm>

#include "ffcodecext/vtparse/bit_reader.h"
#include "ffcodecext/vtparse/vui_video.h"

namespace ffvt {

namespace {

// Limits of the highest level (Sqrt(8 * MaxLumaPs) and MaxLumaPs): no
// conforming stream exceeds them, and sizes computed from them fit in int.
constexpr uint32_t kMaxHevcSide = 16888;
constexpr uint64_t kMaxHevcLumaPs = 35651584;
constexpr uint32_t kMaxHevcBitDepthMinus8 = 8;
constexpr uint32_t kMaxHevcDpbSize = 16;

// Callers must have limited the sub-layers to 7 beforehand, since the flags below go into arrays
// of 8.
void ParsePtl(BitReader& br, int maxSubLayersMinus1, HevcPtl* ptl) {
  ptl->profile_space = static_cast<int>(br.u(2));
  ptl->tier_flag = static_cast<int>(br.u(1));
  ptl->profile_idc = static_cast<int>(br.u(5));
  ptl->profile_compatibility_flags = br.u(32);
  ptl->constraint_indicator_flags = br.u64(48);
  ptl->level_idc = static_cast<int>(br.u(8));
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.flag();
    levelPresent[i] = br.flag();
  }
  // With sub-layers present the flag pairs are padded to eight: for maxSubLayersMinus1 = 2, two
  // pairs are read and six skipped, 16 bits in all.
  if (maxSubLayersMinus1 > 0) {
    for (int i = maxSubLayersMinus1; i < 8; ++i) br.u(2);
  }
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    // A sub-layer profile is laid out like the general one above, 2 + 1 + 5 + 32 + 48 = 88 bits,
    // with the level in 8 more.
    if (profilePresent[i]) br.skip(88);
    if (levelPresent[i]) br.skip(8);
  }
}

void SkipSubLayerHrd(BitReader& br, uint32_t cpbCount, bool subPic) {
  for (uint32_t k = 0; k < cpbCount && k < 32; ++k) {
    br.ue();
    br.ue();
    // Sub-picture parameters add a second pair of values to each entry.
    if (subPic) {
      br.ue();
      br.ue();
    }
    br.u(1);
  }
}

void SkipHrd(BitReader& br, bool commonInf, int maxSubLayersMinus1) {
  bool nal = false, vcl = false, subPic = false;
  if (commonInf) {
    nal = br.flag();
    vcl = br.flag();
    if (nal || vcl) {
      subPic = br.flag();
      if (subPic) br.skip(8 + 5 + 1 + 5);
      br.skip(4 + 4);
      if (subPic) br.skip(4);
      br.skip(5 + 5 + 5);
    }
  }
  for (int i = 0; i <= maxSubLayersMinus1; ++i) {
    bool general = br.flag();
    bool withinCvs = true;
    // A set general flag implies the second one, which is then absent from the stream.
    if (!general) withinCvs = br.flag();
    bool lowDelay = false;
    if (withinCvs) {
      br.ue();
    } else {
      lowDelay = br.flag();
    }
    // The count is coded unless the low delay flag is set, in which case it is 1.
    uint32_t cpbCount = 1;
    if (!lowDelay) cpbCount = br.ue() + 1;
    if (nal) SkipSubLayerHrd(br, cpbCount, subPic);
    if (vcl) SkipSubLayerHrd(br, cpbCount, subPic);
  }
}

void SkipScalingListData(BitReader& br) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    // The 32x32 size has just matrices 0 and 3, hence the step of 3.
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (!br.flag()) {
        // A clear flag means the list is copied from a reference list, and one code names it.
        br.ue();
      } else {
        // Gives 16, 64, 64, 64 for sizeId 0 to 3: larger matrices are coded as 64 values, with a
        // separate DC value in front.
        int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
        if (sizeId > 1) br.se();
        for (int i = 0; i < coefNum; ++i) br.se();
      }
    }
  }
}

// Returns NumDeltaPocs of the set, or -1 when malformed.
int ParseShortTermRps(BitReader& br, int idx, const std::vector<int>& numDeltaPocs) {
  // Set 0 has no predecessor to predict from and carries no flag; the short circuit keeps the bit
  // from being read.
  bool interPred = idx != 0 && br.flag();
  if (interPred) {
    // delta_idx_minus1 exists only in slice headers, never here.
    br.u(1);  // delta_rps_sign
    br.ue();  // abs_delta_rps_minus1
    int ref = numDeltaPocs[idx - 1];
    int count = 0;
    // One entry for each delta of the previous set plus one for that set's own reference picture.
    // With ref = 2 the bits 1, 01, 00 make three entries, of which two count.
    for (int j = 0; j <= ref; ++j) {
      bool used = br.flag();
      bool useDelta = used ? true : br.flag();
      if (useDelta) ++count;
    }
    return count > static_cast<int>(kMaxHevcDpbSize) ? -1 : count;
  }
  uint32_t neg = br.ue();
  uint32_t pos = br.ue();
  if (neg > 16 || pos > 16) return -1;
  for (uint32_t i = 0; i < neg + pos; ++i) {
    br.ue();
    br.u(1);
  }
  return static_cast<int>(neg + pos);
}

// Keeps the raw unit and the parsed set under one id. The id joins `order` at its first arrival,
// so a replacement changes the content but not the place.
template <typename T>
void Remember(std::map<uint32_t, std::vector<uint8_t>>& nals, std::vector<uint32_t>& order, uint32_t id,
              const uint8_t* nal, size_t size, std::map<uint32_t, std::shared_ptr<T>>& sets, std::shared_ptr<T> set) {
  if (!nals.count(id)) order.push_back(id);
  nals[id].assign(nal, nal + size);
  sets[id] = std::move(set);
}

}  // namespace

bool ParseHevcVps(const uint8_t* nal, size_t size, HevcParamSets* sets) {
  if (size < 3) return false;
  std::vector<uint8_t> rbsp = ExtractRbsp(nal + 2, size - 2);
  BitReader br(rbsp);
  auto vps = std::make_shared<HevcVps>();
  vps->id = br.u(4);
  br.u(2);
  br.u(6);  // vps_max_layers_minus1
  vps->max_sub_layers = static_cast<int>(br.u(3)) + 1;
  vps->temporal_id_nesting = br.flag();
  br.u(16);
  // Has to come before ParsePtl, which relies on this limit.
  if (vps->max_sub_layers > 7) return false;
  ParsePtl(br, vps->max_sub_layers - 1, &vps->ptl);
  bool orderingInfo = br.flag();
  // Without the flag just the values of the highest sub-layer are coded, so the loop runs once.
  for (int i = orderingInfo ? 0 : vps->max_sub_layers - 1; i < vps->max_sub_layers; ++i) {
    br.ue();
    br.ue();
    br.ue();
  }
  uint32_t maxLayerId = br.u(6);
  uint32_t layerSets = br.ue() + 1;
  if (layerSets > 1024) return false;
  // One bit per layer id for each layer set but the first, which is not coded: 2 sets and a
  // highest id of 3 skip 4 bits.
  br.skip(size_t(layerSets - 1) * (maxLayerId + 1));
  if ((vps->timing_info_present = br.flag())) {
    vps->num_units_in_tick = br.u(32);
    vps->time_scale = br.u(32);
  }
  if (br.invalid() || br.overrun()) return false;
  Remember(sets->vpsNal, sets->vpsOrder, vps->id, nal, size, sets->vps, vps);
  return true;
}

bool ParseHevcSps(const uint8_t* nal, size_t size, HevcParamSets* sets, bool applyDefaultDisplayWindow,
                  uint64_t maxLumaSamples) {
  if (size < 3) return false;
  std::vector<uint8_t> rbsp = ExtractRbsp(nal + 2, size - 2);
  BitReader br(rbsp);
  auto sps = std::make_shared<HevcSps>();
  sps->vps_id = br.u(4);
  sps->max_sub_layers = static_cast<int>(br.u(3)) + 1;
  sps->temporal_id_nesting = br.flag();
  if (sps->max_sub_layers > 7) return false;
  ParsePtl(br, sps->max_sub_layers - 1, &sps->ptl);
  sps->id = br.ue();
  if (sps->id >= 16) return false;
  // Every field is checked against the range the standard gives before it
  // becomes an int: the values size shifts, loops and picture sizes later on.
  const uint32_t chroma = br.ue();
  if (chroma > 3) return false;
  sps->chroma_format_idc = static_cast<int>(chroma);
  if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = br.flag();
  const uint32_t width = br.ue(), height = br.ue();
  if (width == 0 || height == 0 || width > kMaxHevcSide || height > kMaxHevcSide ||
      uint64_t{width} * height > (maxLumaSamples > 0 ? maxLumaSamples : kMaxHevcLumaPs)) {
    return false;
  }
  sps->width = static_cast<int>(width);
  sps->height = static_cast<int>(height);
  // Window offsets count chroma samples: the factors are 2 and 2 for 4:2:0, 2 and 1 for 4:2:2,
  // otherwise 1 and 1. In 4:2:0 a bottom offset of 4 therefore removes 8 luma lines, 1088 to 1080.
  int subW = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) && !sps->separate_colour_plane_flag ? 2 : 1;
  int subH = sps->chroma_format_idc == 1 && !sps->separate_colour_plane_flag ? 2 : 1;
  // Output window: conformance window plus, when asked, the default display
  // window; 64-bit until checked against the picture.
  int64_t winLeft = 0, winRight = 0, winTop = 0, winBottom = 0;
  if (br.flag()) {  // conformance_window_flag
    winLeft = int64_t{br.ue()} * subW;
    winRight = int64_t{br.ue()} * subW;
    winTop = int64_t{br.ue()} * subH;
    winBottom = int64_t{br.ue()} * subH;
  }
  const uint32_t depthLuma = br.ue(), depthChroma = br.ue();
  if (depthLuma > kMaxHevcBitDepthMinus8 || depthChroma > kMaxHevcBitDepthMinus8) return false;
  sps->bit_depth_luma = static_cast<int>(depthLuma) + 8;
  sps->bit_depth_chroma = static_cast<int>(depthChroma) + 8;
  const uint32_t log2PocLsb = br.ue();
  if (log2PocLsb > 12) return false;
  sps->log2_max_poc_lsb = static_cast<int>(log2PocLsb) + 4;
  bool orderingInfo = br.flag();
  for (int i = orderingInfo ? 0 : sps->max_sub_layers - 1; i < sps->max_sub_layers; ++i) {
    // Both codes must be read in this order, which separate declarators guarantee. The buffering
    // value is coded minus 1, hence >= in the test and + 1 below.
    const uint32_t buffering = br.ue(), reorder = br.ue();
    if (buffering >= kMaxHevcDpbSize || reorder >= kMaxHevcDpbSize) return false;
    sps->max_dec_pic_buffering[i] = static_cast<int>(buffering) + 1;
    sps->max_num_reorder_pics[i] = static_cast<int>(reorder);
    br.ue();
  }
  // The stream gave values for the highest sub-layer alone; they hold for the lower ones too, so
  // each index in use is filled.
  if (!orderingInfo) {
    for (int i = 0; i < sps->max_sub_layers - 1; ++i) {
      sps->max_dec_pic_buffering[i] = sps->max_dec_pic_buffering[sps->max_sub_layers - 1];
      sps->max_num_reorder_pics[i] = sps->max_num_reorder_pics[sps->max_sub_layers - 1];
    }
  }
  const uint32_t log2MinCbMinus3 = br.ue(), log2CtbDiff = br.ue();
  if (log2MinCbMinus3 > 3 || log2CtbDiff > 3) return false;
  // Codes 0 and 3 give 6, a block of 64 samples; the next test admits 16, 32 and 64.
  sps->log2_ctb_size = static_cast<int>(log2MinCbMinus3 + log2CtbDiff) + 3;
  if (sps->log2_ctb_size > 6 || sps->log2_ctb_size < 4) return false;
  br.ue();
  br.ue();
  br.ue();
  br.ue();
  // The second flag exists in the stream just when the first is set, which && reproduces.
  if (br.flag() && br.flag()) SkipScalingListData(br);
  br.u(1);          // amp_enabled_flag
  br.u(1);          // sample_adaptive_offset_enabled_flag
  if (br.flag()) {  // pcm_enabled_flag
    br.u(4);
    br.u(4);
    br.ue();
    br.ue();
    br.u(1);
  }
  uint32_t rpsCount = br.ue();
  if (rpsCount > 64) return false;
  std::vector<int> numDeltaPocs;
  for (uint32_t i = 0; i < rpsCount; ++i) {
    // Each set may be predicted from the one before it, so its count must be in numDeltaPocs
    // before the next call.
    int n = ParseShortTermRps(br, static_cast<int>(i), numDeltaPocs);
    if (n < 0 || br.overrun()) return false;
    numDeltaPocs.push_back(n);
  }
  if (br.flag()) {  // long_term_ref_pics_present_flag
    uint32_t lt = br.ue();
    if (lt > 32) return false;
    // An entry is a POC value of log2_max_poc_lsb bits and one flag: 2 entries at 8 bits skip 18
    // bits.
    br.skip(size_t(lt) * (sps->log2_max_poc_lsb + 1));
  }
  br.u(1);  // sps_temporal_mvp_enabled_flag
  br.u(1);  // strong_intra_smoothing_enabled_flag
  // Decides on the mandatory part. After this an overrun no longer refuses the set, so a short VUI
  // does not cost the picture size.
  if (br.invalid() || br.overrun()) return false;
  if ((sps->vui_present = br.flag())) {
    ReadVuiVideoFields(br, sps.get());
    br.u(1);  // neutral_chroma_indication_flag
    br.u(1);  // field_seq_flag
    sps->frame_field_info_present = br.flag();
    if (br.flag()) {  // default_display_window_flag
      const int64_t l = int64_t{br.ue()} * subW, r = int64_t{br.ue()} * subW;
      const int64_t t = int64_t{br.ue()} * subH, b = int64_t{br.ue()} * subH;
      // The offsets are read either way to keep the position. They are added to the conformance
      // window, so the check further down accepts or drops the two together.
      if (applyDefaultDisplayWindow) {
        winLeft += l;
        winRight += r;
        winTop += t;
        winBottom += b;
      }
    }
    if ((sps->timing_info_present = br.flag())) {
      sps->num_units_in_tick = br.u(32);
      sps->time_scale = br.u(32);
      if (br.flag()) br.ue();  // poc_proportional_to_timing_flag
      if (br.flag()) SkipHrd(br, true, sps->max_sub_layers - 1);
    }
    if (br.flag()) {  // bitstream_restriction_flag
      br.u(3);
      const uint32_t segmentation = br.ue();
      br.ue();
      br.ue();
      br.ue();
      br.ue();
      // Past the end the value may be made of filler zeros, so the range is enforced just for data
      // that was there.
      if (!br.overrun() && segmentation > 4095) return false;
      sps->min_spatial_segmentation_idc = static_cast<int>(segmentation & 4095);
    }
    // A VUI cut short keeps what was read before the cut.
    if (br.overrun()) sps->min_spatial_segmentation_idc = 0;
  }
  // A window that leaves no picture is ignored rather than refused.
  if (winLeft + winRight < sps->width && winTop + winBottom < sps->height) {
    sps->win_left = static_cast<int>(winLeft);
    sps->win_right = static_cast<int>(winRight);
    sps->win_top = static_cast<int>(winTop);
    sps->win_bottom = static_cast<int>(winBottom);
  }
  Remember(sets->spsNal, sets->spsOrder, sps->id, nal, size, sets->sps, sps);
  return true;
}

// Keeps the ids and the flags up to entropy_coding_sync_enabled and stops there; the tile layout
// and later fields are not read. The SPS named by sps_id need not have arrived yet.
bool ParseHevcPps(const uint8_t* nal, size_t size, HevcParamSets* sets) {
  if (size < 3) return false;
  std::vector<uint8_t> rbsp = ExtractRbsp(nal + 2, size - 2);
  BitReader br(rbsp);
  auto pps = std::make_shared<HevcPps>();
  pps->id = br.ue();
  pps->sps_id = br.ue();
  if (pps->id >= 64 || pps->sps_id >= 16) return false;
  pps->dependent_slice_segments_enabled = br.flag();
  pps->output_flag_present = br.flag();
  pps->num_extra_slice_header_bits = static_cast<int>(br.u(3));
  br.u(1);  // sign_data_hiding_enabled_flag
  br.u(1);  // cabac_init_present_flag
  br.ue();
  br.ue();
  br.se();  // init_qp_minus26
  br.u(1);
  br.u(1);
  if (br.flag()) br.ue();  // cu_qp_delta_enabled_flag
  br.se();
  br.se();
  br.u(1);
  br.u(1);
  br.u(1);
  br.u(1);
  pps->tiles_enabled = br.flag();
  pps->entropy_coding_sync_enabled = br.flag();
  if (br.invalid() || br.overrun()) return false;
  Remember(sets->ppsNal, sets->ppsOrder, pps->id, nal, size, sets->pps, pps);
  return true;
}

bool ParseHevcExtradata(const uint8_t* data, size_t size, HevcParamSets* sets, int* refusedSps, bool* recordCut,
                        uint64_t maxLumaSamples) {
  if (recordCut) *recordCut = false;
  if (!data || size == 0) return false;
  auto cut = [&] {
    if (recordCut) *recordCut = true;
    return false;
  };
  bool any = false;
  auto handle = [&](const uint8_t* nal, size_t n) {
    // The NAL header takes two bytes, and the type sits in the six bits below the top one: 0x42 >>
    // 1 is 33, an SPS.
    if (n < 2) return;
    int type = (nal[0] >> 1) & 0x3F;
    if (type == 32) any = ParseHevcVps(nal, n, sets) || any;
    if (type == 33) {
      // Sets from extradata get the default display window applied.
      const bool parsed = ParseHevcSps(nal, n, sets, true, maxLumaSamples);
      if (!parsed && refusedSps) ++*refusedSps;
      any = parsed || any;
    }
    if (type == 34) any = ParseHevcPps(nal, n, sets) || any;
  };
  // A configuration record starts with version 1 (or 0 from some muxers) and
  // cannot start with a start code.
  bool record = size > 3 && (data[0] || data[1] || data[2] > 1);
  // 00 00 01 and 00 00 00 01 fail this test and go to the Annex B path, as does data of three
  // bytes or less.
  if (record) {
    if (size < 23) return cut();
    // The array count follows 22 bytes of fixed fields.
    size_t p = 22;
    int arrays = data[p++];
    for (int a = 0; a < arrays; ++a) {
      if (p + 3 > size) return cut();
      // Skips the array's own type byte, because `handle` goes by the header of each unit.
      p += 1;
      int count = (data[p] << 8) | data[p + 1];
      p += 2;
      // Sets handled before a cut remain in `sets` even though false is returned.
      if (!ForEachSizedNal(data, size, &p, count, handle)) return cut();
    }
    return any;
  }
  for (const NalSpan& nal : SplitAnnexB(data, size)) handle(nal.data, nal.size);
  return any;
}

}  // namespace ffvt
