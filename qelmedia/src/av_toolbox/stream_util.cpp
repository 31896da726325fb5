/*
 * Creates output contexts and streams whose shared pointers carry the matching way to free them. A
 * stream made by NewAVStream or NewVideoStream owns itself, while one from AddAVStream lives and
 * dies with its context.
 */
#include "av_toolbox/stream_util.h"

#include "llog/llog.h"

namespace tav {

std::shared_ptr<AVFormatContext> NewOutputAVFormatContext(const std::string& formatName, const std::string& fileName) {
  AVFormatContext* ctx = nullptr;
  int ret = avformat_alloc_output_context2(&ctx, nullptr, formatName.empty() ? nullptr : formatName.c_str(),
                                           fileName.c_str());
  LLOG_CHECK(ret >= 0);
  // Frees the context with its streams, but does not close an opened `pb`: that stays with whoever
  // opened it.
  return std::shared_ptr<AVFormatContext>(ctx, [](AVFormatContext* c) { avformat_free_context(c); });
}

std::shared_ptr<AVStream> NewAVStream() {
  auto* st = static_cast<AVStream*>(av_mallocz(sizeof(AVStream)));
  LLOG_CHECK(st != nullptr);
  st->codecpar = avcodec_parameters_alloc();
  LLOG_CHECK(st->codecpar != nullptr);
  // The parameters are a separate allocation, so they go before the struct that points to them.
  return std::shared_ptr<AVStream>(st, [](AVStream* s) {
    avcodec_parameters_free(&s->codecpar);
    av_free(s);
  });
}

std::shared_ptr<AVStream> AddAVStream(const std::shared_ptr<AVFormatContext>& ctx) {
  AVStream* st = avformat_new_stream(ctx.get(), nullptr);
  if (!st) return nullptr;
  // The pointer does not keep `ctx` alive either, and dangles once the context is freed.
  return std::shared_ptr<AVStream>(st, [](AVStream*) {});
}

std::shared_ptr<AVStream> NewVideoStream(int width, int height, AVRational frameRate, AVRational timeBase,
                                         AVCodecID codec, AVPixelFormat format) {
  auto st = NewAVStream();
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = codec;
  // Zero leaves the muxer to pick the tag its container uses for this codec.
  st->codecpar->codec_tag = 0;
  st->codecpar->width = width;
  st->codecpar->height = height;
  st->codecpar->format = format;
  st->avg_frame_rate = frameRate;
  st->time_base = timeBase;
  return st;
}

}  // namespace tav
