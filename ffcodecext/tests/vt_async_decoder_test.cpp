// Asynchronous decoders over the software decompression session: output
// order and pixels against the ffmpeg tool, configuration records, the
// platform status classes (through the session's status hook) and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>

#include "ffcodecext/decodesession/vt_session.h"
#include "ffcodecext/tests/vt_test_util.h"
#include "ffcodecext/vtasync/config_records.h"
#include "ffcodecext/vtasync/videotoolbox_async.h"
#include "ffcodecext/vtasync/vtasync_context.h"
#include "ffcodecext/vtparse/bit_reader.h"
#include "testsupport/coded_streams.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using namespace tav;
using vttest::PacketPtr;
using vttest::Spec;

// Collects the codec library's log lines for the test's lifetime.
class LogCapture {
 public:
  // Clears the text before installing the callback, so lines of an earlier capture cannot satisfy
  // a search in this one. The inner scope gives up the lock before the callback is set.
  LogCapture() {
    {
      // Decoder threads of a session still open may be logging.
      std::lock_guard<std::mutex> lock(Mutex());
      Text().clear();
    }
    av_log_set_callback(&LogCapture::Callback);
  }
  ~LogCapture() { av_log_set_callback(av_log_default_callback); }
  // Returns a copy made under the lock, so a caller can search it while other threads go on
  // logging.
  std::string text() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }

 private:
  // Static because the log callback has no slot for user data and so cannot reach a particular
  // LogCapture. Two captures alive at once would share this text.
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Formats into a local buffer before taking the lock, so threads wait for each other only while
  // appending. Messages longer than 1023 characters are cut, and levels more verbose than debug
  // are skipped.
  static void Callback(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_DEBUG) return;
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += line;
    Text() += "\n";
  }
};

// Removes the hook and the synchronous mode whatever the test did.
struct HookGuard {
  // Both settings outlive the test that made them, so a test that leaves early through a failed
  // ASSERT would otherwise pass them on to the next one.
  ~HookGuard() {
    VTSetStatusHook(nullptr);
    VTSetSynchronousDecoding(false);
  }
};

// The two vectors run in parallel: entry i of each belongs to the i-th picture handed out.
struct Decoded {
  std::vector<int64_t> pts;
  std::vector<std::string> md5;
  int error = 0;  // first error other than EAGAIN/EOF
};

// Takes pictures until the decoder wants more input or is finished. EAGAIN leaves *ended
// untouched, so the caller may send the next packet, while end of stream and errors set it.
// Results are appended, which lets one Decoded gather the output of many calls.
void Collect(VideoToolboxAsyncDecoder& decoder, Decoded* out, bool* ended) {
  AVFrame* frame = av_frame_alloc();
  while (true) {
    int ret = decoder.ReceiveFrame(frame);
    if (ret == AVERROR(EAGAIN)) break;
    if (ret == AVERROR_EOF) {
      *ended = true;
      break;
    }
    if (ret < 0) {
      // Keeps the first error, since later ones may only be its consequences.
      if (!out->error) out->error = ret;
      *ended = true;
      break;
    }
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frame->format);
    out->pts.push_back(frame->pts);
    // For this pixel format FFmpeg carries the CVPixelBufferRef in data[3]. The hash has to be
    // taken before the unref, which drops the frame's reference to the buffer.
    out->md5.push_back(vttest::Nv12Md5(reinterpret_cast<CVPixelBufferRef>(frame->data[3])));
    av_frame_unref(frame);
  }
  av_frame_free(&frame);
}

// Sends the packets with indices in [from, to) and collects after each one. Passing drain as false
// leaves pictures inside the decoder, which the flush test needs.
Decoded DecodePackets(VideoToolboxAsyncDecoder& decoder, const std::vector<PacketPtr>& packets, size_t from = 0,
                      size_t to = SIZE_MAX, bool drain = true) {
  Decoded out;
  bool ended = false;
  for (size_t i = from; i < packets.size() && i < to && !ended; ++i) {
    EXPECT_EQ(0, decoder.SendPacket(packets[i].get()));
    Collect(decoder, &out, &ended);
  }
  if (drain && !ended) {
    // A null packet marks the end of the input. From then on Collect is repeated until the decoder
    // reports the end or an error.
    EXPECT_EQ(0, decoder.SendPacket(nullptr));
    while (!ended) Collect(decoder, &out, &ended);
  }
  return out;
}

// Sets the option before Open, because opening already settles the pixel format. The decoder works
// on the caller's context, so the tests declare the context first and it is destroyed last.
std::unique_ptr<VideoToolboxAsyncDecoder> OpenDecoder(const vttest::DemuxedStream& stream, AVCodecContext* ctx,
                                                      const char* pixFmtOption = nullptr) {
  // Whatever is not HEVC is opened as H.264.
  const char* name = stream.par->codec_id == AV_CODEC_ID_HEVC ? "hevc_videotoolboxasync" : "h264_videotoolboxasync";
  auto decoder = std::make_unique<VideoToolboxAsyncDecoder>(FindVTAsyncDecoder(name));
  if (pixFmtOption) {
    EXPECT_EQ(0, decoder->SetOption("cv_pix_fmt_type", pixFmtOption));
  }
  EXPECT_EQ(0, decoder->Open(ctx));
  return decoder;
}

