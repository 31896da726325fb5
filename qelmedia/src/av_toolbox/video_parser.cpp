#include "av_toolbox/video_parser.h"

#include "av_toolbox/codec_util.h"
#include "av_toolbox/decoder.h"
#include "llog/llog.h"

namespace tav {

VideoParser::VideoParser(const std::string& path) : path_(path) {}

bool VideoParser::Open() {
  demuxer_ = std::make_shared<Demuxer>(path_);
  return demuxer_->Open(nullptr, nullptr) == 0;
}

int VideoParser::ScreenshotAt(int64_t timeMs, std::shared_ptr<AVFrame>& frame) {
  AVStream* video_stream = demuxer_->video_stream();
  if (!video_stream) return -1;
  const AVRational ms{1, 1000};
  int64_t ts = av_rescale_q(timeMs, ms, video_stream->time_base);
  if (demuxer_->Seek(video_stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0) return -2;

  auto decode_ctx = NewAVDecodeContextFromID(video_stream->codecpar->codec_id);
  if (!decode_ctx) return -3;
  LLOG_CHECK(avcodec_parameters_to_context(decode_ctx.get(), video_stream->codecpar) == 0);
  Decoder decoder(decode_ctx);
  if (decoder.Open() < 0) return -3;

  // A clip cut without re-encoding starts at a key frame before its first
  // shown picture: the decoder drops what it decodes of those packets, and
  // the frame comes out of a later one. Packets go in until one does, up to
  // a long group of pictures; then the decoder is drained.
  constexpr int kMostPackets = 600;
  std::shared_ptr<AVFrame> decoded;
  int sent = 0;
  bool draining = false;
  while (true) {
    const int received = decoder.ReceiveFrame(decoded);
    if (received == 0 && decoded) break;
    if (received != AVERROR(EAGAIN) || draining) return -3;
    std::shared_ptr<QELPacket> packet;
    while (sent < kMostPackets && demuxer_->NextPacket(packet) == 0) {
      if (packet && packet->stream_index == video_stream->index) break;
      packet.reset();
    }
    if (packet) {
      ++sent;
      decoder.SendPacket(packet);
    } else {
      draining = true;
      decoder.SendEOF();
    }
  }
  decoded->pts = av_rescale_q(decoded->pts, video_stream->time_base, ms);
  frame = decoded;
  return 0;
}

}  // namespace tav
