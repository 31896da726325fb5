// The opening of the VUI, laid out the same in H.264 and HEVC: aspect ratio,
// overscan, video signal type with colour description, chroma location.
#pragma once

#include "ffcodecext/vtparse/bit_reader.h"

namespace ffvt {

// Fills the aspect ratio and colour fields, which carry the same names in the
// H.264 and HEVC SPS records.
template <typename Sps>
void ReadVuiVideoFields(BitReader& br, Sps* sps) {
  if (br.flag()) {  // aspect_ratio_info_present_flag
    static const int kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    uint32_t idc = br.u(8);
    if (idc == 255) {
      sps->sar_num = static_cast<int>(br.u(16));
      sps->sar_den = static_cast<int>(br.u(16));
    } else if (idc < 17) {
      sps->sar_num = kSar[idc][0];
      sps->sar_den = kSar[idc][1];
    }
  }
  if (br.flag()) br.u(1);  // overscan
  if ((sps->video_signal_type_present = br.flag())) {
    br.u(3);  // video_format
    sps->full_range = br.flag();
    if ((sps->colour_description_present = br.flag())) {
      sps->colour_primaries = static_cast<int>(br.u(8));
      sps->transfer_characteristics = static_cast<int>(br.u(8));
      sps->matrix_coefficients = static_cast<int>(br.u(8));
    }
  }
  if (br.flag()) {  // chroma_loc_info_present_flag
    br.ue();
    br.ue();
  }
}

}  // namespace ffvt
