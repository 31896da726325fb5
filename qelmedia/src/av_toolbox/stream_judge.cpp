#include "av_toolbox/stream_judge.h"

#include <set>
#include <vector>

#include "editor2/utils/image_limits.h"
#include "ffcodecext/mp4/mp4_check.h"
#include "llog/llog.h"

namespace tav {

namespace {

bool Dropped(const AVStream* stream) { return stream->discard == AVDISCARD_ALL; }

bool CoverArt(const AVStream* stream) { return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// Cover art (a clip's or a music file's) is never decoded by the library
// (see ProbeDecoders); the picture it carries meets the checks of a still.
bool CoverArtAllowed(const AVStream* stream, std::string* failure) {
  const AVPacket& cover = stream->attached_pic;
  if (!cover.data || cover.size <= 0) {
    *failure = "cover art without its picture";
    return false;
  }
  if (!CheckedStillFormat(cover.data, static_cast<size_t>(cover.size), failure)) {
    *failure = "cover art: " + *failure;
    return false;
  }
  return true;
}

bool Readable(const AVCodecParameters* par) {
  return par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC;
}

// One the library cannot name (VVC in this version) still shows its sample
// entry's size, and no reader could decode it.
std::string VideoOf(AVCodecID codec) {
  return codec == AV_CODEC_ID_NONE ? std::string("a video stream of a codec the library does not know")
                                   : std::string("a video stream of ") + avcodec_get_name(codec);
}

}  // namespace

bool JudgeVideoStreams(AVFormatContext* ctx, std::string* failure, mp4::Refusal* kind) {
  *kind = mp4::Refusal::kDamaged;
  std::vector<AVStream*> others;
  bool readable = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* stream = ctx->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || Dropped(stream)) continue;
    if (CoverArt(stream)) {
      // Nothing of the file needs its cover: one the still checks refuse
      // goes, the rest of the file stays.
      std::string why;
      if (!CoverArtAllowed(stream, &why)) {
        LLOGW << "dropping stream " << stream->index << " of " << ctx->url << ": " << why;
        stream->discard = AVDISCARD_ALL;
      }
      continue;
    }
    if (!Readable(par)) {
      others.push_back(stream);
      continue;
    }
    const size_t extradata = par->extradata && par->extradata_size > 0 ? static_cast<size_t>(par->extradata_size) : 0;
    if (!mp4::VideoPictureAllowed(par->codec_id == AV_CODEC_ID_HEVC, par->width, par->height, par->extradata,
                                  extradata, failure)) {
      return false;
    }
    readable = true;
  }
  if (others.empty()) return true;
  if (!readable) {
    *failure = VideoOf(others.front()->codecpar->codec_id);
    *kind = mp4::Refusal::kUnreadVideo;
    return false;
  }
  // A recording keeps its picture beside a track no reader decodes.
  for (AVStream* stream : others) {
    LLOGW << "dropping stream " << stream->index << " of " << ctx->url << ": " << VideoOf(stream->codecpar->codec_id);
    stream->discard = AVDISCARD_ALL;
  }
  return true;
}

std::optional<std::string> ProbeDecoders(const AVFormatContext* ctx) {
  std::set<AVCodecID> codecs;
  bool left = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    if (CoverArt(stream) || Dropped(stream)) {
      left = true;
    } else {
      codecs.insert(stream->codecpar->codec_id);
    }
  }
  if (!left) return std::nullopt;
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

int BestKeptStream(AVFormatContext* ctx, AVMediaType type) {
  // The library ranks dropped streams too.
  const int best = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
  if (best < 0 || !Dropped(ctx->streams[best])) return best;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    if (stream->codecpar->codec_type == type && !Dropped(stream)) return static_cast<int>(i);
  }
  return AVERROR_STREAM_NOT_FOUND;
}

}  // namespace tav
