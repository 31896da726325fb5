/*
 * Turns queued packets into samples through one of two back ends, a library codec in decoder_ or a
 * registered ExternalDecoder; the Codec helpers hide the difference from the decoding paths. Open
 * builds the context, applies the settings and opens the back end; DecodePacket and SendEOF then
 * pull samples, and FlushBuffer makes the decoder take packets again after a seek or a drain.
 * While hwDecodeDetecting_ is set, clones of the packets are kept, so that a hardware failure
 * before the first picture leads to a software reopen and a replay. A failed open stays in
 * lastError_ and stops later decoding calls.
 */
#include "editor2/codec/ffmpeg_decoder.h"

#include <cstring>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "llog/llog.h"

namespace tav {

const char* const FFmpegDecoder::kFFmpegDecoderErrorDomain = ::tav::kFFmpegDecoderErrorDomain;

namespace {

// An empty Error pointer means success, which is why callers test a result with `if (error)`.
const std::shared_ptr<Error> kSuccess;

// Leaves *value untouched when the key is absent, so callers put their default there first and may
// ignore the result.
template <typename T>
bool Lookup(const std::map<OutputSettingKey, tav::any>& settings, OutputSettingKey key, T* value) {
  auto it = settings.find(key);
  if (it == settings.end()) return false;
  *value = tav::any_cast<T>(it->second);
  return true;
}

// The hardware decoder the platform has for a codec; empty for codecs without one.
std::string HardwareDecoderName(AVCodecID id) {
  // These strings serve both as the lookup key in DecoderRegistry and as codecName_ for a
  // registered decoder, which InitCodecContext compares again for the color space option.
  switch (id) {
    case AV_CODEC_ID_H264:
      return "h264_videotoolboxasync";
    case AV_CODEC_ID_HEVC:
      return "hevc_videotoolboxasync";
    default:
      return std::string();
  }
}

}  // namespace

FFmpegDecoder::FFmpegDecoder() = default;

// A registered decoder was opened with a raw pointer to the context, so it has to go before
// codecContext_ does.
FFmpegDecoder::~FFmpegDecoder() {
  LLOGI << "destructed";
  hwaccelContext_.reset();
  externalDecoder_.reset();
  decoder_.reset();
  codecContext_.reset();
  pendingPackets_.clear();
  detectingPackets_.clear();
}

// Creates codecContext_, and externalDecoder_ when one is registered, then applies the settings
// but opens nothing. It also decides whether the hardware decoder is to be watched, which Open and
// DecodePacket rely on for the software fallback.
std::shared_ptr<Error> FFmpegDecoder::InitCodecContext(const std::map<OutputSettingKey, tav::any>& settings) {
  AVCodecID codecId = AV_CODEC_ID_H264;
  if (!Lookup(settings, OutputSettingKey::kCodecID, &codecId)) {
    LLOGI << "no codecID set, use H264 default.";
  }
  if (!Lookup(settings, OutputSettingKey::kEnableHwaccel, &enableHwaccel_)) {
    enableHwaccel_ = true;
    LLOGI << "no enableHwaccel set, use true default.";
  }
  copyHwaccel_ = false;
  if (enableHwaccel_ && (codecId == AV_CODEC_ID_H264 || codecId == AV_CODEC_ID_HEVC)) {
    if (!Lookup(settings, OutputSettingKey::kCopyHwaccel, &copyHwaccel_)) {
      LLOGI << "no copyHwaccel set, use false default.";
    }
  }

  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
  const bool video = descriptor && descriptor->type == AVMEDIA_TYPE_VIDEO;
  std::string hardwareName;
  // Audio and software decoding end up here with both flags cleared, so hardware() reports false
  // and PostProcessFrame passes frames through even if the caller left hardware decoding on by
  // default.
  if (!enableHwaccel_ || !video) {
    codecContext_ = NewAVDecodeContextFromID(codecId);
    enableHwaccel_ = false;
    copyHwaccel_ = false;
  } else {
    hardwareName = HardwareDecoderName(codecId);
    ExternalDecoderFactory factory = hardwareName.empty() ? nullptr : DecoderRegistry::Find(hardwareName);
    if (factory) {
      // A registered decoder has no AVCodec: a context of the software codec
      // only carries the stream's parameters to it.
      externalDecoder_ = factory();
      if (externalDecoder_) codecContext_ = NewAVDecodeContextFromID(codecId);
    } else {
      codecContext_ = NewAVHwaccelDecodeContextFromID(codecId, copyHwaccel_, nullptr);
    }
  }
  if (!codecContext_) {
    // Without a hardware decoder on this machine the software one must still
    // be tried, or every default H.264/HEVC open would fail.
    bool autoSwitch = true;
    // ParseSetting needs a context and has not run yet, so autoSwitchToSoftware_ does not hold the
    // caller's choice; it is read from the map. Setting hwDecodeDetecting_ despite the error is
    // what tells Open to try again in software.
    Lookup(settings, OutputSettingKey::kAutoSwitchToSoftware, &autoSwitch);
    if (!hardwareName.empty() && autoSwitch) hwDecodeDetecting_ = true;
    externalDecoder_.reset();
    return NewError(-1, kFFmpegDecoderErrorDomain);
  }
  // With a registered decoder the context belongs to the software codec, whose name would be
  // misleading here and would miss the color space branch below.
  codecName_ = externalDecoder_ ? hardwareName : std::string(codecContext_->codec ? codecContext_->codec->name : "");

  // Runs only once codecContext_ exists, because most cases write straight into it.
  for (const auto& entry : settings) ParseSetting(entry.first, entry.second);

  // Has to follow the ParseSetting loop, which may have turned autoSwitchToSoftware_ off. Without
  // the watch, decoding errors go to the caller and no packets are cloned.
  if (autoSwitchToSoftware_ && enableHwaccel_ && video) {
    hwDecodeDetecting_ = true;
    LLOGI << "hw decode detecting enabled";
  }

  if (codecName_ == "h264_videotoolboxasync") {
    const char* value = nullptr;
    CodecOutputColorSpace colorSpace = AUTO;
    Lookup(settings, OutputSettingKey::kCodecOutputColorSpace, &colorSpace);
    // A value outside the three known ones leaves `value` null, and the decoder then keeps its own
    // default.
    switch (static_cast<int>(colorSpace)) {
      case AUTO:
        value = "auto";
        LLOGI << "codec output color space set to auto";
        break;
      case VIDEO_RANGE:
        value = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
        LLOGI << "codec output color space set to video range";
        break;
      case FULL_RANGE:
        value = "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange";
        LLOGI << "codec output color space set to full range";
        break;
      default:
        break;
    }
    if (value) {
      // The option must arrive before DoOpen opens the decoder. A registered decoder takes it by
      // SetOption, while a library codec takes it through its private options, if it has any.
      if (externalDecoder_) {
        externalDecoder_->SetOption("cv_pix_fmt_type", value);
      } else if (codecContext_->priv_data) {
        av_opt_set(codecContext_->priv_data, "cv_pix_fmt_type", value, 0);
      }
    }
  }
  return kSuccess;
}

void FFmpegDecoder::ParseSetting(OutputSettingKey key, const tav::any& value) {
  switch (key) {
    case OutputSettingKey::kCodecID:
      LLOGV << "FFmpegDecoder set codec:" << avcodec_get_name(tav::any_cast<AVCodecID>(value)) << ".";
      break;
    case OutputSettingKey::kEnableHwaccel:
      LLOGV << "FFmpegDecoder set enableHwaccel:" << (tav::any_cast<bool>(value) ? 1 : 0);
      break;
    case OutputSettingKey::kCopyHwaccel:
      LLOGV << "FFmpegDecoder set copyHwaccel:" << (tav::any_cast<bool>(value) ? 1 : 0);
      break;
    case OutputSettingKey::kThreads: {
      int threads = tav::any_cast<int>(value);
      codecContext_->thread_count = threads;
      LLOGV << "FFmpegDecoder set threads:" << threads;
      break;
    }
    case OutputSettingKey::kExtradata: {
      const Extradata extradata = tav::any_cast<Extradata>(value);
      // The bytes are copied into a buffer from the library's own allocator, because the codec
      // context frees its extradata itself. The zeroed padding after them is required by the
      // library, whose bitstream readers may read past the end. A size of 0 still yields a valid
      // buffer holding only padding.
      av_freep(&codecContext_->extradata);
      codecContext_->extradata_size = 0;
      codecContext_->extradata =
          static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(extradata.size) + AV_INPUT_BUFFER_PADDING_SIZE));
      LLOG_CHECK(codecContext_->extradata != nullptr) << "av_mallocz extradata failed.";
      if (extradata.size > 0) std::memcpy(codecContext_->extradata, extradata.data, extradata.size);
      codecContext_->extradata_size = extradata.size;
      LLOGV << "FFmpegDecoder set extradata.";
      break;
    }
    case OutputSettingKey::kSharedEglContext:
      LLOGV << "FFmpegDecoder set sharedEglContext:" << tav::any_cast<void*>(value);
      break;
    case OutputSettingKey::kMaxOutFrameCount: {
      int count = tav::any_cast<int>(value);
      // Values below 1 are ignored and the earlier limit stays. A limit of 0 would keep the loop
      // in DoDecodePacket from ever starting.
      if (count >= 1) {
        maxOutFrameCount_ = count;
        LLOGV << "FFmepgDecoder set max out frame count: " << count;
      }
      break;
    }
    case OutputSettingKey::kVideoWidth: {
      int width = tav::any_cast<int>(value);
      codecContext_->width = width;
      LLOGV << "FFmpegDecoder set video width:" << width;
      break;
    }
    case OutputSettingKey::kVideoHeight: {
      int height = tav::any_cast<int>(value);
      codecContext_->height = height;
      LLOGV << "FFmpegDecoder set video height:" << height;
      break;
    }
    case OutputSettingKey::kVideoFramerate: {
      AVRational rate = tav::any_cast<AVRational>(value);
      codecContext_->framerate = rate;
      LLOGV << "FFmpegDecoder set video framerate: " << (rate.den ? static_cast<double>(rate.num) / rate.den : 0.0);
      break;
    }
    case OutputSettingKey::kAudioSampleRate: {
      const int rate = tav::any_cast<int>(value);
      codecContext_->sample_rate = rate;
      LLOGV << "FFmpegDecoder set audio sample rate: " << rate;
      break;
    }
    case OutputSettingKey::kAudioChannelLayout: {
      const uint64_t mask = tav::any_cast<uint64_t>(value);
      // Releases what the old layout may own before av_channel_layout_from_mask overwrites the
      // struct.
      av_channel_layout_uninit(&codecContext_->ch_layout);
      av_channel_layout_from_mask(&codecContext_->ch_layout, mask);
      LLOGV << "FFmpegDecoder set audio channel layout: 0x" << std::hex << mask << std::dec;
      break;
    }
    case OutputSettingKey::kAutoSwitchToSoftware:
      autoSwitchToSoftware_ = tav::any_cast<bool>(value);
      LLOGV << "FFmpegDecoder auto switch to software decoding: " << (autoSwitchToSoftware_ ? "yes" : "no");
      break;
    // kCodecOutputColorSpace has no case here: InitCodecContext handles it, since it matters for
    // one decoder name only.
    default:
      break;
  }
}

