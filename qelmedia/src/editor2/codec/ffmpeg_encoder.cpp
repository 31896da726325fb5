/*
 * Configures an encoder from an InputSettingKey map and turns frames into packets. Open creates
 * the context, applies the settings, opens the wrapper around it and may then adjust the extradata
 * and pixel format; EncodeFrame and SendEOF afterwards send input and append each packet that is
 * ready. codecContext_ is shared by all these steps, and encoderKind_, found from the codec's
 * name, selects the special treatment some encoders get. Errors stored in lastError_ by Open make
 * later encoding calls return at once.
 */
#include "editor2/codec/ffmpeg_encoder.h"

#include <cinttypes>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"

namespace tav {

const char* const FFmpegEncoder::kFFmpegEncoderErrorDomain = ::tav::kFFmpegEncoderErrorDomain;

namespace {

// An empty Error pointer stands for success.
const std::shared_ptr<Error> kSuccess;

// The result is the position in kNames, so reordering the list changes what the numeric checks on
// encoderKind_ mean: 0 is libx264, 2 and 3 are the two nvenc encoders, 5 is hevc_videotoolbox.
// Other names give 7, which matches none of those checks.
int EncoderKindOf(const std::string& name) {
  static const char* const kNames[] = {"libx264",    "libx265",          "h264_nvenc",
                                       "hevc_nvenc", "h264_videotoolbox", "hevc_videotoolbox"};
  for (int i = 0; i < 6; ++i) {
    if (name == kNames[i]) return i;
  }
  return 7;
}

std::string RationalText(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

}  // namespace

FFmpegEncoder::FFmpegEncoder() = default;

// The factory replaces the default Encoder that Open would build. An empty factory behaves like
// the default constructor.
FFmpegEncoder::FFmpegEncoder(WrapperFactory wrapperFactory) : wrapperFactory_(std::move(wrapperFactory)) {}

// The wrapper works on codecContext_, so it is released first.
FFmpegEncoder::~FFmpegEncoder() {
  encoder_.reset();
  hwaccelContext_.reset();
  codecContext_.reset();
}

// Order matters here: the context comes first, then the codec's name and kind, then the settings
// that depend on them, and last the values derived from those settings.
std::shared_ptr<Error> FFmpegEncoder::InitCodecContext(const std::map<InputSettingKey, tav::any>& inputSettings) {
  AVCodecID codecId = AV_CODEC_ID_H264;
  auto it = inputSettings.find(InputSettingKey::kCodecID);
  if (it != inputSettings.end()) {
    codecId = tav::any_cast<AVCodecID>(it->second);
  } else {
    LLOGI << "no codecID set, use H264 default.";
  }
  bool hwaccel = true;
  it = inputSettings.find(InputSettingKey::kEnableVideoHwaccel);
  if (it != inputSettings.end()) {
    hwaccel = tav::any_cast<bool>(it->second);
  } else {
    LLOGI << "no hwaccel set, use true default.";
  }
  const bool video = avcodec_get_type(codecId) == AVMEDIA_TYPE_VIDEO;
  const bool audio = avcodec_get_type(codecId) == AVMEDIA_TYPE_AUDIO;
  // Hardware encoding is on by default but applies to video only; an audio codec gets a plain
  // encoder whatever the setting says.
  codecContext_ = hwaccel && video ? NewAVHwaccelEncodeContextFromID(codecId) : NewAVEncodeContextFromID(codecId);
  if (!codecContext_) return NewError(-2, kFFmpegEncoderErrorDomain);

  // ParseSetting reads both values, for the pixel format and the bitrate cases, so they have to be
  // known before the loop.
  codecName_ = codecContext_->codec ? codecContext_->codec->name : "";
  encoderKind_ = EncoderKindOf(codecName_);

  for (const auto& entry : inputSettings) ParseSetting(entry.first, entry.second);

  // Puts the stream headers into extradata instead of into the packets. ForceChangeExtradataLevel
  // depends on finding them there.
  codecContext_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // From here on the checks test only that a key is present, not that its value makes sense. The
  // values themselves are already in the context.
  LLOG_CHECK(inputSettings.find(InputSettingKey::kTimebase) != inputSettings.end())
      << "FFmpegEncoder: timebase must be set in setting.";
  if (audio) {
    LLOG_CHECK(inputSettings.find(InputSettingKey::kAudioSampleFormat) != inputSettings.end())
        << "FFmpegEncoder: audio sample format must be set.";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kAudioBitrate) != inputSettings.end())
        << "FFmpegEncoder: audiobitrate must be set.";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kAudioSampleRate) != inputSettings.end())
        << "FFmpegEncoder: audio sample rate must be set.";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kAudioChannelLayout) != inputSettings.end())
        << "FFmpegEncoder: audio channel layout must be set.";
  }
  if (video) {
    LLOG_CHECK(inputSettings.find(InputSettingKey::kVideoFramerate) != inputSettings.end())
        << "FFmpegEncoder: framerate must be set.";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kVideoPixelFormat) != inputSettings.end())
        << "FFmpegEncoder: pixelformat must be set.";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kVideoWidth) != inputSettings.end())
        << "FFmpegEncoder: width must be set";
    LLOG_CHECK(inputSettings.find(InputSettingKey::kVideoHeight) != inputSettings.end())
        << "FFmpegEncoder: height must be set.";

    // Inverting the framerate gives the time of one frame: 25/1 becomes 1/25 of a second.
    const AVRational frameTime = av_inv_q(codecContext_->framerate);
    // One frame counted in units of the caller's timebase, rounded to the nearest: with 1/1000, 25
    // fps gives 40, and 30000/1001 fps gives 33 (from 33.37). It must be worked out before
    // time_base is replaced below, where the result would become 1.
    frameDuration_ = av_rescale_q_rnd(1, frameTime, codecContext_->time_base, AV_ROUND_NEAR_INF);
    // For libx264 and the two nvenc encoders, time_base becomes one frame per tick.
    if (encoderKind_ == 0 || encoderKind_ == 2 || encoderKind_ == 3) {
      codecContext_->time_base = frameTime;
      LLOGV << "update encoder timebase to inv(framerate).";
    }
    if (hwaccel) {
      it = inputSettings.find(InputSettingKey::kExternalHwaccelContext);
      if (it != inputSettings.end()) {
        externalHwaccelContext_ = tav::any_cast<void*>(it->second);
        LLOGI << "external hwaccel context: " << externalHwaccelContext_;
      }
      // Comes after the settings loop because it needs the pixel format and size from the context.
      // inputHwaccelContext_ is a plain pointer taken from the settings, so the caller's object
      // has to live at least until this call returns.
      BindHwaccelContext(inputHwaccelContext_);
    }
  }
  return kSuccess;
}

