/*
 * Feeds frames to one codec context and hands back the encoded packets. Open comes first: it also
 * allocates the packet that ReceivePacket reuses. After SendEOF, ReceivePacket drains what the
 * codec still holds until AVERROR_EOF.
 */
#include "av_toolbox/encoder.h"

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"

namespace tav {

Encoder::Encoder(std::shared_ptr<AVCodecContext> context) : enc_ctx_(std::move(context)) {}

Encoder::~Encoder() { av_packet_free(&bufferPkt_); }

int Encoder::Open() {
  int ret = avcodec_open2(enc_ctx_.get(), enc_ctx_->codec, nullptr);
  if (ret < 0) {
    LLOGE << "avcodec open encoder:" << avcodec_get_name(enc_ctx_->codec_id) << " failed:"
          << FFmpegErrorToString(ret);
  }
  if (!bufferPkt_) bufferPkt_ = av_packet_alloc();
  LLOG_CHECK(bufferPkt_ != nullptr);
  return ret;
}

int Encoder::SendFrame(std::shared_ptr<AVFrame> in_frame) {
  LLOG_CHECK(in_frame != nullptr);
  auto frame = CloneAVFrame(in_frame);
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  int ret = avcodec_send_frame(enc_ctx_.get(), frame.get());
  // The codec did not take this frame: the caller has to send it again after receiving packets.
  if (ret == AVERROR(EAGAIN)) {
    LLOGW << "send frame err EAGAIN, you should receive pkt first";
  } else if (ret < 0) {
    LLOGW << "send frame err:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Encoder::SendEOF() { return avcodec_send_frame(enc_ctx_.get(), nullptr); }

int Encoder::ReceivePacket(std::shared_ptr<QELPacket>& packet) {
  if (!bufferPkt_) {  // not opened
    packet.reset();
    return AVERROR(EINVAL);
  }
  int ret = avcodec_receive_packet(enc_ctx_.get(), bufferPkt_);
  if (ret < 0) {
    packet.reset();
    // AVERROR_EOF, the normal end of a drain, is logged too.
    if (ret != AVERROR(EAGAIN)) {
      LLOGW << "receive pkt warning:" << FFmpegErrorToString(ret);
    }
    return ret;
  }
  packet = NewPacket();
  // The caller's packet takes its own reference to the data, so it stays valid when bufferPkt_ is
  // blanked for the next receive.
  ret = av_packet_ref(packet.get(), bufferPkt_);
  av_packet_unref(bufferPkt_);
  if (ret < 0) packet.reset();
  return ret;
}

}  // namespace tav
