/*
 * Stores metadata as owned byte strings in a map and leaves the record format to a shared
 * serializer. Update passes the container's own map to the serializer, which fills it in place,
 * and Serialize passes the same map back for writing. In between, Get, Set and Delete work on the
 * map alone, so no change reaches a record until Serialize is called. The strings at the end are
 * the map keys that serializers and callers share.
 */
#include "extra_info/serializer/metadata.h"

#include <stdexcept>
#include <utility>

namespace extra_info {

// Makes a private copy of the bytes. With length 0 nothing is allocated and `data` is not read, so
// an empty value holds a null pointer and copying one is fine.
MetadataValue::MetadataValue(const void* data, uint64_t length) : length_(length) {
  if (length_) {
    data_.reset(new uint8_t[length_]);
    std::memcpy(data_.get(), data, length_);
  }
}

MetadataValue& MetadataValue::operator=(const MetadataValue& other) {
  // The copy is built first and then moved in, so if the allocation throws, the old value is still
  // whole. The temporary selects the move overload, which keeps this from calling itself.
  if (this != &other) *this = MetadataValue(other);
  return *this;
}

MetadataContainer::MetadataContainer(std::shared_ptr<MetadataSerializer> serializer)
    : serializer_(std::move(serializer)) {}

// The reference points into the map, so it lasts only until that key is deleted; setting the key
// again changes the value behind it.
const MetadataValue& MetadataContainer::Get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

void MetadataContainer::Update(const std::string& record) {
  // The serializer's result is dropped here, and without a serializer the map stays as it is.
  if (serializer_) serializer_->Deserialize(record, values_);
}

void MetadataContainer::Serialize(std::string& record) const {
  if (!serializer_) {
    // Cleared so that the caller does not mistake old contents of `record` for output.
    record.clear();
    return;
  }
  serializer_->Serialize(record, values_);
}

namespace metadata {
const char* const kSerialNumber = "serial_number";
const char* const kCameraType = "camera_type";
const char* const kFwVersion = "fw_version";
const char* const kFileType = "file_type";
const char* const kOffset = "offset";
const char* const kOriginalOffset = "original_offset";
const char* const kIp = "ip";
const char* const kCreationTime = "creation_time";
const char* const kExportTime = "export_time";
const char* const kFileSize = "file_size";
const char* const kTotalTime = "total_time";
const char* const kGyro = "gyro";
const char* const kGps = "gps";
const char* const kOrientation = "orientation";
const char* const kHdrState = "hdr_state";
const char* const kHdrIdentifier = "hdr_identifier";
const char* const kTriggerSource = "trigger_source";
const char* const kDimension = "dimension";
const char* const kImageTranslate = "image_translate";
const char* const kFrameRate = "frame_rate";
const char* const kGammaMode = "gamma_mode";
const char* const kThumbnailGyroInfo = "thumbnail_gyro_info";
const char* const kFirstFrameTimestamp = "first_frame_timestamp";
const char* const kFilter = "filter";
const char* const kBeautifyFilter = "befilter";
const char* const kEuler = "euler";
const char* const kEnableEuler = "euler_enable";
const char* const kRemovePurple = "rm_purple";
const char* const kGyroCalibrateMode = "gyro_calibrate_mode";
const char* const kLogoType = "logo_type";
const char* const kAdjustFilters = "adjust_filters";
const char* const kLutFilter = "lut_filter";
const char* const kOffsetConvertStates = "offset_convert_states";
const char* const kFileSubMediaType = "sub_media_type";
const char* const kFileGroupInfoIndex = "file_group_info_index";
const char* const kFileGroupInfoIdentify = "file_group_info_identify";
const char* const kWindowCropInfo = "window_crop_info";
const char* const kGyroDelayTime = "gyro_delay_time";
const char* const kSweepTime = "sweep_time";
const char* const kTimelapseInterval = "timelapse_interval";
const char* const kOrvexStatusMode = "orvex_status_mode";
const char* const kOrvexStatusId = "orvex_status_id";
const char* const kOriginalOffset3d = "original_offset_3d";

// The array size comes from kKeyCount, so a new key needs its definition above, its declaration in
// the header, an entry here and a higher count. Too many entries fail to compile, but too few
// would leave null pointers at the end.
const char* const kAllKeys[kKeyCount] = {
    kSerialNumber,        kCameraType,        kFwVersion,          kFileType,
    kOffset,              kOriginalOffset,    kIp,                 kCreationTime,
    kExportTime,          kFileSize,          kTotalTime,          kGyro,
    kGps,                 kOrientation,       kHdrState,           kHdrIdentifier,
    kTriggerSource,       kDimension,         kImageTranslate,     kFrameRate,
    kGammaMode,           kThumbnailGyroInfo, kFirstFrameTimestamp, kFilter,
    kBeautifyFilter,      kEuler,             kEnableEuler,        kRemovePurple,
    kGyroCalibrateMode,   kLogoType,          kAdjustFilters,      kLutFilter,
    kOffsetConvertStates, kFileSubMediaType,  kFileGroupInfoIndex, kFileGroupInfoIdentify,
    kWindowCropInfo,      kGyroDelayTime,     kSweepTime,          kTimelapseInterval,
    kOrvexStatusMode,     kOrvexStatusId,     kOriginalOffset3d};
}  // namespace metadata

}  // namespace extra_info