// Stores one setting in the context or in a member. The loop in InitCodecContext goes through the
// map in key order, so a case must not count on another key having been applied already.
void FFmpegEncoder::ParseSetting(InputSettingKey key, const tav::any& value) {
  AVCodecContext* ctx = codecContext_.get();
  switch (key) {
    case InputSettingKey::kCodecID:
      LLOGV << "FFmpegEncoder set codec:" << avcodec_get_name(tav::any_cast<AVCodecID>(value));
      break;
    case InputSettingKey::kTimebase:
      ctx->time_base = tav::any_cast<AVRational>(value);
      LLOGV << "FFmpegEncoder set timebase:" << RationalText(ctx->time_base);
      break;
    case InputSettingKey::kVideoFramerate:
      ctx->framerate = tav::any_cast<AVRational>(value);
      LLOGV << "FFmpegEncoder set framerate:" << RationalText(ctx->framerate);
      break;
    case InputSettingKey::kVideoPixelFormat: {
      AVPixelFormat format = tav::any_cast<AVPixelFormat>(value);
      const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
      LLOG_CHECK(descriptor != nullptr);
      // For h264_videotoolbox the context is opened as NV12 although the frames will be
      // VideoToolbox ones. The flag makes Open put the hardware format back afterwards. The log
      // line below still names the format that was asked for.
      if (codecName_ == "h264_videotoolbox" && format == AV_PIX_FMT_VIDEOTOOLBOX) {
        format = AV_PIX_FMT_NV12;
        videoToolboxFrameInput_ = true;
      }
      ctx->pix_fmt = format;
      LLOGV << "FFmpegEncoder set pixel format:" << descriptor->name;
      break;
    }
    case InputSettingKey::kVideoWidth:
      ctx->width = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set width:" << ctx->width;
      break;
    case InputSettingKey::kVideoHeight:
      ctx->height = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set height:" << ctx->height;
      break;
    case InputSettingKey::kVideoBitrate:
      ctx->bit_rate = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set video bitrate:" << ctx->bit_rate;
      // Constant frame rate is forced only on libx264 and only if a bitrate is set; a
      // quality-driven encode without one does not get it.
      if (encoderKind_ == 0) {
        av_opt_set(ctx->priv_data, "x264-params", "force-cfr=1", 0);
        LLOGV << "FFmpegEncoder set x264 encoder force-cfr=1.";
      }
      break;
    case InputSettingKey::kVideoBFrames:
      ctx->max_b_frames = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set bframes:" << ctx->max_b_frames;
      break;
    case InputSettingKey::kVideoGopSize:
      ctx->gop_size = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set gopSize:" << ctx->gop_size;
      break;
    case InputSettingKey::kVideoThreads:
      ctx->thread_count = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set threads:" << ctx->thread_count;
      break;
    case InputSettingKey::kVideoPreset: {
      const std::string text = tav::any_cast<std::string>(value);
      av_opt_set(ctx->priv_data, "preset", text.c_str(), 0);
      LLOGV << "FFmpegEncoder set preset:" << text;
      break;
    }
    case InputSettingKey::kVideoTune: {
      const std::string text = tav::any_cast<std::string>(value);
      av_opt_set(ctx->priv_data, "tune", text.c_str(), 0);
      LLOGV << "FFmpegEncoder set tune:" << text;
      break;
    }
    case InputSettingKey::kVideoProfile: {
      const std::string text = tav::any_cast<std::string>(value);
      av_opt_set(ctx->priv_data, "profile", text.c_str(), 0);
      LLOGV << "FFmpegEncoder set profile:" << text;
      break;
    }
    case InputSettingKey::kVideoLevel:
      ctx->level = tav::any_cast<int>(value);
      break;
    case InputSettingKey::kVideoCoder: {
      const std::string text = tav::any_cast<std::string>(value);
      av_opt_set(ctx->priv_data, "coder", text.c_str(), 0);
      LLOGV << "FFmpegEncoder set coder:" << text;
      break;
    }
    case InputSettingKey::kVideoQscale: {
      int qscale = tav::any_cast<int>(value);
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      // The library measures quality in lambda units, where one step of the quantizer is
      // FF_QP2LAMBDA, or 118. A qscale of 20 becomes 2360. qscaleSet_ makes EncodeFrame write the
      // same value into each frame.
      ctx->global_quality = qscale * FF_QP2LAMBDA;
      qscaleSet_ = true;
      LLOGV << "FFmpegEncoder set qscale to: " << qscale;
      break;
    }
    case InputSettingKey::kVideoToolboxRealtime: {
      bool realtime = tav::any_cast<bool>(value);
      // The option is an integer in the encoder's private options, so the flag is passed as 1 or
      // 0.
      av_opt_set_int(ctx->priv_data, "realtime", realtime ? 1 : 0, 0);
      LLOGV << "FFmpegEncoder set videoToolboxRealtime:" << realtime;
      break;
    }
    case InputSettingKey::kForceVideotoolbox4KAlbumCompatible:
      force4KAlbumCompatible_ = tav::any_cast<bool>(value);
      LLOGV << "FFmpegEncoder set forceVideoToolbox4KAlbumCompatible:" << force4KAlbumCompatible_;
      break;
    case InputSettingKey::kEnableVideoHwaccel:
      LLOGV << "FFmpegEncoder set enbaleVideoHwaccel " << (tav::any_cast<bool>(value) ? 1 : 0);
      break;
    case InputSettingKey::kHwaccelContext:
      // Only the pointer is stored; ownership stays with the caller.
      inputHwaccelContext_ = tav::any_cast<const HwaccelContext*>(value);
      LLOGV << "FFmpegEncoder set hwaccel context.";
      break;
    case InputSettingKey::kVideoColor: {
      const VideoColor color = tav::any_cast<VideoColor>(value);
      ctx->color_primaries = static_cast<AVColorPrimaries>(color.primaries);
      ctx->color_trc = static_cast<AVColorTransferCharacteristic>(color.transfer);
      ctx->colorspace = static_cast<AVColorSpace>(color.matrix);
      ctx->color_range = static_cast<AVColorRange>(color.range);
      LLOGV << "FFmpegEncoder set color: primaries " << av_color_primaries_name(ctx->color_primaries)
            << ", transfer " << av_color_transfer_name(ctx->color_trc) << ", matrix "
            << av_color_space_name(ctx->colorspace) << ", range " << av_color_range_name(ctx->color_range);
      break;
    }
    case InputSettingKey::kAudioSampleFormat: {
      ctx->sample_fmt = tav::any_cast<AVSampleFormat>(value);
      // The library returns null for a format it has no name for, such as AV_SAMPLE_FMT_NONE, and
      // a null string must not reach the log stream.
      const char* name = av_get_sample_fmt_name(ctx->sample_fmt);
      LLOGV << "FFmpegEncoder set sample format:" << (name ? name : "none");
      break;
    }
    case InputSettingKey::kAudioSampleRate:
      ctx->sample_rate = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set samplerate:" << ctx->sample_rate;
      break;
    case InputSettingKey::kAudioChannelLayout: {
      uint64_t mask = tav::any_cast<uint64_t>(value);
      // Frees anything the previous layout owned before the struct is filled again from the mask.
      av_channel_layout_uninit(&ctx->ch_layout);
      av_channel_layout_from_mask(&ctx->ch_layout, mask);
      LLOGV << "FFmpegEncoder set channel layout:" << mask;
      break;
    }
    case InputSettingKey::kAudioBitrate:
      ctx->bit_rate = tav::any_cast<int>(value);
      LLOGV << "FFmpegEncoder set audio bitrate:" << ctx->bit_rate;
      break;
    // Keys without a case are ignored. kExternalHwaccelContext is one of them: InitCodecContext
    // reads it itself, for hardware video only.
    default:
      break;
  }
}

