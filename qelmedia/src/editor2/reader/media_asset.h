// One opened media file: its tracks and its stream of packet samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"

namespace tav {

struct MediaAssetTrack {
  explicit MediaAssetTrack(const AVStream* stream);
  ~MediaAssetTrack();
  MediaAssetTrack(const MediaAssetTrack&) = delete;
  MediaAssetTrack& operator=(const MediaAssetTrack&) = delete;

  AVMediaType mediaType = AVMEDIA_TYPE_UNKNOWN;
  int32_t index = 0;
  int32_t width = 0;
  int32_t height = 0;
  AVRational timeBase{0, 1};
  int64_t duration = 0;
  AVCodecID codecId = AV_CODEC_ID_NONE;
  AVRational frameRate{0, 1};
  std::vector<uint8_t> extradata;
  int32_t format = -1;
  int32_t sampleRate = 0;
  uint64_t channelLayout = 0;
  AVCodecParameters* codecpar = nullptr;  // owned copy
  double rotate = 0.0;  // degrees, clockwise as the old "rotate" tag
  int64_t frameCount = 0;
  bool hasSpherical = false;
  int32_t projection = 0;
  bool hasStereo3D = false;
  int32_t stereoType = 0;
};

// How far before a target an audio decoder must start for its first frame
// at the target to be whole, in the track's time base: an MDCT codec (AAC)
// overlaps each frame with the one before it, so one frame, or the stream's
// own pre-roll where it gives one (Opus). 0 for video and sound without
// frames (PCM).
int64_t AudioPrerollInTimeBase(const MediaAssetTrack& track);

class MediaAsset {
 public:
  explicit MediaAsset(const std::string& path) : path(path) {}

  const std::string& GetUrl() const { return path; }

  // Opens the file afresh and lists its tracks (those the demuxer keeps).
  std::shared_ptr<Error> Load();
  std::vector<std::shared_ptr<MediaAssetTrack>> TrackWithMediaType(AVMediaType type) const;
  // A packet sample of any stream; on failure `sample` is left as it was.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& sample);
  std::shared_ptr<Error> Seek(int streamIndex, int64_t timestamp, int flags);
  int64_t GetBitrate() const;

  std::string path;
  std::vector<std::shared_ptr<MediaAssetTrack>> tracks;
  std::shared_ptr<Demuxer> demuxer;
};

}  // namespace tav
