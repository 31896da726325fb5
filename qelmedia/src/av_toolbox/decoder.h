// Thin wrapper of one opened decoder context: packets in, frames out.
#pragma once

#include <memory>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

class Decoder {
 public:
  explicit Decoder(std::shared_ptr<AVCodecContext> context);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int Open();
  int SendPacket(std::shared_ptr<AVPacket> packet);
  // Starts draining.
  int SendEOF();
  // On success `frame` takes the decoded frame; otherwise it is left as it was.
  int ReceiveFrame(std::shared_ptr<AVFrame>& frame);
  void FlushBuffer();
  const std::shared_ptr<AVCodecContext>& context() const { return dec_ctx_; }

 private:
  std::shared_ptr<AVCodecContext> dec_ctx_;
};

}  // namespace tav