std::shared_ptr<Error> FFmpegDecoder::DoOpen(const std::map<OutputSettingKey, tav::any>& settings) {
  // Kept even if opening fails; SwitchToSoftware builds the software settings from this copy.
  settings_ = settings;
  auto error = InitCodecContext(settings_);
  if (error) {
    lastError_ = error;
    return error;
  }
  int ret = 0;
  if (externalDecoder_) {
    ret = externalDecoder_->Open(codecContext_.get());
  } else {
    decoder_ = std::make_unique<Decoder>(codecContext_);
    ret = decoder_->Open();
  }
  if (ret < 0) {
    lastError_ = NewAVError(ret, "Open Decoder");
    return lastError_;
  }
  LLOGV << "Open FFmpegDecoder:" << codecName_;
  // Looked at after opening, since the codec may attach its frames context only then.
  if (codecContext_->hw_frames_ctx) {
    hwaccelContext_ = std::make_shared<HwaccelContext>(codecContext_->hw_frames_ctx);
    LLOGI << "set hwaccel decode context";
  }
  // Clears the error of an earlier attempt, which would otherwise block DecodePacket, SendEOF and
  // Format.
  lastError_.reset();
  return kSuccess;
}

// Tries at most twice. The second attempt has kEnableHwaccel set to false, and InitCodecContext
// then leaves hwDecodeDetecting_ in the cleared state that Reset gave it, so another failure is
// returned rather than retried.
std::shared_ptr<Error> FFmpegDecoder::Open(const std::map<OutputSettingKey, tav::any>& settings) {
  std::map<OutputSettingKey, tav::any> attempt = settings;
  while (true) {
    auto error = DoOpen(attempt);
    if (!error) return kSuccess;
    if (!hwDecodeDetecting_) return error;
    // The context may be null when its creation was what failed, so the logged size comes from the
    // settings where they have one, and is 0x0 if neither knows it.
    int width = codecContext_ ? codecContext_->width : 0;
    int height = codecContext_ ? codecContext_->height : 0;
    Lookup(settings, OutputSettingKey::kVideoWidth, &width);
    Lookup(settings, OutputSettingKey::kVideoHeight, &height);
    LLOGE << "hardware decoder detecting finish, not support resolution: " << width << "x" << height
          << " is not supported, failed open: " << *error << "switch to software decoding";
    attempt = settings;
    attempt[OutputSettingKey::kEnableHwaccel] = tav::any(false);
    // Needed before the retry: it clears hwDecodeDetecting_, which ends the loop if software fails
    // too, and drops the half-built hardware state.
    Reset();
  }
}

