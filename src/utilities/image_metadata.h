#pragma once
// EXIF, GPS and photo-sphere tags of the stills the application writes, and
// the camera name recorded in a still. Failures are logged and reported by
// the result; nothing is thrown.
#include <memory>
#include <string>

namespace Exiv2 {
class Image;
}

class ImageMetadata {
 public:
  using ImagePtr = std::unique_ptr<Exiv2::Image>;

  // Copies the source's tags into the destination file; true when written.
  bool copyExifInfo(const std::string& source, const std::string& destination);
  void readAllExifInfo(ImagePtr& source, ImagePtr& destination);
  void writeGPSInfo(const std::string& sourcePath, ImagePtr& source, ImagePtr& destination);
  void writeXMPInfo(ImagePtr& image);
  std::string getCameraType(ImagePtr& image);
  // Empty when the still cannot be read.
  std::string getCameraType(const std::string& path);
  bool FindKey(const char* key, std::string& out, ImagePtr& image);
  // Stamps a saved screenshot: basic EXIF, and GPano when it is 2:1.
  bool addPanoXMPInfo(const std::string& path);
  void writeBasicInfo(ImagePtr& image);
};
