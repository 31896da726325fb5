#pragma once
// The asset of a video: the container's rate, size, duration, spherical tag
// and tracks, the bullet-time rule, timelapse frame timestamps, and the
// offsets of old videos without a metadata record. The container is opened
// by Parse only: what it answers is kept and the demuxer, with its index of
// every sample, goes before Parse returns.
#include <cstdint>
#include <memory>
#include <string>

#include "QELRender/Media/Asset.h"

namespace tav {
class Demuxer;
}

namespace qelrender {

class VideoAsset : public Asset {
 public:
  explicit VideoAsset(const std::string& path);
  VideoAsset(const std::string& path, std::unique_ptr<extra_info::IOSource> source);
  ~VideoAsset() override;

  // Opens the container again; false when it cannot be opened.
  bool Parse(MetadataOption option) override;
  // Whether the last Parse opened the container, and whether it holds sound.
  bool ContainerOpened() const { return container_.parsed && container_.openCode == 0; }
  // Why the container did not open (a demuxer's code: mp4::RefusalCode or
  // the library's); 0 when it did.
  int ContainerOpenCode() const { return container_.openCode; }
  bool HasAudioTrack() const { return container_.audio; }
  // A video track of moving pictures: a cover picture is none.
  bool HasVideoTrack() const { return container_.video; }
  bool IsPanoramaFormat() override;
  bool IsBulletTimeVideo() override;
  bool IsVideo() const override { return true; }
  int GetWidth() const override { return VideoWidth(); }
  int GetHeight() const override { return VideoHeight(); }
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawData(bool fileBacked) const override;

  double VideoFramerate();
  int VideoWidth() const;
  int VideoHeight() const;
  double VideoDurationS();

 private:
  // The offset in the container's "description" tag.
  void ParseOldOffset(const tav::Demuxer& demuxer);
  // The 192 metadata bytes of a first-generation video's first subtitle packet.
  void ParsePimlaV1Offset(tav::Demuxer& demuxer);

  // The container's answers at the last Parse; before any, the trailer's
  // "frame_rate" and "dimension" answer instead.
  struct ContainerAnswers {
    bool parsed = false;
    int openCode = 0;  // the demuxer's, when it did not open
    int width = 0;
    int height = 0;
    double averageRate = 0;
    double baseRate = 0;
    int64_t durationMs = -1;  // -1: unknown
    bool equirectangular = false;
    bool audio = false;
    bool video = false;
  };
  ContainerAnswers container_;
};

}  // namespace qelrender
