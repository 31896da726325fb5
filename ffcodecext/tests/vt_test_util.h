// Shared by the parser, session and decoder tests: coded test streams,
// demuxed packets of a file, Annex B conversion and picture hashes comparable
// to the tool's framemd5.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "ffcodecext/decodesession/vt_session.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "testsupport/coded_streams.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace vttest {

using PacketPtr = std::shared_ptr<AVPacket>;

// Only the encoder, its parameters and the frame count are set here; callers needing another size
// or extension change those fields on the returned spec.
inline zelvo::test::CodedStreamSpec Spec(const char* encoder, const char* params, int frames) {
  zelvo::test::CodedStreamSpec spec;
  spec.encoder = encoder;
  spec.params = params;
  spec.frames = frames;
  return spec;
}

// Tests on streams the ffmpeg tools encode into `dir_`; skipped where the tools are missing.
class CodedStreamTest : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, but gtest still calls TearDown, so a
  // derived fixture must cope there with members that were never set.
  void SetUp() override {
    if (!zelvo::test::ToolAvailable("ffmpeg") || !zelvo::test::ToolAvailable("ffprobe")) {
      GTEST_SKIP() << "ffmpeg tools not installed";
    }
  }
  zelvo::test::TempDir dir_;
};

// Holds a thread (a session's, from its status hook) until the test opens it,
// or until the bound on a hang has passed.
struct Gate {
  // Guards `open`, which goes from false to true once and is not reset, so a gate serves for a
  // single hold.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // True when it was opened rather than given up on.
  bool Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate makes an Open that came before Pass count, and ignores spurious wakeups. On a
    // timeout the result is the value of `open`, so false means nobody opened the gate within the
    // minute.
    return opened.wait_for(lock, std::chrono::minutes(1), [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the change cannot fall between a waiter's check of the flag and its
    // going to sleep.
    open = true;
    opened.notify_all();
  }
};

// Takes over ownership of `p`; the caller must not free it. The last copy of the pointer frees
// both the packet and its reference to the data.
inline PacketPtr WrapPacket(AVPacket* p) {
  return PacketPtr(p, [](AVPacket* q) { av_packet_free(&q); });
}

// A null `par` means the file could not be opened or has no video stream. Copies share the
// packets, so changing a packet's times through one copy shows in the others.
struct DemuxedStream {
  std::shared_ptr<AVCodecParameters> par;
  AVRational timeBase{1, 1};
  std::vector<PacketPtr> packets;  // decode order
};

inline DemuxedStream Demux(const std::string& path) {
  DemuxedStream out;
  AVFormatContext* fmt = nullptr;
  // On failure avformat_open_input frees the context itself, so this early return has nothing to
  // close.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index >= 0) {
    out.par = std::shared_ptr<AVCodecParameters>(avcodec_parameters_alloc(),
                                                 [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    // A deep copy, extradata included, so the parameters outlive the format context closed below.
    avcodec_parameters_copy(out.par.get(), fmt->streams[index]->codecpar);
    out.timeBase = fmt->streams[index]->time_base;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      // `pkt` is reused for the next read, so the list keeps a clone with its own reference. The
      // unref after it also drops packets of other streams.
      if (pkt->stream_index == index) out.packets.push_back(WrapPacket(av_packet_clone(pkt)));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return out;
}

// The packets as Annex B access units (parameter sets in front of key frames).
inline std::vector<PacketPtr> ToAnnexB(const DemuxedStream& stream) {
  std::vector<PacketPtr> out;
  const char* name = stream.par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb";
  AVBSFContext* bsf = nullptr;
  av_bsf_alloc(av_bsf_get_by_name(name), &bsf);
  // The input parameters must be in place before av_bsf_init, because the filter reads the
  // parameter sets and the length-prefix size from their extradata.
  avcodec_parameters_copy(bsf->par_in, stream.par.get());
  bsf->time_base_in = stream.timeBase;
  av_bsf_init(bsf);
  for (const auto& p : stream.packets) {
    // Sending moves the contents out of the packet it is given, so a clone goes in and the
    // stream's own packets stay usable.
    AVPacket* in = av_packet_clone(p.get());
    av_bsf_send_packet(bsf, in);
    av_packet_free(&in);
    AVPacket* o = av_packet_alloc();
    // One input may yield several outputs; the filter is drained before the next send, which it
    // could otherwise refuse with EAGAIN.
    while (av_bsf_receive_packet(bsf, o) == 0) {
      out.push_back(WrapPacket(av_packet_clone(o)));
      av_packet_unref(o);
    }
    av_packet_free(&o);
  }
  av_bsf_free(&bsf);
  return out;
}

inline std::shared_ptr<AVCodecContext> ContextFor(const DemuxedStream& stream) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  avcodec_parameters_to_context(ctx, stream.par.get());
  // Codec parameters carry no packet time base, so it is set separately.
  ctx->pkt_timebase = stream.timeBase;
  return std::shared_ptr<AVCodecContext>(ctx, [](AVCodecContext* c) { avcodec_free_context(&c); });
}

inline std::string Hex(const uint8_t digest[16]) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // High nibble first: 0xA5 gives "a5".
    s.push_back(kDigits[digest[i] >> 4]);
    s.push_back(kDigits[digest[i] & 15]);
  }
  return s;
}

