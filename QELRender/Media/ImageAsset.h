#pragma once
// The asset of a still (".tavp", JPEG, DNG): EXIF and XMP through Exiv2 on
// top of the trailer metadata, orientation-aware size, and the offsets of
// old stills kept in EXIF.
#include <memory>
#include <string>

#include "QELRender/Media/Asset.h"

namespace Exiv2 {
class Image;
}

namespace qelrender {

class ImageAsset : public Asset {
 public:
  explicit ImageAsset(const std::string& path);
  ImageAsset(const std::string& path, std::unique_ptr<extra_info::IOSource> source);
  ~ImageAsset() override;

  bool Parse(MetadataOption option) override;
  bool IsPanoramaFormat() override;
  bool IsVideo() const override { return false; }
  int GetWidth() const override { return ImageWidth(); }
  int GetHeight() const override { return ImageHeight(); }
  bool HasMetadata(const std::string& key, MetadataOption option) override;
  void DeleteMetadata(const std::string& key, MetadataOption option) override;
  // Also writes changed EXIF and XMP; false when a write failed.
  bool Save() override;

  // Opens the still with Exiv2 and reads its metadata; false (with a W
  // line) when it cannot.
  bool ParseExif();
  int ImageWidth() const;
  int ImageHeight() const;
  // The EXIF or XMP value as text; empty when absent or the still is not open.
  std::string ExifText(const std::string& key) const;
  std::string XmpText(const std::string& key) const;

 private:
  bool ParseExifModel();
  bool ParseExifMakerNote();
  bool ParseExifManufacturerNotes();
  // 6 or 8: turned by 90 degrees.
  bool Rotated() const;
  int TrailerDimension(int index) const;

  bool exifChanged_ = false;
  bool xmpChanged_ = false;
  std::unique_ptr<Exiv2::Image> image_;
};

}  // namespace qelrender
