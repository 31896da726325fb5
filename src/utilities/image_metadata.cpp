/*
 * Carries tags from a source still into a written one and stamps screenshots, using Exiv2. Both
 * public writers open the file, change the tags in memory and store them with one writeMetadata
 * call at the end. The order of the steps matters: copying the tags clears the destination's EXIF,
 * so GPS has to follow it, and the photo-sphere tags read the camera name back from the EXIF, so
 * they come last. The helper methods hold no state and work on the image handed to them.
 */
#include "utilities/image_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include <exiv2/exiv2.hpp>

#include <QDateTime>

#include "QELRender/Media/ImageAsset.h"
#include "editor2/utils/exiv2_image.h"
#include "extra_info/serializer/metadata.h"
#include "llog/llog.h"
#include "utilities/build_info.h"

namespace {

const char* const kDefaultCamera = "Tavrolux Camera";
const char* const kMaker = "Tavrolux";

// Tag names, without their group, that the plain copy leaves out. The position is written
// separately by writeGPSInfo, and the layout tags describe the source's own pixels, not the
// destination's.
const std::set<std::string>& ExcludedTags() {
  static const std::set<std::string> tags = {
      "XResolution",     "YResolution",  "ResolutionUnit", "JPEGInterchangeFormat",
      "JPEGInterchangeFormatLength",     "MakerNote",      "GPSLatitudeRef",
      "GPSLatitude",     "GPSLongitudeRef", "GPSLongitude", "GPSAltitude",
      "GPSTag",          "UserComment",  "0x9286",         "0x927c"};
  return tags;
}

// Opens a still and reads its tags; empty (with an E line) when it cannot.
ImageMetadata::ImagePtr OpenAndRead(const std::string& path) {
  std::string error;
  ImageMetadata::ImagePtr image = tav::OpenExiv2Image(path, &error);
  if (!image) {
    if (!error.empty()) {
      LLOGE << "open file failed: " << error;
    }
    return nullptr;
  }
  try {
    // Opening does not load the tags or the pixel size; both are valid only after this call.
    image->readMetadata();
  } catch (const Exiv2::AnyError& e) {
    LLOGE << "open file failed: " << e.what();
    return nullptr;
  }
  return image;
}

// Turns a non-negative angle into the three rationals EXIF uses for degrees, minutes and seconds,
// with seconds in tenths. For 12.5625 the degrees are 12, the minutes 33.75, and the remaining
// 0.75 minute is 450 tenths, giving "12/1 33/1 450/10". Fractions are cut off, not rounded. The
// sign is stored elsewhere, so callers pass the absolute value.
std::string AngleText(double angle) {
  const int degrees = static_cast<int>(angle);
  const double minutes = (angle - degrees) * 60;
  const int wholeMinutes = static_cast<int>(minutes);
  const int tenths = static_cast<int>((minutes - wholeMinutes) * 60 * 10);
  char text[64];
  std::snprintf(text, sizeof(text), "%d/1 %d/1 %d/10", degrees, wholeMinutes, tenths);
  return text;
}

bool IsPanorama(const Exiv2::Image& image) {
  // Without the first test an image of unknown size, 0x0, would count as 2:1.
  return image.pixelWidth() > 0 && image.pixelWidth() == 2 * image.pixelHeight();
}

}  // namespace

