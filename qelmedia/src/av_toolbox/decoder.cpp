#include "av_toolbox/decoder.h"

#include <cstring>

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"

namespace tav {

Decoder::Decoder(std::shared_ptr<AVCodecContext> context) : dec_ctx_(std::move(context)) {
  LLOG_CHECK(dec_ctx_ != nullptr);
}

// The codec library's own VideoToolbox decoding context does not exist on this
// platform, so there is nothing to release before the context goes.
Decoder::~Decoder() = default;

int Decoder::Open() {
  // Whatever the packets come from (a file, a cache beside it), the
  // library's bounds hold before it decodes the first.
  InitFFmpeg();
  const AVPixelFormat noted = dec_ctx_->pix_fmt;
  int ret = avcodec_open2(dec_ctx_.get(), dec_ctx_->codec, nullptr);
  if (ret >= 0 && dec_ctx_->codec && std::strcmp(dec_ctx_->codec->name, "hevc") == 0) {
    dec_ctx_->pix_fmt = noted;
  }
  if (ret < 0) {
    LLOGE << "avcodec open failed:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Decoder::SendPacket(std::shared_ptr<AVPacket> in_pkt) {
  LLOG_CHECK(in_pkt != nullptr);
  int ret = avcodec_send_packet(dec_ctx_.get(), in_pkt.get());
  if (ret == 0) return 0;
  if (ret == AVERROR(EAGAIN)) {
    LLOGV << "send_packet error EAGAIN";
  } else {
    LLOGE << "send_packet err, code:" << ret << ", desc:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Decoder::SendEOF() { return avcodec_send_packet(dec_ctx_.get(), nullptr); }

int Decoder::ReceiveFrame(std::shared_ptr<AVFrame>& frame) {
  auto decoded = NewAVFrame();
  int ret = avcodec_receive_frame(dec_ctx_.get(), decoded.get());
  if (ret == 0) {
    frame = decoded;
  } else if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
    LLOGE << "receive frame err, code" << ret << " , desc:" << FFmpegErrorToString(ret);
  }
  return ret;
}

void Decoder::FlushBuffer() {
  // Only the platform decoder path would need its context released first;
  // that path is absent here.
  avcodec_flush_buffers(dec_ctx_.get());
}

}  // namespace tav
