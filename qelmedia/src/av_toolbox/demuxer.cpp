#include "av_toolbox/demuxer.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "av_toolbox/byte_sources.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/filter_util.h"
#include "editor2/utils/image_limits.h"
#include "ffcodecext/mp4/mp4_check.h"
#include "llog/llog.h"

namespace tav {

namespace {

// Left to itself the library opens a file as whatever its bytes look like: a
// picture it decodes whole to read its stream information, or a playlist or
// concatenation list that opens further files and addresses. The editor's
// media are MP4 and QuickTime files (camera videos, plain clips), local or
// fetched over HTTP(S).
constexpr char kReadContainers[] = "mov,mp4,m4a,3gp,3g2,mj2";
// An HTTPS address through a proxy (http_proxy) tunnels through "httpproxy".
constexpr char kReadProtocols[] = "file,http,https,httpproxy,tcp,tls";

// Every video stream is H.264 or HEVC (what the cameras and the exporter
// write) within the codecs' largest picture: anything else would be decoded
// to find its stream information. Cover art (a clip's or a music file's) is
// a still held to the still checks, and is never decoded here (see Open).
bool VideoStreamsAllowed(const AVFormatContext* ctx, std::string* failure) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      const AVPacket& cover = stream->attached_pic;
      if (!cover.data || cover.size <= 0) {
        *failure = "cover art without its picture";
        return false;
      }
      if (!CheckedStillFormat(cover.data, static_cast<size_t>(cover.size), failure)) {
        *failure = "cover art: " + *failure;
        return false;
      }
      continue;
    }
    // One the library cannot name (VVC in this version) would still show
    // its sample entry's size, and no reader could decode it.
    if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) {
      *failure = par->codec_id == AV_CODEC_ID_NONE ? std::string("a video stream of a codec the library does not know")
                                                   : std::string("a video stream of ") + avcodec_get_name(par->codec_id);
      return false;
    }
    const size_t extradata = par->extradata && par->extradata_size > 0 ? static_cast<size_t>(par->extradata_size) : 0;
    if (!mp4::VideoPictureAllowed(par->codec_id == AV_CODEC_ID_HEVC, par->width, par->height, par->extradata,
                                  extradata, failure)) {
      return false;
    }
  }
  return true;
}

// The names of every decoder of the codecs of the streams that are not cover
// art, comma separated (the library may probe with any of them); nothing
// when the file has no cover art.
std::optional<std::string> DecodersBesideCoverArt(const AVFormatContext* ctx) {
  std::set<AVCodecID> codecs;
  bool cover = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      cover = true;
    } else {
      codecs.insert(ctx->streams[i]->codecpar->codec_id);
    }
  }
  if (!cover) return std::nullopt;
  std::string names;
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (!av_codec_is_decoder(codec) || !codecs.count(codec->id)) continue;
    if (!names.empty()) names += ',';
    names += codec->name;
  }
  // An empty list would let every decoder open.
  return names.empty() ? std::string("none") : names;
}

}  // namespace

int IOSourceReadWrap(void* opaque, uint8_t* buffer, int size) {
  return static_cast<IOSource*>(opaque)->Read(buffer, size);
}

int IOSourceWriteWrap(void* opaque, uint8_t* buffer, int size) {
  return static_cast<IOSource*>(opaque)->Write(buffer, size);
}

int64_t IOSourceSeekWrap(void* opaque, int64_t offset, int whence) {
  return static_cast<IOSource*>(opaque)->Seek(offset, whence);
}

int BSFFilter::Open(const std::string& filterName, const AVStream* stream) {
  bsf_ctx_ = NewAVBSFContext(filterName, stream);
  if (!bsf_ctx_) return -1;
  int ret = av_bsf_init(bsf_ctx_.get());
  if (ret < 0) {
    LLOGE << "bsf_init failed:" << ret << FFmpegErrorToString(ret);
  }
  LLOGI << "bsf_init ret:" << ret;
  return ret;
}

int BSFFilter::SendPacket(std::shared_ptr<QELPacket> packet) { return av_bsf_send_packet(bsf_ctx_.get(), packet.get()); }

int BSFFilter::ReceivePacket(std::shared_ptr<QELPacket>& packet) {
  return av_bsf_receive_packet(bsf_ctx_.get(), packet.get());
}

Demuxer::Demuxer(const std::string& url) : url_(url) {}

Demuxer::~Demuxer() {
  if (!closed_) Close();
  bsf_.reset();
  io_source_.reset();
}

int Demuxer::InterruptCallback(void* demuxer) { return static_cast<Demuxer*>(demuxer)->abort_ ? 1 : 0; }