// Puts each field except settings_ back to its initial value, so a following Open starts as on a
// new object. Limits such as maxOutFrameCount_ return through ParseSetting when the settings are
// applied again.
void FFmpegDecoder::Reset() {
  hwaccelContext_.reset();
  externalDecoder_.reset();
  decoder_.reset();
  codecContext_.reset();
  pendingPackets_.clear();
  detectingPackets_.clear();
  lastError_.reset();
  receivePending_ = false;
  enableHwaccel_ = true;
  copyHwaccel_ = false;
  eofSent_ = false;
  maxOutFrameCount_ = 2147483647;
  autoSwitchToSoftware_ = true;
  hwDecodeDetecting_ = false;
  codecName_.clear();
}

// Wraps DoDecodePacket with the hardware watch. With packets 1 and 2 accepted but no picture out,
// both clones wait in detectingPackets_; if packet 3 then fails, the software decoder gets 1, 2
// and 3 in that order and the caller sees no error.
std::shared_ptr<Error> FFmpegDecoder::DecodePacket(const std::shared_ptr<AVPacket>& packet,
                                                   std::vector<std::shared_ptr<MediaSample>>& out, int maxCount) {
  if (lastError_) return lastError_;
  std::shared_ptr<AVPacket> clone;
  // Cloned before decoding, so the replay does not depend on what happens to the caller's packet.
  // A null packet, which only collects output, has nothing to replay.
  if (hwDecodeDetecting_ && packet) clone = ClonePacket(packet);

  auto error = DoDecodePacket(packet, out, maxCount);
  if (!hwDecodeDetecting_) return error;

  if (!error) {
    // A picture proves that the hardware decoder handles this stream. The clones are dropped, and
    // from here on its errors reach the caller.
    if (!out.empty()) {
      hwDecodeDetecting_ = false;
      detectingPackets_.clear();
      LLOGI << "hardware decode detecting finish, it works";
    } else if (clone) {
      detectingPackets_.push_back(clone);
    }
    return kSuccess;
  }

  LLOGE << "hardware decoding detecting finish, it failed: " << *error << ", switch to software decoding";
  auto switchError = SwitchToSoftware();
  if (switchError) return switchError;
  // The failing packet is not in detectingPackets_ yet, as only accepted ones are added. Passing
  // it here puts it behind the replayed packets in the queue.
  return DoDecodePacket(clone, out, maxCount);
}

