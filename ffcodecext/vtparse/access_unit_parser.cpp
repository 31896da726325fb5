/*
 * Reads H.264 and HEVC access units just far enough to report each picture's type, size, pixel
 * format, key-frame status and order count, without decoding any samples. A caller allocates a
 * parser, passes it access units in decoding order and frees it with the function of the same
 * codec, because the codec state hangs untyped off the context's priv pointer. Parameter sets
 * gather in that state, from the extradata on the first parse call and from in-band units after
 * that, and a slice header looks its sets up by id. Order counts build on values saved from
 * earlier pictures, so the order of calls matters.
 */
#include "ffcodecext/vtparse/access_unit_parser.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "ffcodecext/vtparse/bit_reader.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

using namespace ffvt;

namespace {

constexpr int kPictTop = 1, kPictBottom = 2, kPictFrame = 3;

// Lives across access units. The prev_ fields are what the next picture's order count is derived
// from, while the SEI fields at the end are reset by each parse call. The sps and pps pointers
// share ownership of the sets used by the last slice header that found both.
struct H264State {
  H264ParamSets ps;
  std::shared_ptr<H264Sps> sps;
  std::shared_ptr<H264Pps> pps;
  int frame_num = 0, prev_frame_num = 0;
  int frame_num_offset = 0, prev_frame_num_offset = 0;
  int poc_msb = 0, poc_lsb = 0, prev_poc_msb = 0, prev_poc_lsb = 0;
  int delta_poc_bottom = 0;
  int delta_poc[2] = {0, 0};
  int picture_structure = kPictFrame;
  int last_picture_structure = kPictFrame;
  int last_frame_num = INT_MAX;
  bool got_extradata = false;
  // SEI of the access unit being parsed
  bool recovery_point = false;
  int pic_struct = -1;  // -1: no picture timing
  int frame_packing_cancel = -1;
};

struct HevcState {
  HevcParamSets ps;
  std::shared_ptr<HevcVps> vps;
  std::shared_ptr<HevcSps> sps;
  std::shared_ptr<HevcPps> pps;
  int poc = 0;
  // Order count of the last picture that may serve as anchor; HevcComputePoc takes the high bits
  // of the next count from it.
  int poc_tid0 = 0;
  bool got_extradata = false;
  int picture_struct = 0;  // from picture timing SEI
};

// Gives the parser a codec context of its own, so that profile, level and frame rate found in the
// stream are written there and not into the decoder's context. The parameter copy also brings the
// extradata that the first parse call reads. When null is returned, the caller still owns priv and
// has to delete it.
FFVTCodecParserContext* AllocParser(AVCodecContext* decoder, void* priv) {
  auto* parser = static_cast<FFVTCodecParserContext*>(av_mallocz(sizeof(FFVTCodecParserContext)));
  if (!parser) return nullptr;
  parser->priv = priv;
  parser->avctx = avcodec_alloc_context3(nullptr);
  if (parser->avctx && decoder) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (par && avcodec_parameters_from_context(par, decoder) >= 0) avcodec_parameters_to_context(parser->avctx, par);
    avcodec_parameters_free(&par);
    parser->avctx->time_base = decoder->time_base;
    parser->avctx->framerate = decoder->framerate;
  }
  parser->format = AV_PIX_FMT_NONE;
  return parser;
}

// Resets only these three results. Size, format and order count keep the values of the last slice
// header that set them, so they mean nothing new after a failed parse.
void ResetResult(FFVTCodecParserContext* p) {
  p->pict_type = AV_PICTURE_TYPE_I;
  p->key_frame = 0;
  p->picture_structure = AV_PICTURE_STRUCTURE_UNKNOWN;
}

// The chroma format indexes the table chosen by the bit depth: depth 10 with chroma format 1 gives
// AV_PIX_FMT_YUV420P10. Depths without a table, such as 11, give AV_PIX_FMT_NONE, as does 12 for
// H.264.
int PixelFormat(int bitDepth, int chromaFormat, bool hevc) {
  static const AVPixelFormat k8[] = {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P};
  static const AVPixelFormat k9[] = {AV_PIX_FMT_GRAY9, AV_PIX_FMT_YUV420P9, AV_PIX_FMT_YUV422P9, AV_PIX_FMT_YUV444P9};
  static const AVPixelFormat k10[] = {AV_PIX_FMT_GRAY10, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10,
                                      AV_PIX_FMT_YUV444P10};
  static const AVPixelFormat k12[] = {AV_PIX_FMT_GRAY12, AV_PIX_FMT_YUV420P12, AV_PIX_FMT_YUV422P12,
                                      AV_PIX_FMT_YUV444P12};
  if (chromaFormat < 0 || chromaFormat > 3) return AV_PIX_FMT_NONE;
  // H.264 monochrome streams decode to 4:2:0 with grey chroma.
  if (!hevc && chromaFormat == 0) chromaFormat = 1;
  switch (bitDepth) {
    case 8: return k8[chromaFormat];
    case 9: return k9[chromaFormat];
    case 10: return k10[chromaFormat];
    case 12: return hevc ? k12[chromaFormat] : AV_PIX_FMT_NONE;
    default: return AV_PIX_FMT_NONE;
  }
}

