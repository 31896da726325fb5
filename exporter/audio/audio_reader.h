// The sound of background-music clips: one clip's decoded audio between its
// start and end, and the whole music list as one endless stream that goes on
// with silence after the last clip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "exporter/exporter_info.h"

namespace tav {

class MediaAsset;
class MediaAssetReader;
class MediaAssetReaderFrameOutput;
struct MediaAssetTrack;

class AudioReader {
 public:
  explicit AudioReader(const std::shared_ptr<ExporterFileClip>& clip);
  ~AudioReader();

  // Reads the clip's first file; a clip without files fails.
  std::shared_ptr<Error> Init();
  // `unit` is emptied at the end of the clip.
  std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit);
  std::shared_ptr<MediaAssetTrack> GetAudioTrack() const { return audioTrack_; }

 private:
  bool firstRead_ = true;
  std::shared_ptr<ExporterFileClip> clip_;
  std::shared_ptr<MediaAsset> asset_;
  std::shared_ptr<MediaAssetReader> assetReader_;
  std::shared_ptr<MediaAssetTrack> audioTrack_;
  std::shared_ptr<MediaAssetReaderFrameOutput> audioOutput_;
};

// Units are re-timed on one counter (n x samples per frame), so clips follow
// each other without gaps; never ends.
class BgmReader {
 public:
  // `clips` must not be empty.
  explicit BgmReader(const std::vector<std::shared_ptr<ExporterFileClip>>& clips);
  ~BgmReader();

  std::shared_ptr<Error> Init();
  std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit);
  // The current clip's track; empty after the last clip.
  std::shared_ptr<MediaAssetTrack> GetAudioTrack() const;
  void GetSilentUnit(std::shared_ptr<MediaUnit>& unit);

 private:
  int samplesPerFrame_ = 1024;
  int sampleRate_ = 48000;
  int sampleFormat_ = AV_SAMPLE_FMT_NONE;
  uint64_t channelLayout_ = 0;
  AVRational timeBase_{1, 48000};
  int64_t frameCounter_ = 0;
  std::vector<std::shared_ptr<ExporterFileClip>> clips_;
  size_t currentClip_ = 0;
  std::shared_ptr<AudioReader> reader_;
  // A later clip that failed to open keeps failing rather than reading a
  // reader that never started.
  std::shared_ptr<Error> clipError_;
};

}  // namespace tav
