/*
 * Reads H.264 parameter sets into an H264ParamSets. ParseH264Extradata tells an avcC record from
 * Annex B by its first byte and passes the units of type 7 and 8 to ParseH264Sps and ParseH264Pps,
 * which callers can also use directly. Both fill a new object in bitstream order and store it,
 * with a copy of the raw unit, after the checks have passed, so a refused set leaves an earlier
 * one of the same id in place. Fields that are not kept still have to be read, because the
 * position of what follows depends on them.
 */
#include "ffcodecext/vtparse/h264_ps.h"

#include "ffcodecext/vtparse/bit_reader.h"
#include "ffcodecext/vtparse/vui_video.h"

namespace ffvt {

namespace {

// Limits of the highest level: no conforming stream exceeds them, and they
// keep every size computed from them well inside int.
constexpr uint32_t kMaxH264SideMbs = 1055;      // Sqrt(8 * MaxFS)
constexpr uint64_t kMaxH264FrameMbs = 139264;   // MaxFS
constexpr uint32_t kMaxDpbFrames = 16;
constexpr uint32_t kMaxH264BitDepthMinus8 = 6;

// False when a delta_scale lies outside -128..127.
bool SkipScalingList(BitReader& br, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the list carries no more deltas, and reading on would eat the fields behind
    // it. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so that single code stands for the
    // whole list.
    if (next != 0) {
      const int32_t delta = br.se();
      if (delta < -128 || delta > 127) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// Keeps just the three field lengths, which stay at their default of 24 without an HRD. With both
// a NAL and a VCL HRD the second call overwrites the lengths of the first.
void SkipHrd(BitReader& br, H264Sps* sps) {
  uint32_t cpbCount = br.ue() + 1;
  br.u(4);  // bit_rate_scale
  br.u(4);  // cpb_size_scale
  // The cap of 32 bounds the loop when a damaged stream yields a huge count.
  for (uint32_t i = 0; i < cpbCount && i < 32; ++i) {
    br.ue();
    br.ue();
    br.u(1);
  }
  br.u(5);  // initial_cpb_removal_delay_length_minus1
  sps->cpb_removal_delay_length = static_cast<int>(br.u(5)) + 1;
  sps->dpb_output_delay_length = static_cast<int>(br.u(5)) + 1;
  sps->time_offset_length = static_cast<int>(br.u(5));
}

// False when a restriction field is out of range.
bool ParseVui(BitReader& br, H264Sps* sps) {
  sps->vui_present = true;
  ReadVuiVideoFields(br, sps);
  if ((sps->timing_info_present = br.flag())) {
    sps->num_units_in_tick = br.u(32);
    sps->time_scale = br.u(32);
    br.u(1);  // fixed_frame_rate_flag
  }
  sps->nal_hrd = br.flag();
  if (sps->nal_hrd) SkipHrd(br, sps);
  sps->vcl_hrd = br.flag();
  if (sps->vcl_hrd) SkipHrd(br, sps);
  // Present once even when both HRDs are.
  if (sps->nal_hrd || sps->vcl_hrd) br.u(1);  // low_delay_hrd_flag
  sps->pic_struct_present_flag = br.flag();
  if ((sps->bitstream_restriction_flag = br.flag())) {
    br.u(1);  // motion_vectors_over_pic_boundaries_flag
    br.ue();  // max_bytes_per_pic_denom
    br.ue();  // max_bits_per_mb_denom
    br.ue();  // log2_max_mv_length_horizontal
    br.ue();  // log2_max_mv_length_vertical
    // Declarators are evaluated left to right, which the stream order relies on here; two ue()
    // calls as arguments of one function would have no fixed order.
    const uint32_t reorder = br.ue(), buffering = br.ue();
    // A truncated VUI (seen in the wild) leaves the restriction unknown.
    if (br.overrun()) {
      // Both limits keep their -1, and the set is still accepted.
      sps->bitstream_restriction_flag = false;
      return true;
    }
    if (reorder > kMaxDpbFrames || buffering > kMaxDpbFrames) return false;
    sps->max_num_reorder_frames = static_cast<int>(reorder);
    sps->max_dec_frame_buffering = static_cast<int>(buffering);
  }
  return true;
}

}  // namespace

bool ParseH264Sps(const uint8_t* nal, size_t size, H264ParamSets* sets, uint64_t maxLumaSamples) {
  if (size < 4) return false;
  std::vector<uint8_t> rbsp = ExtractRbsp(nal + 1, size - 1);
  BitReader br(rbsp);
  auto sps = std::make_shared<H264Sps>();
  sps->profile_idc = static_cast<int>(br.u(8));
  sps->constraint_flags = static_cast<int>(br.u(8));
  sps->level_idc = static_cast<int>(br.u(8));
  sps->id = br.ue();
  if (sps->id >= 32) return false;
  static const int kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  bool high = false;
  for (int p : kHighProfiles) high = high || p == sps->profile_idc;
  // Every field is checked against the range the standard gives before it
  // becomes an int: the values size shifts, loops and picture sizes later on.
  if (high) {
    // Other profiles do not carry these fields and keep the struct defaults, 4:2:0 with 8 bits.
    const uint32_t chroma = br.ue();
    if (chroma > 3) return false;
    sps->chroma_format_idc = static_cast<int>(chroma);
    if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = br.flag();
    const uint32_t depthLuma = br.ue(), depthChroma = br.ue();
    if (depthLuma > kMaxH264BitDepthMinus8 || depthChroma > kMaxH264BitDepthMinus8) return false;
    sps->bit_depth_luma = static_cast<int>(depthLuma) + 8;
    sps->bit_depth_chroma = static_cast<int>(depthChroma) + 8;
    br.u(1);          // qpprime_y_zero_transform_bypass_flag
    if (br.flag()) {  // seq_scaling_matrix_present_flag
      // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has six 8x8 lists
      // instead of two.
      int lists = sps->chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (br.flag() && !SkipScalingList(br, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  const uint32_t log2FrameNum = br.ue();
  if (log2FrameNum > 12) return false;
  sps->log2_max_frame_num = static_cast<int>(log2FrameNum) + 4;
  const uint32_t pocType = br.ue();
  if (pocType > 2) return false;
  sps->poc_type = static_cast<int>(pocType);
  if (sps->poc_type == 0) {
    const uint32_t log2PocLsb = br.ue();
    if (log2PocLsb > 12) return false;
    sps->log2_max_poc_lsb = static_cast<int>(log2PocLsb) + 4;
  } else if (sps->poc_type == 1) {
    sps->delta_pic_order_always_zero_flag = br.flag();
    sps->offset_for_non_ref_pic = br.se();
    sps->offset_for_top_to_bottom_field = br.se();
    uint32_t cycle = br.ue();
    // Bounds the growth of offset_for_ref_frame before the loop starts.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) sps->offset_for_ref_frame.push_back(br.se());
  }
  const uint32_t refFrames = br.ue();
  if (refFrames > kMaxDpbFrames) return false;
  sps->max_num_ref_frames = static_cast<int>(refFrames);
  sps->gaps_in_frame_num_allowed = br.flag();
  const uint32_t widthMbs = br.ue() + 1u, mapUnitsHeight = br.ue() + 1u;
  sps->frame_mbs_only_flag = br.flag();
  // Without frame_mbs_only_flag a map unit row covers two macroblock rows: 34 units become 68
  // rows, or 1088 lines.
  const uint32_t heightMbs = mapUnitsHeight * (sps->frame_mbs_only_flag ? 1u : 2u);
  // mapUnitsHeight is tested on its own as well because doubling it can wrap: 0x80000001 * 2 is 2
  // in 32 bits. The product is taken in 64 bits, and maxLumaSamples is divided by 256, the luma
  // samples of one macroblock.
  if (widthMbs == 0 || mapUnitsHeight == 0 || widthMbs > kMaxH264SideMbs || mapUnitsHeight > kMaxH264SideMbs ||
      heightMbs > kMaxH264SideMbs ||
      uint64_t{widthMbs} * heightMbs > (maxLumaSamples > 0 ? maxLumaSamples / 256 : kMaxH264FrameMbs)) {
    return false;
  }
  sps->mb_width = static_cast<int>(widthMbs);
  sps->mb_height = static_cast<int>(heightMbs);
  if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = br.flag();
  br.u(1);          // direct_8x8_inference_flag
  if (br.flag()) {  // frame_cropping_flag
    // Offsets are coded in crop units, not samples. In 4:2:0 a progressive picture of 1088 lines
    // with a bottom offset of 4 loses 4 * 2 = 8 lines and shows 1080; with field coding the
    // vertical unit is 4, so an offset of 2 does the same.
    int64_t cropUnitX = 1, cropUnitY = sps->frame_mbs_only_flag ? 1 : 2;
    if (sps->ChromaArrayType() == 1 || sps->ChromaArrayType() == 2) cropUnitX = 2;
    if (sps->ChromaArrayType() == 1) cropUnitY *= 2;
    const int64_t left = br.ue() * cropUnitX, right = br.ue() * cropUnitX;
    const int64_t top = br.ue() * cropUnitY, bottom = br.ue() * cropUnitY;
    // A window that leaves no picture is ignored rather than refused.
    if (left + right < sps->CodedWidth() && top + bottom < sps->CodedHeight()) {
      sps->crop_left = static_cast<int>(left);
      sps->crop_right = static_cast<int>(right);
      sps->crop_top = static_cast<int>(top);
      sps->crop_bottom = static_cast<int>(bottom);
    }
  }
  // Tested before the VUI, as past this point just the range check in ParseVui can refuse the set.
  // A set that ends here reads the next flag as 0 and so has no VUI.
  if (br.invalid() || br.overrun()) return false;
  if (br.flag() && !ParseVui(br, sps.get())) return false;
  // Puts a new object in the map instead of changing the old one, so whoever still holds the
  // replaced set keeps it intact.
  sets->sps[sps->id] = sps;
  sets->spsNal[sps->id].assign(nal, nal + size);
  return true;
}

bool ParseH264Pps(const uint8_t* nal, size_t size, H264ParamSets* sets) {
  if (size < 2) return false;
  std::vector<uint8_t> rbsp = ExtractRbsp(nal + 1, size - 1);
  BitReader br(rbsp);
  auto pps = std::make_shared<H264Pps>();
  pps->id = br.ue();
  pps->sps_id = br.ue();
  // The sequence parameter set is not looked up, so a PPS may arrive ahead of the SPS it names.
  if (pps->id >= 256 || pps->sps_id >= 32) return false;
  pps->entropy_coding_mode_flag = br.flag();
  pps->bottom_field_pic_order_in_frame_present = br.flag();
  const uint32_t sliceGroups = br.ue();
  if (sliceGroups > 7) return false;
  pps->num_slice_groups = static_cast<int>(sliceGroups) + 1;
  if (pps->num_slice_groups > 1) {
    uint32_t mapType = br.ue();
    if (mapType > 6) return false;
    if (mapType == 0) {
      for (int i = 0; i < pps->num_slice_groups; ++i) br.ue();
    } else if (mapType == 2) {
      // One rectangle for each group but the last, which takes the macroblocks left over.
      for (int i = 0; i < pps->num_slice_groups - 1; ++i) {
        br.ue();
        br.ue();
      }
    } else if (mapType >= 3 && mapType <= 5) {
      br.u(1);
      br.ue();
    } else if (mapType == 6) {
      uint32_t units = br.ue() + 1;
      // Each map unit holds a group number in the fewest bits that fit: 5 groups need 3 bits. The
      // ids are skipped in one step, and a count beyond the data shows up as an overrun below.
      int bits = 0;
      while ((1 << bits) < pps->num_slice_groups) ++bits;
      br.skip(size_t(units) * bits);
    }
  }
  const uint32_t refL0 = br.ue(), refL1 = br.ue();
  if (refL0 > 31 || refL1 > 31) return false;
  pps->num_ref_idx_l0_default = static_cast<int>(refL0) + 1;
  pps->num_ref_idx_l1_default = static_cast<int>(refL1) + 1;
  pps->weighted_pred_flag = br.flag();
  pps->weighted_bipred_idc = static_cast<int>(br.u(2));
  if (pps->weighted_bipred_idc > 2) return false;
  br.se();  // pic_init_qp_minus26
  br.se();  // pic_init_qs_minus26
  br.se();  // chroma_qp_index_offset
  br.u(1);  // deblocking_filter_control_present_flag
  br.u(1);  // constrained_intra_pred_flag
  pps->redundant_pic_cnt_present = br.flag();
  if (br.invalid() || br.overrun()) return false;
  sets->pps[pps->id] = pps;
  // An id enters the order at its first arrival; a replacement keeps that place.
  if (!sets->ppsNal.count(pps->id)) sets->ppsOrder.push_back(pps->id);
  sets->ppsNal[pps->id].assign(nal, nal + size);
  return true;
}

bool ParseH264Extradata(const uint8_t* data, size_t size, H264ParamSets* sets, int* refusedSps, bool* recordCut,
                        uint64_t maxLumaSamples) {
  if (recordCut) *recordCut = false;
  if (!data || size == 0) return false;
  // Every early exit from a record goes through here. Sets read before the cut stay in `sets`
  // although the result is false.
  auto cut = [&] {
    if (recordCut) *recordCut = true;
    return false;
  };
  bool any = false;
  auto handle = [&](const uint8_t* nal, size_t n) {
    if (n == 0) return;
    int type = nal[0] & 0x1F;
    if (type == 7) {
      const bool parsed = ParseH264Sps(nal, n, sets, maxLumaSamples);
      if (!parsed && refusedSps) ++*refusedSps;
      any = parsed || any;
    }
    // The parser stands left of the || so that it still runs once `any` is true.
    if (type == 8) any = ParseH264Pps(nal, n, sets) || any;
  };
  if (data[0] == 1) {
    // AVCDecoderConfigurationRecord: SPS and PPS arrays after a 5-byte header.
    if (size < 7) return cut();
    size_t p = 5;
    for (int array = 0; array < 2; ++array) {
      if (p >= size) return cut();
      // The SPS count has just the low five bits of its byte, the PPS count the full byte.
      int count = array == 0 ? (data[p] & 0x1F) : data[p];
      ++p;
      if (!ForEachSizedNal(data, size, &p, count, handle)) return cut();
    }
    return any;
  }
  for (const NalSpan& nal : SplitAnnexB(data, size)) handle(nal.data, nal.size);
  return any;
}

}  // namespace ffvt