// SEI messages: calls `handle(type, payload reader)` for each message. The
// type and size codes are sums of bytes as long as the unit: summed in size_t
// they cannot wrap to a small type or size.
template <typename Fn>
void ForEachSei(const std::vector<uint8_t>& rbsp, Fn handle) {
  size_t p = 0;
  // A message needs at least a type byte and a size byte, so a single byte left over, such as the
  // trailing bits, ends the loop.
  while (p + 2 <= rbsp.size()) {
    if (rbsp[p] == 0x80 && p + 1 == rbsp.size()) break;
    // Each 0xFF adds 255 and the first other byte closes the sum: FF FF 05 reads as 255 + 255 + 5
    // = 515.
    size_t type = 0, size = 0;
    while (p < rbsp.size() && rbsp[p] == 0xFF) type += rbsp[p++];
    if (p >= rbsp.size()) break;
    type += rbsp[p++];
    while (p < rbsp.size() && rbsp[p] == 0xFF) size += rbsp[p++];
    if (p >= rbsp.size()) break;
    size += rbsp[p++];
    // The payload lies within the unit.
    if (size > rbsp.size() - p) break;
    // The reader covers this payload alone and the position moves on by the coded size, so a
    // handler may stop early or run out of bits without disturbing the next message.
    BitReader br(rbsp.data() + p, size);
    handle(type, br);
    p += size;
  }
}

// ---------------------------------------------------------------- H.264

void H264Sei(H264State* st, const std::vector<uint8_t>& rbsp) {
  ForEachSei(rbsp, [st](size_t type, BitReader& br) {
    if (type == 6) {
      st->recovery_point = true;
    } else if (type == 1) {
      // SEI units come before the slice that names the parameter sets, so the SPS of the last
      // slice header stands in for this picture's, or the first stored one before any slice was
      // read.
      std::shared_ptr<H264Sps> sps = st->sps;
      if (!sps && !st->ps.sps.empty()) sps = st->ps.sps.begin()->second;
      if (!sps) return;
      if (sps->nal_hrd || sps->vcl_hrd) {
        // These two delays precede pic_struct when the SPS has HRD parameters; they are read only
        // to get past them.
        br.u(sps->cpb_removal_delay_length);
        br.u(sps->dpb_output_delay_length);
      }
      if (sps->pic_struct_present_flag) {
        int ps = static_cast<int>(br.u(4));
        // The value later indexes the nine-entry kRepeat table, so anything above 8 is dropped
        // here.
        if (ps <= 8 && !br.overrun()) st->pic_struct = ps;
      }
    } else if (type == 45) {
      br.ue();  // frame_packing_arrangement_id
      st->frame_packing_cancel = static_cast<int>(br.u(1));
    }
  });
}

