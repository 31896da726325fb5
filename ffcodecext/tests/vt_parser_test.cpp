// Access-unit parsers: picture order counts against the order the codec
// library presents the same streams in, and against its own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "ffcodecext/tests/vt_test_util.h"
#include "ffcodecext/vtparse/access_unit_parser.h"
#include "ffcodecext/vtparse/bit_reader.h"
#include "testsupport/coded_streams.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using vttest::PacketPtr;
using vttest::Spec;

// Encodes short x264 and x265 streams, demuxes them and converts the packets to Annex B. One
// parser handle then walks each stream in packet order, leaving one ParsedPacket per access unit.
// Sorting those by sequence and picture order count must give the presentation times probed from
// the file, and the counts must match libavcodec's parser where a case asks for it. Two further
// tests need no such comparison: one feeds parameter sets and a slice by hand through a single
// handle, the other checks the error codes for headers that cannot be resolved.
struct ParsedPacket {
  int64_t pts;
  int poc;
  int pictType;
  int keyFrame;
  std::set<int> nalTypes;
};

// HEVC slice segments are types 0 to 9 and 16 to 23; 10 to 15 lie between the two ranges and are
// left out. For H.264 only 1 (non-IDR) and 5 (IDR) count, not the data partitions 2 to 4.
bool IsSlice(bool hevc, int type) { return hevc ? (type <= 9 || (type >= 16 && type <= 23)) : (type == 1 || type == 5); }

int NalType(bool hevc, const uint8_t* nal) { return hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F; }

// Parses each access unit the way the decoders do: the first slice alone,
// with a 3-byte start code, the parameter sets coming from the extradata.
std::vector<ParsedPacket> ParseStream(const vttest::DemuxedStream& stream, const std::vector<PacketPtr>& annexB) {
  const bool hevc = stream.par->codec_id == AV_CODEC_ID_HEVC;
  auto ctx = vttest::ContextFor(stream);
  // One handle serves the whole stream: a slice carries only the low bits of its picture order
  // count, and the high bits follow from earlier pictures. A fresh handle per packet would lose
  // them.
  FFVTCodecParserContext* parser = hevc ? ffvtcodec_hevc_parser_alloc(ctx.get()) : ffvtcodec_h264_parser_alloc(ctx.get());
  std::vector<ParsedPacket> out;
  for (const auto& pkt : annexB) {
    ParsedPacket parsed{pkt->pts, 0, 0, 0, {}};
    std::vector<uint8_t> unit;
    for (const ffvt::NalSpan& nal : ffvt::SplitAnnexB(pkt->data, size_t(pkt->size))) {
      const int type = NalType(hevc, nal.data);
      // Recorded for every unit of the packet, including those not passed to the parser, so the
      // caller can check what the encoder really produced.
      parsed.nalTypes.insert(type);
      // The empty buffer doubles as the "no slice yet" flag: once the first slice is copied, later
      // slices of the same picture are skipped.
      if (unit.empty() && IsSlice(hevc, type)) {
        unit = {0, 0, 1};
        unit.insert(unit.end(), nal.data, nal.data + nal.size);
      }
    }
    const int ret = hevc ? ffvtcodec_hevc_parse(parser, unit.data(), int(unit.size()))
                         : ffvtcodec_h264_parse(parser, unit.data(), int(unit.size()));
    // Success is coded differently by the two parsers: 1 for HEVC, 0 for H.264.
    EXPECT_EQ(hevc ? 1 : 0, ret) << "pts " << pkt->pts;
    parsed.poc = parser->output_picture_number;
    parsed.pictType = parser->pict_type;
    parsed.keyFrame = parser->key_frame;
    out.push_back(parsed);
  }
  if (hevc) {
    ffvtcodec_hevc_parser_free(&parser);
  } else {
    ffvtcodec_h264_parser_free(&parser);
  }
  EXPECT_EQ(nullptr, parser);
  return out;
}

// Presentation order within a coded video sequence is POC order; every
// picture with POC 0 that is a key frame (IDR) starts the next sequence.
std::vector<int64_t> PtsByPoc(const std::vector<ParsedPacket>& parsed) {
  int64_t sequence = 0;
  std::vector<std::pair<std::pair<int64_t, int>, int64_t>> keyed;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const auto& p = parsed[i];
    // The first packet already belongs to sequence 0, so only later IDR pictures advance it.
    // Counts 0, 4, 2, 0 with key frames at both ends give the keys (0,0), (0,4), (0,2), (1,0). A
    // key frame with a nonzero count stays in the running sequence, so leading pictures of an open
    // GOP still sort before their CRA.
    if (i > 0 && p.poc == 0 && p.keyFrame) ++sequence;
    keyed.push_back({{sequence, p.poc}, p.pts});
  }
  // Compares the keys alone, never the timestamps, so a wrong count shows up as a wrong order of
  // timestamps. Equal keys keep packet order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int64_t> pts;
  for (const auto& k : keyed) pts.push_back(k.second);
  return pts;
}

