// Asynchronous hardware H.264/HEVC decoders: "h264_videotoolboxasync" and
// "hevc_videotoolboxasync". Packets go to a decompression session without
// waiting for pictures; the session's callback files each picture by picture
// order count and pictures leave in presentation order, carrying the pixel
// buffer itself (AV_PIX_FMT_VIDEOTOOLBOX, buffer in data[3]).
//
// The codec library cannot take decoders from outside its own build, so each
// decoder is a codec record with the library's callbacks (init, close,
// receive-frame, flush) and VideoToolboxAsyncDecoder runs it the way the
// library's decode layer would: bitstream filter in front, packets fetched
// by the receive callback, private options through the AVOption API.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/hwcontext.h>
}

namespace tav {

struct VTAsyncCodecContext;

struct VTAsyncCodec {
  const char* name;
  const char* long_name;
  AVMediaType type;
  AVCodecID id;
  int capabilities;        // AV_CODEC_CAP_*
  int caps_internal;       // kVTAsyncCapSetsPktDts
  const AVClass* priv_class;
  int priv_data_size;
  const char* wrapper_name;
  const char* bsfs;        // applied to input packets
  int (*init)(VTAsyncCodecContext* ctx);
  int (*close)(VTAsyncCodecContext* ctx);
  int (*receive_frame)(VTAsyncCodecContext* ctx, AVFrame* frame);
  void (*flush)(VTAsyncCodecContext* ctx);
  // The one hardware configuration.
  AVPixelFormat hw_pix_fmt;
  int hw_methods;  // AV_CODEC_HW_CONFIG_METHOD_*
  AVHWDeviceType hw_device_type;
};

constexpr int kVTAsyncCapSetsPktDts = 1 << 0;

extern const VTAsyncCodec ff_h264_videotoolboxasync_decoder;
extern const VTAsyncCodec ff_hevc_videotoolboxasync_decoder;
// Null for other names.
const VTAsyncCodec* FindVTAsyncDecoder(const char* name);

class VideoToolboxAsyncDecoder;

// What the callbacks are given: the library's context plus ours.
struct VTAsyncCodecContext {
  AVCodecContext* avctx;
  void* priv_data;
  const VTAsyncCodec* codec;
  VideoToolboxAsyncDecoder* host;
};

class VideoToolboxAsyncDecoder {
 public:
  explicit VideoToolboxAsyncDecoder(const VTAsyncCodec* codec);
  ~VideoToolboxAsyncDecoder();
  VideoToolboxAsyncDecoder(const VideoToolboxAsyncDecoder&) = delete;
  VideoToolboxAsyncDecoder& operator=(const VideoToolboxAsyncDecoder&) = delete;

  // A private option ("cv_pix_fmt_type"); AVERROR_OPTION_NOT_FOUND when unknown.
  int SetOption(const char* name, const char* value);
  // `avctx` carries the stream's parameters and stays the caller's; it must
  // outlive the decoder. 0 or a negative error.
  int Open(AVCodecContext* avctx);
  // A null or empty packet starts draining. AVERROR(EAGAIN) while the filter
  // still holds input, AVERROR_EOF after draining started.
  int SendPacket(const AVPacket* packet);
  int ReceiveFrame(AVFrame* frame);
  void Flush();
  void Close();

  // For the receive callback: the next filtered packet, AVERROR(EAGAIN) or AVERROR_EOF.
  int GetPacket(AVPacket* packet);

  const VTAsyncCodec* codec() const { return codec_; }
  void* priv_data() const { return ctx_.priv_data; }
  // The session's output-callback reference, for tests that play the platform.
  VTAsyncCodecContext* context() { return &ctx_; }

 private:
  const VTAsyncCodec* codec_;
  VTAsyncCodecContext ctx_{};
  AVBSFContext* bsf_ = nullptr;
  bool opened_ = false;
  bool draining_ = false;
};

}  // namespace tav