int Demuxer::Open(const std::map<std::string, std::string>* options, std::shared_ptr<IOSource> source) {
  AVDictionary* dict = nullptr;
  if (options) {
    for (const auto& [key, value] : *options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
  }
  av_dict_set(&dict, "format_whitelist", kReadContainers, AV_DICT_DONT_OVERWRITE);
  av_dict_set(&dict, "protocol_whitelist", kReadProtocols, AV_DICT_DONT_OVERWRITE);
  fmt_ctx_ = avformat_alloc_context();
  if (!fmt_ctx_) {
    av_dict_free(&dict);
    return AVERROR(ENOMEM);
  }
  fmt_ctx_->interrupt_callback.callback = &Demuxer::InterruptCallback;
  fmt_ctx_->interrupt_callback.opaque = this;

  // The boxes are checked before the library reads them, and what it then
  // reads is what was checked.
  int ret = 0;
  std::string refusal;
  const std::unique_ptr<InputBytes> input =
      OpenInputBytes(url_, std::move(source), dict, fmt_ctx_->interrupt_callback, &ret);
  if (input) {
    ret = input->Check(&refusal);
    source = input->ForLibrary();
  }
  if (source) {
    LLOGI << "use custom iosource demux.";
    io_source_ = source;
    constexpr int kBufferSize = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kBufferSize, 0, source.get(), IOSourceReadWrap, nullptr,
                                                   source->IsSeekable() ? IOSourceSeekWrap : nullptr)
                             : nullptr;
    if (!pb) {
      av_free(buffer);
      avformat_free_context(fmt_ctx_);
      fmt_ctx_ = nullptr;
      io_source_.reset();
      av_dict_free(&dict);
      return AVERROR(ENOMEM);
    }
    fmt_ctx_->pb = pb;
  }
  // Side data stays in the packets' side-data lists in this library version;
  // clearing the defaults keeps the input free of any muxing-side flag.
  fmt_ctx_->flags = 0;

  // The library's reader allocates by what the tables declare as it opens
  // the input: it runs only on what passed.
  AVIOContext* customPb = fmt_ctx_->pb;
  const bool passed = ret == 0;
  if (passed) ret = avformat_open_input(&fmt_ctx_, url_.c_str(), nullptr, &dict);
  if (passed && ret < 0 && input && input->Failure()) ret = input->Failure();
  av_dict_free(&dict);
  if (ret < 0) {
    if (!passed) {
      if (!refusal.empty()) {
        LLOGW << "refusing " << url_ << ": " << refusal;
      }
      avformat_free_context(fmt_ctx_);
    }
    // The library frees the context but never a caller's I/O context.
    if (customPb) {
      av_freep(&customPb->buffer);
      avio_context_free(&customPb);
    }
    io_source_.reset();
    fmt_ctx_ = nullptr;
    LLOGE << "avformat open input error:" << FFmpegErrorToString(ret);
    return ret;
  }
  // What the streams hold is judged from the boxes, and again from what the
  // probe makes of the first samples.
  auto refuseStreams = [&] {
    if (VideoStreamsAllowed(fmt_ctx_, &refusal)) return false;
    LLOGW << "refusing " << url_ << ": " << refusal;
    LLOGE << "avformat open input error:" << FFmpegErrorToString(AVERROR_INVALIDDATA);
    Close();
    return true;
  };
  if (refuseStreams()) return AVERROR_INVALIDDATA;
  // Cover art would be decoded to find its stream information: only the
  // other streams' decoders may open (the cover's parameters stay unknown).
  if (const std::optional<std::string> decoders = DecodersBesideCoverArt(fmt_ctx_)) {
    av_freep(&fmt_ctx_->codec_whitelist);
    fmt_ctx_->codec_whitelist = av_strdup(decoders->c_str());
  }
  fmt_ctx_->max_analyze_duration = 1000000;
  // The probe decodes the first packets, whose parameter sets may declare
  // any picture: its decoders are held to the largest the editor reads.
  std::vector<AVDictionary*> probe(fmt_ctx_->nb_streams, nullptr);
  for (AVDictionary*& streamOptions : probe) av_dict_set_int(&streamOptions, "max_pixels", mp4::kMaxLumaSamples, 0);
  avformat_find_stream_info(fmt_ctx_, probe.empty() ? nullptr : probe.data());
  for (AVDictionary*& streamOptions : probe) av_dict_free(&streamOptions);
  if (input) input->Indexed();
  // The input failed under the probe (a server gone silent): no open.
  if (const int failure = input ? input->Failure() : 0) {
    LLOGE << "avformat open input error:" << FFmpegErrorToString(failure);
    Close();
    return failure;
  }
  // The probe's parser reads the parameter sets of the first samples too, and
  // reports the picture they declare: held to the same checks as the boxes'.
  if (refuseStreams()) return AVERROR_INVALIDDATA;

  video_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  subtitle_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  data_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_DATA, -1, -1, nullptr, 0);

  AVStream* video = video_stream();
  if (video) {
    AVCodecParameters* par = video->codecpar;
    bool lengthPrefixed = (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) &&
                          par->extradata && par->extradata_size > 0 && par->extradata[0] == 1;
    if (lengthPrefixed) {
      LLOGV << "check is mp4 format, need filter to annexb";
      bsf_ = std::make_shared<BSFFilter>();
      ret = bsf_->Open(par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb", video);
      if (ret < 0) return ret;
      avcodec_parameters_copy(video->codecpar, bsf_->bsf_ctx()->par_out);
      video->time_base = bsf_->bsf_ctx()->time_base_out;
    }
  }
  return 0;
}