VTAsyncContext* Priv(VideoToolboxAsyncDecoder& decoder) { return static_cast<VTAsyncContext*>(decoder.priv_data()); }

// Reads back the configuration record that the decoder put into its format description, and
// returns an empty vector if the atom is absent. The CF values come from Get functions, so they
// are borrowed and must not be released; the bytes are copied out.
std::vector<uint8_t> FormatRecord(VideoToolboxAsyncDecoder& decoder, const char* atom) {
  CFTypeRef atoms = CMFormatDescriptionGetExtension(Priv(decoder)->cm_fmt_desc,
                                                    kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
  CFTypeRef data = CFDictionaryGetValue(atoms, atom);
  if (!data) return {};
  return std::vector<uint8_t>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
}

class VtAsyncDecoder : public vttest::CodedStreamTest {
 protected:
  std::string Make(const std::string& name, const zelvo::test::CodedStreamSpec& spec) {
    return zelvo::test::MakeCodedStream(dir_.path(), name, spec);
  }
  // Lives in the fixture, so it is destroyed after the test body has ended, however that happened.
  HookGuard guard_;
};

// Compares complete output lists, so a missing, repeated or misplaced picture fails as surely as a
// wrong pixel.
TEST_F(VtAsyncDecoder, PresentationOrderAndPixelsEqualTheTool) {
  struct Case {
    const char* name;
    zelvo::test::CodedStreamSpec spec;
    // Expected value of the decoder's reorder field; -1 skips the check for the HEVC rows.
    int reorder;  // H.264 only
  };
  const Case cases[] = {
      {"x264 B-pyramid", Spec("libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0", 75), 1},
      {"x264 one reference frame", Spec("libx264", "bframes=0:ref=1:keyint=20:scenecut=0", 50), 0},
      {"x265 open GOP with RASL",
       Spec("libx265", "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=1", 75), -1},
      {"x265 IDR every 30", Spec("libx265", "log-level=error:bframes=3:keyint=30:min-keyint=30:scenecut=0:open-gop=0", 75), -1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the decoder exists, so that a picture leaked by any stage shows up in the
    // comparison after the scope.
    const long liveBefore = CVPixelBufferGetLiveCount();
    const std::string path = Make("s" + std::to_string(index++), c.spec);
    vttest::DemuxedStream stream = vttest::Demux(path);
    ASSERT_TRUE(stream.par);
    auto ctx = vttest::ContextFor(stream);
    {
      // The inner scope destroys the decoder before the live count is compared, while its context
      // is still there.
      auto decoder = OpenDecoder(stream, ctx.get());
      if (c.reorder >= 0) {
        EXPECT_EQ(c.reorder, Priv(*decoder)->reorder);
      }
      // The depth is 5 in every row, even for the stream without B-frames.
      EXPECT_EQ(5, Priv(*decoder)->reorder_depth);
      Decoded out = DecodePackets(*decoder, stream.packets);
      EXPECT_EQ(0, out.error);
      EXPECT_EQ(zelvo::test::ProbeFramePts(path), out.pts);
      EXPECT_EQ(zelvo::test::ToolFrameMd5s(path), out.md5);
      EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, ctx->pix_fmt);
      EXPECT_EQ(320, ctx->width);
      EXPECT_EQ(180, ctx->height);
    }
    // Every picture went back to its pool: queue, frames and session let go.
    EXPECT_EQ(liveBefore, CVPixelBufferGetLiveCount());
  }
}

// At the end of the input the pictures the session's decoder kept back leave
// one by one as it finishes them: all but the last leave while the last one
// is still held inside the session.
TEST_F(VtAsyncDecoder, LastPicturesLeaveWhileTheSessionStillDecodes) {
  const std::string path = Make("end", Spec("libx264", "bframes=0:ref=1:keyint=30:scenecut=0", 40));
  vttest::DemuxedStream stream = vttest::Demux(path);
  ASSERT_EQ(40u, stream.packets.size());
  auto ctx = vttest::ContextFor(stream);
  auto decoder = OpenDecoder(stream, ctx.get());
  // Remembers which session belongs to this decoder, so the hook leaves others alone.
  const int session = VTLastSessionOrdinal();
  vttest::Gate gate;
  // Atomic because the hook may write it on a session thread while the test runs on its own.
  std::atomic<bool> openedInTime{false};
  VTSetStatusHook([&](const VTHookEvent& e) -> OSStatus {
    // Frames count from 0, so 39 is the last of the 40. Its output waits at the gate, which the
    // test opens only after it has received the other 39.
    if (e.point == VTHookPoint::kOutput && e.session == session && e.frame == 39) openedInTime = gate.Pass();
    return 0;
  });
  Decoded out;
  bool ended = false;
  for (const auto& packet : stream.packets) {
    EXPECT_EQ(0, decoder->SendPacket(packet.get()));
    Collect(*decoder, &out, &ended);
  }
  EXPECT_EQ(0, decoder->SendPacket(nullptr));
  AVFrame* frame = av_frame_alloc();
  // Every call has to deliver a picture. If the decoder waited for the whole session to finish
  // first, it would wait on the gate that is opened after this loop, and openedInTime would stay
  // false.
  while (out.pts.size() < 39 && !ended) {
    const int ret = decoder->ReceiveFrame(frame);
    ASSERT_EQ(0, ret);
    out.pts.push_back(frame->pts);
    out.md5.push_back(vttest::Nv12Md5(reinterpret_cast<CVPixelBufferRef>(frame->data[3])));
    av_frame_unref(frame);
  }
  av_frame_free(&frame);
  // Lets the last picture through; the loop that follows collects it and the end of the stream.
  gate.Open();
  while (!ended) Collect(*decoder, &out, &ended);
  EXPECT_TRUE(openedInTime) << "the other pictures waited for the last one";
  EXPECT_EQ(0, out.error);
  EXPECT_EQ(zelvo::test::ProbeFramePts(path), out.pts);
  EXPECT_EQ(zelvo::test::ToolFrameMd5s(path), out.md5);
}

TEST_F(VtAsyncDecoder, AvcRecordFromAnnexBExtradata) {
  // A raw stream: parameter sets only in band; hand them over as Annex B
  // extradata with a trailing zero after the PPS, as some muxers store it.
  auto spec = Spec("libx264", "bframes=2:keyint=25:scenecut=0", 50);
  spec.extension = "h264";
  const std::string path = Make("raw", spec);
  vttest::DemuxedStream stream = vttest::Demux(path);
  ASSERT_TRUE(stream.par);
  std::vector<uint8_t> sps, pps;
  const AVPacket* first = stream.packets[0].get();
  // The low five bits of the first byte give the H.264 unit type, 7 for an SPS and 8 for a PPS:
  // 0x67 & 0x1F is 7. The spans exclude the start codes.
  for (const ffvt::NalSpan& nal : ffvt::SplitAnnexB(first->data, size_t(first->size))) {
    if ((nal.data[0] & 0x1F) == 7) sps.assign(nal.data, nal.data + nal.size);
    if ((nal.data[0] & 0x1F) == 8) pps.assign(nal.data, nal.data + nal.size);
  }
  ASSERT_FALSE(sps.empty());
  // x264 writes timing info, so the SPS carries emulation-prevention bytes the record must keep.
  EXPECT_NE(ffvt::ExtractRbsp(sps.data(), sps.size()).size(), sps.size());

  std::vector<uint8_t> annexB = {0, 0, 0, 1};
  annexB.insert(annexB.end(), sps.begin(), sps.end());
  annexB.insert(annexB.end(), {0, 0, 0, 1});
  annexB.insert(annexB.end(), pps.begin(), pps.end());
  // This zero belongs to the stream framing and not to the PPS, so the expected record below does
  // not contain it.
  annexB.push_back(0);

  // The avcC header: version 1, then profile, compatibility and level copied from SPS bytes 1 to
  // 3. 0xFF is six reserved ones plus 3, meaning 4-byte lengths, and 0xE1 is three reserved ones
  // plus a count of one SPS. The size follows as 16 bits, high byte first, so 25 is written as
  // 0x00 0x19.
  std::vector<uint8_t> expected = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
  expected.insert(expected.end(), sps.begin(), sps.end());
  // One PPS, again with a 16-bit size.
  expected.insert(expected.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  expected.insert(expected.end(), pps.begin(), pps.end());

  auto ctx = vttest::ContextFor(stream);
  // Frees the demuxer's extradata first, since the context owns it and the pointer is about to be
  // replaced.
  av_freep(&ctx->extradata);
  // FFmpeg's bit readers may read beyond the data, so the buffer needs zeroed padding. The padding
  // is not counted in extradata_size.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(ctx->extradata, annexB.data(), annexB.size());
  ctx->extradata_size = int(annexB.size());
  auto decoder = OpenDecoder(stream, ctx.get());
  const std::vector<uint8_t> record = FormatRecord(*decoder, "avcC");
  EXPECT_EQ(expected, record);
  // A PPS whose last bytes are 0x80 0x00 loses the zero.
  const std::vector<uint8_t> shortPps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> padded = {0, 0, 0, 1};
  padded.insert(padded.end(), sps.begin(), sps.end());
  // A three-byte start code this time, so the splitter has to accept both lengths.
  padded.insert(padded.end(), {0, 0, 1});
  padded.insert(padded.end(), shortPps.begin(), shortPps.end());
  padded.push_back(0);
  ffvt::H264ParamSets sets;
  ASSERT_TRUE(ffvt::ParseH264Sps(sps.data(), sps.size(), &sets));
  const std::vector<uint8_t> shortRecord = ffvt::BuildAvcC(padded.data(), padded.size(), *sets.sps.begin()->second, nullptr);
  // The 11 bytes are 6 of header, 2 for the SPS size, 1 for the PPS count and 2 for the PPS size.
  // Keeping the trailing zero would make the record one byte longer.
  ASSERT_EQ(11 + sps.size() + shortPps.size(), shortRecord.size());
  EXPECT_EQ(shortPps, std::vector<uint8_t>(shortRecord.end() - 4, shortRecord.end()));
  // The session decodes with the record.
  Decoded out = DecodePackets(*decoder, stream.packets);
  EXPECT_EQ(zelvo::test::ToolFrameMd5s(path), out.md5);

  // A configuration record passes unchanged.
  const std::string mp4 = Make("mp4", Spec("libx264", "bframes=2:keyint=25:scenecut=0", 10));
  vttest::DemuxedStream mp4Stream = vttest::Demux(mp4);
  auto mp4Ctx = vttest::ContextFor(mp4Stream);
  auto mp4Decoder = OpenDecoder(mp4Stream, mp4Ctx.get());
  EXPECT_EQ(std::vector<uint8_t>(mp4Ctx->extradata, mp4Ctx->extradata + mp4Ctx->extradata_size),
            FormatRecord(*mp4Decoder, "avcC"));
}

// Checks the hvcC record byte by byte against values parsed separately from the stream's own
// extradata.
TEST_F(VtAsyncDecoder, HevcRecordLayout) {
  const std::string path = Make("hevc", Spec("libx265", "log-level=error:bframes=2:keyint=25", 10));
  vttest::DemuxedStream stream = vttest::Demux(path);
  auto ctx = vttest::ContextFor(stream);
  auto decoder = OpenDecoder(stream, ctx.get());
  const std::vector<uint8_t> r = FormatRecord(*decoder, "hvcC");
  // The fixed part of an hvcC record is 23 bytes long; the parameter set arrays begin after it.
  ASSERT_GE(r.size(), 23u);
  ffvt::HevcParamSets sets;
  ASSERT_TRUE(ffvt::ParseHevcExtradata(ctx->extradata, size_t(ctx->extradata_size), &sets));
  const ffvt::HevcSps& sps = *sets.sps.begin()->second;
  EXPECT_EQ(1, r[0]);
  // The upper three bits of this byte hold profile space and tier, so they are masked off.
  EXPECT_EQ(sps.ptl.profile_idc, r[1] & 0x1F);
  EXPECT_EQ(sps.ptl.level_idc, r[12]);
  // The four high bits are reserved and must be ones.
  EXPECT_EQ(0xF0, r[13] & 0xF0);
  EXPECT_EQ(1, r[16] & 3) << "4:2:0";
  EXPECT_EQ(0, r[17] & 7) << "8-bit luma";
  EXPECT_EQ(0, r[19] | r[20]) << "average frame rate 0";
  EXPECT_EQ(3, r[21] & 3) << "4-byte lengths";
  // Bits 3 to 5 hold the number of temporal layers, in the same byte as the length size.
  EXPECT_EQ(sps.max_sub_layers, (r[21] >> 3) & 7);
  ASSERT_EQ(3, r[22]);
  // VPS, SPS, PPS arrays, each complete, holding the units as coded.
  size_t p = 23;
  // HEVC unit types of VPS, SPS and PPS, in the order the arrays must have.
  const int types[3] = {32, 33, 34};
  const std::vector<uint8_t>* units[3] = {&sets.vpsNal.begin()->second, &sets.spsNal.begin()->second,
                                          &sets.ppsNal.begin()->second};
  for (int a = 0; a < 3; ++a) {
    // Guards the five header bytes of an array: one for the type, two for the unit count and two
    // for the unit size.
    ASSERT_LT(p + 5, r.size());
    // The top bit marks the array as complete, so a VPS array starts with 0x80 | 32 = 0xA0.
    EXPECT_EQ(0x80 | types[a], r[p]);
    EXPECT_EQ(1, (r[p + 1] << 8) | r[p + 2]);
    const size_t n = (size_t(r[p + 3]) << 8) | r[p + 4];
    EXPECT_EQ(*units[a], std::vector<uint8_t>(r.begin() + long(p + 5), r.begin() + long(p + 5 + n)));
    // Steps over the header and the unit: a 24-byte VPS at 23 puts the next array at 23 + 5 + 24 =
    // 52.
    p += 5 + n;
  }
  // Ending exactly at the record's size shows that nothing trails the third array.
  EXPECT_EQ(r.size(), p);
}

TEST_F(VtAsyncDecoder, PixelFormatOptionAndReorderFromTheSps) {
  const std::string limited = Make("limited", Spec("libx264", "bframes=3:b-pyramid=normal:keyint=25", 5));
  auto fullSpec = Spec("libx264", "bframes=0:keyint=25", 5);
  fullSpec.extraArgs = {"-color_range", "pc"};
  const std::string full = Make("full", fullSpec);
  struct Case {
    std::string path;
    const char* option;
    OSType expectType;
    AVColorRange expectRange;
  };
  const Case cases[] = {
      // "auto" without the SPS's range flag keeps what the context had.
      {limited, "auto", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_UNSPECIFIED},
      {full, "auto", kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG},
      {limited, "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange", kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
       AVCOL_RANGE_JPEG},
      {full, "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
       AVCOL_RANGE_MPEG},
      {full, "nonsense", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    vttest::DemuxedStream stream = vttest::Demux(c.path);
    auto ctx = vttest::ContextFor(stream);
    // Removes what the demuxer may have filled in, so the range found afterwards comes from the
    // option or the SPS.
    ctx->color_range = AVCOL_RANGE_UNSPECIFIED;
    // Must exist before the decoder is opened, because the messages checked below are logged while
    // opening.
    LogCapture log;
    auto decoder = OpenDecoder(stream, ctx.get(), c.option);
    EXPECT_EQ(c.expectType, Priv(*decoder)->pixel_format_type);
    EXPECT_EQ(c.expectRange, ctx->color_range);
    // The stream is full range, yet the expected type is video range: an unknown name falls back
    // to a fixed format and is not treated like "auto".
    if (std::string(c.option) == "nonsense") {
      EXPECT_NE(std::string::npos, log.text().find("unsupported cv_pix_fmt_type: nonsense"));
    }
    if (c.path == limited) {
      // x264's pyramid signals two reorder frames: raised to the least depth of 5.
      EXPECT_NE(std::string::npos, log.text().find("assume num_reorder_frames: 5, origin value: 2"));
      EXPECT_EQ(5, Priv(*decoder)->reorder_depth);
    }
  }
}

// Each row fails the first picture of the first `failingSessions` sessions.
TEST_F(VtAsyncDecoder, PlatformStatusClassesRestartOrFail) {
  const std::string path = Make("gop5", Spec("libx264", "bframes=0:ref=1:keyint=5:min-keyint=5:scenecut=0", 40));
  vttest::DemuxedStream stream = vttest::Demux(path);
  const std::vector<int64_t> allPts = zelvo::test::ProbeFramePts(path);
  // The stream has 40 pictures with a key frame every 5. A session that fails on its first picture
  // costs that whole GOP, because the next session drops packets until a key frame. So 2 failures
  // leave 40 - 2 * 5 = 30 pictures, 3 leave 25 and 6 leave 10.
  struct Row {
    VTHookPoint point;
    OSStatus status;
    int failingSessions;
    // Counts the first session too: two failing sessions followed by one that works make 3.
    int expectSessions;
    bool expectFailed;
    int expectFrames;  // the last ones of the stream
    const char* expectLog;
  };
  const Row rows[] = {
      // Restart while the count allows: 1 + 2 restarts, then the decoder gives up.
      {VTHookPoint::kOutput, -12911, 3, 3, true, 0, "vt session error: 'kVTVideoDecoderMalfunctionErr'"},
      {VTHookPoint::kOutput, -12903, 3, 3, true, 0, "vt session error: 'kVTInvalidSessionErr'"},
      {VTHookPoint::kOutput, -8960, 3, 3, true, 0, "unknown vt session error (-8960)"},
      {VTHookPoint::kDecodeFrame, -12911, 3, 3, true, 0, "vt session error: 'kVTVideoDecoderMalfunctionErr'"},
      {VTHookPoint::kOutput, -12911, 2, 3, false, 30, "restart videotoolbox session"},
      // Always restart; each new session waits for a key frame.
      {VTHookPoint::kOutput, -12905, 3, 4, false, 25, "drop non-key frame, the first packet for session requires"},
      {VTHookPoint::kOutput, -12218, 3, 4, false, 25, "vt session error: 'kVTPixelTransferNotPermittedErr'"},
      {VTHookPoint::kOutput, -12905, 6, 7, false, 10, "restart videotoolbox session"},
      // Fatal at once.
      {VTHookPoint::kOutput, -12909, 1, 1, true, 0, "vt session error: 'kVTVideoDecoderBadDataErr'"},
      {VTHookPoint::kOutput, -12900, 1, 1, true, 0, "vt session error: 'kVTPropertyNotSupportedErr'"},
      {VTHookPoint::kDecodeFrame, -12904, 1, 1, true, 0, "vt session error: 'kVTAllocationFailedErr'"},
      {VTHookPoint::kOutput, -1, 1, 1, true, 0, "unknown vt session error (-1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + (row.point == VTHookPoint::kOutput ? " in callback" : " on submit") +
                 ", failing sessions " + std::to_string(row.failingSessions));
    // Set before the decoder opens its session. Failures then surface at a fixed packet, and the
    // expected picture counts do not depend on thread timing.
    VTSetSynchronousDecoding(true);
    // Sessions are numbered in order of creation, so this is the number the decoder's first one
    // will get.
    const int firstSession = VTLastSessionOrdinal() + 1;
    VTSetStatusHook([&](const VTHookEvent& e) -> OSStatus {
      // With failingSessions at 2, the differences 0 and 1 fail and the third session, at 2,
      // works.
      const bool failing = e.session - firstSession < row.failingSessions;
      // The frame number starts over in each session, so 0 singles out its first picture.
      return e.point == row.point && e.frame == 0 && failing ? row.status : 0;
    });
    LogCapture log;
    auto ctx = vttest::ContextFor(stream);
    auto decoder = OpenDecoder(stream, ctx.get());
    Decoded out = DecodePackets(*decoder, stream.packets);
    EXPECT_EQ(row.expectSessions, VTLastSessionOrdinal() - firstSession + 1);
    EXPECT_EQ(row.expectFailed, Priv(*decoder)->failed == 1);
    if (row.expectFailed) {
      EXPECT_EQ(AVERROR_EXTERNAL, out.error);
      AVFrame* frame = av_frame_alloc();
      EXPECT_EQ(AVERROR_EXTERNAL, decoder->ReceiveFrame(frame)) << "failed stays failed";
      av_frame_free(&frame);
    } else {
      EXPECT_EQ(0, out.error);
    }
    // Losses come from the front of the stream, so the survivors are its tail. When no pictures
    // are expected the range is empty.
    EXPECT_EQ(std::vector<int64_t>(allPts.end() - row.expectFrames, allPts.end()), out.pts);
    EXPECT_NE(std::string::npos, log.text().find(row.expectLog)) << log.text();
    // The hook refers to locals of this iteration and must be gone before they are.
    VTSetStatusHook(nullptr);
    VTSetSynchronousDecoding(false);
  }
}

TEST_F(VtAsyncDecoder, FlushDisownsPicturesInFlight) {
  const std::string path =
      Make("flush", Spec("libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0", 60));
  vttest::DemuxedStream stream = vttest::Demux(path);
  const std::vector<int64_t> allPts = zelvo::test::ProbeFramePts(path);
  // Decoding resumes at this packet after the flush, which works only if it is a key frame.
  ASSERT_TRUE(stream.packets[30]->flags & AV_PKT_FLAG_KEY);
  auto ctx = vttest::ContextFor(stream);
  auto decoder = OpenDecoder(stream, ctx.get());
  // Four packets: the software decoder under the session still holds some of
  // their pictures back for reordering, and the session holds others for
  // decode order.
  Decoded before = DecodePackets(*decoder, stream.packets, 0, 4, false);
  EXPECT_EQ(0, before.error);
  CFTypeRef value = nullptr;
  int32_t inFlight = 0;
  ASSERT_EQ(0, VTSessionCopyProperty(Priv(*decoder)->session, kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded,
                                     nullptr, &value));
  CFNumberGetValue(value, kCFNumberSInt32Type, &inFlight);
  // The property came from a Copy function, so the test owns the value and has to release it.
  CFRelease(value);
  // Without pictures in flight the flush would have nothing to disown and the test would prove
  // nothing.
  EXPECT_GT(inFlight, 0);
  // Each submitted picture carries the generation of its time. Raising the number lets the
  // callback tell pictures from before the flush from those after it.
  const int generation = Priv(*decoder)->generation;
  decoder->Flush();
  EXPECT_EQ(generation + 1, Priv(*decoder)->generation);
  EXPECT_EQ(0, Priv(*decoder)->frame_queue.count);
  // Back to -1, meaning no picture has left yet, so the next one is not measured against the old
  // order.
  EXPECT_EQ(-1, Priv(*decoder)->last_output_poc);
  // Decoding goes on from the next key frame: only its pictures come out,
  // although the old ones still reach the callback.
  Decoded after = DecodePackets(*decoder, stream.packets, 30);
  EXPECT_EQ(0, after.error);
  // Of the 60 pictures, exactly the 30 from the second key frame on may appear.
  EXPECT_EQ(std::vector<int64_t>(allPts.begin() + 30, allPts.end()), after.pts);
  const std::vector<std::string> tool = zelvo::test::ToolFrameMd5s(path);
  EXPECT_EQ(std::vector<std::string>(tool.begin() + 30, tool.end()), after.md5);
}

// The session hands pictures out in decode order, each exactly once.
TEST_F(VtAsyncDecoder, SessionCallsBackInDecodeOrder) {
  const std::string path =
      Make("order", Spec("libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:scenecut=0", 30));
  vttest::DemuxedStream stream = vttest::Demux(path);
  CMVideoFormatDescriptionRef format = vttest::FormatFor(stream);
  ASSERT_NE(nullptr, format);

  // Written by the callback on the session's thread and read by the test, hence the mutex.
  struct Seen {
    std::mutex mutex;
    std::vector<intptr_t> order;
    std::thread::id thread;
  } seen;
  // The lambda has to capture nothing to convert to a C function pointer, so it gets its state
  // through refCon. The frame argument is no real pointer; it carries the packet index given on
  // submission.
  VTDecompressionOutputCallbackRecord callback{
      [](void* refCon, void* frame, OSStatus status, VTDecodeInfoFlags, CVImageBufferRef image, CMTime, CMTime) {
        auto* s = static_cast<Seen*>(refCon);
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_EQ(0, status);
        EXPECT_NE(nullptr, image);
        s->order.push_back(reinterpret_cast<intptr_t>(frame));
        s->thread = std::this_thread::get_id();
      },
      &seen};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(0, VTDecompressionSessionCreate(nullptr, format, nullptr, nullptr, &callback, &session));
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    // Packets of the MP4 file are already length-prefixed.
    EXPECT_EQ(0, vttest::SubmitSample(session, format, vttest::Bytes(stream.packets[i]), reinterpret_cast<void*>(intptr_t(i))));
  }
  // Returns once the outstanding callbacks have run, so the list is complete when it is compared.
  EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session));
  CFTypeRef count = nullptr;
  ASSERT_EQ(0, VTSessionCopyProperty(session, kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, nullptr, &count));
  // Starts at -1, so a failed conversion cannot pass for zero pictures in flight.
  int32_t n = -1;
  CFNumberGetValue(count, kCFNumberSInt32Type, &n);
  CFRelease(count);
  EXPECT_EQ(0, n);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    std::vector<intptr_t> expected;
    for (size_t i = 0; i < stream.packets.size(); ++i) expected.push_back(intptr_t(i));
    EXPECT_EQ(expected, seen.order);
    EXPECT_NE(std::this_thread::get_id(), seen.thread) << "callbacks run on the session's thread";
  }
  // From here on the session must refuse work, although the reference to it stays valid until the
  // release at the end.
  VTDecompressionSessionInvalidate(session);
  CMBlockBufferRef block = nullptr;
  CMSampleBufferRef sample = nullptr;
  uint8_t byte = 0;
  // kCFAllocatorNull keeps the block from freeing the byte, which lives on the stack. One byte is
  // enough, since the sample is meant to be refused and not decoded.
  CMBlockBufferCreateWithMemoryBlock(nullptr, &byte, 1, kCFAllocatorNull, nullptr, 0, 1, 0, &block);
  CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, format, 1, 0, nullptr, 0, nullptr, &sample);
  EXPECT_EQ(kVTInvalidSessionErr, VTDecompressionSessionDecodeFrame(session, sample, 1, nullptr, nullptr));
  CFRelease(sample);
  CFRelease(block);
  CFRelease(session);
  CFRelease(format);
}

}  // namespace