// The codec library's own parser on whole access units.
std::vector<int> LibraryPocs(const vttest::DemuxedStream& stream, const std::vector<PacketPtr>& annexB) {
  AVCodecParserContext* parser = av_parser_init(stream.par->codec_id);
  // Without extradata: the access units carry their parameter sets in band.
  std::shared_ptr<AVCodecContext> ctx(avcodec_alloc_context3(nullptr), [](AVCodecContext* c) { avcodec_free_context(&c); });
  // Tells the library that each packet is a whole access unit, so it does not buffer in search of
  // the next boundary and the number read after each call belongs to the packet just passed.
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  std::vector<int> pocs;
  for (const auto& pkt : annexB) {
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx.get(), &out, &outSize, pkt->data, pkt->size, pkt->pts, pkt->dts, 0);
    pocs.push_back(parser->output_picture_number);
  }
  av_parser_close(parser);
  return pocs;
}

struct StreamCase {
  const char* name;
  zelvo::test::CodedStreamSpec spec;
  std::vector<int> requiredNalTypes;  // proves the stream has what the case is about
  bool compareWithLibraryParser;
};

class VtParserStreams : public vttest::CodedStreamTest {};

TEST_F(VtParserStreams, PocOrderEqualsPresentationOrder) {
  // The required H.264 types are 5 for IDR and 1 for other slices. For HEVC, 19 and 20 are IDR
  // with and without leading pictures, 21 is CRA, 7 is RADL and 8 is RASL. In the last case 5 lsb
  // bits hold only 32 values, so over 120 frames picture 33 is coded as 1 and the parser has to
  // supply the rest.
  const StreamCase cases[] = {
      {"x264 B-pyramid, IDR every 30",
       Spec("libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0", 75), {5, 1}, true},
      {"x264 without B-frames (POC type 2)", Spec("libx264", "bframes=0:keyint=25:min-keyint=25:scenecut=0", 60), {5}, true},
      {"x264 MBAFF with B-frames",
       Spec("libx264", "bframes=2:interlaced=1:keyint=30:min-keyint=30:scenecut=0", 60), {5}, true},
      {"x264 non-reference P and two reference frames",
       Spec("libx264", "bframes=2:b-pyramid=none:ref=2:keyint=40:scenecut=0", 60), {5}, true},
      {"x265 open GOP: CRA with RASL pictures",
       Spec("libx265", "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=1", 75),
       {21, 8}, true},
      {"x265 closed GOP: IDR every 30",
       Spec("libx265", "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=0", 75),
       {20}, true},
      {"x265 closed GOP: IDR_W_RADL with leading pictures",
       Spec("libx265", "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=0:radl=2", 75),
       {19, 7}, true},
      {"x265 one long GOP: POC lsb wraps",
       Spec("libx265", "log-level=error:bframes=3:b-adapt=0:keyint=-1:scenecut=0:log2-max-poc-lsb=5", 120), {}, true},
  };
  int index = 0;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = zelvo::test::MakeCodedStream(dir_.path(), "s" + std::to_string(index++), c.spec);
    vttest::DemuxedStream stream = vttest::Demux(path);
    ASSERT_TRUE(stream.par);
    const auto annexB = vttest::ToAnnexB(stream);
    // PtsByPoc yields one timestamp per packet, so the comparison with the probed frames needs
    // exactly one packet per frame, interlaced case included.
    ASSERT_EQ(size_t(c.spec.frames), annexB.size());
    const auto parsed = ParseStream(stream, annexB);

    std::set<int> seen;
    for (const auto& p : parsed) seen.insert(p.nalTypes.begin(), p.nalTypes.end());
    for (int type : c.requiredNalTypes) EXPECT_TRUE(seen.count(type)) << "NAL type " << type << " missing";

    EXPECT_EQ(zelvo::test::ProbeFramePts(path), PtsByPoc(parsed));
    // IDR pictures have POC 0 and are key frames.
    const bool hevc = stream.par->codec_id == AV_CODEC_ID_HEVC;
    for (const auto& p : parsed) {
      // HEVC has two IDR types to look for; for H.264 both lookups ask for type 5.
      if (p.nalTypes.count(hevc ? 19 : 5) || p.nalTypes.count(hevc ? 20 : 5)) {
        EXPECT_EQ(0, p.poc) << "pts " << p.pts;
        EXPECT_EQ(1, p.keyFrame) << "pts " << p.pts;
        EXPECT_EQ(AV_PICTURE_TYPE_I, p.pictType);
      }
      // A CRA picture is a key frame, but it does not reset the count, so only the flag is checked
      // here.
      if (hevc && p.nalTypes.count(21)) {
        EXPECT_EQ(1, p.keyFrame) << "CRA at pts " << p.pts;
      }
    }
    if (c.compareWithLibraryParser) {
      std::vector<int> ours;
      for (const auto& p : parsed) ours.push_back(p.poc);
      EXPECT_EQ(LibraryPocs(stream, annexB), ours);
    }
  }
}