// Gives a CUDA encoder the frames context it needs, on the device of the input frames if there is
// one, else on a newly created device. Other pixel formats need none, so the call succeeds without
// doing anything.
std::shared_ptr<Error> FFmpegEncoder::BindHwaccelContext(const HwaccelContext* context) {
  if (!codecContext_ || codecContext_->pix_fmt != AV_PIX_FMT_CUDA) return kSuccess;
  LLOGI << "config nvidia enc hwacceltrue ctx";

  AVBufferRef* deviceRef = nullptr;
  if (context && context->ref()) {
    auto* frames = reinterpret_cast<AVHWFramesContext*>(context->ref()->data);
    // Taking the device from the input's frames context keeps decoder and encoder on the same one.
    // The new reference is this function's own and is released below like that of a created
    // device.
    deviceRef = av_buffer_ref(frames->device_ref);
  } else {
    AVDictionary* options = nullptr;
    if (externalHwaccelContext_) {
      av_dict_set_int(&options, "cuda_context", static_cast<int64_t>(reinterpret_cast<intptr_t>(externalHwaccelContext_)),
                      0);
    }
    int ret = av_hwdevice_ctx_create(&deviceRef, AV_HWDEVICE_TYPE_CUDA, "cuvid", options, 0);
    // The dictionary remains the caller's to free, whether or not the device was created.
    av_dict_free(&options);
    if (ret < 0) return NewAVError(ret, "");
  }
  LLOG_CHECK(deviceRef != nullptr);

  AVBufferRef* hwframeCtxRef = av_hwframe_ctx_alloc(deviceRef);
  // The frames context holds its own reference to the device, so the local one can go whether or
  // not the allocation worked.
  av_buffer_unref(&deviceRef);
  LLOG_CHECK(hwframeCtxRef != nullptr);
  auto* frames = reinterpret_cast<AVHWFramesContext*>(hwframeCtxRef->data);
  // Frames live in CUDA memory with NV12 as the layout of their pixels. These fields must be set
  // before av_hwframe_ctx_init, which fixes them.
  frames->format = AV_PIX_FMT_CUDA;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = codecContext_->width;
  frames->height = codecContext_->height;
  int ret = av_hwframe_ctx_init(hwframeCtxRef);
  if (ret < 0) {
    LLOGE << "av_hwframe_ctx_init failed:" << ret << ", err:" << FFmpegErrorToString(ret);
    av_buffer_unref(&hwframeCtxRef);
    return NewAVError(ret, "");
  }
  // Releases a frames context set earlier, which the assignment below would otherwise leak. A null
  // pointer is fine here.
  av_buffer_unref(&codecContext_->hw_frames_ctx);
  codecContext_->hw_frames_ctx = hwframeCtxRef;  // the context takes this reference
  codecContext_->pix_fmt = AV_PIX_FMT_CUDA;
  codecContext_->sw_pix_fmt = AV_PIX_FMT_NV12;
  hwaccelContext_ = std::make_shared<HwaccelContext>(hwframeCtxRef);
  return kSuccess;
}