bool ImageMetadata::copyExifInfo(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) return false;
  ImagePtr from = OpenAndRead(source);
  if (!from) return false;
  ImagePtr to = OpenAndRead(destination);
  if (!to) return false;
  // Exported stills are written on job threads, where an escaping exception
  // would end the program.
  try {
    // A TIFF-based destination (the stitched DNG) keeps its raw's layout,
    // levels and crop in IFD0, where the source's IFD0 holds other things
    // (a camera DNG's preview): those tags stay as written, but for the
    // camera name the copy sets on purpose.
    Exiv2::ExifData ownIfd0;
    const bool tiffBased = to->imageType() == Exiv2::ImageType::tiff;
    if (tiffBased) {
      // Has to be collected before readAllExifInfo, which empties the destination's tags. Model is
      // left out so that the name set there survives the merge below.
      for (const Exiv2::Exifdatum& datum : to->exifData()) {
        if (datum.groupName() == "Image" && datum.key() != "Exif.Image.Model") ownIfd0.add(datum);
      }
    }
    readAllExifInfo(from, to);
    if (tiffBased) {
      Exiv2::ExifData& out = to->exifData();
      for (auto it = out.begin(); it != out.end();) {
        // Nor do the source's other image directories (a camera DNG's raw) join.
        const bool otherImage = it->groupName().rfind("SubImage", 0) == 0 || it->groupName() == "Thumbnail";
        // Adding a datum appends it without replacing one of the same key, so the source's version
        // must go first or the tag would stand twice. Source IFD0 tags that the destination lacks
        // are kept.
        const bool ownKept = it->groupName() == "Image" && ownIfd0.findKey(Exiv2::ExifKey(it->key())) != ownIfd0.end();
        // Erasing invalidates the current iterator, so the loop goes on from the one erase
        // returns.
        it = otherImage || ownKept ? out.erase(it) : std::next(it);
      }
      for (const Exiv2::Exifdatum& datum : ownIfd0) out.add(datum);
    }
    writeGPSInfo(source, from, to);
    // Only an equirectangular still is a photo sphere; framed views stay flat.
    if (IsPanorama(*to)) writeXMPInfo(to);
    // Up to here the changes exist in memory only; this call is what alters the destination file.
    to->writeMetadata();
  } catch (const std::exception& e) {
    LLOGE << "write metadata failed: " << destination << ": " << e.what();
    return false;
  }
  return true;
}

// Replaces the destination's whole EXIF with the source's, less the excluded tags. Anything of the
// destination's own that must survive has to be saved by the caller beforehand.
void ImageMetadata::readAllExifInfo(ImagePtr& source, ImagePtr& destination) {
  if (!source || !destination) return;
  Exiv2::ExifData& out = destination->exifData();
  out.clear();
  for (const Exiv2::Exifdatum& datum : source->exifData()) {
    const std::string tag = datum.tagName();
    if (ExcludedTags().count(tag)) continue;
    LLOGI << "Tag: " << tag;
    out.add(datum);
  }
  out["Exif.Photo.UserComment"] = std::string();
  out["Exif.Image.0x9286"] = std::string();
  out["Exif.Image.0x927c"] = std::string();
  // Assigned after the loop, so the normalised name overrides the Model tag just copied.
  out["Exif.Image.Model"] = getCameraType(source);
}

// Prefers the position in the still's own "gps" metadata and falls back on the source's EXIF. It
// must run after readAllExifInfo, which would wipe what is written here.
void ImageMetadata::writeGPSInfo(const std::string& sourcePath, ImagePtr& source,
                                 ImagePtr& destination) {
  if (!source || !destination || sourcePath.empty()) return;
  Exiv2::ExifData& out = destination->exifData();
  qelrender::ImageAsset asset(sourcePath);
  if (asset.Parse(0x1) && asset.HasMetadata("gps", 0x1)) {
    double values[3] = {0, 0, 0};
    const extra_info::MetadataValue* gps = asset.GetExtraMetadata("gps");
    // Copied rather than cast, because the stored bytes need not be aligned for a double. The
    // block holds latitude, longitude and altitude in that order.
    if (gps->size() >= sizeof(values)) std::memcpy(values, gps->data(), sizeof(values));
    const double latitude = values[0], longitude = values[1], altitude = values[2];
    out["Exif.GPSInfo.GPSLatitude"] = AngleText(std::fabs(latitude));
    out["Exif.GPSInfo.GPSLatitudeRef"] = latitude > 0 ? "N" : "S";
    out["Exif.GPSInfo.GPSLongitude"] = AngleText(std::fabs(longitude));
    out["Exif.GPSInfo.GPSLongitudeRef"] = longitude > 0 ? "E" : "W";
    char text[32];
    // Altitude is kept in tenths without its sign: 12.34 becomes "123/10", and the Ref tag tells
    // above from below.
    std::snprintf(text, sizeof(text), "%d/10", static_cast<int>(std::fabs(altitude) * 10));
    out["Exif.GPSInfo.GPSAltitude"] = std::string(text);
    out["Exif.GPSInfo.GPSAltitudeRef"] = altitude > 0 ? "0" : "1";
    return;
  }
  // The EXIF position is not used for cameras whose name has a capital X, which includes the name
  // getCameraType substitutes for "yenda2".
  if (getCameraType(source).find('X') != std::string::npos) return;
  static const char* const kKeys[] = {
      "Exif.GPSInfo.GPSLatitude",    "Exif.GPSInfo.GPSLongitude",    "Exif.GPSInfo.GPSAltitude",
      "Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLongitudeRef", "Exif.GPSInfo.GPSAltitudeRef"};
  for (const char* key : kKeys) {
    std::string value;
    // A tag the source lacks is not created in the destination.
    if (FindKey(key, value, source)) out[key] = value;
  }
}

