// Fuzzes the H.264 and HEVC parameter-set readers: configuration records,
// Annex B extradata and single sets, then the configuration records built from
// what was accepted. An accepted set must describe a picture a decoder could
// allocate.
#include <cstdint>
#include <vector>

#include "ffcodecext/vtasync/config_records.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void CheckH264(const ffvt::H264ParamSets& sets) {
  for (const auto& [id, sps] : sets.sps) {
    if (sps->Width() <= 0 || sps->Height() <= 0 || sps->log2_max_frame_num > 16 || sps->log2_max_poc_lsb > 16 ||
        sps->bit_depth_luma > 14 || sps->max_num_reorder_frames > 16) {
      __builtin_trap();
    }
  }
}

void CheckHevc(const ffvt::HevcParamSets& sets) {
  for (const auto& [id, sps] : sets.sps) {
    if (sps->OutputWidth() <= 0 || sps->OutputHeight() <= 0 || sps->CtbCount() <= 0 ||
        sps->log2_max_poc_lsb > 16 || sps->bit_depth_luma > 16 || sps->min_spatial_segmentation_idc > 4095) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    ffvt::H264ParamSets sets;
    ffvt::ParseH264Extradata(data, size, &sets);
    ffvt::ParseH264Sps(data, size, &sets);
    ffvt::ParseH264Pps(data, size, &sets);
    CheckH264(sets);
    for (const auto& [id, sps] : sets.sps) ffvt::BuildAvcC(data, size, *sps, nullptr);
  }
  {
    ffvt::HevcParamSets sets;
    ffvt::ParseHevcExtradata(data, size, &sets);
    ffvt::ParseHevcVps(data, size, &sets);
    ffvt::ParseHevcSps(data, size, &sets, size % 2 == 0);
    ffvt::ParseHevcPps(data, size, &sets);
    CheckHevc(sets);
    for (const auto& [vpsId, vps] : sets.vps) {
      for (const auto& [spsId, sps] : sets.sps) ffvt::BuildHvcC(sets, vpsId, spsId, nullptr);
    }
  }
  return 0;
}
