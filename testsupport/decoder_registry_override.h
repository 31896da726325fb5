// Swaps a decoder registered by name for the scope of a test, and a
// stand-in decoder whose pictures come out in a pixel format of the test's
// choosing. Header-only: the tests that use it link the media library.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/codec/decoder_registry.h"

namespace zelvo::test {

// Puts `factory` (empty: nothing) under a decoder name for the scope and
// restores what was registered before, so tests neither see nor lose the
// decoders registered at codec start-up.
class RegistryOverride {
 public:
  // The codec start-up registers the platform's decoders once: run ahead of
  // the override, it would be undone with it for the rest of the process.
  RegistryOverride(const std::string& name, tav::ExternalDecoderFactory factory)
      : name_(name), previous_((tav::InitFFmpeg(), tav::DecoderRegistry::Find(name))) {
    if (factory) {
      tav::DecoderRegistry::Register(name, std::move(factory));
    } else {
      tav::DecoderRegistry::Unregister(name);
    }
  }
  ~RegistryOverride() {
    if (previous_) {
      tav::DecoderRegistry::Register(name_, previous_);
    } else {
      tav::DecoderRegistry::Unregister(name_);
    }
  }
  RegistryOverride(const RegistryOverride&) = delete;
  RegistryOverride& operator=(const RegistryOverride&) = delete;

 private:
  std::string name_;
  tav::ExternalDecoderFactory previous_;
};

// The codec library's software decoder behind the registry's name, its
// pictures repacked into `format` by the library (as a platform decoder's
// surfaces of packed 4:2:2 come out once copied to memory).
class RepackingDecoder : public tav::ExternalDecoder {
 public:
  explicit RepackingDecoder(AVPixelFormat format) : format_(format) {}
  ~RepackingDecoder() override {
    sws_freeContext(sws_);
    av_frame_free(&decoded_);
    avcodec_free_context(&inner_);
  }
  int Open(AVCodecContext* context) override {
    const AVCodec* codec = avcodec_find_decoder(context->codec_id);
    inner_ = avcodec_alloc_context3(codec);
    decoded_ = av_frame_alloc();
    if (!inner_ || !decoded_) return AVERROR(ENOMEM);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    int ret = parameters ? avcodec_parameters_from_context(parameters, context) : AVERROR(ENOMEM);
    if (ret >= 0) ret = avcodec_parameters_to_context(inner_, parameters);
    avcodec_parameters_free(&parameters);
    if (ret >= 0) ret = avcodec_open2(inner_, codec, nullptr);
    context->pix_fmt = format_;
    return ret;
  }
  int SendPacket(const AVPacket* packet) override { return avcodec_send_packet(inner_, packet); }
  int ReceiveFrame(AVFrame* frame) override {
    int ret = avcodec_receive_frame(inner_, decoded_);
    if (ret < 0) return ret;
    frame->format = format_;
    frame->width = decoded_->width;
    frame->height = decoded_->height;
    ret = av_frame_get_buffer(frame, 32);
    if (ret >= 0) ret = av_frame_copy_props(frame, decoded_);
    sws_ = sws_getCachedContext(sws_, decoded_->width, decoded_->height, static_cast<AVPixelFormat>(decoded_->format),
                                frame->width, frame->height, format_, SWS_POINT, nullptr, nullptr, nullptr);
    if (ret >= 0 && sws_ != nullptr) {
      sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, frame->data, frame->linesize);
    }
    av_frame_unref(decoded_);
    return ret < 0 ? ret : 0;
  }
  void Flush() override { avcodec_flush_buffers(inner_); }

 private:
  AVPixelFormat format_;
  AVCodecContext* inner_ = nullptr;
  AVFrame* decoded_ = nullptr;
  SwsContext* sws_ = nullptr;
};

// A factory of RepackingDecoder for `format`, to register under a hardware
// decoder's name.
inline tav::ExternalDecoderFactory Repacking(AVPixelFormat format) {
  return [format] { return std::unique_ptr<tav::ExternalDecoder>(std::make_unique<RepackingDecoder>(format)); };
}

}  // namespace zelvo::test
