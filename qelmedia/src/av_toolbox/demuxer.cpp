#include "av_toolbox/demuxer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/filter_util.h"
#include "av_toolbox/stream_judge.h"
#include "ffcodecext/mp4/mp4_check.h"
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

class LocalBytes : public mp4::ByteSource {
 public:
  explicit LocalBytes(std::FILE* file) : file_(file) {}
  ~LocalBytes() override { std::fclose(file_); }
  int64_t Size() override { return fseeko(file_, 0, SEEK_END) == 0 ? ftello(file_) : -1; }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(dst, 1, n, file_) == n;
  }

 private:
  std::FILE* file_;
};

// An input opened through the library's own protocols (HTTP in ranges), once:
// the box check and the library read the same connection, and the library
// takes the bytes the check read from the windows the check kept, so that
// what it indexes is what was checked. The check reads in large windows: a
// box header read across two would otherwise cost a request of its own.
class ProtocolSource : public IOSource, public mp4::ByteSource {
 public:
  explicit ProtocolSource(AVIOContext* pb) : pb_(pb), size_(TrustedSize()) {}
  ~ProtocolSource() override { avio_closep(&pb_); }

  bool IsSeekable() override { return (pb_->seekable & AVIO_SEEKABLE_NORMAL) != 0; }
  bool IsWritable() override { return false; }
  int Write(const uint8_t*, int) override { return AVERROR(EINVAL); }

  int Read(uint8_t* buffer, int size) override {
    if (size <= 0) return 0;
    if (size_ >= 0 && static_cast<int64_t>(pos_) >= size_) return AVERROR_EOF;
    uint64_t limit = static_cast<uint64_t>(size);
    uint64_t begin = 0, next = 0;
    if (const std::vector<uint8_t>* kept = KeptAt(pos_, &begin, &next)) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(limit, kept->size() - (pos_ - begin)));
      std::copy_n(kept->data() + (pos_ - begin), n, buffer);
      pos_ += n;
      return static_cast<int>(n);
    }
    limit = std::min(limit, next - pos_);
    if (!SeekTo(pos_)) return AVERROR(EIO);
    const int got = avio_read_partial(pb_, buffer, static_cast<int>(limit));
    if (got > 0) pos_ += static_cast<uint64_t>(got);
    return got == 0 ? AVERROR_EOF : got;
  }

  int64_t Seek(int64_t offset, int whence) override {
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size_ >= 0 ? size_ : AVERROR(ENOSYS);
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<int64_t>(pos_) + offset; break;
      case SEEK_END:
        if (size_ < 0) return AVERROR(ENOSYS);
        target = size_ + offset;
        break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    pos_ = static_cast<uint64_t>(target);
    return target;
  }

  int64_t Size() override { return size_; }
  void ReadsEndBy(uint64_t end) override { readsEnd_ = end; }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    while (n > 0) {
      uint64_t begin = 0, next = 0;
      const std::vector<uint8_t>* window = KeptAt(offset, &begin, &next);
      if (!window && offset >= spareBegin_ && offset - spareBegin_ < spare_.size()) {
        begin = spareBegin_;
        window = &spare_;
      }
      if (!window) {
        const uint64_t ahead = readsEnd_ > offset ? std::min(readsEnd_ - offset, kWindow) : 0;
        if (!Fetch(offset, std::min(std::max<uint64_t>(n, ahead), next - offset))) return false;
        continue;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, window->size() - (offset - begin)));
      std::copy_n(window->data() + (offset - begin), take, dst);
      offset += take;
      dst += take;
      n -= take;
    }
    return true;
  }

  // The windows are the library's no longer once it has read its index.
  void ForgetWindows() {
    kept_.clear();
    spare_.clear();
    spare_.shrink_to_fit();
  }

 private:
  static constexpr uint64_t kWindow = 1 << 20;
  // Beyond this much the check's windows are read and dropped (a movie box
  // of more is read again by the library).
  static constexpr size_t kKept = 64 << 20;

  // The kept window holding `offset`, with its first byte in `begin`; else
  // null, with the first kept byte after `offset` (or the largest offset) in
  // `next`.
  const std::vector<uint8_t>* KeptAt(uint64_t offset, uint64_t* begin, uint64_t* next) const {
    const auto after = kept_.upper_bound(offset);
    if (after != kept_.begin()) {
      const auto& [first, bytes] = *std::prev(after);
      if (offset - first < bytes.size()) {
        *begin = first;
        return &bytes;
      }
    }
    *next = after != kept_.end() ? after->first : std::numeric_limits<uint64_t>::max();
    return nullptr;
  }

  // The size the server gives, when its last byte is there to read: a size
  // it cannot back is no size.
  int64_t TrustedSize() {
    const int64_t size = avio_size(pb_);
    if (size <= 0 || !IsSeekable()) return size;
    uint8_t last;
    return SeekTo(static_cast<uint64_t>(size - 1)) && avio_read(pb_, &last, 1) == 1 ? size : -1;
  }

  bool SeekTo(uint64_t offset) {
    return avio_tell(pb_) == static_cast<int64_t>(offset) ||
           avio_seek(pb_, static_cast<int64_t>(offset), SEEK_SET) == static_cast<int64_t>(offset);
  }

  bool Fetch(uint64_t offset, uint64_t length) {
    if (size_ >= 0) {
      if (offset >= static_cast<uint64_t>(size_)) return false;
      length = std::min(length, static_cast<uint64_t>(size_) - offset);
    }
    if (length > static_cast<uint64_t>(std::numeric_limits<int>::max()) || !SeekTo(offset)) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const int got = avio_read(pb_, bytes.data(), static_cast<int>(length));
    if (got <= 0) return false;
    bytes.resize(static_cast<size_t>(got));
    if (keptBytes_ + bytes.size() <= kKept) {
      keptBytes_ += bytes.size();
      kept_[offset] = std::move(bytes);
    } else {
      spareBegin_ = offset;
      spare_ = std::move(bytes);
    }
    return true;
  }

  AVIOContext* pb_;
  const int64_t size_;
  uint64_t pos_ = 0;  // the library's
  uint64_t readsEnd_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> kept_;  // by their first byte, none overlapping
  size_t keptBytes_ = 0;
  uint64_t spareBegin_ = 0;
  std::vector<uint8_t> spare_;
};