std::shared_ptr<Error> FFmpegDecoder::SwitchToSoftware() {
  // Copied before Reset, which empties detectingPackets_. The packets are queued only after Open
  // has succeeded, and are decoded by the caller's next DoDecodePacket or DoSendEOF.
  std::vector<std::shared_ptr<AVPacket>> replay = detectingPackets_;
  std::map<OutputSettingKey, tav::any> software = settings_;
  Reset();
  software[OutputSettingKey::kEnableHwaccel] = tav::any(false);
  auto openError = Open(software);
  if (openError) {
    LLOGE << "open decoder failed while switch to software decoder" << *openError;
    return openError;
  }
  pendingPackets_.insert(pendingPackets_.end(), replay.begin(), replay.end());
  return kSuccess;
}

// Feeds one queued packet at a time and receives until the codec wants more input. receivePending_
// carries a stop at the limit over to the next call. With maxCount 1 and a packet that holds two
// pictures, the first call returns one and sets the flag; the second skips sending and receives
// the other; the third gets AVERROR(EAGAIN), clears the flag and returns nothing if the queue is
// empty.
std::shared_ptr<Error> FFmpegDecoder::DoDecodePacket(const std::shared_ptr<AVPacket>& packet,
                                                     std::vector<std::shared_ptr<MediaSample>>& out, int maxCount) {
  // The limit is compared with the whole size of `out`, so samples already in it count. If it is
  // full on entry, the packet is queued and nothing is decoded.
  const size_t limit = static_cast<size_t>(maxCount == 0 ? maxOutFrameCount_ : maxCount);
  if (eofSent_) {
    LLOGE << "Draining output buffer, can't feed packet any more";
    return NewError(-3, kFFmpegDecoderErrorDomain);
  }
  if (packet) pendingPackets_.push_back(packet);

  while (out.size() < limit) {
    // Sending only after the codec has answered AVERROR(EAGAIN) keeps the send/receive contract,
    // under which a codec may refuse input while output is waiting.
    if (!receivePending_) {
      if (pendingPackets_.empty()) return kSuccess;
      std::shared_ptr<AVPacket> next = pendingPackets_.front();
      pendingPackets_.pop_front();
      int ret = CodecSendPacket(next);
      if (ret < 0) return NewAVError(ret, "Send Packet");
    }
    while (true) {
      std::shared_ptr<AVFrame> frame;
      int ret = CodecReceiveFrame(frame);
      if (ret == AVERROR(EAGAIN)) {
        receivePending_ = false;
        break;
      }
      if (ret < 0) return NewAVError(ret, "Receive Frame");
      auto error = PostProcessFrame(frame);
      if (error) return error;
      out.push_back(std::make_shared<MediaSample>(frame));
      if (out.size() >= limit) {
        receivePending_ = true;
        return kSuccess;
      }
    }
  }
  return kSuccess;
}