// Opens the encoder in three steps: context, wrapper, then changes that are possible only on an
// opened context. A failure while building the context is stored, so EncodeFrame and SendEOF
// return that same error.
std::shared_ptr<Error> FFmpegEncoder::Open(const std::map<InputSettingKey, tav::any>& inputSettings) {
  auto error = InitCodecContext(inputSettings);
  if (error) {
    LLOGE << "err:" << *error;
    lastError_ = NewErrorWithDescription(-3, kFFmpegEncoderErrorDomain,
                                         "open encoder failed while init context(" + error->desc + ")");
    return lastError_;
  }
  // hevc_videotoolbox is opened as NV12 in the same way as the H.264 one, but the exchange is made
  // right around the Open call. The format is put back before the result is checked, so it is
  // restored after a failure as well.
  const bool vtHevcInput = encoderKind_ == 5 && codecContext_->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX;
  if (vtHevcInput) codecContext_->pix_fmt = AV_PIX_FMT_NV12;
  // A wrapper from the factory has to work on this same context, because the code below reads
  // extradata and sets pix_fmt there.
  encoder_ = wrapperFactory_ ? wrapperFactory_(codecContext_) : std::make_unique<Encoder>(codecContext_);
  int ret = encoder_->Open();
  if (vtHevcInput) codecContext_->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  if (ret < 0) {
    LLOGE << "err:" << FFmpegErrorToString(ret);
    return NewErrorWithDescription(-3, kFFmpegEncoderErrorDomain,
                                   std::string("open encoder failed(") + AVErrorStr(ret) + ")");
  }
  LLOGI << "Open FFmpegEncoder:" << codecName_;
  LLOGI << "Extradata size: " << codecContext_->extradata_size;
  // The encoder produces its extradata while opening, so the level cannot be rewritten earlier. If
  // that fails, the stored error also blocks encoding.
  if (force4KAlbumCompatible_) {
    lastError_ = ForceChangeExtradataLevel();
    if (lastError_) return lastError_;
  }
  // The counterpart of the exchange in ParseSetting: from now on the context shows the format of
  // the frames it will be sent.
  if (videoToolboxFrameInput_) codecContext_->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  return kSuccess;
}

