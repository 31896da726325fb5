/*
 * Adds EXIF and XMP, read through Exiv2, to the trailer metadata that Asset handles. Parse runs
 * the base parse first and decides whether the image must be opened; ParseExif opens it and, when
 * HasTrailerMetadata is false, tries to rebuild the offset from EXIF fields into a fresh metadata
 * container. The open image_ then serves size, lookup and deletion, and deletions stay in memory
 * until Save writes them. Without it, sizes come from the trailer and text lookups are empty.
 */
#include "QELRender/Media/ImageAsset.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <stdexcept>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "editor2/utils/exiv2_image.h"
#include "extra_info/serializer/metadata.h"
#include "extra_info/serializer/offset_serializer.h"
#include "extra_info/io_source.h"
#include "llog/llog.h"

namespace qelrender {

ImageAsset::ImageAsset(const std::string& path) : Asset(path) {}
ImageAsset::ImageAsset(const std::string& path, std::unique_ptr<extra_info::IOSource> source)
    : Asset(path, std::move(source)) {}
// Defined here because the header only forward-declares Exiv2::Image, and unique_ptr needs the
// complete type to delete it.
ImageAsset::~ImageAsset() = default;

bool ImageAsset::Parse(MetadataOption option) {
  Asset::Parse(option);
  // An image already read is not opened again, so deletions not yet saved in image_ survive a
  // second Parse.
  if (parsed_ & EXIF_METADATA) return true;
  // EXIF is also read unasked when a trailer option has been parsed and the version is below 2,
  // since the offset may then exist only in EXIF.
  const bool trailerProbedAndAbsent = (parsed_ & kTrailerOptionBits) && TrailerVersion() < 2;
  if ((option & EXIF_METADATA) || trailerProbedAndAbsent) return ParseExif();
  return true;
}

bool ImageAsset::ParseExif() {
  std::string error;
  if (!Path().empty()) {
    image_ = tav::OpenExiv2Image(Path(), &error);
  } else if (!Data().empty()) {
    image_ = tav::OpenExiv2Image(Data().data(), Data().size(), &error);
  } else {
    image_.reset();
    error = "nothing to open";
  }
  if (image_) {
    try {
      image_->readMetadata();
    } catch (const Exiv2::AnyError& e) {
      error = e.what();
      image_.reset();
    }
  }
  if (!image_) {
    LLOGW << "image open failed... " << error;
    return false;
  }
  // One readMetadata call loads both families, so both bits are set together. A failed open
  // returns before this line and sets neither, so a later Parse can try again.
  parsed_ |= EXIF_METADATA | XMP_METADATA;
  if (HasTrailerMetadata()) return true;
  // The fallbacks run in order until one succeeds and replaces the metadata. None matching is no
  // error: the still is open and its EXIF usable.
  if (!ParseExifModel() && !ParseExifMakerNote()) ParseExifManufacturerNotes();
  return true;
}

std::string ImageAsset::ExifText(const std::string& key) const {
  if (!image_) return std::string();
  try {
    const Exiv2::ExifData& exif = image_->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
  } catch (const Exiv2::AnyError&) {
    return std::string();
  }
}

std::string ImageAsset::XmpText(const std::string& key) const {
  if (!image_) return std::string();
  try {
    const Exiv2::XmpData& xmp = image_->xmpData();
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    return it == xmp.end() ? std::string() : it->toString();
  } catch (const Exiv2::AnyError&) {
    return std::string();
  }
}

// Takes the model field as the offset, either as plain offset text or as Base64, which is decoded
// and serialized back to text. Text that is neither leaves the current metadata alone.
bool ImageAsset::ParseExifModel() {
  if (!HasMetadata("Exif.Image.Model", EXIF_METADATA)) return false;
  const std::string text = ExifText("Exif.Image.Model");
  extra_info::OffsetSerializer serializer;
  std::string offset;
  const bool plain = serializer.CheckOffsetString(text);
  if (plain) {
    offset = text;
  } else {
    extra_info::CameraOffset parsed;
    if (!serializer.ParseBase64Encoded(text, parsed)) return false;
    offset = serializer.Serialize(parsed, 3);
  }
  auto metadata = std::make_unique<extra_info::MetadataContainer>(nullptr);
  metadata->Set(extra_info::metadata::kOffset, extra_info::MetadataValue(offset));
  ReplaceMetadata(std::move(metadata));
  if (!plain) camera_ = TavroCamera::CameraQuadrel;
  return true;
}

bool ImageAsset::ParseExifMakerNote() {
  std::string bytes;
  try {
    const Exiv2::ExifData& exif = image_->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
    // Eight bytes or fewer are refused, which also guarantees that &bytes[0] below points at real
    // storage.
    if (it == exif.end() || it->size() <= 8) return false;
    bytes.resize(it->size());
    it->copy(reinterpret_cast<Exiv2::byte*>(&bytes[0]), Exiv2::littleEndian);
  } catch (const Exiv2::AnyError&) {
    return false;
  }
  // The marker may sit anywhere in the note; without it the bytes never reach the serializer and
  // the next fallback gets its turn.
  if (bytes.find("TAVROv1") == std::string::npos) return false;
  auto metadata = std::make_unique<extra_info::MetadataContainer>(
      std::make_shared<extra_info::PimlaV1PhotoSerializer>());
  metadata->Update(bytes);
  ReplaceMetadata(std::move(metadata));
  camera_ = TavroCamera::Pimla;
  return true;
}

// Expects the offset, one space, then numbers joined by underscores. A missing space or an invalid
// offset rejects the entry, while bad numbers only cost the gyro sample.
bool ImageAsset::ParseExifManufacturerNotes() {
  std::string text;
  try {
    const Exiv2::ExifData& exif = image_->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.0x927c"));
    if (it == exif.end()) return false;
    text.resize(it->size());
    if (!text.empty()) it->copy(reinterpret_cast<Exiv2::byte*>(&text[0]), Exiv2::littleEndian);
  } catch (const Exiv2::AnyError&) {
    return false;
  }
  const size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  const std::string offset = text.substr(0, space);
  if (!extra_info::OffsetSerializer().CheckOffsetString(offset)) return false;
  auto metadata = std::make_unique<extra_info::MetadataContainer>(nullptr);
  metadata->Set(extra_info::metadata::kOffset, extra_info::MetadataValue(offset));

  // A half-parsed model names no camera.
  FisheyeModel model;
  camera_ = model.SetOffset(offset) ? TavroCamera::CameraByLensType(model.LensTypeValue())
                                    : nullptr;

  std::vector<double> numbers;
  std::string rest = text.substr(space + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    // min turns find's npos into the end of the text, so the last field is taken and start then
    // passes rest.size() to end the loop: for "1_2", start goes 0, 2, 4.
    const size_t end = std::min(rest.find('_', start), rest.size());
    const std::string field = rest.substr(start, end - start);
    if (!field.empty()) {
      try {
        // A field that is no number stops the scan but keeps the numbers before it; empty fields
        // are skipped.
        numbers.push_back(std::stod(field));
      } catch (const std::invalid_argument&) {
        break;
      } catch (const std::out_of_range&) {
        break;
      }
    }
    start = end + 1;
  }
  // Only exactly six numbers make a sample. Its 56 bytes match RawGyroItem: 8 for the time, left
  // 0, then six doubles, 48 bytes in all.
  if (numbers.size() == 6) {
    unsigned char sample[56] = {};
    std::memcpy(sample + 8, numbers.data(), 48);
    metadata->Set(extra_info::metadata::kGyro, extra_info::MetadataValue(sample, sizeof(sample)));
  }
  ReplaceMetadata(std::move(metadata));
  return true;
}

bool ImageAsset::Rotated() const {
  if (!image_) return false;
  try {
    const Exiv2::ExifData& exif = image_->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end()) return false;
    const long value = it->toLong();
    return value == 6 || value == 8;
  } catch (const std::exception&) {
    // Exiv2's own errors, and standard ones it lets out (the value of an
    // entry that holds none).
    return false;
  }
}

