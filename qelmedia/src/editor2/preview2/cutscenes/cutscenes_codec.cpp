/*
 * Stores single video frames as small files, a fixed-size header followed by one encoded packet,
 * and turns them back into frames. The encoder converts a frame if its codec needs that, queues
 * the target path, and writes packets to the queued paths as they come out. Reading parses a file
 * into a packet sample whose extras carry what the decoder needs to open. Encoder and decoder both
 * match output to input first in, first out, reopen their codec when the picture parameters
 * change, and drain the old one before that.
 */
#include "editor2/preview2/cutscenes/cutscenes_codec.h"

#include <libyuv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/codec/ffmpeg_encoder.h"
#include "editor2/utils/fps_logger.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "knife/knifebase/file_util.h"
#include "llog/llog.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tav {

namespace {

std::shared_ptr<Error> Fail(int code, const std::string& text) {
  return NewErrorWithDescription(code, kPreview2ErrorDomain, text);
}

// The byte order is fixed whatever the host uses: 258 is stored as 2, 1, 0, 0.
void PutLE32(uint8_t* out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetLE32(const uint8_t* in) {
  uint32_t v = 0;
  // Widened to unsigned before the shift, since moving a high byte up by 24 bits could overflow a
  // signed int.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// Every encoder of the process counts its packets in one logger.
void CountEncodedPacket() {
  static std::mutex lock;
  static FPSLogger logger("encode", 1.0);
  std::lock_guard<std::mutex> guard(lock);
  logger.Inc();
}

// The layout with the other range label (yuv420p <-> yuvj420p, ...);
// AV_PIX_FMT_NONE for formats without one.
AVPixelFormat FullRangeName(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUVJ420P;
    case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUVJ422P;
    case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUVJ444P;
    case AV_PIX_FMT_YUV411P: return AV_PIX_FMT_YUVJ411P;
    case AV_PIX_FMT_YUV440P: return AV_PIX_FMT_YUVJ440P;
    default: return AV_PIX_FMT_NONE;
  }
}

// The inverse of FullRangeName. Formats without a full-range label of their own give
// AV_PIX_FMT_NONE, which callers also use as a test for such a label.
AVPixelFormat LimitedRangeName(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    default: return AV_PIX_FMT_NONE;
  }
}

// Holds a borrowed pointer, null when no hooks are set, so a hooks object must stay alive as long
// as an encoder may use it. It is atomic because encoders load it without a lock.
std::atomic<const CutscenesEncoderHooks*> g_encoderHooks{nullptr};

}  // namespace

void SetCutscenesEncoderHooksForTesting(const CutscenesEncoderHooks* hooks) { g_encoderHooks.store(hooks); }

// The fields are packed by hand at fixed offsets, so struct padding does not matter: the one-byte
// flag at 12 puts fileSize at 13. The extradata area is written at full capacity, which keeps its
// length field at a fixed place behind it.
void CutscenesFileHeader::Write(uint8_t* out) const {
  PutLE32(out + 0, version);
  PutLE32(out + 4, width);
  PutLE32(out + 8, height);
  out[12] = isFullRange;
  PutLE32(out + 13, fileSize);
  std::memcpy(out + 17, extradata, kExtradataCapacity);
  PutLE32(out + 17 + kExtradataCapacity, extradataSize);
}

// Uses the same offsets as Write and checks nothing; the buffer must hold a full header, and the
// caller has to validate extradataSize before using it.
CutscenesFileHeader CutscenesFileHeader::Read(const uint8_t* in) {
  CutscenesFileHeader head;
  head.version = GetLE32(in + 0);
  head.width = GetLE32(in + 4);
  head.height = GetLE32(in + 8);
  head.isFullRange = in[12];
  head.fileSize = GetLE32(in + 13);
  std::memcpy(head.extradata, in + 17, kExtradataCapacity);
  head.extradataSize = GetLE32(in + 17 + kExtradataCapacity);
  return head;
}