// Picture order counts wrap like 32-bit values: the sums run in 64 bits so that
// offsets a hostile stream drives past int cannot overflow.
int Wrap32(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// Derives the order counts of both fields by the SPS's poc_type, reading the prev_ values but
// leaving their update to the slice header code. A field that is not part of the picture gets
// INT_MAX, so the smaller of the two results is the picture's count.
void H264Poc(H264State* st, const H264Sps& sps, int nalRefIdc, int fieldPoc[2]) {
  const int64_t maxFrameNum = int64_t{1} << sps.log2_max_frame_num;
  st->frame_num_offset = st->prev_frame_num_offset;
  // A smaller frame_num means the counter wrapped: with maxFrameNum 16, going from 15 to 0 adds 16
  // to the offset, and the sum goes on rising.
  if (st->frame_num < st->prev_frame_num) st->frame_num_offset = Wrap32(st->frame_num_offset + maxFrameNum);
  int64_t top = 0, bottom = 0;
  if (sps.poc_type == 0) {
    const int64_t maxLsb = int64_t{1} << sps.log2_max_poc_lsb;
    // Only the low bits are coded, so a jump of half the range or more is read as a wrap. With
    // maxLsb 16, prev_poc_msb 0 and prev_poc_lsb 14, a new lsb of 2 is 12 lower, so the msb
    // becomes 16 and the count 18. The next branch handles a step back across the same border.
    if (st->poc_lsb < st->prev_poc_lsb && st->prev_poc_lsb - st->poc_lsb >= maxLsb / 2) {
      st->poc_msb = Wrap32(st->prev_poc_msb + maxLsb);
    } else if (st->poc_lsb > st->prev_poc_lsb && st->poc_lsb - st->prev_poc_lsb > maxLsb / 2) {
      st->poc_msb = Wrap32(st->prev_poc_msb - maxLsb);
    } else {
      st->poc_msb = st->prev_poc_msb;
    }
    top = bottom = int64_t{st->poc_msb} + st->poc_lsb;
    if (st->picture_structure == kPictFrame) bottom += st->delta_poc_bottom;
  } else if (sps.poc_type == 1) {
    const int64_t cycle = static_cast<int64_t>(sps.offset_for_ref_frame.size());
    // An empty offset list leaves this at zero, which also keeps the divisions by cycle below from
    // being reached.
    int64_t absFrameNum = cycle != 0 ? int64_t{st->frame_num_offset} + st->frame_num : 0;
    if (nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
    int64_t expected = 0;
    if (absFrameNum > 0) {
      int64_t deltaPerCycle = 0;
      for (int v : sps.offset_for_ref_frame) deltaPerCycle += v;
      // Whole cycles are multiplied out and the rest is summed. With offsets {2, 4} and
      // absFrameNum 5, cycleCount is 2 and inCycle is 0, so expected is 2 * 6 + 2 = 14.
      const int64_t cycleCount = (absFrameNum - 1) / cycle;
      const int64_t inCycle = (absFrameNum - 1) % cycle;
      expected = Wrap32(static_cast<uint64_t>(cycleCount) * static_cast<uint64_t>(deltaPerCycle));
      for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offset_for_ref_frame[static_cast<size_t>(i)];
    }
    if (nalRefIdc == 0) expected += sps.offset_for_non_ref_pic;
    top = Wrap32(expected + st->delta_poc[0]);
    bottom = top + sps.offset_for_top_to_bottom_field;
    if (st->picture_structure == kPictFrame) bottom = Wrap32(bottom) + int64_t{st->delta_poc[1]};
  } else {
    // Here output order follows decoding order. Frame number 3 with offset 0 gives 6 for a
    // reference picture and 5 for a non-reference one, which sorts it just before the reference
    // picture with the same number.
    int64_t poc = 2 * (int64_t{st->frame_num_offset} + st->frame_num);
    if (nalRefIdc == 0) --poc;
    top = bottom = poc;
  }
  fieldPoc[0] = st->picture_structure != kPictBottom ? Wrap32(top) : INT_MAX;
  fieldPoc[1] = st->picture_structure != kPictTop ? Wrap32(bottom) : INT_MAX;
}

// Reads on from the end of the POC fields to the reference marking; 1 when a
// memory_management_control_operation 5 (reset) is found, 0 without, -1 when malformed.
int H264ScanMmcoReset(AVCodecContext* log, BitReader& br, const H264Sps& sps, const H264Pps& pps, int sliceTypeNos,
                      int pictureStructure) {
  constexpr int kP = 0, kB = 1, kI = 2;
  if (sliceTypeNos == kB) br.u(1);  // direct_spatial_mv_pred_flag
  int refCount[2] = {0, 0};
  int lists = 0;
  if (sliceTypeNos != kI) {
    refCount[0] = pps.num_ref_idx_l0_default;
    refCount[1] = pps.num_ref_idx_l1_default;
    // Fields are referenced singly, so a field picture may list twice as many entries as a frame.
    const int maxRefs = pictureStructure == kPictFrame ? 16 : 32;
    if (br.flag()) {
      const uint32_t l0 = br.ue();
      const uint32_t l1 = sliceTypeNos == kB ? br.ue() : 0;
      // The check comes before the cast and the increment, so a huge coded value cannot turn into
      // a negative or wrapped count.
      if (l0 >= static_cast<uint32_t>(maxRefs) || l1 >= static_cast<uint32_t>(maxRefs)) return -1;
      refCount[0] = static_cast<int>(l0) + 1;
      if (sliceTypeNos == kB) refCount[1] = static_cast<int>(l1) + 1;
    }
    if (refCount[0] > maxRefs || refCount[1] > maxRefs) return -1;
    lists = sliceTypeNos == kB ? 2 : 1;
  }
  for (int list = 0; list < lists; ++list) {
    if (!br.flag()) continue;  // ref_pic_list_modification_flag
    for (int index = 0;; ++index) {
      uint32_t op = br.ue();
      if (op == 3) break;
      // The end code 3 is tested first, so a list of two entries may hold two operations and then
      // the end code, while a third operation is an error.
      if (index >= refCount[list]) {
        av_log(log, AV_LOG_ERROR, "reference count %d overflow\n", index);
        return -1;
      }
      if (op > 3) {
        av_log(log, AV_LOG_ERROR, "illegal reordering_of_pic_nums_idc %d\n", static_cast<int>(op));
        return -1;
      }
      br.ue();
      if (br.overrun()) return -1;
    }
  }
  // The weights are not used, but their codes vary in length, so they have to be read to find
  // where the marking syntax starts. Each chroma entry holds a weight and an offset for both Cb
  // and Cr, hence four values.
  if ((pps.weighted_pred_flag && sliceTypeNos == kP) || (pps.weighted_bipred_idc == 1 && sliceTypeNos == kB)) {
    br.ue();  // luma_log2_weight_denom
    const bool chroma = sps.ChromaArrayType() != 0;
    if (chroma) br.ue();
    for (int list = 0; list < lists; ++list) {
      for (int i = 0; i < refCount[list]; ++i) {
        if (br.flag()) {
          br.se();
          br.se();
        }
        if (chroma && br.flag()) {
          for (int j = 0; j < 4; ++j) br.se();
        }
      }
    }
  }
  if (br.flag()) {  // adaptive_ref_pic_marking_mode_flag
    for (int i = 0; i < 66; ++i) {
      uint32_t op = br.ue();
      if (op > 6) {
        av_log(log, AV_LOG_ERROR, "illegal memory management control operation %d\n", static_cast<int>(op));
        return -1;
      }
      if (op == 0) return 0;
      if (op == 5) return 1;
      // Operation 3 matches both tests and so reads two operands; 1, 2, 4 and 6 read one each.
      // Skipping a wrong number would misread all operations that follow.
      if (op == 1 || op == 3) br.ue();
      if (op == 2 || op == 3 || op == 6 || op == 4) br.ue();
      if (br.overrun()) return -1;
    }
  }
  return 0;
}

// Adds the library's constrained or intra bit to profile_idc: Baseline 66 with flag 0x40 becomes
// 66 | 512 = 578. Other profiles are returned as they are.
int H264Profile(const H264Sps& sps) {
  int profile = sps.profile_idc;
  switch (sps.profile_idc) {
    case FF_PROFILE_H264_BASELINE:
      if (sps.constraint_flags & 0x40) profile |= FF_PROFILE_H264_CONSTRAINED;
      break;
    case FF_PROFILE_H264_HIGH_10:
    case FF_PROFILE_H264_HIGH_422:
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
      if (sps.constraint_flags & 0x10) profile |= FF_PROFILE_H264_INTRA;
      break;
    default:
      break;
  }
  return profile;
}

// 0 done, -1 failure. `rbsp` holds the slice NAL unit without its header byte.
int H264SliceHeader(FFVTCodecParserContext* p, H264State* st, int nalType, int nalRefIdc,
                    const std::vector<uint8_t>& rbsp) {
  // Fields have to be read strictly in stream order, and the parameter sets must be found before
  // frame_num, since the SPS gives the widths and the presence of what follows.
  BitReader br(rbsp);
  br.ue();  // first_mb_in_slice
  const uint32_t codedSliceType = br.ue();
  if (codedSliceType > 9) {
    av_log(p->avctx, AV_LOG_ERROR, "slice type %u too large\n", codedSliceType);
    return -1;
  }
  const uint32_t sliceType = codedSliceType % 5;
  static const int kPictTypes[5] = {AV_PICTURE_TYPE_P, AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_I, AV_PICTURE_TYPE_SP,
                                    AV_PICTURE_TYPE_SI};
  p->pict_type = kPictTypes[sliceType];
  if (st->recovery_point) p->key_frame = 1;
  uint32_t ppsId = br.ue();
  if (ppsId >= 256 || br.invalid()) {
    av_log(p->avctx, AV_LOG_ERROR, "pps_id %u out of range\n", ppsId);
    return -1;
  }
  auto ppsIt = st->ps.pps.find(ppsId);
  if (ppsIt == st->ps.pps.end()) {
    av_log(p->avctx, AV_LOG_ERROR, "non-existing PPS %u referenced\n", ppsId);
    return -1;
  }
  auto spsIt = st->ps.sps.find(ppsIt->second->sps_id);
  if (spsIt == st->ps.sps.end()) {
    av_log(p->avctx, AV_LOG_ERROR, "non-existing SPS %u referenced\n", ppsIt->second->sps_id);
    return -1;
  }
  st->pps = ppsIt->second;
  st->sps = spsIt->second;
  const H264Sps& sps = *st->sps;
  const H264Pps& pps = *st->pps;
  if (sps.max_num_ref_frames <= 1 && pps.num_ref_idx_l0_default <= 1 && p->pict_type == AV_PICTURE_TYPE_I) {
    p->key_frame = 1;
  }
  if (sps.separate_colour_plane_flag) br.u(2);
  st->frame_num = static_cast<int>(br.u(sps.log2_max_frame_num));

  p->coded_width = sps.CodedWidth();
  p->coded_height = sps.CodedHeight();
  p->width = sps.Width() > 0 ? sps.Width() : p->coded_width;
  p->height = sps.Height() > 0 ? sps.Height() : p->coded_height;
  p->format = PixelFormat(sps.bit_depth_luma, sps.chroma_format_idc, false);
  p->avctx->profile = H264Profile(sps);
  p->avctx->level = sps.level_idc;

  if (sps.frame_mbs_only_flag) {
    st->picture_structure = kPictFrame;
  } else if (br.flag()) {  // field_pic_flag
    st->picture_structure = br.flag() ? kPictBottom : kPictTop;
  } else {
    st->picture_structure = kPictFrame;
  }
  if (nalType == 5) br.ue();  // idr_pic_id
  st->delta_poc_bottom = 0;
  st->delta_poc[0] = st->delta_poc[1] = 0;
  if (sps.poc_type == 0) {
    st->poc_lsb = static_cast<int>(br.u(sps.log2_max_poc_lsb));
    if (pps.bottom_field_pic_order_in_frame_present && st->picture_structure == kPictFrame) {
      st->delta_poc_bottom = br.se();
    }
  }
  if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    st->delta_poc[0] = br.se();
    if (pps.bottom_field_pic_order_in_frame_present && st->picture_structure == kPictFrame) {
      st->delta_poc[1] = br.se();
    }
  }
  // Leaving here keeps a truncated header from being saved as the base of the next picture's order
  // count.
  if (br.invalid()) return -1;

  int fieldPoc[2];
  H264Poc(st, sps, nalRefIdc, fieldPoc);
  p->output_picture_number = fieldPoc[0] < fieldPoc[1] ? fieldPoc[0] : fieldPoc[1];

  int gotReset = 0;
  // Only a non-IDR reference picture can carry a reset operation; for an IDR picture the parse
  // function has already zeroed the saved values.
  if (nalRefIdc && nalType != 5) {
    if (pps.redundant_pic_cnt_present) br.ue();
    // SP slices parse as P, SI slices as I.
    static const int kSliceTypeNos[5] = {0, 1, 2, 0, 2};
    gotReset = H264ScanMmcoReset(p->avctx, br, sps, pps, kSliceTypeNos[sliceType], st->picture_structure);
    if (gotReset < 0) return -1;
  }
  st->prev_frame_num = gotReset ? 0 : st->frame_num;
  st->prev_frame_num_offset = gotReset ? 0 : st->frame_num_offset;
  // Frame numbers are saved after each picture, but the order count base moves only with reference
  // pictures. After a reset the high part restarts at zero.
  if (nalRefIdc != 0) {
    if (!gotReset) {
      st->prev_poc_msb = st->poc_msb;
      st->prev_poc_lsb = st->poc_lsb;
    } else {
      st->prev_poc_msb = 0;
      st->prev_poc_lsb = st->picture_structure == kPictBottom ? 0 : fieldPoc[0];
    }
  }

  const bool timing = sps.pic_struct_present_flag && st->pic_struct >= 0;
  if (timing) {
    // Counts the fields shown beyond the first: a plain frame (0) gives 1, a single field (1)
    // gives 0, top-bottom-top (5) gives 2 and a tripled frame (8) gives 5.
    static const int kRepeat[9] = {1, 0, 0, 1, 1, 2, 2, 3, 5};
    p->repeat_pict = kRepeat[st->pic_struct];
  } else {
    p->repeat_pict = st->picture_structure == kPictFrame ? 1 : 0;
  }
  if (st->picture_structure == kPictFrame) {
    p->picture_structure = AV_PICTURE_STRUCTURE_FRAME;
    if (timing) {
      switch (st->pic_struct) {
        case 3:
        case 5: p->field_order = AV_FIELD_TT; break;
        case 4:
        case 6: p->field_order = AV_FIELD_BB; break;
        default: p->field_order = AV_FIELD_PROGRESSIVE; break;
      }
    } else {
      p->field_order = AV_FIELD_UNKNOWN;
    }
  } else {
    p->picture_structure =
        st->picture_structure == kPictTop ? AV_PICTURE_STRUCTURE_TOP_FIELD : AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
    // The order is known only at the second field: same frame_num, opposite parity. If the field
    // before was the top one, the pair is top first; a first field reports unknown.
    if (st->frame_num == st->last_frame_num && st->last_picture_structure != kPictFrame &&
        st->last_picture_structure != st->picture_structure) {
      p->field_order = st->last_picture_structure == kPictTop ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
      p->field_order = AV_FIELD_UNKNOWN;
    }
    st->last_picture_structure = st->picture_structure;
    st->last_frame_num = st->frame_num;
  }
  return 0;
}

// ---------------------------------------------------------------- HEVC

void HevcSei(HevcState* st, const std::vector<uint8_t>& rbsp) {
  ForEachSei(rbsp, [st](size_t type, BitReader& br) {
    // Uses the SPS of the last slice header, so timing messages ahead of the first slice are
    // passed over. Values outside the two groups below leave the structure unknown.
    if (type != 1 || !st->sps || !st->sps->frame_field_info_present) return;
    int ps = static_cast<int>(br.u(4));
    if (ps == 2 || ps == 10 || ps == 12) {
      st->picture_struct = AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
    } else if (ps == 1 || ps == 9 || ps == 11) {
      st->picture_struct = AV_PICTURE_STRUCTURE_TOP_FIELD;
    }
  });
}

// Completes the coded low bits from the last anchor. With maxLsb 256, anchor 250 and lsb 4, the
// drop of 246 is at least 128, so the msb becomes 256 and the result 260. From anchor 260, lsb 250
// goes back across the border and gives 250.
int HevcComputePoc(const HevcSps& sps, int pocTid0, int pocLsb, int nalType) {
  const int64_t maxLsb = int64_t{1} << sps.log2_max_poc_lsb;
  const int64_t prevLsb = pocTid0 % maxLsb;
  const int64_t prevMsb = pocTid0 - prevLsb;
  int64_t msb;
  if (pocLsb < prevLsb && prevLsb - pocLsb >= maxLsb / 2) {
    msb = prevMsb + maxLsb;
  } else if (pocLsb > prevLsb && pocLsb - prevLsb > maxLsb / 2) {
    msb = prevMsb - maxLsb;
  } else {
    msb = prevMsb;
  }
  if (nalType == 16 || nalType == 17 || nalType == 18) msb = 0;  // BLA
  return Wrap32(msb + pocLsb);
}

// 1 read, 0 dependent slice segment (go on), negative error.
int HevcSliceHeader(FFVTCodecParserContext* p, HevcState* st, int nalType, int temporalId,
                    const std::vector<uint8_t>& rbsp) {
  BitReader br(rbsp);
  const bool first = br.flag();
  p->picture_structure = st->picture_struct;
  p->field_order = st->picture_struct;
  if (nalType >= 16 && nalType <= 23) {
    p->key_frame = 1;
    br.u(1);  // no_output_of_prior_pics_flag
  }
  uint32_t ppsId = br.ue();
  if (br.invalid()) {
    av_log(p->avctx, AV_LOG_ERROR, "Invalid UE golomb code\n");
    return AVERROR_INVALIDDATA;
  }
  auto ppsIt = st->ps.pps.find(ppsId);
  if (ppsId >= 64 || ppsIt == st->ps.pps.end()) {
    av_log(p->avctx, AV_LOG_ERROR, "PPS id out of range: %d\n", static_cast<int>(ppsId));
    return AVERROR_INVALIDDATA;
  }
  st->pps = ppsIt->second;
  auto spsIt = st->ps.sps.find(st->pps->sps_id);
  if (st->pps->sps_id >= 16 || spsIt == st->ps.sps.end()) {
    av_log(p->avctx, AV_LOG_ERROR, "SPS id out of range: %d\n", static_cast<int>(st->pps->sps_id));
    return AVERROR_INVALIDDATA;
  }
  // Compares objects, not ids, so an SPS replaced under the same id is picked up too. The VPS is
  // looked up again only on such a change and may be null.
  if (st->sps != spsIt->second) {
    st->sps = spsIt->second;
    auto vpsIt = st->ps.vps.find(st->sps->vps_id);
    st->vps = vpsIt == st->ps.vps.end() ? nullptr : vpsIt->second;
  }
  const HevcSps& sps = *st->sps;
  const HevcPps& pps = *st->pps;
  p->coded_width = sps.width;
  p->coded_height = sps.height;
  p->width = sps.OutputWidth();
  p->height = sps.OutputHeight();
  p->format = PixelFormat(sps.bit_depth_luma, sps.chroma_format_idc, true);
  p->avctx->profile = sps.ptl.profile_idc;
  p->avctx->level = sps.ptl.level_idc;
  uint32_t num = 0, den = 0;
  if (st->vps && st->vps->timing_info_present) {
    num = st->vps->num_units_in_tick;
    den = st->vps->time_scale;
  } else if (sps.timing_info_present) {
    num = sps.num_units_in_tick;
    den = sps.time_scale;
  }
  if (num != 0 && den != 0) {
    // The output arguments are swapped on purpose, since a tick is the inverse of a rate: 1001
    // units at a time scale of 30000 give a frame rate of 30000/1001.
    av_reduce(&p->avctx->framerate.den, &p->avctx->framerate.num, num, den, 1 << 30);
  }

  if (!first) {
    bool dependent = false;
    if (pps.dependent_slice_segments_enabled) dependent = br.flag();
    // CtbCount is bounded by the parameter-set limits; the bound on `bits`
    // keeps the loop finite whatever it holds.
    int bits = 0;
    while (bits < 32 && (int64_t{1} << bits) < sps.CtbCount()) ++bits;
    // The address takes just enough bits for the block count: 1920x1080 in 64x64 blocks makes 30 *
    // 17 = 510 blocks, so 9 bits.
    uint32_t address = br.u(bits);
    if (address >= static_cast<uint32_t>(sps.CtbCount())) {
      av_log(p->avctx, AV_LOG_ERROR, "Invalid slice segment address: %u.\n", address);
      return AVERROR_INVALIDDATA;
    }
    // A dependent segment carries no slice type or order count of its own, so the caller goes on
    // to the next unit.
    if (dependent) return 0;
  }
  br.skip(size_t(pps.num_extra_slice_header_bits));
  uint32_t sliceType = br.ue();
  if (br.invalid() || sliceType > 2) {
    av_log(p->avctx, AV_LOG_ERROR, "Unknown slice type: %d.\n", static_cast<int>(sliceType));
    return AVERROR_INVALIDDATA;
  }
  static const int kPictTypes[3] = {AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_P, AV_PICTURE_TYPE_I};
  p->pict_type = kPictTypes[sliceType];
  if (pps.output_flag_present) br.u(1);
  if (sps.separate_colour_plane_flag) br.u(2);

  // IDR slices carry no order count bits; reading some here would misplace the rest, and the count
  // is zero by definition.
  if (nalType == 19 || nalType == 20) {
    st->poc = 0;
  } else {
    int lsb = static_cast<int>(br.u(sps.log2_max_poc_lsb));
    st->poc = HevcComputePoc(sps, st->poc_tid0, lsb, nalType);
  }
  p->output_picture_number = st->poc;
  // Sub-layer non-reference pictures and leading (RADL/RASL) pictures never
  // anchor the POC of the pictures after them.
  const bool anchor = nalType != 0 && nalType != 2 && nalType != 4 && (nalType < 6 || nalType > 9);
  if (temporalId == 0 && anchor) st->poc_tid0 = st->poc;
  return 1;
}

}  // namespace