TEST_F(VtParserStreams, ParameterSetsArrivingInBandStayInTheHandle) {
  const std::string path = zelvo::test::MakeCodedStream(
      dir_.path(), "raw", [] {
        auto spec = Spec("libx264", "bframes=0:keyint=10:scenecut=0", 12);
        spec.extension = "h264";
        return spec;
      }());
  vttest::DemuxedStream stream = vttest::Demux(path);
  ASSERT_TRUE(stream.par);
  ASSERT_FALSE(stream.packets.empty());
  // No extradata: only the buffers passed in carry parameter sets.
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  FFVTCodecParserContext* parser = ffvtcodec_h264_parser_alloc(ctx);
  std::vector<uint8_t> sets, slice;
  const AVPacket* first = stream.packets[0].get();
  for (const ffvt::NalSpan& nal : ffvt::SplitAnnexB(first->data, size_t(first->size))) {
    const int type = nal.data[0] & 0x1F;
    std::vector<uint8_t>& target = (type == 7 || type == 8) ? sets : slice;
    // Anything but SPS, PPS and IDR slices, such as SEI, is dropped, although the line above has
    // already picked a target for it. The sets and the slices end up in separate buffers so that
    // they can be sent in separate calls.
    if (type != 7 && type != 8 && type != 5) continue;
    target.insert(target.end(), {0, 0, 0, 1});
    target.insert(target.end(), nal.data, nal.data + nal.size);
  }
  ASSERT_FALSE(sets.empty());
  ASSERT_FALSE(slice.empty());

  // A slice before any parameter set fails.
  EXPECT_EQ(-1, ffvtcodec_h264_parse(parser, slice.data(), int(slice.size())));
  // Only parameter sets: no picture, but the sets stay.
  EXPECT_EQ(-1, ffvtcodec_h264_parse(parser, sets.data(), int(sets.size())));
  // The same slice bytes that failed before now parse, which shows that the handle kept the sets
  // even though the call that delivered them returned -1.
  EXPECT_EQ(0, ffvtcodec_h264_parse(parser, slice.data(), int(slice.size())));
  EXPECT_EQ(1, parser->key_frame);
  EXPECT_EQ(0, parser->output_picture_number);
  EXPECT_EQ(320, parser->width);
  EXPECT_EQ(180, parser->height);
  EXPECT_EQ(320, parser->coded_width);
  // Coded height is in whole 16-row macroblocks: 180 rows need 12 of them, 192 rows, and cropping
  // removes the last 12.
  EXPECT_EQ(192, parser->coded_height);
  EXPECT_EQ(AV_PIX_FMT_YUV420P, parser->format);
  EXPECT_EQ(AV_PICTURE_STRUCTURE_FRAME, parser->picture_structure);
  // An empty buffer is no failure.
  EXPECT_EQ(0, ffvtcodec_h264_parse(parser, nullptr, 0));

  ffvtcodec_h264_parser_free(&parser);
  EXPECT_EQ(nullptr, parser);
  // Freeing a null handle pointer must be harmless.
  ffvtcodec_h264_parser_free(nullptr);
  avcodec_free_context(&ctx);
}

TEST(VtParser, MalformedSliceHeadersFail) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  FFVTCodecParserContext* h264 = ffvtcodec_h264_parser_alloc(ctx);
  FFVTCodecParserContext* hevc = ffvtcodec_hevc_parser_alloc(ctx);
  // H.264 IDR slice naming PPS 5, which nobody sent: first_mb 0 (1), slice_type 7
  // (0001000), pps_id 5 (00110).
  const uint8_t h264Slice[] = {0, 0, 1, 0x65, 0x88, 0x30, 0x00};
  EXPECT_EQ(-1, ffvtcodec_h264_parse(h264, h264Slice, sizeof(h264Slice)));
  // HEVC IDR_W_RADL (19): first slice (1), no_output_of_prior_pics (0), pps_id 3 (00100).
  const uint8_t hevcSlice[] = {0, 0, 1, 0x26, 0x01, 0x82, 0x00};
  // A missing PPS gives AVERROR_INVALIDDATA here, while the H.264 parser answers -1 to the same
  // mistake.
  EXPECT_EQ(AVERROR_INVALIDDATA, ffvtcodec_hevc_parse(hevc, hevcSlice, sizeof(hevcSlice)));
  // No slice segment at all.
  const uint8_t hevcAud[] = {0, 0, 1, 0x46, 0x01, 0x50};
  // The first header byte 0x46 gives type 35, an access unit delimiter, so the buffer is not empty
  // yet holds no picture, and that returns -1.
  EXPECT_EQ(-1, ffvtcodec_hevc_parse(hevc, hevcAud, sizeof(hevcAud)));
  ffvtcodec_h264_parser_free(&h264);
  ffvtcodec_hevc_parser_free(&hevc);
  avcodec_free_context(&ctx);
}

}  // namespace