std::shared_ptr<Error> ParseCutscenesFrameFile(const std::vector<uint8_t>& bytes, bool readOk, const std::string& path,
                                               const MediaSampleMeta& meta, std::shared_ptr<MediaSample>* sample) {
  // Cleared first, so the caller holds no sample after any of the failures below.
  sample->reset();
  if (!readOk) return Fail(-5, "failed read file: " + path);
  // Nothing of the header is used before it is known to be whole and sane.
  if (bytes.size() < static_cast<size_t>(CutscenesFileHeader::kSize)) {
    return Fail(-5, "bad cutscens cache header: " + path);
  }
  const CutscenesFileHeader head = CutscenesFileHeader::Read(bytes.data());
  // This length becomes an end pointer into the fixed array further down, so a negative or
  // oversized value must stop here.
  if (head.extradataSize < 0 || head.extradataSize > CutscenesFileHeader::kExtradataCapacity) {
    return Fail(-5, "bad cutscens cache header: " + path);
  }
  if (head.version != CutscenesFileHeader::kVersion) {
    return Fail(-5, "bad version cutsenes cache file: " + path + " ver: " + std::to_string(head.version));
  }
  // fileSize counts header and packet together, so a file cut short or extended is caught. With
  // the size test above it also ensures that the packet length computed below is not negative.
  if (static_cast<int64_t>(bytes.size()) != head.fileSize) {
    return Fail(-5, "bad cutscens cache size: " + path + " expect size: " + std::to_string(head.fileSize) +
                        ", got: " + std::to_string(bytes.size()));
  }
  std::shared_ptr<AVPacket> packet =
      NewPacketFromBuf(bytes.data() + CutscenesFileHeader::kSize, head.fileSize - CutscenesFileHeader::kSize,
                       meta.mediaTimeMs, meta.mediaTimeMs, true, 0);
  auto out = std::make_shared<MediaSample>(packet);
  // Works on a copy, so the extras added below do not appear in the caller's meta.
  out->meta = std::make_shared<MediaSampleMeta>(meta);
  out->meta->extras["width"] = tav::any(static_cast<int>(head.width));
  out->meta->extras["height"] = tav::any(static_cast<int>(head.height));
  out->meta->extras["isFullRange"] = tav::any(head.isFullRange != 0);
  // The extradata is copied into a vector of its own because the header is a local that ends with
  // this function.
  out->meta->extras["extradata"] = tav::any(
      std::make_shared<std::vector<uint8_t>>(head.extradata, head.extradata + head.extradataSize));
  *sample = out;
  return nullptr;
}

std::shared_ptr<Error> ReadCutscenesFrameFile(const std::string& path, const MediaSampleMeta& meta,
                                              std::shared_ptr<MediaSample>* sample) {
  std::vector<uint8_t> bytes;
  // A failed read is passed on as a flag, so the parser reports it like its other errors.
  const bool ok = knife::ReadFileToVector(path, kCutscenesFileReadLimit, &bytes);
  return ParseCutscenesFrameFile(bytes, ok, path, meta, sample);
}

// ------------------------------------------------------------------ encoder

CutscenesEncoder::CutscenesEncoder(const std::string& codecName, bool /*unused*/) : codecName_(codecName) {
  codec_ = avcodec_find_encoder_by_name(codecName.c_str());
  // A constructor cannot return an error, so it is kept here and handed out by Encode.
  if (!codec_) error_ = Fail(-3, "CutscenesPreloader: no codec " + codecName);
}

CutscenesEncoder::~CutscenesEncoder() {
  // Draining may still write files for frames the codec held back, so this has to run while the
  // members are intact. An error at this point has no receiver.
  CloseEncoder();
  // Accepts null, which is the case when no frame needed the scaler.
  sws_freeContext(scaler_);
}