namespace {

// Plays the platform's side of the callback: pictures with chosen POCs
// arrive in a chosen order, and the output rules decide what leaves.
class VtAsyncOutputRules : public ::testing::Test {
 protected:
  // Opens the decoder on a real stream to give it valid parameter sets. The packets are not sent
  // here, so a test can supply the pictures by hand.
  void Open(AVCodecID codec, const zelvo::test::CodedStreamSpec& spec) {
    if (!zelvo::test::ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg tool not installed";
    stream_ = vttest::Demux(zelvo::test::MakeCodedStream(dir_.path(), "rules", spec));
    ASSERT_EQ(codec, stream_.par->codec_id);
    ctx_ = vttest::ContextFor(stream_);
    decoder_ = OpenDecoder(stream_, ctx_.get());
  }
  // Builds the record a submitted picture would carry and calls the output callback directly. It
  // uses the current generation, so the picture is not taken for one from before a flush. Time
  // stamps are ten times the POC, which Drain reverses: POC 8 travels as pts 80.
  void Arrive(int64_t poc) {
    VTAsyncContext* s = Priv(*decoder_);
    auto* info = static_cast<VTAsyncFrameInfo*>(av_mallocz(sizeof(VTAsyncFrameInfo)));
    *info = VTAsyncFrameInfo{s->generation, 32, 32, poc * 10, 10, poc * 10, poc, AV_PICTURE_TYPE_P, s};
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(kCVReturnSuccess, CVPixelBufferCreate(32, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer));
    s->output_callback(decoder_->context(), info, 0, 0, buffer, kCMTimeInvalid, kCMTimeInvalid);
    // Drops the test's own reference; a picture still queued lives on through the one the decoder
    // holds.
    CVPixelBufferRelease(buffer);
  }
  // POCs of what the decoder hands out now, without new input.
  std::vector<int64_t> Drain() {
    std::vector<int64_t> pocs;
    AVFrame* frame = av_frame_alloc();
    // Stops at the first result other than success, normally EAGAIN while the output rules hold
    // the remaining pictures back.
    while (decoder_->ReceiveFrame(frame) == 0) {
      pocs.push_back(frame->pts / 10);
      av_frame_unref(frame);
    }
    av_frame_free(&frame);
    return pocs;
  }
  zelvo::test::TempDir dir_;
  vttest::DemuxedStream stream_;
  std::shared_ptr<AVCodecContext> ctx_;
  // Declared last and so destroyed first, while the context it works on still exists.
  std::unique_ptr<VideoToolboxAsyncDecoder> decoder_;
};

TEST_F(VtAsyncOutputRules, MissingPictureIsGivenUpAndLatePicturesDropped) {
  Open(AV_CODEC_ID_HEVC, Spec("libx265", "log-level=error:bframes=0:keyint=30", 2));
  LogCapture log;
  // Consecutive POCs leave without delay, which sets the last one to 6 and makes 7 the next
  // expected.
  for (int poc = 0; poc <= 6; ++poc) Arrive(poc);
  EXPECT_EQ(std::vector<int64_t>({0, 1, 2, 3, 4, 5, 6}), Drain());
  // POC 7 is missing: its successors wait until five of them are queued.
  for (int poc = 8; poc <= 11; ++poc) Arrive(poc);
  EXPECT_TRUE(Drain().empty());
  // The fifth waiting picture fills the queue to the reorder depth. The decoder then gives up on 7
  // and lets all five go, since 8 to 12 have no further gap.
  Arrive(12);
  EXPECT_EQ(std::vector<int64_t>({8, 9, 10, 11, 12}), Drain());
  EXPECT_NE(std::string::npos, log.text().find("expect poc: 7, current: 8, assume frame lost, queue size: 5"));
  // Arriving after all, it is too late.
  Arrive(7);
  // Follows 12 directly, so it leaves at once and shows that the dropped 7 did not disturb the
  // order.
  Arrive(13);
  EXPECT_EQ(std::vector<int64_t>({13}), Drain());
  EXPECT_NE(std::string::npos, log.text().find("drop frame, poc out of order, last poc: 12, current poc: 7"));
}

TEST_F(VtAsyncOutputRules, ThirtyFirstLatePictureResetsTheOrder) {
  Open(AV_CODEC_ID_HEVC, Spec("libx265", "log-level=error:bframes=0:keyint=30", 2));
  LogCapture log;
  // The first picture has no predecessor to be compared with, so it may leave with any POC.
  Arrive(100);
  EXPECT_EQ(std::vector<int64_t>({100}), Drain());
  // Sends 31 pictures, POC 50 to 80, all below the 100 that has already left.
  for (int poc = 50; poc < 81; ++poc) Arrive(poc);
  // Thirty are dropped; the thirty-first leaves and the order starts over from it.
  EXPECT_EQ(std::vector<int64_t>({80}), Drain());
  EXPECT_NE(std::string::npos, log.text().find("drop too many frames, reset poc state"));
  // Directly follows 80, so it leaves at once; measured against the old 100 it would have been
  // dropped as late.
  Arrive(81);
  EXPECT_EQ(std::vector<int64_t>({81}), Drain());
}

TEST_F(VtAsyncOutputRules, SingleReferenceH264LeavesWithoutWaiting) {
  Open(AV_CODEC_ID_H264, Spec("libx264", "bframes=0:ref=1:keyint=30", 2));
  // The rest of the test depends on this: with reordering on, POC 4 would be held back waiting for
  // its missing predecessors.
  ASSERT_EQ(0, Priv(*decoder_)->reorder);
  Arrive(0);
  Arrive(4);  // a gap that a reordering stream would wait on
  EXPECT_EQ(std::vector<int64_t>({0, 4}), Drain());
}

TEST_F(VtAsyncOutputRules, PocBaseKeepsGrowingAcrossIdrPictures) {
  // Two closed GOPs of 30: the second IDR parses as POC 0 again.
  Open(AV_CODEC_ID_HEVC, Spec("libx265", "log-level=error:bframes=3:keyint=30:min-keyint=30:scenecut=0:open-gop=0", 60));
  LogCapture log;
  Decoded out = DecodePackets(*decoder_, stream_.packets);
  EXPECT_EQ(60u, out.pts.size());
  // Sorted time stamps show that the second GOP was not mistaken for late pictures, although its
  // own POCs start again below the 29 reached before.
  EXPECT_TRUE(std::is_sorted(out.pts.begin(), out.pts.end()));
  // With the base at 30, POC 0 of the second GOP counts as 30 + 0 = 30 and continues directly
  // after 29.
  EXPECT_NE(std::string::npos, log.text().find("change poc base: 0 -> 30"));
}

}  // namespace
