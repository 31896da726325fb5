/*
 * Drives an output format context from header to trailer. Streams are added and marked first, Open
 * connects the output and writes the header, packets follow, and Close writes the trailer and
 * drops the context, so a muxer serves one output. headerWritten_ is the gate: while it is false,
 * packets and fragment flushes are refused and Close does nothing. mutex_ covers Open, writing and
 * Close, whereas AddStream and the metadata setter take no lock and belong before them. Output
 * goes through the caller's sink or a file the library opens, unless the format does its own I/O.
 */
#include "av_toolbox/muxer.h"

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/stream_util.h"
#include "ffcodecext/movenc/mov_additions.h"
#include "llog/llog.h"

namespace tav {

Muxer::Muxer(std::shared_ptr<AVFormatContext> context) : fmt_ctx_(std::move(context)) {}

Muxer::~Muxer() {
  // Close returns early when no header was written, so the members are released here as well; the
  // sink goes after Close because the trailer is still written through it.
  Close();
  io_source_.reset();
  fmt_ctx_.reset();
  streams_.clear();
}

int Muxer::InterruptCallback(void* muxer) { return static_cast<Muxer*>(muxer)->abort_ ? 1 : 0; }

int Muxer::Open(std::shared_ptr<IOSource> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  AVFormatContext* ctx = fmt_ctx_.get();
  ctx->interrupt_callback.callback = &Muxer::InterruptCallback;
  ctx->interrupt_callback.opaque = this;

  if (sink) {
    LLOGI << "use custom iosource mux.";
    io_source_ = sink;
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    const bool writable = sink->IsWritable();
    // The I/O context keeps a raw pointer to the sink, so io_source_ holds the sink alive
    // meanwhile. A null seek callback marks the output as not seekable.
    ctx->pb = buffer ? avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, sink.get(), nullptr,
                                          writable ? IOSourceWriteWrap : nullptr,
                                          sink->IsSeekable() ? IOSourceSeekWrap : nullptr)
                     : nullptr;
    if (!ctx->pb) {
      av_free(buffer);
      io_source_.reset();
      return AVERROR(ENOMEM);
    }
  } else if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
    int ret = avio_open2(&ctx->pb, ctx->url, AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
    if (ret < 0) {
      LLOGE << "avio open error:" << FFmpegErrorToString(ret);
      avio_closep(&ctx->pb);
      return ret;
    }
  }

  int ret = avformat_write_header(ctx, nullptr);
  if (ret < 0) {
    LLOGE << "writer header error:" << FFmpegErrorToString(ret);
    // Nothing will close the output later (no header, no trailer): close it here.
    if (io_source_) {
      // pb->buffer is freed rather than the block allocated above, as the library may have
      // replaced it, and avio_context_free leaves the buffer to its user.
      av_freep(&ctx->pb->buffer);
      avio_context_free(&ctx->pb);
      io_source_.reset();
    } else if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&ctx->pb);
    }
    return ret;
  }
  av_dump_format(ctx, 0, ctx->url, 1);
  headerWritten_ = true;
  return 0;
}

std::shared_ptr<AVStream> Muxer::AddStream() {
  auto st = AddAVStream(fmt_ctx_);
  if (!st) return st;
  // WritePacket uses stream_index as a position in streams_, so the two must agree.
  st->index = static_cast<int>(streams_.size());
  streams_.push_back(st);
  return st;
}