class SourceBytes : public mp4::ByteSource {
 public:
  explicit SourceBytes(IOSource& source) : source_(source) {}
  int64_t Size() override { return source_.Seek(0, AVSEEK_SIZE); }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    if (source_.Seek(static_cast<int64_t>(offset), SEEK_SET) != static_cast<int64_t>(offset)) return false;
    for (size_t done = 0; done < n;) {
      const int got = source_.Read(dst + done, static_cast<int>(std::min<size_t>(n - done, 1 << 20)));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  IOSource& source_;
};

// What the boxes of a local file or a caller's source are read through
// before the library opens the input; null when they cannot be (an
// unseekable source, or a file that does not open, which the library then
// fails to open the same way).
std::unique_ptr<mp4::ByteSource> CheckedBytes(const std::string& url, IOSource* source) {
  if (source) return source->IsSeekable() ? std::make_unique<SourceBytes>(*source) : nullptr;
  std::string path = url.rfind("file:", 0) == 0 ? url.substr(5) : url;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  return file ? std::make_unique<LocalBytes>(file) : nullptr;
}

bool IsLocal(const std::string& url) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  return protocol && std::string(protocol) == "file";
}

// Any other address, opened once for the check and the library both. Null
// when it does not open (the library then fails to open it the same way),
// and when its server takes no ranges: the check would read the whole file
// before the library reads it again, so the library reads it alone, within
// its own bounds, as it would have.
std::shared_ptr<ProtocolSource> OpenedProtocol(const std::string& url, const AVDictionary* options,
                                               const AVIOInterruptCB& interrupt) {
  AVDictionary* protocolOptions = nullptr;
  av_dict_copy(&protocolOptions, options, 0);
  AVIOContext* pb = nullptr;
  const int ret = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, &interrupt, &protocolOptions);
  av_dict_free(&protocolOptions);
  if (ret < 0) return nullptr;
  if (!(pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    avio_closep(&pb);
    return nullptr;
  }
  return std::make_shared<ProtocolSource>(pb);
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
  fmt_ctx_ = avformat_alloc_context();
  if (!fmt_ctx_) {
    av_dict_free(&dict);
    return AVERROR(ENOMEM);
  }
  fmt_ctx_->interrupt_callback.callback = &Demuxer::InterruptCallback;
  fmt_ctx_->interrupt_callback.opaque = this;

  const bool local = !source && IsLocal(url_);
  std::shared_ptr<ProtocolSource> fetched =
      source || local ? nullptr : OpenedProtocol(url_, dict, fmt_ctx_->interrupt_callback);
  if (fetched) source = fetched;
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
  // the input: they are checked first.
  std::string refusal;
  mp4::Verdict verdict = mp4::Verdict::kAllowed;
  if (fetched) {
    verdict = mp4::CheckBoxes(*fetched, &refusal);
  } else if (source || local) {
    if (auto bytes = CheckedBytes(url_, source.get())) {
      verdict = mp4::CheckBoxes(*bytes, &refusal);
      if (source && source->Seek(0, SEEK_SET) != 0) verdict = mp4::Verdict::kUnreadable;
    }
  }
  AVIOContext* customPb = fmt_ctx_->pb;
  int ret = verdict == mp4::Verdict::kDamaged      ? AVERROR_INVALIDDATA
            : verdict == mp4::Verdict::kUnreadable ? AVERROR(EIO)
                                                   : avformat_open_input(&fmt_ctx_, url_.c_str(), nullptr, &dict);
  av_dict_free(&dict);
  if (ret < 0) {
    if (verdict != mp4::Verdict::kAllowed) {
      LLOGW << "refusing " << url_ << ": " << refusal;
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
  auto refuse = [&](const std::string& why) {
    LLOGW << "refusing " << url_ << ": " << why;
    LLOGE << "avformat open input error:" << FFmpegErrorToString(AVERROR_INVALIDDATA);
    Close();
    return AVERROR_INVALIDDATA;
  };
  // What the streams hold is judged from the boxes, and again from what the
  // probe makes of the first samples.
  if (!JudgeVideoStreams(fmt_ctx_, &refusal)) return refuse(refusal);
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
  if (fetched) fetched->ForgetWindows();
  // The probe's parser reads the parameter sets of the first samples too, and
  // reports the picture they declare: held to the same checks as the boxes'.
  if (!JudgeVideoStreams(fmt_ctx_, &refusal)) return refuse(refusal);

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
    return refuse("a video stream without a sample");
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
