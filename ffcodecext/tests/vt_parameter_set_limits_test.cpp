// Parameter-set readers and access-unit parsers on hostile sets: every field
// outside the range the standards give refuses the set, the values just
// inside it still parse, and nothing a set holds can overflow the sizes or
// hang the parsers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffcodecext/vtparse/access_unit_parser.h"
#include "ffcodecext/vtparse/bit_reader.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"
#include "testsupport/testsupport.h"

namespace {

using ffvt::BitWriter;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void Ue(BitWriter& w, uint64_t v) {
  const uint64_t code = v + 1;
  int bits = 0;
  while ((code >> bits) > 1) ++bits;
  w.put(0, bits);
  w.put(code, bits + 1);
}

void Se(BitWriter& w, int64_t v) { Ue(w, v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }

// RBSP with its stop bit, emulation prevention inserted, behind `header`.
std::vector<uint8_t> Nal(std::vector<uint8_t> header, BitWriter w) {
  w.put(1, 1);  // the rest of the byte stays zero: the alignment bits
  std::vector<uint8_t> bytes = w.bytes();
  int zeros = 0;
  for (uint8_t b : bytes) {
    if (zeros >= 2 && b <= 3) {
      header.push_back(3);
      zeros = 0;
    }
    header.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return header;
}

struct H264Fields {
  uint64_t depthMinus8 = 0;
  uint64_t log2FrameNumMinus4 = 0;
  uint64_t pocType = 0;
  uint64_t log2PocLsbMinus4 = 2;
  uint64_t refFrames = 4;
  uint64_t widthMbsMinus1 = 119;
  uint64_t mapUnitsMinus1 = 67;
  bool frameMbsOnly = true;
  uint64_t cropBottom = 4;  // in chroma rows: 1080 of 1088
  bool restriction = false;
  uint64_t reorder = 2, buffering = 4;
  // delta_scale values of the first 4x4 list; empty: no scaling matrix.
  std::vector<int64_t> scalingDeltas;
};

// High profile SPS, 4:2:0.
std::vector<uint8_t> H264SpsNal(const H264Fields& f) {
  BitWriter w;
  w.put(100, 8);
  w.put(0, 8);
  w.put(40, 8);
  Ue(w, 0);  // id
  Ue(w, 1);  // chroma_format_idc
  Ue(w, f.depthMinus8);
  Ue(w, f.depthMinus8);
  w.put(0, 1);
  w.put(!f.scalingDeltas.empty(), 1);  // seq_scaling_matrix_present_flag
  if (!f.scalingDeltas.empty()) {
    w.put(1, 1);  // list 0 present, the other seven not
    for (int64_t delta : f.scalingDeltas) Se(w, delta);
    w.put(0, 7);
  }
  Ue(w, f.log2FrameNumMinus4);
  Ue(w, f.pocType);
  if (f.pocType == 0) Ue(w, f.log2PocLsbMinus4);
  Ue(w, f.refFrames);
  w.put(0, 1);
  Ue(w, f.widthMbsMinus1);
  Ue(w, f.mapUnitsMinus1);
  w.put(f.frameMbsOnly, 1);
  if (!f.frameMbsOnly) w.put(0, 1);
  w.put(1, 1);
  w.put(1, 1);  // frame_cropping_flag
  Ue(w, 0);
  Ue(w, 0);
  Ue(w, 0);
  Ue(w, f.cropBottom);
  w.put(f.restriction, 1);  // vui_parameters_present_flag
  if (f.restriction) {
    w.put(0, 5);  // aspect ratio, overscan, signal type, chroma loc, timing
    w.put(0, 2);  // no HRD
    w.put(0, 1);  // pic_struct_present_flag
    w.put(1, 1);  // bitstream_restriction_flag
    w.put(1, 1);
    for (int i = 0; i < 4; ++i) Ue(w, i == 0 ? 2 : 1);
    Ue(w, f.reorder);
    Ue(w, f.buffering);
  }
  return Nal({0x67}, w);
}

struct H264PpsFields {
  uint64_t sliceGroupsMinus1 = 0;
  uint64_t refL0Minus1 = 0;
  uint64_t bipred = 0;
};

std::vector<uint8_t> H264PpsNal(const H264PpsFields& f) {
  BitWriter w;
  Ue(w, 0);
  Ue(w, 0);
  w.put(1, 1);
  w.put(0, 1);
  Ue(w, f.sliceGroupsMinus1);
  if (f.sliceGroupsMinus1 > 0) {
    Ue(w, 3);  // box-out map
    w.put(0, 1);
    Ue(w, 0);
  }
  Ue(w, f.refL0Minus1);
  Ue(w, 0);
  w.put(0, 1);
  w.put(f.bipred, 2);
  Se(w, 0);
  Se(w, 0);
  Se(w, 0);
  w.put(1, 1);
  w.put(0, 1);
  w.put(0, 1);
  return Nal({0x68}, w);
}

TEST(ParameterSetLimits, H264FieldsOutsideTheirRangeRefuseTheSet) {
  struct Case {
    const char* name;
    std::vector<uint8_t> nal;
    bool accepted;
    int width, height;
  };
  auto with = [](auto change) {
    H264Fields f;
    change(f);
    return H264SpsNal(f);
  };
  const Case cases[] = {
      {"1080p", with([](H264Fields&) {}), true, 1920, 1080},
      // Width of 2^31 macroblocks (reported).
      {"reported width", FromHex("6742c01eda000003000080000003002640"), false, 0, 0},
      // log2_max_frame_num_minus4 of 2^32 - 16, which read as -12 (reported).
      {"reported frame_num", FromHex("6742c01e8000000300fffffff1682099"), false, 0, 0},
      {"widest side", with([](H264Fields& f) { f.widthMbsMinus1 = 1054; f.mapUnitsMinus1 = 99; f.cropBottom = 0; }), true,
       16880, 1600},
      {"side past the widest", with([](H264Fields& f) { f.widthMbsMinus1 = 1055; f.mapUnitsMinus1 = 99; }), false, 0, 0},
      {"largest frame", with([](H264Fields& f) { f.widthMbsMinus1 = 1023; f.mapUnitsMinus1 = 135; f.cropBottom = 0; }),
       true, 16384, 2176},
      {"frame past the largest", with([](H264Fields& f) { f.widthMbsMinus1 = 1023; f.mapUnitsMinus1 = 136; }), false, 0, 0},
      {"height of 2^31 map units", with([](H264Fields& f) { f.mapUnitsMinus1 = (1ull << 31) - 1; }), false, 0, 0},
      {"field pairs at the tallest", with([](H264Fields& f) { f.frameMbsOnly = false; f.mapUnitsMinus1 = 526; f.cropBottom = 0; }),
       true, 1920, 16864},
      {"field pairs past the tallest", with([](H264Fields& f) { f.frameMbsOnly = false; f.mapUnitsMinus1 = 527; }), false, 0, 0},
      {"longest frame_num", with([](H264Fields& f) { f.log2FrameNumMinus4 = 12; }), true, 1920, 1080},
      {"frame_num too long", with([](H264Fields& f) { f.log2FrameNumMinus4 = 13; }), false, 0, 0},
      {"POC lsb too long", with([](H264Fields& f) { f.log2PocLsbMinus4 = 13; }), false, 0, 0},
      {"POC type 3", with([](H264Fields& f) { f.pocType = 3; }), false, 0, 0},
      {"14-bit", with([](H264Fields& f) { f.depthMinus8 = 6; }), true, 1920, 1080},
      {"15-bit", with([](H264Fields& f) { f.depthMinus8 = 7; }), false, 0, 0},
      {"16 reference frames", with([](H264Fields& f) { f.refFrames = 16; }), true, 1920, 1080},
      {"17 reference frames", with([](H264Fields& f) { f.refFrames = 17; }), false, 0, 0},
      // A crop window larger than the picture is ignored, as before.
      {"crop of 2^31 rows", with([](H264Fields& f) { f.cropBottom = 1ull << 31; }), true, 1920, 1088},
      {"reorder 16", with([](H264Fields& f) { f.restriction = true; f.reorder = 16; f.buffering = 16; }), true, 1920, 1080},
      {"reorder 2^32 - 2", with([](H264Fields& f) { f.restriction = true; f.reorder = 0xFFFFFFFEu; }), false, 0, 0},
  };
  for (const Case& c : cases) {
    ffvt::H264ParamSets sets;
    EXPECT_EQ(c.accepted, ffvt::ParseH264Sps(c.nal.data(), c.nal.size(), &sets)) << c.name;
    if (!c.accepted) {
      EXPECT_TRUE(sets.sps.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, sets.sps.size()) << c.name;
    EXPECT_EQ(c.width, sets.sps.at(0)->Width()) << c.name;
    EXPECT_EQ(c.height, sets.sps.at(0)->Height()) << c.name;
  }

  struct PpsCase {
    const char* name;
    H264PpsFields fields;
    bool accepted;
  } ppsCases[] = {
      {"plain", {}, true},
      {"32 references", {0, 31, 0}, true},
      {"33 references", {0, 32, 0}, false},
      {"2^32 - 1 references", {0, 0xFFFFFFFEu, 0}, false},
      {"8 slice groups", {7, 0, 0}, true},
      {"9 slice groups", {8, 0, 0}, false},
      {"2^31 slice groups", {0x7FFFFFFFu, 0, 0}, false},
      {"weighted_bipred_idc 3", {0, 0, 3}, false},
  };
  for (const PpsCase& c : ppsCases) {
    const auto nal = H264PpsNal(c.fields);
    ffvt::H264ParamSets sets;
    EXPECT_EQ(c.accepted, ffvt::ParseH264Pps(nal.data(), nal.size(), &sets)) << c.name;
  }
}

// delta_scale lies in -128..127: a list at either end parses, one past it (or
// at the ends of what se(v) can code, which overflowed the running sum) is
// refused cleanly, through a single set and through extradata alike.
TEST(ParameterSetLimits, H264ScalingListDeltasOutsideTheirRangeRefuseTheSet) {
  // A list of 16 entries: `first`, then zero deltas (each entry repeats the
  // last one).
  auto list = [](int64_t first) {
    H264Fields f;
    f.scalingDeltas.assign(16, 0);
    f.scalingDeltas[0] = first;
    return H264SpsNal(f);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> nal;
    bool accepted;
  };
  const Case cases[] = {
      {"no scaling matrix", H264SpsNal(H264Fields{}), true},
      {"delta 0", list(0), true},
      {"delta -128", list(-128), true},
      {"delta 127", list(127), true},
      {"delta -129", list(-129), false},
      {"delta 128", list(128), false},
      {"delta 2^31 - 1", list(2147483647), false},
      {"delta -(2^31 - 1)", list(-2147483647), false},
      // A later entry out of range, after a valid one.
      {"second delta 300", [] {
         H264Fields f;
         f.scalingDeltas.assign(16, 0);
         f.scalingDeltas[1] = 300;
         return H264SpsNal(f);
       }(), false},
      // Found by fuzzing: a bare set and a well-formed High-profile set.
      {"reported bare", FromHex("00f40000ff00000001ffffff"), false},
      {"reported High profile", FromHex("6764001ead8000000300fffffffefffe02d04132"), false},
  };
  for (const Case& c : cases) {
    ffvt::H264ParamSets sets;
    EXPECT_EQ(c.accepted, ffvt::ParseH264Sps(c.nal.data(), c.nal.size(), &sets)) << c.name;
    EXPECT_EQ(c.accepted ? 1u : 0u, sets.sps.size()) << c.name;
    if (c.accepted) {
      EXPECT_EQ(1920, sets.sps.at(0)->Width()) << c.name;
      EXPECT_EQ(1080, sets.sps.at(0)->Height()) << c.name;
    }
    std::vector<uint8_t> annexB = {0, 0, 0, 1};
    annexB.insert(annexB.end(), c.nal.begin(), c.nal.end());
    ffvt::H264ParamSets fromExtradata;
    ffvt::ParseH264Extradata(annexB.data(), annexB.size(), &fromExtradata);
    EXPECT_EQ(sets.sps.size(), fromExtradata.sps.size()) << c.name;
  }
}

// SEI payload type and size codes are sums of as many bytes as the unit
// holds. Codes of 16843009 bytes of 0xFF and a last byte sum past the int
// range: they must neither wrap to a small type (a recovery point makes the
// picture a key frame) nor to a small size (which would read the bytes after
// it as a message), while the codes of valid messages keep their meaning.
TEST(ParameterSetLimits, SeiCodesPastTheIntRangeDoNotWrap) {
  const size_t kRun = 16843009;  // 255 * kRun = 2^32 - 1
  auto code = [](std::vector<uint8_t>& out, size_t ffBytes, uint8_t last) {
    out.insert(out.end(), ffBytes, 0xFF);
    out.push_back(last);
  };
  auto recoveryPoint = [&](std::vector<uint8_t>& out) {
    code(out, 0, 6);
    code(out, 0, 1);
    out.push_back(0x80);  // recovery_frame_cnt 0, flags 0
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> messages;
    bool keyFrame;
  };
  std::vector<Case> cases;
  cases.push_back({"no SEI message", {}, false});
  {
    Case c{"a recovery point", {}, true};
    recoveryPoint(c.messages);
    cases.push_back(std::move(c));
  }
  {
    Case c{"type 255 + 6", {}, false};
    code(c.messages, 1, 6);
    code(c.messages, 0, 1);
    c.messages.push_back(0x80);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a payload of 300 bytes, then a recovery point", {}, true};
    code(c.messages, 0, 5);
    code(c.messages, 1, 45);
    c.messages.insert(c.messages.end(), 300, 0x11);
    recoveryPoint(c.messages);
    cases.push_back(std::move(c));
  }
  {
    Case c{"type summing to 2^32 + 6", {}, false};
    code(c.messages, kRun, 7);
    code(c.messages, 0, 1);
    c.messages.push_back(0x80);
    cases.push_back(std::move(c));
  }
  {
    Case c{"size summing to 2^32 + 1, then a recovery point", {}, false};
    code(c.messages, 0, 5);
    code(c.messages, kRun, 2);
    c.messages.push_back(0x11);
    recoveryPoint(c.messages);
    cases.push_back(std::move(c));
  }

  const auto sps = H264SpsNal(H264Fields{});
  const auto pps = H264PpsNal(H264PpsFields{});
  BitWriter slice;
  Ue(slice, 0);       // first_mb_in_slice
  Ue(slice, 0);       // P
  Ue(slice, 0);       // PPS 0
  slice.put(1, 4);    // frame_num
  slice.put(2, 6);    // POC lsb
  slice.put(0, 2);    // no reference override, no list modification
  const auto sliceNal = Nal({0x01}, slice);  // non-reference, non-IDR
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  for (const Case& c : cases) {
    std::vector<uint8_t> unit;
    for (const std::vector<uint8_t>* nal : {&sps, &pps}) {
      unit.insert(unit.end(), {0, 0, 0, 1});
      unit.insert(unit.end(), nal->begin(), nal->end());
    }
    if (!c.messages.empty()) {
      // No message holds a zero byte: no emulation prevention is needed.
      unit.insert(unit.end(), {0, 0, 0, 1, 0x06});
      unit.insert(unit.end(), c.messages.begin(), c.messages.end());
      unit.push_back(0x80);  // rbsp_trailing_bits
    }
    unit.insert(unit.end(), {0, 0, 0, 1});
    unit.insert(unit.end(), sliceNal.begin(), sliceNal.end());
    FFVTCodecParserContext* parser = ffvtcodec_h264_parser_alloc(ctx);
    EXPECT_EQ(0, ffvtcodec_h264_parse(parser, unit.data(), static_cast<int>(unit.size()))) << c.name;
    EXPECT_EQ(AV_PICTURE_TYPE_P, parser->pict_type) << c.name;
    EXPECT_EQ(c.keyFrame ? 1 : 0, parser->key_frame) << c.name;
    ffvtcodec_h264_parser_free(&parser);
  }
  avcodec_free_context(&ctx);
}

struct HevcFields {
  uint64_t width = 1920, height = 1088;
  uint64_t confBottom = 4;  // in chroma rows: 1080 of 1088
  uint64_t depthMinus8 = 0;
  uint64_t log2PocLsbMinus4 = 4;
  uint64_t bufferingMinus1 = 4, reorder = 2;
  uint64_t log2MinCbMinus3 = 0, log2CtbDiff = 3;
};

std::vector<uint8_t> HevcSpsNal(const HevcFields& f) {
  BitWriter w;
  w.put(0, 4);  // vps id
  w.put(0, 3);  // one sub-layer
  w.put(1, 1);
  w.put(0, 2);  // profile_tier_level: Main
  w.put(0, 1);
  w.put(1, 5);
  w.put(0x60000000, 32);
  w.put(0x900000000000ull, 48);
  w.put(120, 8);
  Ue(w, 0);  // sps id
  Ue(w, 1);  // 4:2:0
  Ue(w, f.width);
  Ue(w, f.height);
  w.put(1, 1);  // conformance_window_flag
  Ue(w, 0);
  Ue(w, 0);
  Ue(w, 0);
  Ue(w, f.confBottom);
  Ue(w, f.depthMinus8);
  Ue(w, f.depthMinus8);
  Ue(w, f.log2PocLsbMinus4);
  w.put(0, 1);  // ordering info for the top sub-layer only
  Ue(w, f.bufferingMinus1);
  Ue(w, f.reorder);
  Ue(w, 0);
  Ue(w, f.log2MinCbMinus3);
  Ue(w, f.log2CtbDiff);
  Ue(w, 0);
  Ue(w, 3);
  Ue(w, 1);
  Ue(w, 1);
  w.put(0, 1);  // scaling lists
  w.put(0, 1);
  w.put(0, 1);
  w.put(0, 1);  // pcm
  Ue(w, 0);     // no short-term sets
  w.put(0, 1);  // no long-term pictures
  w.put(1, 1);
  w.put(1, 1);
  w.put(0, 1);  // no VUI
  w.put(0, 1);  // sps_extension_present_flag
  return Nal({0x42, 0x01}, w);
}

TEST(ParameterSetLimits, HevcFieldsOutsideTheirRangeRefuseTheSet) {
  struct Case {
    const char* name;
    HevcFields fields;
    bool accepted;
    int width, height;
  };
  auto with = [](auto change) {
    HevcFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"1080p", {}, true, 1920, 1080},
      {"widest side", with([](HevcFields& f) { f.width = 16888; f.height = 2048; f.confBottom = 0; }), true, 16888, 2048},
      {"side past the widest", with([](HevcFields& f) { f.width = 16896; f.height = 1024; }), false, 0, 0},
      {"largest picture", with([](HevcFields& f) { f.width = 8192; f.height = 4352; f.confBottom = 0; }), true, 8192, 4352},
      {"picture past the largest", with([](HevcFields& f) { f.width = 8192; f.height = 4360; }), false, 0, 0},
      {"width of 2^31", with([](HevcFields& f) { f.width = 1ull << 31; }), false, 0, 0},
      {"width 0", with([](HevcFields& f) { f.width = 0; }), false, 0, 0},
      {"16-bit", with([](HevcFields& f) { f.depthMinus8 = 8; }), true, 1920, 1080},
      {"17-bit", with([](HevcFields& f) { f.depthMinus8 = 9; }), false, 0, 0},
      {"bit depth 2^32 - 2", with([](HevcFields& f) { f.depthMinus8 = 0xFFFFFFFEu; }), false, 0, 0},
      {"POC lsb of 16 bits", with([](HevcFields& f) { f.log2PocLsbMinus4 = 12; }), true, 1920, 1080},
      {"POC lsb of 2^32 + 2 bits, read as 2", with([](HevcFields& f) { f.log2PocLsbMinus4 = 0xFFFFFFFEu; }), false, 0, 0},
      {"16 pictures buffered", with([](HevcFields& f) { f.bufferingMinus1 = 15; f.reorder = 15; }), true, 1920, 1080},
      {"17 pictures buffered", with([](HevcFields& f) { f.bufferingMinus1 = 16; }), false, 0, 0},
      {"reorder 2^31", with([](HevcFields& f) { f.reorder = 1ull << 31; }), false, 0, 0},
      {"coding block size of 2^32", with([](HevcFields& f) { f.log2MinCbMinus3 = 0xFFFFFFFDu; f.log2CtbDiff = 4; }), false,
       0, 0},
      // A window larger than the picture is ignored, as before.
      {"window of 2^32 rows", with([](HevcFields& f) { f.confBottom = 0xFFFFFFFEu; }), true, 1920, 1088},
  };
  for (const Case& c : cases) {
    const auto nal = HevcSpsNal(c.fields);
    ffvt::HevcParamSets sets;
    EXPECT_EQ(c.accepted, ffvt::ParseHevcSps(nal.data(), nal.size(), &sets, true)) << c.name;
    if (!c.accepted) {
      EXPECT_TRUE(sets.sps.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, sets.sps.size()) << c.name;
    EXPECT_EQ(c.width, sets.sps.at(0)->OutputWidth()) << c.name;
    EXPECT_EQ(c.height, sets.sps.at(0)->OutputHeight()) << c.name;
  }
}

// Every single-byte change of a valid set either is refused or gives sizes a
// decoder can allocate: no overflowed or negative width, height or depth.
TEST(ParameterSetLimits, FlippedBytesNeverYieldImpossibleSizes) {
  const std::vector<uint8_t> h264 = H264SpsNal(H264Fields{});
  const std::vector<uint8_t> hevc = HevcSpsNal(HevcFields{});
  int accepted = 0, refused = 0;
  for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
    for (size_t i = 1; i < h264.size(); ++i) {
      std::vector<uint8_t> nal = h264;
      nal[i] ^= mask;
      ffvt::H264ParamSets sets;
      if (!ffvt::ParseH264Sps(nal.data(), nal.size(), &sets)) {
        ++refused;
        continue;
      }
      ++accepted;
      const ffvt::H264Sps& sps = *sets.sps.begin()->second;
      EXPECT_GT(sps.Width(), 0) << "byte " << i << " ^ " << int(mask);
      EXPECT_GT(sps.Height(), 0) << "byte " << i << " ^ " << int(mask);
      EXPECT_LE(int64_t{sps.CodedWidth()} * sps.CodedHeight(), 139264 * 256) << "byte " << i;
      EXPECT_GE(sps.log2_max_frame_num, 4);
      EXPECT_LE(sps.log2_max_frame_num, 16);
      EXPECT_LE(sps.bit_depth_luma, 14);
    }
    for (size_t i = 2; i < hevc.size(); ++i) {
      std::vector<uint8_t> nal = hevc;
      nal[i] ^= mask;
      ffvt::HevcParamSets sets;
      if (!ffvt::ParseHevcSps(nal.data(), nal.size(), &sets, true)) {
        ++refused;
        continue;
      }
      ++accepted;
      const ffvt::HevcSps& sps = *sets.sps.begin()->second;
      EXPECT_GT(sps.OutputWidth(), 0) << "byte " << i << " ^ " << int(mask);
      EXPECT_GT(sps.OutputHeight(), 0) << "byte " << i << " ^ " << int(mask);
      EXPECT_LE(int64_t{sps.width} * sps.height, 35651584) << "byte " << i;
      EXPECT_LE(sps.log2_max_poc_lsb, 16);
      EXPECT_LE(sps.bit_depth_luma, 16);
    }
  }
  // Both outcomes occur, so the loop tested something.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// An access unit whose set implies more coding blocks than any picture has,
// then a slice that is not the picture's first: refused at once (it looped
// forever), while a valid set with the same slice layout parses.
TEST(ParameterSetLimits, SliceAddressOfAnOversizedSetEnds) {
  const std::vector<uint8_t> reported = FromHex(
      "0000000140010c01ffff01600000030090000003000003005d95c0900000000142010101600000030090000003000003005da00000800008"
      "0001000459657ab48288000000014401c071811200000001020140001540");
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  FFVTCodecParserContext* parser = ffvtcodec_hevc_parser_alloc(ctx);
  const double start = zelvo::test::ThreadCpuSeconds();
  EXPECT_LT(ffvtcodec_hevc_parse(parser, reported.data(), static_cast<int>(reported.size())), 0);
  EXPECT_LT(zelvo::test::ThreadCpuSeconds() - start, 5.0);
  ffvtcodec_hevc_parser_free(&parser);

  // The same unit built from a 1080p set (510 coding tree blocks of 64: 9
  // address bits), slice address 1.
  parser = ffvtcodec_hevc_parser_alloc(ctx);
  std::vector<uint8_t> unit = {0, 0, 0, 1};
  const auto sps = HevcSpsNal(HevcFields{});
  unit.insert(unit.end(), sps.begin(), sps.end());
  BitWriter pps;
  Ue(pps, 0);
  Ue(pps, 0);
  pps.put(0, 7);  // dependent slices, output flag, extra bits, sign hiding, cabac init
  Ue(pps, 0);
  Ue(pps, 0);
  Se(pps, 0);
  pps.put(0, 2);
  pps.put(0, 1);
  Se(pps, 0);
  Se(pps, 0);
  pps.put(0, 6);
  const auto ppsNal = Nal({0x44, 0x01}, pps);
  unit.insert(unit.end(), {0, 0, 0, 1});
  unit.insert(unit.end(), ppsNal.begin(), ppsNal.end());
  BitWriter slice;
  slice.put(0, 1);  // not the first slice segment
  Ue(slice, 0);     // PPS 0
  slice.put(1, 9);  // address 1
  Ue(slice, 1);     // P slice
  slice.put(3, 8);  // POC lsb
  const auto sliceNal = Nal({0x02, 0x01}, slice);  // TRAIL_R
  unit.insert(unit.end(), {0, 0, 0, 1});
  unit.insert(unit.end(), sliceNal.begin(), sliceNal.end());
  EXPECT_EQ(1, ffvtcodec_hevc_parse(parser, unit.data(), static_cast<int>(unit.size())));
  EXPECT_EQ(AV_PICTURE_TYPE_P, parser->pict_type);
  EXPECT_EQ(3, parser->output_picture_number);
  EXPECT_EQ(1920, parser->width);
  EXPECT_EQ(1080, parser->height);
  ffvtcodec_hevc_parser_free(&parser);
  avcodec_free_context(&ctx);
}

}  // namespace