int Demuxer::ReadNextPacket(std::shared_ptr<QELPacket>& packet) {
  auto local = NewPacket();
  int ret = av_read_frame(fmt_ctx_, local.get());
  if (ret < 0) {
    packet.reset();
    return ret;
  }
  packet = local;
  return 0;
}

int Demuxer::NextPacket(std::shared_ptr<QELPacket>& packet) {
  int ret = ReadNextPacket(packet);
  if (!bsf_) return ret;
  if (ret == AVERROR_EOF) {
    if (readEof_) return AVERROR_EOF;
    readEof_ = true;
    LLOGV << "ReadPacket eof.";
  } else if (ret < 0) {
    return ret;
  } else {
    if (packet->stream_index != video_index_) return 0;
    int sent = bsf_->SendPacket(packet);
    if (sent < 0) {
      LLOGW << "bsf_filter, send pkt err:" << FFmpegErrorToString(sent);
    }
  }
  packet = NewPacket();
  ret = bsf_->ReceivePacket(packet);
  if (ret == 0) return 0;
  if (ret == AVERROR_EOF) {
    LLOGV << "filter receive pkt eof";
    return AVERROR_EOF;
  }
  if (!readEof_) {
    LLOGE << "filter receive pkt err, code:" << ret << ", " << FFmpegErrorToString(ret);
    return ret;
  }
  return AVERROR_EOF;
}

int Demuxer::Seek(int streamIndex, int64_t timestamp, int flags) {
  // The codec library indexes its stream table without a bounds check.
  if (!fmt_ctx_ || streamIndex < -1 || streamIndex >= static_cast<int>(fmt_ctx_->nb_streams)) {
    return AVERROR(EINVAL);
  }
  readEof_ = false;
  return av_seek_frame(fmt_ctx_, streamIndex, timestamp, flags);
}

void Demuxer::Close() {
  if (closed_) return;
  if (fmt_ctx_) {
    if (io_source_ && fmt_ctx_->pb) {
      av_freep(&fmt_ctx_->pb->buffer);
      avio_context_free(&fmt_ctx_->pb);
      fmt_ctx_->pb = nullptr;
    }
    avformat_close_input(&fmt_ctx_);
    io_source_.reset();
  }
  closed_ = true;
}

AVStream* Demuxer::video_stream() const { return video_index_ >= 0 ? StreamAtIndex(video_index_) : nullptr; }

AVStream* Demuxer::StreamAtIndex(unsigned index) const {
  if (!fmt_ctx_ || index >= fmt_ctx_->nb_streams) return nullptr;
  return fmt_ctx_->streams[index];
}

unsigned Demuxer::nb_streams() const { return fmt_ctx_->nb_streams; }

bool Demuxer::read_metadata(const std::string& key, std::string* value) const {
  const AVDictionaryEntry* entry = av_dict_get(fmt_ctx_->metadata, key.c_str(), nullptr, 0);
  if (value) *value = entry ? entry->value : "";
  return entry != nullptr;
}

int64_t Demuxer::video_duration() const {
  AVStream* st = video_stream();
  if (!st || st->duration < 0) return -1;
  return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
}

int64_t Demuxer::bitrate() const { return fmt_ctx_ ? fmt_ctx_->bit_rate : -1; }

bool Demuxer::get_sphere_mapping_data(AVSphericalProjection* projection) const {
  AVStream* st = video_stream();
  if (!st) return false;
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_SPHERICAL, &size);
  if (!data || size < sizeof(AVSphericalMapping)) return false;
  if (projection) *projection = reinterpret_cast<const AVSphericalMapping*>(data)->projection;
  return true;
}

}  // namespace tav
