#include "av_toolbox/demuxer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "av_toolbox/byte_sources.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/filter_util.h"
#include "av_toolbox/stream_judge.h"
#include "ffcodecext/mp4/mp4_check.h"
#include "ffcodecext/mp4/refusal.h"
#include "llog/llog.h"

namespace tav {

namespace {

// The library takes up to 1000 streams, each with its own sample tables and
// a decoder in the probe. Real recordings bring a handful (picture, sound, a
// timecode, chapters, motion data; a professional MOV a sound track a
// channel, up to 16 or so): 64 leaves room for them all.
constexpr char kMostStreams[] = "64";

// The probe reads samples until it knows every stream's parameters or has
// seen a second of media; a time scale that packs millions of samples into
// that second would have it read (and keep, and try to decode) each of them.
// Its loop asks the interrupt callback once a packet: past this many it is
// told to stop, and what it read stays buffered for the reader. The densest
// real recordings bring about 2500 packets a second (240 fps video, a few
// sound tracks, motion data a sample at a time at up to 2 kHz).
constexpr int kMostProbePackets = 10000;

class ProbeBound {
 public:
  explicit ProbeBound(AVFormatContext* ctx) : ctx_(ctx), outer_(ctx->interrupt_callback) {
    ctx_->interrupt_callback = {&ProbeBound::Interrupt, this};
  }
  ~ProbeBound() { ctx_->interrupt_callback = outer_; }
  ProbeBound(const ProbeBound&) = delete;
  ProbeBound& operator=(const ProbeBound&) = delete;
  bool reached() const { return asked_ > kMostProbePackets; }

 private:
  static int Interrupt(void* opaque) {
    auto* self = static_cast<ProbeBound*>(opaque);
    if (++self->asked_ > kMostProbePackets) return 1;
    return self->outer_.callback ? self->outer_.callback(self->outer_.opaque) : 0;
  }

  AVFormatContext* ctx_;
  const AVIOInterruptCB outer_;
  int asked_ = 0;
};

// Left to itself the library opens a file as whatever its bytes look like: a
// picture it decodes whole to read its stream information, or a playlist or
// concatenation list that opens further files and addresses. The editor's
// media are MP4 and QuickTime files (camera videos, plain clips), local or
// fetched over HTTP(S).
constexpr char kReadContainers[] = "mov,mp4,m4a,3gp,3g2,mj2";
// An HTTPS address through a proxy (http_proxy) tunnels through "httpproxy".
constexpr char kReadProtocols[] = "file,http,https,httpproxy,tcp,tls";

// What the MP4 reader reads by default and the editor has no use for, left
// unread: chapters (a title read from the file for each chapter sample, a
// track's reference to them followed as often as it names them) and the
// random-access box a file's last four bytes point to, sought at the end of
// the file (the index the editor reads is the file's own boxes). The check
// of the boxes counts on both staying unread.
constexpr std::pair<const char*, const char*> kUnreadBoxes[] = {{"ignore_chapters", "1"}, {"use_mfra_for", "0"}};

// A track another names as its chapters stays a track of text or pictures
// once chapters are left unread: it is made what the library makes of it
// when it reads them, data no one reads.
void DropChapterTracks(AVFormatContext* ctx, const std::vector<uint32_t>& chapterTracks) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* stream = ctx->streams[i];
    if (std::find(chapterTracks.begin(), chapterTracks.end(), static_cast<uint32_t>(stream->id)) ==
        chapterTracks.end()) {
      continue;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    stream->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    stream->discard = AVDISCARD_ALL;
  }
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
  // The library's bounds and its log bridge hold from the first byte it
  // reads, whichever path opens the first file.
  InitFFmpeg();
  AVDictionary* dict = nullptr;
  if (options) {
    for (const auto& [key, value] : *options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
  }
  av_dict_set(&dict, "format_whitelist", kReadContainers, AV_DICT_DONT_OVERWRITE);
  av_dict_set(&dict, "protocol_whitelist", kReadProtocols, AV_DICT_DONT_OVERWRITE);
  av_dict_set(&dict, "max_streams", kMostStreams, AV_DICT_DONT_OVERWRITE);
  for (const auto& [key, value] : kUnreadBoxes) av_dict_set(&dict, key, value, 0);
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
  mp4::Findings found;
  const bool callersSource = source != nullptr;
  const std::unique_ptr<InputBytes> input =
      OpenInputBytes(url_, std::move(source), dict, fmt_ctx_->interrupt_callback, &ret);
  if (input) {
    ret = input->Check(&refusal, &found);
    source = input->ForLibrary();
  }
  if (source) {
    if (callersSource) {
      LLOGI << "use custom iosource demux.";
    }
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
  auto refuse = [&](mp4::Refusal kind, const std::string& why) {
    LLOGW << "refusing " << url_ << ": " << why;
    LLOGE << "avformat open input error:" << FFmpegErrorToString(AVERROR_INVALIDDATA);
    Close();
    return mp4::RefusalCode(kind);
  };
  DropChapterTracks(fmt_ctx_, found.chapterTracks);
  // What the streams hold is judged from the boxes, and again from what the
  // probe makes of the first samples.
  mp4::Refusal kind = mp4::Refusal::kDamaged;
  if (!JudgeVideoStreams(fmt_ctx_, &refusal, &kind)) return refuse(kind, refusal);
  if (const std::optional<std::string> decoders = ProbeDecoders(fmt_ctx_)) {
    av_freep(&fmt_ctx_->codec_whitelist);
    fmt_ctx_->codec_whitelist = av_strdup(decoders->c_str());
  }
  fmt_ctx_->max_analyze_duration = 1000000;
  // The probe decodes the first packets, whose parameter sets may declare
  // any picture: its decoders are held to the largest the editor reads.
  std::vector<AVDictionary*> probe(fmt_ctx_->nb_streams, nullptr);
  for (AVDictionary*& streamOptions : probe) av_dict_set_int(&streamOptions, "max_pixels", mp4::kMaxLumaSamples, 0);
  {
    ProbeBound bound(fmt_ctx_);
    avformat_find_stream_info(fmt_ctx_, probe.empty() ? nullptr : probe.data());
    if (bound.reached()) {
      LLOGW << "probe of " << url_ << " stopped after " << kMostProbePackets << " packets";
    }
  }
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
  if (!JudgeVideoStreams(fmt_ctx_, &refusal, &kind)) return refuse(kind, refusal);

  video_index_ = BestKeptStream(fmt_ctx_, AVMEDIA_TYPE_VIDEO);
  audio_index_ = BestKeptStream(fmt_ctx_, AVMEDIA_TYPE_AUDIO);
  subtitle_index_ = BestKeptStream(fmt_ctx_, AVMEDIA_TYPE_SUBTITLE);
  data_index_ = BestKeptStream(fmt_ctx_, AVMEDIA_TYPE_DATA);

  AVStream* video = video_stream();
  // The MP4 reader indexes every sample it finds, the probe's reads included:
  // a movie's description alone (an init segment, whose samples come in
  // files of their own) has no picture to show.
  if (video && fmt_ctx_->iformat == av_find_input_format("mp4") && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
      avformat_index_get_entries_count(video) == 0) {
    return refuse(mp4::Refusal::kNoPicture, "a video stream without a sample");
  }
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
  int ret = 0;
  // The library queues a cover's picture as a packet when it opens the file,
  // before the cover can be dropped; nothing of a dropped stream comes out.
  do {
    av_packet_unref(local.get());
    ret = av_read_frame(fmt_ctx_, local.get());
  } while (ret >= 0 && fmt_ctx_->streams[local->stream_index]->discard == AVDISCARD_ALL);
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
