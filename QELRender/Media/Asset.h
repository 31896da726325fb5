#pragma once
// One media file (local path or HTTP(S) URL) with the metadata the camera
// appended to it: offset, camera, firmware, frame timestamps and the raw
// gyro, exposure and timelapse tables. The only way the renderer and the
// application read a camera file's metadata. No locks: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QELRender/Base/Url.h"

namespace extra_info {
class IOSource;
class IOTool;
class MetadataContainer;
class MetadataValue;
}  // namespace extra_info

namespace qelrender {

class TavroCamera;
class GyroRawData;
class ExposureRawData;
class TimelapseRawData;

// Bits of what to read; combine with |.
using MetadataOption = int;
enum MetadataOptionBit : int {
  EXTRA_METADATA = 0x1,  // the trailer's metadata record
  EXTRA_GYRO = 0x8,  // one gravity sample under "gyro"
  EXIF_METADATA = 0x100,
  XMP_METADATA = 0x200,
  CONTAINER_INFO = 0x10000,
};
// Any of these reads the trailer index.
constexpr int kTrailerOptionBits = 0x1 | 0x4 | 0x8 | 0x10;

class Asset {
 public:
  explicit Asset(const std::string& path);
  // With a byte source of the caller's instead of the one the path selects.
  Asset(const std::string& path, std::unique_ptr<extra_info::IOSource> source);
  virtual ~Asset();
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  virtual bool Parse(MetadataOption option);
  virtual void Reset();
  // The "offset" value; empty without one.
  virtual std::string GetOffset();
  virtual bool IsPanoramaFormat() { return false; }
  virtual bool IsBulletTimeVideo() { return false; }
  virtual bool IsVideo() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual std::shared_ptr<TimelapseRawData> CopyTimelapseRawData(bool fileBacked) const;
  virtual bool HasMetadata(const std::string& key, MetadataOption option);
  // In memory only until Save.
  virtual void DeleteMetadata(const std::string& key, MetadataOption option);
  // Writes the metadata record back; false when writing failed.
  virtual bool Save();

  const std::string& Path() const { return path_; }
  const Url& Location() const { return location_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  // The whole file in memory; false (with an E line) when it cannot be read
  // or is too large to hold.
  bool LoadData();
  const TavroCamera* CaptureCamera() const { return camera_; }
  // Throws std::out_of_range for an absent key: ask HasMetadata first.
  const extra_info::MetadataValue* GetExtraMetadata(const std::string& key) const;
  // The trailer version (2 or 3) once the index was read, else 0.
  int TrailerVersion() const;

  bool IsTavFormat();
  bool isFisheye3D();

  std::shared_ptr<GyroRawData> CopyGyroRawData(bool fileBacked) const;
  std::shared_ptr<ExposureRawData> CopyExposureRawData(bool fileBacked) const;

  // Numbers stored in the metadata, zero-extended from at most their width.
  bool ReadInt32(const std::string& key, int32_t* value) const;
  bool ReadInt64(const std::string& key, int64_t* value) const;
  bool ReadUint32(const std::string& key, uint32_t* value) const;
  bool ReadDouble(const std::string& key, double* value) const;
  // The value's bytes as text; empty when absent.
  std::string ReadText(const std::string& key) const;
  // "dimension": width (0) or height (1) when the value holds both.
  bool ReadDimension(int index, int* value) const;

 protected:
  bool HasTrailerMetadata() const { return metadata_ != nullptr; }
  void ReplaceMetadata(std::unique_ptr<extra_info::MetadataContainer> metadata);
  extra_info::MetadataContainer* Metadata() const { return metadata_.get(); }
  extra_info::IOTool& Tool() const { return *tool_; }
  // Reads a trailer record, whole or its first `most` bytes; false when
  // missing, empty or unreadable.
  bool ReadRecord(uint8_t type, std::vector<uint8_t>* bytes, int32_t* offset = nullptr,
                  uint8_t* format = nullptr, size_t most = SIZE_MAX) const;
  // [begin, end) of a record in the file; false when missing or empty.
  bool RecordWindow(uint8_t type, int64_t* begin, int64_t* end) const;
  // Re-reads the trailer index after the file changed.
  void ReloadTrailerIndex();

  int parsed_ = 0;
  const TavroCamera* camera_ = nullptr;

 private:
  void ParseExtraMetadata();
  void ParseExtraGyro();
  template <class T>
  bool ReadNumber(const std::string& key, T* value) const;

  std::string path_;
  std::unique_ptr<extra_info::MetadataContainer> metadata_;
  std::unique_ptr<extra_info::IOSource> source_;
  std::unique_ptr<extra_info::IOTool> tool_;
  Url location_;
  std::vector<uint8_t> data_;
};

bool StringEndsWithIgnoreCase(const std::string& text, const std::string& suffix);

}  // namespace qelrender