// Describes the image as a full sphere: the cropped area equals the full size and starts at 0,0.
// Callers check for 2:1 beforehand, as nothing here does. For 5760x2880 both widths are 5760 and
// both heights 2880.
void ImageMetadata::writeXMPInfo(ImagePtr& image) {
  if (!image) return;
  const int width = std::max(image->pixelWidth(), image->pixelHeight());
  const int height = std::min(image->pixelWidth(), image->pixelHeight());
  Exiv2::XmpData& xmp = image->xmpData();
  xmp["Xmp.GPano.UsePanoramaViewer"] = "True";
  xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
  xmp["Xmp.GPano.CroppedAreaImageWidthPixels"] = std::to_string(width);
  xmp["Xmp.GPano.CroppedAreaImageHeightPixels"] = std::to_string(height);
  xmp["Xmp.GPano.FullPanoWidthPixels"] = std::to_string(width);
  xmp["Xmp.GPano.FullPanoHeightPixels"] = std::to_string(height);
  xmp["Xmp.GPano.CroppedAreaLeftPixels"] = "0";
  xmp["Xmp.GPano.CroppedAreaTopPixels"] = "0";
  xmp["Xmp.GPano.InitialViewVerticalFOVDegrees"] = "95";
  // Read from this image's own EXIF, so the Model tag has to be set before this point.
  xmp["Xmp.GPano.CaptureSoftware"] = getCameraType(image);
  xmp["Xmp.GPano.StitchingSoftware"] = std::string(version_str);
  xmp["Xmp.GPano.InitialHorizontalFOVDegrees"] = "100";
}

// Gives the Model tag as it stands, a fixed name for any model containing "yenda2" in whatever
// case, or the default name when there is no Model.
std::string ImageMetadata::getCameraType(ImagePtr& image) {
  std::string result = kDefaultCamera;
  std::string model;
  if (image && FindKey("Exif.Image.Model", model, image)) {
    result = model;
    std::string lower = model;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("yenda2") != std::string::npos) result = "Tavrolux YENDA X";
  }
  return result;
}

std::string ImageMetadata::getCameraType(const std::string& path) {
  if (path.empty()) return std::string();
  ImagePtr image = OpenAndRead(path);
  if (!image) return std::string();
  return getCameraType(image);
}

// Looks a tag up without creating it, which the index operator would do. When it returns false,
// `out` is left as it was.
bool ImageMetadata::FindKey(const char* key, std::string& out, ImagePtr& image) {
  if (!key || !image) return false;
  const Exiv2::ExifData& exif = image->exifData();
  if (exif.empty()) {
    LLOGI << "No Exif data found in the file";
    return false;
  }
  try {
    // Building the key throws for a name Exiv2 does not know, hence the try block.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return false;
    out = it->toString();
    return true;
  } catch (const Exiv2::AnyError& e) {
    LLOGE << "find exif key error: " << e.what();
    return false;
  }
}

bool ImageMetadata::addPanoXMPInfo(const std::string& path) {
  ImagePtr image = OpenAndRead(path);
  if (!image) return false;
  try {
    // Goes before the sphere tags, which take their camera name from the Model set here.
    writeBasicInfo(image);
    if (image->pixelWidth() == 2 * image->pixelHeight()) writeXMPInfo(image);
    image->writeMetadata();
  } catch (const std::exception& e) {
    LLOGE << "write metadata failed: " << path << ": " << e.what();
    return false;
  }
  return true;
}

// Overwrites these four tags and leaves others alone. The time is the local time of the call, not
// that of the recording.
void ImageMetadata::writeBasicInfo(ImagePtr& image) {
  if (!image) return;
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Image.Make"] = kMaker;
  exif["Exif.Image.Model"] = kDefaultCamera;
  exif["Exif.Image.Software"] = std::string(version_str);
  exif["Exif.Image.DateTime"] =
      QDateTime::currentDateTime().toString("yyyy:MM:dd HH:mm:ss").toStdString();
}
