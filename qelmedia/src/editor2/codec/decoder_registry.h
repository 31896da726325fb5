// Decoders that the codec library does not carry, found by name. The decoder
// front end asks here first for the hardware decoder names it wants
// ("h264_videotoolboxasync", "hevc_videotoolboxasync"); our own asynchronous
// decoders register under those names, and tests register stand-ins.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

// The send/receive contract of the codec library, without an AVCodec behind it.
class ExternalDecoder {
 public:
  virtual ~ExternalDecoder() = default;
  // `context` is not opened; it carries what the front end configured
  // (codec id, extradata, size, frame rate, threads). The decoder sets its
  // output pixel format there (AV_PIX_FMT_VIDEOTOOLBOX for frames carrying a
  // pixel buffer in data[3]). 0 or a negative codec-library code.
  virtual int Open(AVCodecContext* context) = 0;
  // A private option before Open; AVERROR_OPTION_NOT_FOUND when unknown.
  virtual int SetOption(const std::string& name, const std::string& value);
  // A null packet starts draining. AVERROR(EAGAIN) when output must be received first.
  virtual int SendPacket(const AVPacket* packet) = 0;
  // 0 with `frame` filled, AVERROR(EAGAIN), AVERROR_EOF or another error.
  // Once draining, it waits for pictures still in flight instead of
  // answering AVERROR(EAGAIN), which the front end takes for a failure there.
  virtual int ReceiveFrame(AVFrame* frame) = 0;
  // Forgets everything buffered, for a seek.
  virtual void Flush() = 0;
};

using ExternalDecoderFactory = std::function<std::unique_ptr<ExternalDecoder>()>;

// Process-wide and thread-safe.
class DecoderRegistry {
 public:
  // Replaces a factory registered under the same name.
  static void Register(const std::string& name, ExternalDecoderFactory factory);
  static void Unregister(const std::string& name);
  // Empty when nothing is registered under the name.
  static ExternalDecoderFactory Find(const std::string& name);
};

}  // namespace tav