// Gives mjpeg a full-range labelled frame and reports the real range through isFullRange, so that
// the decoder can put the right label back. For other codecs the sample itself is returned, not a
// copy.
std::shared_ptr<MediaSample> CutscenesEncoder::ConvertSample(const std::shared_ptr<MediaSample>& sample,
                                                             const std::string& codecName, bool* isFullRange) {
  const std::shared_ptr<AVFrame>& src = sample->GetFrame();
  *isFullRange = src->color_range == AVCOL_RANGE_JPEG;
  if (codecName != "mjpeg") return sample;

  const AVPixelFormat format = static_cast<AVPixelFormat>(src->format);
  AVPixelFormat limited = format;   // the layout as the scaler sees it: range labels never differ
  AVPixelFormat labelled = AV_PIX_FMT_NONE;
  // A yuv420p frame gets the label yuvj420p here while limited stays yuv420p and the flag becomes
  // false: the pixel values are kept and only the label changes.
  if (FullRangeName(format) != AV_PIX_FMT_NONE) {
    labelled = FullRangeName(format);
    *isFullRange = false;
  } else if (LimitedRangeName(format) != AV_PIX_FMT_NONE) {
    labelled = format;
    limited = LimitedRangeName(format);
    *isFullRange = true;
  } else if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA) {
    *isFullRange = false;
  } else if (format != AV_PIX_FMT_NV12) {
    // The frame is passed on unconverted, which leaves it to the codec to accept or refuse the
    // format.
    LLOGW << "frame format may not support by mjpeg: " << av_get_pix_fmt_name(format);
    return sample;
  }
  // This encoder takes no 4:1:1 or 4:4:0 input: those go to 4:4:4, values kept.
  if (labelled == AV_PIX_FMT_YUVJ411P || labelled == AV_PIX_FMT_YUVJ440P) labelled = AV_PIX_FMT_YUVJ444P;

  const int w = src->width, h = src->height;
  // NV12 and the two RGB formats have no label by now and go to planar 4:2:0.
  std::shared_ptr<AVFrame> dst = NewAVFrame(w, h, labelled == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUVJ420P : labelled, 32);
  // Takes over timestamps and other frame properties, which a newly allocated frame lacks.
  av_frame_copy_props(dst.get(), src.get());
  uint8_t* const* d = dst->data;
  const int* ds = dst->linesize;
  if (format == AV_PIX_FMT_NV12) {
    libyuv::NV12ToI420(src->data[0], src->linesize[0], src->data[1], src->linesize[1], d[0], ds[0], d[1], ds[1], d[2],
                       ds[2], w, h);
  } else if (format == AV_PIX_FMT_RGBA) {
    // libyuv names a format by its 32-bit word and FFmpeg by byte order, so RGBA here is ABGR
    // there; BGRA is likewise ARGB below.
    libyuv::ABGRToI420(src->data[0], src->linesize[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
  } else if (format == AV_PIX_FMT_BGRA) {
    libyuv::ARGBToI420(src->data[0], src->linesize[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
  } else if (limited == AV_PIX_FMT_YUV420P) {
    // Source and target sizes are equal and no filter is used, so this amounts to a plane copy.
    libyuv::I420Scale(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2], w,
                      h, d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h, libyuv::kFilterNone);
  } else {
    // Both sides are given to the scaler under limited-range names, otherwise it would rescale the
    // values. A yuv411p frame goes from yuv411p to yuv444p as the scaler sees it, while the target
    // frame keeps its yuvj444p label.
    const AVPixelFormat target = LimitedRangeName(static_cast<AVPixelFormat>(dst->format));
    // Reuses the previous context when the parameters are the same. Point sampling repeats chroma
    // values instead of blending them.
    scaler_ = sws_getCachedContext(scaler_, w, h, limited, w, h, target, SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler_) sws_scale(scaler_, src->data, src->linesize, 0, h, dst->data, dst->linesize);
  }
  auto out = std::make_shared<MediaSample>(dst);
  *out->meta = *sample->GetMeta();
  return out;
}

std::shared_ptr<Error> CutscenesEncoder::Encode(const std::shared_ptr<MediaSample>& sample, const std::string& path) {
  // A stored error is returned by later calls too, so the encoder does not resume after one.
  if (error_) return error_;
  const CutscenesEncoderHooks* hooks = g_encoderHooks.load();
  if (hooks && hooks->onEncode) hooks->onEncode(*sample->GetFrame());
  bool isFullRange = false;
  std::shared_ptr<MediaSample> converted = ConvertSample(sample, codecName_, &isFullRange);
  const std::shared_ptr<AVFrame>& frame = converted->GetFrame();
  // Size and format are fixed when a codec is opened, so a change in any of them needs a new one.
  // The converted frame is compared, since that is what the codec receives.
  if (!encoder_ || frame->width != width_ || frame->height != height_ || frame->format != pixelFormat_) {
    // Must come before width_ and height_ change: packets drained from the old codec are written
    // with a header that takes its size from them.
    error_ = CloseEncoder();
    if (error_) return error_;
    auto encoder = std::make_shared<FFmpegEncoder>();
    // The time base of 1/1000 fits the millisecond times set below. A GOP size of 0 asks for intra
    // frames only, so a frame file does not depend on its neighbours.
    const std::map<InputSettingKey, tav::any> settings = {
        {InputSettingKey::kCodecID, tav::any(codec_->id)},
        {InputSettingKey::kVideoWidth, tav::any(frame->width)},
        {InputSettingKey::kVideoHeight, tav::any(frame->height)},
        {InputSettingKey::kVideoPixelFormat, tav::any(static_cast<AVPixelFormat>(frame->format))},
        {InputSettingKey::kVideoBitrate, tav::any(60000000)},
        {InputSettingKey::kTimebase, tav::any(AVRational{1, 1000})},
        {InputSettingKey::kVideoFramerate, tav::any(AVRational{1, 30})},
        {InputSettingKey::kVideoGopSize, tav::any(0)},
        {InputSettingKey::kVideoThreads, tav::any(4)},
        {InputSettingKey::kVideoProfile, tav::any(std::string("baseline"))},
        {InputSettingKey::kVideoPreset, tav::any(std::string("ultrafast"))},
        {InputSettingKey::kEnableVideoHwaccel, tav::any(false)},
    };
    // Open returns an error object, so a non-null result is the failure. encoder_ is assigned only
    // after success, which leaves none in place when the open fails.
    if (encoder->Open(settings)) {
      return Fail(-3, StringPrintf("CutscenesPreloader, failed open codec %s, size: %dx%d", codecName_.c_str(),
                                   frame->width, frame->height));
    }
    encoder_ = encoder;
    width_ = frame->width;
    height_ = frame->height;
    pixelFormat_ = frame->format;
    frameCounter_ = 0;
  }

  // Evenly spaced times at 30 frames a second, independent of the source times: frames 0 to 3 get
  // 0, 33, 66 and 100. Widening before the multiplication avoids overflow.
  const int64_t pts = static_cast<int64_t>(frameCounter_) * 1000 / 30;
  ++frameCounter_;
  frame->pts = pts;
  // Queued before encoding because the packet may come back from the very next call. A codec may
  // also hold frames back, so a packet returned now can belong to an earlier path.
  pending_.push_back({pts, path, isFullRange});
  std::vector<std::shared_ptr<AVPacket>> packets;
  error_ = encoder_->EncodeFrame(frame, packets);
  if (error_) {
    LLOGE << "failed encode frame: " << *error_;
  }
  std::shared_ptr<Error> written = WritePackets(packets, false);
  return written;
}

std::shared_ptr<Error> CutscenesEncoder::WritePackets(const std::vector<std::shared_ptr<AVPacket>>& packets,
                                                      bool draining) {
  // The extradata written into the files belongs to this context, so encoder_ must still be set,
  // also while draining.
  const std::shared_ptr<AVCodecContext> context = encoder_->GetCodecContext();
  for (const auto& pkt : packets) {
    if (draining) {
      LLOGV << "output packet pts: " << pkt->pts;
    } else {
      CountEncodedPacket();
    }
    if (pending_.empty()) break;  // never: one entry per frame sent
    const Pending meta = pending_.front();
    pending_.pop_front();
    // In normal operation the packet takes over the queued time; while draining the two must
    // already agree, which checks that queue and codec are still in step.
    if (draining) {
      CHECK_EQ(meta.pts, pkt->pts);
    } else {
      pkt->pts = meta.pts;
    }
    const CutscenesEncoderHooks* hooks = g_encoderHooks.load();
    if (hooks && hooks->onWrite) {
      // An error from the hook is stored and ends the loop exactly as a failed write does.
      error_ = hooks->onWrite(meta.path, pkt->pts, draining);
      if (error_) return error_;
    }
    error_ = WritePacketToFile(pkt, context->extradata, context->extradata_size, meta.path, meta.isFullRange);
    if (error_) return error_;
  }
  return nullptr;
}

// Does nothing without an open codec. Otherwise the codec is flushed and its last packets are
// written before it is released, since WritePackets still reads its context.
std::shared_ptr<Error> CutscenesEncoder::CloseEncoder() {
  if (!encoder_) return nullptr;
  LLOGI << "send eof";
  std::vector<std::shared_ptr<AVPacket>> packets;
  error_ = encoder_->SendEOF(packets);
  if (!error_) error_ = WritePackets(packets, true);
  // Entries without a packet belong to the dropped encoder.
  pending_.clear();
  encoder_.reset();
  return error_;
}

// Writes to a temporary name and renames at the end, so the final path does not show a
// half-written file. Every failure after the open removes the temporary file.
std::shared_ptr<Error> CutscenesEncoder::WritePacketToFile(const std::shared_ptr<AVPacket>& packet,
                                                           const uint8_t* extradata, int extradataSize,
                                                           const std::string& path, bool isFullRange) {
  if (path.empty()) return Fail(-6, "cache filename empty");
  CutscenesFileHeader head;
  head.width = width_;
  // The size comes from the open codec, not from the packet.
  head.height = height_;
  head.isFullRange = isFullRange ? 1 : 0;
  // The total length including the header, which ParseCutscenesFrameFile compares with the real
  // file size.
  head.fileSize = CutscenesFileHeader::kSize + packet->size;
  // Checked before the copy, because the header's array has a fixed capacity.
  CHECK_OP(extradataSize, static_cast<int>(sizeof(head.extradata)), <=);
  if (extradataSize > 0) std::memcpy(head.extradata, extradata, static_cast<size_t>(extradataSize));
  head.extradataSize = extradataSize;

  // The suffix is the one IsFrameFileName accepts, so for a UUID path a file left by an
  // interrupted write is cleared when the store next opens.
  const std::string temp = path + ".temp";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return Fail(-4, "can't open file for writing: " + path + " " + std::strerror(errno));
  uint8_t bytes[CutscenesFileHeader::kSize];
  head.Write(bytes);
  if (std::fwrite(bytes, 1, sizeof(bytes), file) != sizeof(bytes)) {
    std::fclose(file);
    std::remove(temp.c_str());
    return Fail(-4, "error write file: " + path);
  }
  const size_t size = static_cast<size_t>(packet->size);
  // The result is kept rather than acted on at once, so that the file gets closed whether or not
  // the write succeeded.
  const bool written = std::fwrite(packet->data, 1, size, file) == size;
  // Buffered bytes that cannot be flushed are as lost as a short write.
  if (std::fclose(file) != 0 || !written) {
    std::remove(temp.c_str());
    return Fail(-4, "error write file: " + path);
  }
  // A rename that fails would leave the store listing a file that is not there.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail(-4, "error write file: " + path);
  }
  return nullptr;
}

// ------------------------------------------------------------------ decoder

CutscenesDecoder::CutscenesDecoder(const std::string& codecName)
    : codecName_(codecName == "libx264" ? "h264" : codecName) {
  // libx264 names an encoder only; its output is read by the decoder called h264, hence the
  // mapping above.
  codec_ = avcodec_find_decoder_by_name(codecName_.c_str());
  if (!codec_) error_ = Fail(-3, "CutscenesDecoder: codec " + codecName_ + " not found");
}

CutscenesDecoder::~CutscenesDecoder() = default;

// Needs a non-empty queue. Gives a decoded frame the meta of the oldest waiting packet, which is
// the right one as long as frames come out in the order the packets went in.
void CutscenesDecoder::Restore(MediaSample& frameSample, bool relabel) {
  Pending entry = pending_.front();
  pending_.pop_front();
  *frameSample.meta = *entry.meta;
  if (!entry.isFullRange && relabel) {
    AVFrame* frame = frameSample.GetFrame().get();
    const AVPixelFormat limited = LimitedRangeName(static_cast<AVPixelFormat>(frame->format));
    // Changes labels only: the encoder had put a full-range name on limited values, so the pixels
    // are already right. Formats without a full-range name keep theirs.
    if (limited != AV_PIX_FMT_NONE) frame->format = limited;
    frame->color_range = AVCOL_RANGE_MPEG;
  }
}

std::shared_ptr<Error> CutscenesDecoder::Decode(const std::shared_ptr<MediaSample>& sample, int width, int height,
                                                bool isFullRange, const uint8_t* extradata, int extradataSize,
                                                std::vector<std::shared_ptr<MediaSample>>& out) {
  if (error_) return error_;
  // Zero and negative sizes both count as no extradata.
  const size_t size = extradataSize > 0 ? static_cast<size_t>(extradataSize) : 0;
  const bool sameExtradata =
      size == extradata_.size() && (size == 0 || std::memcmp(extradata, extradata_.data(), size) == 0);
  // A first call, another size or other extradata opens a new decoder; files that agree in all of
  // these share one.
  if (!decoder_ || width != width_ || height != height_ || !sameExtradata) {
    LLOGI << "cutscenes sample codec info changed: " << width_ << "x" << height_ << ", es: " << extradata_.size()
          << " -> " << width << "x" << height << ", es: " << size;
    // Frames still inside the old decoder are appended to out first, so they come before those of
    // the new one and still find their own queue entries.
    error_ = SendEOF(out);
    if (error_) return error_;
    decoder_.reset();
    pending_.clear();
    width_ = width;
    height_ = height;
    // Kept as a copy both for the comparison on the next call and because the settings below are
    // given a pointer into it.
    extradata_.assign(extradata, extradata + size);
    auto decoder = std::make_shared<FFmpegDecoder>();
    error_ = decoder->Open({{OutputSettingKey::kEnableHwaccel, tav::any(false)},
                            {OutputSettingKey::kCodecID, tav::any(codec_->id)},
                            {OutputSettingKey::kVideoWidth, tav::any(width)},
                            {OutputSettingKey::kVideoHeight, tav::any(height)},
                            {OutputSettingKey::kThreads, tav::any(6)},
                            {OutputSettingKey::kExtradata, tav::any(Extradata(extradata_.data(), static_cast<int>(size)))}});
    if (error_) {
      LLOGE << "can't open decoder for codec: " << codecName_ << ", size: " << width << "x" << height;
      return error_;
    }
    decoder_ = decoder;
  }
  // Queued before decoding, since the frame may be returned by the same call. With several threads
  // the decoder may also return it some calls later.
  pending_.push_back({sample->GetMeta(), isFullRange});
  std::vector<std::shared_ptr<MediaSample>> frames;
  error_ = decoder_->DecodePacket(sample->GetPacket(), frames, 0);
  if (error_) return error_;
  // A call can add no frame, one or several to out, so callers must not expect one frame per
  // packet.
  for (const auto& frame : frames) {
    if (pending_.empty()) break;
    Restore(*frame, codecName_ == "mjpeg");
    out.push_back(frame);
  }
  return nullptr;
}

std::shared_ptr<Error> CutscenesDecoder::SendEOF(std::vector<std::shared_ptr<MediaSample>>& out) {
  if (error_) return error_;
  // Without an open decoder there is nothing to drain, which is also the case when Decode calls
  // this for its first sample.
  if (!decoder_) return nullptr;
  // The decoder hands over one frame per call, and an empty result without an error marks the end.
  while (true) {
    std::shared_ptr<MediaSample> frame;
    error_ = decoder_->SendEOF(&frame);
    if (error_) return error_;
    if (!frame) return nullptr;
    if (pending_.empty()) continue;
    Restore(*frame, true);
    out.push_back(frame);
  }
}

}  // namespace tav
