/*
 * Opens a media file through a demuxer and describes its streams as tracks that own copies of what
 * they need. Load has to come first: it creates the demuxer that NextSample, Seek and GetBitrate
 * work on, and without one the first two return an EINVAL error and the last gives -1. FFmpeg
 * error codes are wrapped in Error objects, and a null Error means success.
 */
#include "editor2/reader/media_asset.h"

#include <cstdlib>

#include "llog/llog.h"

namespace tav {

namespace {

// The "rotate" tag of older library versions, which this one no longer
// exports: derived from the display matrix the same way (clockwise, 0..360).
double StreamRotation(const AVStream* st) {
  // A tag takes precedence over the matrix and is returned as written, without being brought into
  // the 0 to 360 range.
  if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
    return std::strtod(tag->value, nullptr);
  }
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0.0;
  // FFmpeg gives the angle counterclockwise, hence the minus sign: a matrix reporting 90 becomes
  // -90 and then 270.
  double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (angle != angle) return 0.0;  // NaN: a degenerate matrix
  if (angle < 0) angle += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360, which has to become 0.
  if (angle >= 360.0) angle -= 360.0;
  return angle == 0.0 ? 0.0 : angle;  // no negative zero
}

}  // namespace

MediaAssetTrack::MediaAssetTrack(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  mediaType = par->codec_type;
  index = st->index;
  width = par->width;
  height = par->height;
  timeBase = st->time_base;
  duration = st->duration;
  codecId = par->codec_id;
  frameRate = st->avg_frame_rate;
  if (par->extradata && par->extradata_size > 0) extradata.assign(par->extradata, par->extradata + par->extradata_size);
  format = par->format;
  sampleRate = par->sample_rate;
  // Only a native layout carries a usable mask. For other orders the default layout for the
  // channel count stands in, so two channels give the stereo mask 0x3; a count without a native
  // default leaves channelLayout as it was.
  if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    channelLayout = par->ch_layout.u.mask;
  } else if (par->ch_layout.nb_channels > 0) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, par->ch_layout.nb_channels);
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) channelLayout = layout.u.mask;
    av_channel_layout_uninit(&layout);
  }
  codecpar = avcodec_parameters_alloc();
  // The track owns this copy and the destructor frees it. If the allocation failed it stays null,
  // so users have to check, as AudioPrerollInTimeBase does.
  if (codecpar) avcodec_parameters_copy(codecpar, par);
  rotate = StreamRotation(st);
  frameCount = st->nb_frames;

  size_t size = 0;
  // Four bytes cover the leading enum, the only field read from this structure; the stereo check
  // below works the same way.
  if (const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_SPHERICAL, &size); data && size >= 4) {
    hasSpherical = true;
    projection = reinterpret_cast<const AVSphericalMapping*>(data)->projection;
  }
  if (const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_STEREO3D, &size); data && size >= 4) {
    hasStereo3D = true;
    stereoType = reinterpret_cast<const AVStereo3D*>(data)->type;
  }
}

MediaAssetTrack::~MediaAssetTrack() { avcodec_parameters_free(&codecpar); }

std::shared_ptr<Error> MediaAsset::Load() {
  tracks.clear();
  demuxer = std::make_shared<Demuxer>(path);
  int ret = demuxer->Open(nullptr, nullptr);
  if (ret != 0) return NewAVError(ret, "open demuxer");
  for (unsigned i = 0; i < demuxer->nb_streams(); ++i) {
    // A stream the demuxer dropped (video no reader decodes, beside the
    // file's own) brings no packets and is no track.
    if (demuxer->StreamAtIndex(i)->discard == AVDISCARD_ALL) continue;
    // Positions in tracks can differ from stream indexes: if stream 0 is skipped, tracks[0] has
    // index 1. Use the track's index field to name a stream.
    tracks.push_back(std::make_shared<MediaAssetTrack>(demuxer->StreamAtIndex(i)));
  }
  return nullptr;
}

std::vector<std::shared_ptr<MediaAssetTrack>> MediaAsset::TrackWithMediaType(AVMediaType type) const {
  std::vector<std::shared_ptr<MediaAssetTrack>> result;
  for (const auto& track : tracks) {
    if (track->mediaType == type) result.push_back(track);
  }
  return result;
}

std::shared_ptr<Error> MediaAsset::NextSample(std::shared_ptr<MediaSample>& sample) {
  std::shared_ptr<QELPacket> packet;
  int ret = demuxer ? demuxer->NextPacket(packet) : AVERROR(EINVAL);
  // Any nonzero result is returned as an error, and `sample` then keeps its old value.
  if (ret != 0) return NewAVError(ret, "read packet");
  sample = std::make_shared<MediaSample>(std::shared_ptr<AVPacket>(packet));
  return nullptr;
}

int64_t AudioPrerollInTimeBase(const MediaAssetTrack& track) {
  const AVCodecParameters* par = track.codecpar;
  // Beyond picking out audio, these checks keep zero or negative rates out of the rescaling below.
  if (track.mediaType != AVMEDIA_TYPE_AUDIO || !par || par->sample_rate <= 0 || track.timeBase.num <= 0 ||
      track.timeBase.den <= 0) {
    return 0;
  }
  const int samples = par->seek_preroll > 0 ? par->seek_preroll : par->frame_size;
  if (samples <= 0) return 0;
  // Rounds up so the preroll is never shorter than the samples need: 1024 samples at 44100 Hz are
  // 23.2 ms, which gives 24 in a 1/1000 time base.
  return av_rescale_q_rnd(samples, AVRational{1, par->sample_rate}, track.timeBase,
                          static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
}

std::shared_ptr<Error> MediaAsset::Seek(int streamIndex, int64_t timestamp, int flags) {
  int ret = demuxer ? demuxer->Seek(streamIndex, timestamp, flags) : AVERROR(EINVAL);
  if (ret != 0) return NewAVError(ret, "seek");
  return nullptr;
}

int64_t MediaAsset::GetBitrate() const { return demuxer ? demuxer->bitrate() : -1; }

}  // namespace tav