// Replaces a VideoToolbox frame with a copy in ordinary memory when the caller asked for that;
// other frames pass unchanged. `frame` is exchanged only on success.
std::shared_ptr<Error> FFmpegDecoder::PostProcessFrame(std::shared_ptr<AVFrame>& frame) {
  if (!(enableHwaccel_ && copyHwaccel_) || frame->format != AV_PIX_FMT_VIDEOTOOLBOX) return kSuccess;
  auto copy = CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(frame->data[3]), 32);
  if (!copy) return NewError(-2, kFFmpegDecoderErrorDomain);
  // The buffer's format knows the range; the hardware frame may not.
  const AVColorRange range = copy->color_range;
  // Brings over the timestamps and other properties, but overwrites color_range too, hence the
  // value saved above.
  av_frame_copy_props(copy.get(), frame.get());
  if (range != AVCOL_RANGE_UNSPECIFIED) copy->color_range = range;
  frame = copy;
  return kSuccess;
}

// Call it repeatedly until it succeeds with an empty sample. It adds the hardware watch to
// DoSendEOF, as DecodePacket does for DoDecodePacket.
std::shared_ptr<Error> FFmpegDecoder::SendEOF(std::shared_ptr<MediaSample>* sample) {
  sample->reset();
  if (lastError_) return lastError_;
  auto error = DoSendEOF(sample);
  if (!hwDecodeDetecting_) return error;
  if (!error && *sample) {
    hwDecodeDetecting_ = false;
    detectingPackets_.clear();
    LLOGI << "hardware decode detecting finish, it works";
    return kSuccess;
  }
  // Nothing was given since the last flush: no stream to hand over.
  if (detectingPackets_.empty()) return error;
  // The platform decoder holds its first pictures back, so on a stream
  // shorter than that its failures (a picture format it does not take) come
  // out only now, and it may even end as if drained: with no picture out yet,
  // either way the software decoder gets the stream.
  if (error) {
    LLOGE << "hardware decoding detecting finish, it failed while draining: " << *error
          << ", switch to software decoding";
  } else {
    LLOGE << "hardware decoding detecting finish, it drained without a picture, switch to software decoding";
  }
  auto switchError = SwitchToSoftware();
  if (switchError) return switchError;
  // Reset cleared eofSent_, so this starts the drain afresh: it first decodes the replayed packets
  // and only then signals the end to the software decoder.
  return DoSendEOF(sample);
}

