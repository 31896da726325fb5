// HEVC video, sequence and picture parameter sets (ITU-T H.265 7.3.2.1 to
// 7.3.2.3, E.2.1), the fields our decoders and parsers use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ffvt {

struct HevcPtl {
  int profile_space = 0;
  int tier_flag = 0;
  int profile_idc = 0;
  uint32_t profile_compatibility_flags = 0;
  uint64_t constraint_indicator_flags = 0;  // 48 bits: progressive, interlaced, non-packed, frame-only, then 44
  int level_idc = 0;
};

struct HevcVps {
  uint32_t id = 0;
  int max_sub_layers = 1;
  bool temporal_id_nesting = false;
  HevcPtl ptl;
  bool timing_info_present = false;
  uint32_t num_units_in_tick = 0, time_scale = 0;
};

struct HevcSps {
  uint32_t id = 0;
  uint32_t vps_id = 0;
  int max_sub_layers = 1;
  bool temporal_id_nesting = false;
  HevcPtl ptl;
  int chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  int width = 0, height = 0;  // pic_width/height_in_luma_samples
  // Output window in luma samples: conformance window plus default display window.
  int win_left = 0, win_right = 0, win_top = 0, win_bottom = 0;
  int bit_depth_luma = 8, bit_depth_chroma = 8;
  int log2_max_poc_lsb = 4;
  int max_dec_pic_buffering[8] = {};
  int max_num_reorder_pics[8] = {};
  int log2_ctb_size = 4;
  // VUI
  bool vui_present = false;
  int sar_num = 0, sar_den = 0;
  bool video_signal_type_present = false;
  bool full_range = false;
  bool colour_description_present = false;
  int colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  bool frame_field_info_present = false;
  bool timing_info_present = false;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  int min_spatial_segmentation_idc = 0;

  int OutputWidth() const { return width - win_left - win_right; }
  int OutputHeight() const { return height - win_top - win_bottom; }
  int CtbCount() const {
    int ctb = 1 << log2_ctb_size;
    return ((width + ctb - 1) / ctb) * ((height + ctb - 1) / ctb);
  }
};

struct HevcPps {
  uint32_t id = 0;
  uint32_t sps_id = 0;
  bool dependent_slice_segments_enabled = false;
  bool output_flag_present = false;
  int num_extra_slice_header_bits = 0;
  bool tiles_enabled = false;
  bool entropy_coding_sync_enabled = false;
};

struct HevcParamSets {
  std::map<uint32_t, std::shared_ptr<HevcVps>> vps;
  std::map<uint32_t, std::shared_ptr<HevcSps>> sps;
  std::map<uint32_t, std::shared_ptr<HevcPps>> pps;
  // Raw NAL units (2-byte header included, emulation prevention kept).
  std::map<uint32_t, std::vector<uint8_t>> vpsNal, spsNal, ppsNal;
  std::vector<uint32_t> vpsOrder, spsOrder, ppsOrder;  // first arrival of each id
};

// `nal` starts with the 2-byte NAL header. False when the set is malformed.
bool ParseHevcVps(const uint8_t* nal, size_t size, HevcParamSets* sets);
// `applyDefaultDisplayWindow` adds the VUI's default display window to the output window.
// The picture is held to the highest level's sides and size; `maxLumaSamples`
// above 0 takes the place of that size.
bool ParseHevcSps(const uint8_t* nal, size_t size, HevcParamSets* sets, bool applyDefaultDisplayWindow,
                  uint64_t maxLumaSamples = 0);
bool ParseHevcPps(const uint8_t* nal, size_t size, HevcParamSets* sets);
// hvcC record or Annex B; false when nothing could be read. `refusedSps`,
// when given, counts the sequence parameter sets met and refused;
// `recordCut` tells whether a record ends before the sets it declares.
bool ParseHevcExtradata(const uint8_t* data, size_t size, HevcParamSets* sets, int* refusedSps = nullptr,
                        bool* recordCut = nullptr, uint64_t maxLumaSamples = 0);

}  // namespace ffvt