// Lowers the H.264 level in the extradata to at most 50, which means level 5.0. Level 5.1, stored
// as 51, becomes 50, while 40 stays as it is. Only the extradata in the context is edited.
std::shared_ptr<Error> FFmpegEncoder::ForceChangeExtradataLevel() {
  uint8_t* data = codecContext_->extradata;
  const int size = codecContext_->extradata_size;
  int levelIndex = -1;
  // After the start code come the unit's type byte, the profile, the constraint flags and then the
  // level. Behind the three-byte code 0 0 1 these are bytes 3 to 6, so the level is at 6; the
  // four-byte code shifts it to 7. The size tests make sure that this byte exists.
  if (data && size > 6 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
    levelIndex = 6;
  } else if (data && size > 7 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    levelIndex = 7;
  }
  // Missing or too short extradata, or data with a length prefix instead of a start code, ends
  // here and is left unchanged.
  if (levelIndex < 0) {
    LLOGE << "extradata not found nalu splitter.";
    return NewErrorWithDescription(-1, kFFmpegEncoderErrorDomain, "extradata not found nalu splitter.");
  }
  if (data[levelIndex] > 50) {
    LLOGI << "force change videotoolbox sps level from " << static_cast<int>(data[levelIndex]) << " to 50";
    data[levelIndex] = 50;
  }
  return kSuccess;
}