int ImageAsset::TrailerDimension(int index) const {
  int value = 0;
  return (parsed_ & EXTRA_METADATA) && ReadDimension(index, &value) ? value : 0;
}

// Exiv2's pixel sizes ignore orientation, so a turned still swaps them: 4000x3000 stored with
// orientation 6 is reported as 3000 wide and 4000 high.
int ImageAsset::ImageWidth() const {
  if (!(parsed_ & EXIF_METADATA) || !image_) return TrailerDimension(0);
  return Rotated() ? image_->pixelHeight() : image_->pixelWidth();
}

int ImageAsset::ImageHeight() const {
  if (!(parsed_ & EXIF_METADATA) || !image_) return TrailerDimension(1);
  return Rotated() ? image_->pixelWidth() : image_->pixelHeight();
}

bool ImageAsset::IsPanoramaFormat() {
  if (IsTavFormat()) return false;
  return HasMetadata("Xmp.GPano.ProjectionType", XMP_METADATA) &&
         XmpText("Xmp.GPano.ProjectionType") == "equirectangular";
}

bool ImageAsset::HasMetadata(const std::string& key, MetadataOption option) {
  if (image_) {
    try {
      if ((option & EXIF_METADATA) &&
          image_->exifData().findKey(Exiv2::ExifKey(key)) != image_->exifData().end()) {
        return true;
      }
      if ((option & XMP_METADATA) &&
          image_->xmpData().findKey(Exiv2::XmpKey(key)) != image_->xmpData().end()) {
        return true;
      }
    } catch (const Exiv2::AnyError&) {
      // A key of the other family, or an unknown one: not present.
    }
  }
  return Asset::HasMetadata(key, option);
}

void ImageAsset::DeleteMetadata(const std::string& key, MetadataOption option) {
  if (image_) {
    try {
      if (option & EXIF_METADATA) {
        Exiv2::ExifData& exif = image_->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) {
          exif.erase(it);
          exifChanged_ = true;
        }
      }
    } catch (const Exiv2::AnyError&) {
    }
    // A separate try block, because an XMP key makes ExifKey throw above and must still reach this
    // lookup.
    try {
      if (option & XMP_METADATA) {
        Exiv2::XmpData& xmp = image_->xmpData();
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end()) {
          xmp.erase(it);
          xmpChanged_ = true;
        }
      }
    } catch (const Exiv2::AnyError&) {
    }
  }
  Asset::DeleteMetadata(key, option);
}

bool ImageAsset::Save() {
  bool ok = Asset::Save();
  if ((exifChanged_ || xmpChanged_) && image_) {
    try {
      image_->writeMetadata();
      // Cleared only once the write has succeeded, so a failed one is tried again at the next
      // Save.
      exifChanged_ = false;
      xmpChanged_ = false;
    } catch (const Exiv2::AnyError& e) {
      LLOGE << "FileMetaParser: writing the metadata of " << Path() << " failed: " << e.what();
      ok = false;
    }
    // Rewriting the metadata can change the file's length and move the trailer, so its index is
    // read again, after a failed write too.
    ReloadTrailerIndex();
  }
  return ok;
}

}  // namespace qelrender