// MD5 of a bi-planar 4:2:0 buffer laid out as packed yuv420p, as framemd5 hashes it.
inline std::string Nv12Md5(tav::CVPixelBufferRef buffer) {
  using namespace tav;
  // The plane addresses are read only while the lock is held, and hashing ends before the unlock.
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  const int w = int(CVPixelBufferGetWidth(buffer)), h = int(CVPixelBufferGetHeight(buffer));
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const auto* y = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  const size_t ys = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
  // Rows are hashed one by one over the visible width, since the stride may be larger and its
  // padding must not enter the hash.
  for (int r = 0; r < h; ++r) av_md5_update(md5, y + size_t(r) * ys, size_t(w));
  const auto* c = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  const size_t cs = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
  // Odd sizes round up, so a width of 5 has 3 chroma columns; a 202x114 picture has 101x57 chroma
  // samples.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> row(static_cast<size_t>(cw));
  for (int plane = 0; plane < 2; ++plane) {
    for (int r = 0; r < ch; ++r) {
      // Plane 1 holds interleaved pairs. The first pass picks bytes 0, 2, 4 of each row (Cb) and
      // the second 1, 3, 5 (Cr), giving the two separate planes of yuv420p.
      for (int x = 0; x < cw; ++x) row[size_t(x)] = c[size_t(r) * cs + size_t(2 * x + plane)];
      av_md5_update(md5, row.data(), row.size());
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return Hex(digest);
}

// A format description carrying the MP4 stream's configuration record, for
// sessions fed with its (length-prefixed) packets. The caller releases it.
inline tav::CMVideoFormatDescriptionRef FormatFor(const DemuxedStream& stream) {
  using namespace tav;
  const bool hevc = stream.par->codec_id == AV_CODEC_ID_HEVC;
  CFMutableDictionaryRef atoms = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDataRef record = CFDataCreate(nullptr, stream.par->extradata, stream.par->extradata_size);
  // The key names the kind of record and must agree with the codec type passed below.
  CFDictionarySetValue(atoms, hevc ? "hvcC" : "avcC", record);
  CFRelease(record);
  CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);
  CFRelease(atoms);
  // Starts as null, so a creation that sets nothing makes the function return null, which the
  // session fixture asserts against.
  CMVideoFormatDescriptionRef format = nullptr;
  CMVideoFormatDescriptionCreate(nullptr, hevc ? kCMVideoCodecType_HEVC : kCMVideoCodecType_H264, stream.par->width,
                                 stream.par->height, extensions, &format);
  CFRelease(extensions);
  return format;
}

// Submits one sample for asynchronous decoding; the session's status.
inline tav::OSStatus SubmitSample(tav::VTDecompressionSessionRef session, tav::CMVideoFormatDescriptionRef format,
                                  std::vector<uint8_t> bytes, void* refCon) {
  using namespace tav;
  CMBlockBufferRef block = nullptr;
  CMSampleBufferRef sample = nullptr;
  // Each step runs only if the one before succeeded, so the returned status is that of the first
  // failure.
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(nullptr, bytes.data(), bytes.size(), kCFAllocatorNull, nullptr,
                                                       0, bytes.size(), 0, &block);
  if (status == 0) status = CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, format, 1, 0, nullptr, 0, nullptr, &sample);
  if (status == 0) {
    // `refCon` comes back as the callback's frame argument; the session tests carry the packet
    // index in it.
    status = VTDecompressionSessionDecodeFrame(session, sample, kVTDecodeFrame_EnableAsynchronousDecompression, refCon,
                                               nullptr);
  }
  // Either object may still be null after an early failure, and CFRelease does not accept null.
  if (sample) CFRelease(sample);
  if (block) CFRelease(block);
  return status;
}

// A copy, so a test can overwrite the bytes with noise without touching the demuxed packet.
inline std::vector<uint8_t> Bytes(const PacketPtr& packet) {
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace vttest