extern "C" {

FFVTCodecParserContext* ffvtcodec_h264_parser_alloc(AVCodecContext* decoderContext) {
  auto* state = new (std::nothrow) H264State();
  if (!state) return nullptr;
  FFVTCodecParserContext* parser = AllocParser(decoderContext, state);
  if (!parser) delete state;
  return parser;
}

// Returns 0 for a parsed picture and negative on failure, and stops at the first slice, so later
// slices of the unit are not examined. A call without data returns 0 too, after loading the
// extradata if that has not been done.
int ffvtcodec_h264_parse(FFVTCodecParserContext* p, const uint8_t* data, int size) {
  if (!p) return -1;
  auto* st = static_cast<H264State*>(p->priv);
  if (!st->got_extradata) {
    st->got_extradata = true;
    if (p->avctx && p->avctx->extradata && p->avctx->extradata_size > 0) {
      ParseH264Extradata(p->avctx->extradata, size_t(p->avctx->extradata_size), &st->ps);
    }
  }
  ResetResult(p);
  st->recovery_point = false;
  st->pic_struct = -1;
  st->frame_packing_cancel = -1;
  if (!data || size <= 0) return 0;
  const bool q264 = size >= 4 && std::memcmp(data, "Q264", 4) == 0;

  for (const NalSpan& nal : SplitAnnexB(data, size_t(size))) {
    // The header byte packs both values: 0x65 gives type 5 and reference idc 3.
    const int type = nal.data[0] & 0x1F;
    const int refIdc = (nal.data[0] >> 5) & 3;
    size_t readSize = nal.size;
    if (type == 1 || type == 5) {
      // A slice header needs few bytes; reference slices may carry long
      // reordering and marking lists.
      const size_t limit = (type == 5 || refIdc == 0) ? 60 : 1000;
      if (readSize > limit) readSize = limit;
    }
    std::vector<uint8_t> rbsp;
    try {
      rbsp = ExtractRbsp(nal.data + 1, readSize - 1);
    } catch (const std::bad_alloc&) {
      return AVERROR(ENOMEM);
    }
    switch (type) {
      case 7: ParseH264Sps(nal.data, nal.size, &st->ps); break;
      case 8: ParseH264Pps(nal.data, nal.size, &st->ps); break;
      case 6: H264Sei(st, rbsp); break;
      case 5:
        // The saved values are cleared before the header is read, because the order count of an
        // IDR picture is derived from zero.
        p->key_frame = 1;
        st->prev_frame_num = 0;
        st->prev_frame_num_offset = 0;
        st->prev_poc_msb = 0;
        st->prev_poc_lsb = 0;
        return H264SliceHeader(p, st, type, refIdc, rbsp);
      case 1: return H264SliceHeader(p, st, type, refIdc, rbsp);
      default: break;
    }
  }
  if (q264) return 0;
  av_log(p->avctx, AV_LOG_ERROR, "missing picture in access unit with size %d\n", size);
  return -1;
}

// Frees the state through its real type before the context that points to it, then sets the
// caller's pointer to null, so a second call does nothing.
void ffvtcodec_h264_parser_free(FFVTCodecParserContext** parser) {
  if (!parser || !*parser) return;
  delete static_cast<H264State*>((*parser)->priv);
  avcodec_free_context(&(*parser)->avctx);
  av_freep(parser);
}

FFVTCodecParserContext* ffvtcodec_hevc_parser_alloc(AVCodecContext* decoderContext) {
  auto* state = new (std::nothrow) HevcState();
  if (!state) return nullptr;
  FFVTCodecParserContext* parser = AllocParser(decoderContext, state);
  if (!parser) delete state;
  return parser;
}

// Unlike the H.264 function, returns 1 for a parsed picture, and a call without data ends in -1
// once the extradata is loaded.
int ffvtcodec_hevc_parse(FFVTCodecParserContext* p, const uint8_t* data, int size) {
  if (!p) return -1;
  auto* st = static_cast<HevcState*>(p->priv);
  if (!st->got_extradata) {
    st->got_extradata = true;
    if (p->avctx && p->avctx->extradata && p->avctx->extradata_size > 0) {
      ParseHevcExtradata(p->avctx->extradata, size_t(p->avctx->extradata_size), &st->ps);
    }
  }
  ResetResult(p);
  st->picture_struct = AV_PICTURE_STRUCTURE_UNKNOWN;
  std::vector<NalSpan> nals = data && size > 0 ? SplitAnnexB(data, size_t(size)) : std::vector<NalSpan>();
  for (const NalSpan& nal : nals) {
    if (nal.size < 2) continue;
    // The two header bytes hold type, layer and temporal id plus one: 26 01 in hex gives type 19,
    // layer 0 and temporal id 0.
    const int type = (nal.data[0] >> 1) & 0x3F;
    const int layerId = ((nal.data[0] & 1) << 5) | (nal.data[1] >> 3);
    const int temporalId = (nal.data[1] & 7) - 1;
    // Units of higher layers are skipped, so their parameter sets do not enter the state used for
    // the base layer.
    if (layerId > 0) continue;
    if (type == 32) {
      ParseHevcVps(nal.data, nal.size, &st->ps);
    } else if (type == 33) {
      ParseHevcSps(nal.data, nal.size, &st->ps, true);
    } else if (type == 34) {
      ParseHevcPps(nal.data, nal.size, &st->ps);
    } else if (type == 39 || type == 40) {
      HevcSei(st, ExtractRbsp(nal.data + 2, nal.size - 2));
    } else if (type <= 9 || (type >= 16 && type <= 21)) {
      int ret = HevcSliceHeader(p, st, type, temporalId, ExtractRbsp(nal.data + 2, nal.size - 2));
      if (ret != 0) return ret;
    }
  }
  av_log(p->avctx, AV_LOG_ERROR, "missing picture in access unit\n");
  return -1;
}

void ffvtcodec_hevc_parser_free(FFVTCodecParserContext** parser) {
  if (!parser || !*parser) return;
  delete static_cast<HevcState*>((*parser)->priv);
  avcodec_free_context(&(*parser)->avctx);
  av_freep(parser);
}

}  // extern "C"
