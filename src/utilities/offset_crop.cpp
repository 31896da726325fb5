/*
 * Re-expresses a lens offset for the smaller window a video was recorded from. The crop record's
 * widths, the frame rate and the firmware text pick one of two conversions; a photo, a video
 * without the record or one that meets no condition gets its offset back unchanged.
 */
#include <cstdint>
#include <cstring>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/Media/VideoAsset.h"
#include "extra_info/serializer/metadata.h"
#include "knifebase/version_util.h"
#include "llog/llog.h"
#include "utilities/offset_helper.h"

namespace zelvo {

namespace {

constexpr int kCropOption = 0x1031d;
constexpr int kKindHalfWindow = 8;
constexpr int kKindFullWindow = 10;

// A value too short to hold four bytes at `at` reads as 0, which matches none of the widths tested
// below.
uint32_t U32At(const extra_info::MetadataValue& value, size_t at) {
  uint32_t v = 0;
  if (value.size() >= at + 4) std::memcpy(&v, value.data() + at, 4);  // little-endian hosts only
  return v;
}

}  // namespace

std::string OffsetHelper::cropOffset(const std::shared_ptr<qelrender::Asset>& asset,
                                     const std::string& offset) {
  if (offset.empty()) return std::string();
  std::string result = offset;
  if (!asset || !asset->IsVideo()) return result;
  int frameRate = 0;
  if (auto* video = dynamic_cast<qelrender::VideoAsset*>(asset.get())) {
    frameRate = static_cast<int>(video->VideoFramerate());
  }
  if (!asset->HasMetadata("window_crop_info", kCropOption)) return result;
  const extra_info::MetadataValue* crop = asset->GetExtraMetadata("window_crop_info");
  const uint32_t sourceWidth = U32At(*crop, 0);
  const uint32_t destinationWidth = crop->size() >= 12 ? U32At(*crop, 8) : 0;
  std::string firmware;
  if (asset->HasMetadata("fw_version", kCropOption)) {
    firmware = asset->GetExtraMetadata("fw_version")->ToString();
  }
  // Firmware is ordered as a version: as text, "v1.9.0" would pass "v1.13.1".
  if (frameRate == 100 || (sourceWidth == 1520 && destinationWidth == 1504)) {
    // Tested first, so a file of 100 frames a second comes here even when its widths are 3040 and
    // 2880. The rate was truncated: 100.5 counts as 100.
    tav::OffsetConvert::convertOffset(offset, result, kKindHalfWindow);
  } else if ((sourceWidth == 3040 && destinationWidth == 2880) ||
             knife::CompareVersionText(firmware, "v1.13.1") >= 0) {
    // The width pair suffices whatever the firmware.
    tav::OffsetConvert::convertOffset(offset, result, kKindFullWindow);
  }
  LLOGI << "Original offset: " << offset << " Cropped offset: " << result;
  return result;
}

}  // namespace zelvo
