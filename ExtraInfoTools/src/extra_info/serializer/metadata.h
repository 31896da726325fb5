// The metadata record of a camera file as a map from key to value bytes, and
// the interface that converts record bytes to and from that map.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace extra_info {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "metadata values are stored in host order, which must be little-endian");

// Bytes of one key's value. Fixed-width values are stored little-endian at their
// natural width; reading one back copies the first min(length, width) bytes into
// a zero-filled value.
class MetadataValue {
 public:
  MetadataValue() = default;
  MetadataValue(const void* data, uint64_t length);
  explicit MetadataValue(const std::string& bytes) : MetadataValue(bytes.data(), bytes.size()) {}
  MetadataValue(const MetadataValue& other) : MetadataValue(other.data_.get(), other.length_) {}
  MetadataValue(MetadataValue&& other) noexcept
      : data_(std::move(other.data_)), length_(other.length_) {
    other.length_ = 0;
  }
  MetadataValue& operator=(const MetadataValue& other);
  MetadataValue& operator=(MetadataValue&& other) noexcept {
    if (this == &other) return *this;
    data_ = std::move(other.data_);
    length_ = other.length_;
    other.length_ = 0;
    return *this;
  }
  virtual ~MetadataValue() = default;

  // The in-memory bytes of a scalar or fixed record.
  template <typename T>
  static MetadataValue Of(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "fixed-width values only");
    return MetadataValue(&value, sizeof(T));
  }

  template <typename T>
  T As() const {
    static_assert(std::is_trivially_copyable<T>::value, "fixed-width values only");
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    std::memcpy(static_cast<void*>(&value), data_.get(), length_ < sizeof(T) ? length_ : sizeof(T));
    return value;
  }

  const uint8_t* data() const { return data_.get(); }
  uint64_t size() const { return length_; }
  std::string ToString() const {
    return length_ ? std::string(reinterpret_cast<const char*>(data_.get()), length_) : std::string();
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint64_t length_ = 0;
};

using MetadataMap = std::map<std::string, MetadataValue>;

// Converter between a record and the key map. Held only by std::shared_ptr made
// for the concrete class, hence no virtual destructor.
class MetadataSerializer {
 public:
  virtual bool Deserialize(const std::string& record, MetadataMap& map) = 0;
  virtual bool Serialize(std::string& record, const MetadataMap& map) = 0;
  virtual bool DebugStringOfBuffer(std::string& record, std::string& text) = 0;

 protected:
  ~MetadataSerializer() = default;
};

class MetadataContainer {
 public:
  explicit MetadataContainer(std::shared_ptr<MetadataSerializer> serializer);
  virtual ~MetadataContainer() = default;

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // Throws std::out_of_range ("map::at:  key not found") for a missing key.
  const MetadataValue& Get(const std::string& key) const;
  void Set(const std::string& key, const MetadataValue& value) { values_[key] = value; }
  void Delete(const std::string& key) { values_.erase(key); }
  // Merges the keys of `record` into the map; other keys keep their values.
  void Update(const std::string& record);
  void Serialize(std::string& record) const;

  const MetadataMap& values() const { return values_; }

 private:
  MetadataMap values_;
  std::shared_ptr<MetadataSerializer> serializer_;
};

namespace metadata {
extern const char* const kSerialNumber;
extern const char* const kCameraType;
extern const char* const kFwVersion;
extern const char* const kFileType;
extern const char* const kOffset;
extern const char* const kOriginalOffset;
extern const char* const kIp;
extern const char* const kCreationTime;
extern const char* const kExportTime;
extern const char* const kFileSize;
extern const char* const kTotalTime;
extern const char* const kGyro;
extern const char* const kGps;
extern const char* const kOrientation;
extern const char* const kHdrState;
extern const char* const kHdrIdentifier;
extern const char* const kTriggerSource;
extern const char* const kDimension;
extern const char* const kImageTranslate;
extern const char* const kFrameRate;
extern const char* const kGammaMode;
extern const char* const kThumbnailGyroInfo;
extern const char* const kFirstFrameTimestamp;
extern const char* const kFilter;
extern const char* const kBeautifyFilter;
extern const char* const kEuler;
extern const char* const kEnableEuler;
extern const char* const kRemovePurple;
extern const char* const kGyroCalibrateMode;
extern const char* const kLogoType;
extern const char* const kAdjustFilters;
extern const char* const kLutFilter;
extern const char* const kOffsetConvertStates;
extern const char* const kFileSubMediaType;
extern const char* const kFileGroupInfoIndex;
extern const char* const kFileGroupInfoIdentify;
extern const char* const kWindowCropInfo;
extern const char* const kGyroDelayTime;
extern const char* const kSweepTime;
extern const char* const kTimelapseInterval;
extern const char* const kOrvexStatusMode;
extern const char* const kOrvexStatusId;
extern const char* const kOriginalOffset3d;

constexpr int kKeyCount = 43;
// Every key above, in declaration order.
extern const char* const kAllKeys[kKeyCount];
}  // namespace metadata

}  // namespace extra_info
