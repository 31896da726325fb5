#pragma once
// The asset of a video: the container's rate, size, duration and spherical
// tag, the bullet-time rule, timelapse frame timestamps, and the offsets of
// old videos without a metadata record.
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
  void ParseOldOffset();
  // The 192 metadata bytes of a first-generation video's first subtitle packet.
  void ParsePimlaV1Offset();

  std::unique_ptr<tav::Demuxer> demuxer_;
};

}  // namespace qelrender
