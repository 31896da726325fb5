/*
 * Creates FFmpeg codec parameters and unopened decoder and encoder contexts, each held in a
 * shared_ptr whose deleter calls the library's matching free function. Decoder lookups by ID or by
 * name meet in WrapDecodeContext, which sets the picture size limit and attaches
 * FreeDecodeContext; encoders skip both. A codec that is not found, or a context that cannot be
 * allocated, comes back as null, so callers must test the result before using it.
 */
#include "av_toolbox/codec_util.h"

#include "ffcodecext/mp4/mp4_check.h"
#include "llog/llog.h"

namespace tav {

namespace {

bool IsCuvid(const AVCodecContext* ctx) {
  return ctx->codec && ctx->codec->name &&
         (std::string(ctx->codec->name) == "h264_cuvid" || std::string(ctx->codec->name) == "hevc_cuvid");
}

// Deleter of every decoder context made here. The record hangs off the context, so it must go
// first. The cast is unchecked: on a cuvid or CUDA context, a non-null `opaque` must be a
// CuvidDecodeOpaque created with new.
void FreeDecodeContext(AVCodecContext* ctx) {
  // A cuvid context that never opened keeps its software pixel format, yet its
  // record is still ours to free.
  if (ctx->opaque && (ctx->pix_fmt == AV_PIX_FMT_CUDA || IsCuvid(ctx))) {
    auto* opaque = static_cast<CuvidDecodeOpaque*>(ctx->opaque);
    // A context that never received a buffer still has null here, which av_buffer_unref accepts.
    av_buffer_unref(&opaque->bufferRef);
    delete opaque;
    ctx->opaque = nullptr;
    LLOGV << "unref cuvid decode opaque.";
  }
  avcodec_free_context(&ctx);
}

std::shared_ptr<AVCodecContext> WrapDecodeContext(const AVCodec* codec) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // A parameter set in any packet can resize the picture; the decoder
  // refuses one above the editor's largest instead of allocating its frames.
  ctx->max_pixels = mp4::kMaxLumaSamples;
  return std::shared_ptr<AVCodecContext>(ctx, FreeDecodeContext);
}

}  // namespace

std::shared_ptr<AVCodecParameters> NewAVCodecParameters() {
  AVCodecParameters* par = avcodec_parameters_alloc();
  LLOG_CHECK(par != nullptr);
  return std::shared_ptr<AVCodecParameters>(par, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
}

std::shared_ptr<AVCodecContext> NewAVDecodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) {
    LLOGW << "unable to find decoder ID:" << id;
    return nullptr;
  }
  return WrapDecodeContext(codec);
}

std::shared_ptr<AVCodecContext> NewAVDecodeContextFromName(const std::string& name, void* userData) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
  if (!codec) {
    LLOGW << "unable to find decoder:" << name;
    return nullptr;
  }
  auto ctx = WrapDecodeContext(codec);
  if (ctx && (name == "h264_cuvid" || name == "hevc_cuvid")) {
    // The context owns this record until FreeDecodeContext deletes it, so callers must not put
    // another pointer in `opaque`. IsCuvid has to recognise the same two names, or the record of
    // an unopened context would leak.
    ctx->opaque = new CuvidDecodeOpaque{nullptr, userData};
  }
  return ctx;
}

// H.264, for example, becomes a lookup of "h264_videotoolboxasync", which still passes through
// WrapDecodeContext and its size limit. Null means either another codec ID or an FFmpeg build
// without that decoder; only the latter logs a warning.
std::shared_ptr<AVCodecContext> NewAVHwaccelDecodeContextFromID(AVCodecID id, bool /*flag*/, void* /*userData*/) {
  switch (id) {
    case AV_CODEC_ID_HEVC:
      return NewAVDecodeContextFromName("hevc_videotoolboxasync", nullptr);
    case AV_CODEC_ID_H264:
      return NewAVDecodeContextFromName("h264_videotoolboxasync", nullptr);
    default:
      return nullptr;
  }
}

std::shared_ptr<AVCodecContext> NewAVEncodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) {
    LLOGW << "unable to find encoder, ID:" << id;
    return nullptr;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  return std::shared_ptr<AVCodecContext>(ctx, [](AVCodecContext* c) { avcodec_free_context(&c); });
}

std::shared_ptr<AVCodecContext> NewAVEncodeContextFromName(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    LLOGW << "unable to find encoder name:" << name;
    return nullptr;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  return std::shared_ptr<AVCodecContext>(ctx, [](AVCodecContext* c) {
    avcodec_close(c);
    avcodec_free_context(&c);
  });
}

// Callers need a fallback for null, as with the hardware decoders.
std::shared_ptr<AVCodecContext> NewAVHwaccelEncodeContextFromID(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_HEVC:
      return NewAVEncodeContextFromName("hevc_videotoolbox");
    case AV_CODEC_ID_H264:
      return NewAVEncodeContextFromName("h264_videotoolbox");
    default:
      return nullptr;
  }
}

}  // namespace tav