std::shared_ptr<Error> FFmpegDecoder::DoSendEOF(std::shared_ptr<MediaSample>* sample) {
  if (!eofSent_) {
    std::vector<std::shared_ptr<MediaSample>> samples;
    // Packets still queued and pictures not yet received come out first, one per call. Only when
    // this yields nothing has the codec seen all input and may be told that the stream ends.
    auto error = DecodePacket(nullptr, samples, 1);
    if (error) return error;
    if (!samples.empty()) {
      *sample = samples.front();
      return kSuccess;
    }
    // Set before sending, so the end is signalled once and later calls go straight to receiving.
    eofSent_ = true;
    int ret = CodecSendEOF();
    if (ret < 0) return NewAVError(ret, "Send EOF");
  }
  std::shared_ptr<AVFrame> frame;
  int ret = CodecReceiveFrame(frame);
  // The drained state is success with *sample left empty. AVERROR(EAGAIN) is also negative and
  // counts as an error below.
  if (ret == AVERROR_EOF) return kSuccess;
  if (ret < 0) return NewAVError(ret, "EOF receive frame");
  auto error = PostProcessFrame(frame);
  if (error) return error;
  *sample = std::make_shared<MediaSample>(frame);
  return kSuccess;
}

// False while a queued packet or an unreceived picture remains; DecodePacket with a null packet
// then makes progress without new input.
bool FFmpegDecoder::NeedSendInput() const { return pendingPackets_.empty() && !receivePending_; }

// Clearing eofSent_ lets DecodePacket accept packets again after a drain. Does nothing after a
// failed open.
void FFmpegDecoder::FlushBuffer() {
  if (lastError_ || !codecContext_) return;
  eofSent_ = false;
  // The codec holds nothing after a flush, so nothing is waiting to be received.
  receivePending_ = false;
  // Packets from before the seek must not be replayed. hwDecodeDetecting_ stays as it is, so an
  // unproven hardware decoder is still watched on the packets that follow.
  detectingPackets_.clear();
  pendingPackets_.clear();
  CodecFlush();
}

int FFmpegDecoder::Format() const {
  if (lastError_ || !codecContext_) return -1;
  return codecContext_->pix_fmt;
}

// A registered decoder takes a null packet as the start of draining, so `packet` must not be null;
// DoDecodePacket queues only real ones.
int FFmpegDecoder::CodecSendPacket(const std::shared_ptr<AVPacket>& packet) {
  if (externalDecoder_) return externalDecoder_->SendPacket(packet.get());
  return decoder_->SendPacket(packet);
}

int FFmpegDecoder::CodecSendEOF() {
  if (externalDecoder_) return externalDecoder_->SendPacket(nullptr);
  return decoder_->SendEOF();
}

int FFmpegDecoder::CodecReceiveFrame(std::shared_ptr<AVFrame>& frame) {
  if (!externalDecoder_) return decoder_->ReceiveFrame(frame);
  // A registered decoder fills a frame that it is given, so one is allocated for each attempt, and
  // the caller's pointer changes only when a picture arrived.
  auto decoded = NewAVFrame();
  int ret = externalDecoder_->ReceiveFrame(decoded.get());
  if (ret == 0) frame = decoded;
  return ret;
}

void FFmpegDecoder::CodecFlush() {
  if (externalDecoder_) {
    externalDecoder_->Flush();
  } else if (decoder_) {
    decoder_->FlushBuffer();
  }
}

}  // namespace tav
