/*
 * Adapts the asynchronous VideoToolbox decoders to the ExternalDecoder interface and registers a
 * factory for each under its codec's own name. A decoder is built only when a factory runs; its
 * calls then pass straight through, return codes included.
 */
#include "editor2/codec/vt_async_decoders.h"

#include "editor2/codec/decoder_registry.h"
#include "ffcodecext/vtasync/videotoolbox_async.h"

namespace tav {

namespace {

class VideoToolboxAsyncExternalDecoder : public ExternalDecoder {
 public:
  explicit VideoToolboxAsyncExternalDecoder(const VTAsyncCodec* codec) : decoder_(codec) {}
  int Open(AVCodecContext* context) override { return decoder_.Open(context); }
  int SetOption(const std::string& name, const std::string& value) override {
    return decoder_.SetOption(name.c_str(), value.c_str());
  }
  int SendPacket(const AVPacket* packet) override { return decoder_.SendPacket(packet); }
  int ReceiveFrame(AVFrame* frame) override { return decoder_.ReceiveFrame(frame); }
  void Flush() override { decoder_.Flush(); }

 private:
  VideoToolboxAsyncDecoder decoder_;
};

}  // namespace

void RegisterVideoToolboxAsyncDecoders() {
  for (const VTAsyncCodec* codec : {&ff_h264_videotoolboxasync_decoder, &ff_hevc_videotoolboxasync_decoder}) {
    // The codec pointer is captured by value because the loop variable is gone by the time the
    // factory runs.
    DecoderRegistry::Register(codec->name, [codec]() -> std::unique_ptr<ExternalDecoder> {
      return std::make_unique<VideoToolboxAsyncExternalDecoder>(codec);
    });
  }
}

}  // namespace tav
