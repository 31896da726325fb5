// H.264 sequence and picture parameter sets (ITU-T H.264 7.3.2.1, 7.3.2.2,
// E.1), the fields our decoders and parsers use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ffvt {

struct H264Sps {
  uint32_t id = 0;
  int profile_idc = 0;
  int constraint_flags = 0;  // constraint_set0..5 in the top bits of the byte
  int level_idc = 0;
  int chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int log2_max_frame_num = 4;
  int poc_type = 0;
  int log2_max_poc_lsb = 4;
  bool delta_pic_order_always_zero_flag = false;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  std::vector<int> offset_for_ref_frame;
  int max_num_ref_frames = 0;
  bool gaps_in_frame_num_allowed = false;
  int mb_width = 0;
  int mb_height = 0;  // in frame macroblock rows (already x2 for field coding)
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;  // in luma samples
  // VUI
  bool vui_present = false;
  int sar_num = 0, sar_den = 0;
  bool video_signal_type_present = false;
  bool full_range = false;
  bool colour_description_present = false;
  int colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  bool timing_info_present = false;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  bool nal_hrd = false, vcl_hrd = false;
  int cpb_removal_delay_length = 24, dpb_output_delay_length = 24, time_offset_length = 24;
  bool pic_struct_present_flag = false;
  bool bitstream_restriction_flag = false;
  int max_num_reorder_frames = -1;  // -1: not signalled
  int max_dec_frame_buffering = -1;

  int ChromaArrayType() const { return separate_colour_plane_flag ? 0 : chroma_format_idc; }
  int CodedWidth() const { return mb_width * 16; }
  int CodedHeight() const { return mb_height * 16; }
  int Width() const { return CodedWidth() - crop_left - crop_right; }
  int Height() const { return CodedHeight() - crop_top - crop_bottom; }
};

struct H264Pps {
  uint32_t id = 0;
  uint32_t sps_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present = false;
  int num_slice_groups = 1;
  int num_ref_idx_l0_default = 1;
  int num_ref_idx_l1_default = 1;
  bool weighted_pred_flag = false;
  int weighted_bipred_idc = 0;
  bool redundant_pic_cnt_present = false;
};

// Parameter sets by id, as a decoder keeps them; a later set replaces one of the same id.
struct H264ParamSets {
  std::map<uint32_t, std::shared_ptr<H264Sps>> sps;
  std::map<uint32_t, std::shared_ptr<H264Pps>> pps;
  // Raw NAL units (header included, emulation prevention kept) in arrival order.
  std::map<uint32_t, std::vector<uint8_t>> spsNal, ppsNal;
  std::vector<uint32_t> ppsOrder;
};

// `nal` starts with the NAL header byte. False when the set is malformed.
// The picture is held to the highest level's sides and size; `maxLumaSamples`
// above 0 takes the place of that size.
bool ParseH264Sps(const uint8_t* nal, size_t size, H264ParamSets* sets, uint64_t maxLumaSamples = 0);
bool ParseH264Pps(const uint8_t* nal, size_t size, H264ParamSets* sets);
// avcC record (first byte 1) or Annex B; false when nothing could be read.
// `refusedSps`, when given, counts the sequence parameter sets met and refused;
// `recordCut` tells whether a record ends before the sets it declares.
bool ParseH264Extradata(const uint8_t* data, size_t size, H264ParamSets* sets, int* refusedSps = nullptr,
                        bool* recordCut = nullptr, uint64_t maxLumaSamples = 0);

}  // namespace ffvt
