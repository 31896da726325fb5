// Thin wrapper of one encoder context: frames in, packets out.
#pragma once

#include <memory>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/packet_util.h"

namespace tav {

class AbstractEncoder {
 public:
  virtual ~AbstractEncoder() = default;
  virtual int Open() = 0;
  virtual int SendFrame(std::shared_ptr<AVFrame> frame) = 0;
  virtual int SendEOF() = 0;
  virtual int ReceivePacket(std::shared_ptr<QELPacket>& packet) = 0;
  virtual std::shared_ptr<AVCodecContext> GetCodecContext() = 0;
};

class Encoder : public AbstractEncoder {
 public:
  explicit Encoder(std::shared_ptr<AVCodecContext> context);
  ~Encoder() override;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  int Open() override;
  // Sends a clone whose picture type is cleared, so the encoder picks frame types.
  int SendFrame(std::shared_ptr<AVFrame> frame) override;
  int SendEOF() override;
  // On failure `packet` becomes empty.
  int ReceivePacket(std::shared_ptr<QELPacket>& packet) override;
  std::shared_ptr<AVCodecContext> GetCodecContext() override { return enc_ctx_; }

 private:
  std::shared_ptr<AVCodecContext> enc_ctx_;
  AVPacket* bufferPkt_ = nullptr;
};

}  // namespace tav