int Muxer::WritePacket(std::shared_ptr<AVPacket> packet, AVRational timeBase) {
  const int index = packet->stream_index;
  // An index we never handed out would write through a stream that does not exist.
  if (index < 0 || static_cast<size_t>(index) >= streams_.size()) {
    LLOGE << "write frame err: no stream " << index;
    return AVERROR(EINVAL);
  }
  // The streams belong to the output context, which Close frees: check the
  // state before reading a stream's time base.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!headerWritten_) return AVERROR(EINVAL);
  // Writing the header may change a stream's time base, so the conversion waits until then: 40 in
  // 1/1000 becomes 3600 in 1/90000. It edits the caller's packet, and the write then takes over
  // its data reference, so pass a ClonePacket copy to keep one.
  av_packet_rescale_ts(packet.get(), timeBase, streams_[index]->time_base);
  int ret = av_interleaved_write_frame(fmt_ctx_.get(), packet.get());
  if (ret < 0) {
    LLOGE << "write frame err:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Muxer::WriteNewFragmentMP4() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!headerWritten_) return AVERROR(EINVAL);
  int ret = av_write_frame(fmt_ctx_.get(), nullptr);
  // 1 means the fragment was flushed and nothing is left: a success.
  return ret > 0 ? 0 : ret;
}

int Muxer::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!headerWritten_) return 0;
  // Cleared before the trailer, so a failed one is not tried again and later writes are refused.
  headerWritten_ = false;
  AVFormatContext* ctx = fmt_ctx_.get();
  int ret = av_write_trailer(ctx);
  // The fragmenting MP4 writer reports the size of its last write here.
  if (ret > 0) ret = 0;
  if (ret < 0) {
    LLOGE << "write trailer error:" << FFmpegErrorToString(ret);
  }

  if (io_source_) {
    if (ctx->pb) {
      av_freep(&ctx->pb->buffer);
      avio_context_free(&ctx->pb);
    }
    ctx->pb = nullptr;
  } else if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
    // Closing flushes the last buffered bytes, so its error counts unless the trailer already
    // failed.
    int closeRet = avio_closep(&ctx->pb);
    if (closeRet < 0) {
      LLOGE << "close failed: " << FFmpegErrorToString(closeRet);
      if (ret >= 0) ret = closeRet;
    }
    // Boxes the stock MP4 writer cannot write go into the finished file.
    if (ret >= 0) {
      int addRet = mp4::WriteStreamAdditions(ctx);
      if (addRet < 0) ret = addRet;
    }
  }
  io_source_.reset();
  fmt_ctx_.reset();
  LLOGV << "muxer close.";
  return ret;
}

void Muxer::set_panorama_video_metadata(std::shared_ptr<AVStream>& stream, const std::string& sphericalType,
                                        const std::string& stereoType) {
  AVStream* st = stream.get();
  LLOG_CHECK(st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      << "panorama video metadata must be injected into video type stream";
  LLOGV << "set video stream:" << st->index << " panorama video metadata," << " spherical_type:" << sphericalType
        << ", stereo_type:" << stereoType;
  // At the default compliance level the library's MP4 writer leaves out its spherical and stereo
  // boxes.
  fmt_ctx_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;

  const bool tiled = sphericalType == "tiled equirectangular";
  av_dict_set(&st->metadata, "spherical_mapping", tiled ? "half_equirectangular" : sphericalType.c_str(), 0);
  av_dict_set(&st->metadata, "stereo_3d", stereoType.c_str(), 0);

  if (sphericalType == "equirectangular" || sphericalType == "cubemap" || tiled) {
    size_t size = 0;
    AVSphericalMapping* mapping = av_spherical_alloc(&size);
    if (mapping) {
      // The library knows the tiled projection by its unmapped name, so the lookup uses
      // sphericalType, not the metadata value.
      mapping->projection = static_cast<AVSphericalProjection>(av_spherical_from_name(sphericalType.c_str()));
      if (tiled) {
        // Bounds are fractions of 2^32 cut from each edge: 0x40000000 is a quarter, so a quarter
        // off left and right leaves the middle half at full height.
        mapping->bound_left = 0x40000000;
        mapping->bound_top = 0;
        mapping->bound_right = 0x40000000;
        mapping->bound_bottom = 0;
      }
      // On success the stream owns mapping; on failure ownership stays here, hence the free.
      if (av_stream_add_side_data(st, AV_PKT_DATA_SPHERICAL, reinterpret_cast<uint8_t*>(mapping), size) < 0) {
        av_free(mapping);
      }
    }
  } else {
    LLOGE << "unknown spherical type: " << sphericalType;
  }

  const char* stereoName = stereoType == "mono"         ? "2D"
                           : stereoType == "left-right" ? "side by side"
                           : stereoType == "top-bottom" ? "top and bottom"
                                                        : nullptr;
  if (stereoName) {
    AVStereo3D* stereo = av_stereo3d_alloc();
    if (stereo) {
      stereo->type = static_cast<AVStereo3DType>(av_stereo3d_from_name(stereoName));
      if (av_stream_add_side_data(st, AV_PKT_DATA_STEREO3D, reinterpret_cast<uint8_t*>(stereo), sizeof(*stereo)) <
          0) {
        av_free(stereo);
      }
    }
  } else {
    LLOGE << "unknown stereo type:" << stereoType;
  }
}

}  // namespace tav