// Sends one frame and then collects whatever is ready. Encoders with B-frames or lookahead hold
// pictures back, so success with no packet added is normal, and one call may also add several.
std::shared_ptr<Error> FFmpegEncoder::EncodeFrame(const std::shared_ptr<AVFrame>& frame,
                                                  std::vector<std::shared_ptr<AVPacket>>& packets) {
  if (lastError_) return lastError_;
  if (!encoder_) return NewAVError(AVERROR(EINVAL), "send frame");
  // Encoders read every picture at the size they were opened with: x264 reads
  // past a smaller frame's planes and then never finishes draining.
  if (frame && codecContext_->codec_type == AVMEDIA_TYPE_VIDEO &&
      (frame->width != codecContext_->width || frame->height != codecContext_->height)) {
    return NewAVError(AVERROR(EINVAL), "send frame");
  }
  // Written into the caller's own frame, replacing any quality it carried.
  if (qscaleSet_ && frame) frame->quality = codecContext_->global_quality;
  int ret = encoder_->SendFrame(frame);
  if (ret < 0) return NewAVError(ret, "send frame");
  while (true) {
    std::shared_ptr<QELPacket> packet;
    ret = encoder_->ReceivePacket(packet);
    // The encoder wants more input, which is the normal way out of the loop. Packets added before
    // a later error stay in `packets`.
    if (ret == AVERROR(EAGAIN)) return kSuccess;
    if (ret < 0) return NewAVError(ret, "receive packet");
    // Audio has no frame duration of its own here; its encoder's durations stand.
    if (frameDuration_ > 0) packet->duration = frameDuration_;
    packets.push_back(packet);
  }
}

// Ends the stream and appends all packets still held by the encoder, in one call. Here only
// AVERROR_EOF is success; AVERROR(EAGAIN), the normal end in EncodeFrame, counts as a failed
// drain.
std::shared_ptr<Error> FFmpegEncoder::SendEOF(std::vector<std::shared_ptr<AVPacket>>& packets) {
  if (lastError_) return lastError_;
  if (!encoder_) return NewAVError(AVERROR(EINVAL), "send eof");
  int ret = encoder_->SendEOF();
  if (ret < 0) return NewAVError(ret, "send eof");
  while (true) {
    std::shared_ptr<QELPacket> packet;
    ret = encoder_->ReceivePacket(packet);
    if (ret == AVERROR_EOF) return kSuccess;
    // A failed drain loses the last frames: the caller must know.
    if (ret < 0) return NewAVError(ret, "receive packet");
    // Gives the last packets the same fixed duration as those from EncodeFrame, so the tail of the
    // stream does not differ.
    if (frameDuration_ > 0) packet->duration = frameDuration_;
    packets.push_back(packet);
  }
}

}  // namespace tav
