// Gyro record (trailer type 3) to motion items: bare 56-byte items in version 3
// files, wrapped in a PBExtraData message in version 2 files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "extra_info/serializer/gyro_data_serializer.h"
#include "extra_info/serializer/motion_item.h"

namespace extra_info {

class GyroDataParser {
 public:
  // Bare items; `time_offset` is the known start time (0 when unknown).
  explicit GyroDataParser(int64_t time_offset);
  // Records unwrapped through `serializer`.
  explicit GyroDataParser(std::shared_ptr<GyroDataSerializer> serializer);
  virtual ~GyroDataParser() = default;

  bool ParseFromBuffer(const std::vector<uint8_t>&& record);
  bool ReadNext(MotionItem* item);
  std::vector<uint8_t>& TakeGyroBuffer() { return buffer_; }

  uint64_t count() const { return count_; }
  int64_t time_offset() const { return time_offset_; }
  int32_t gyro_type() const { return gyro_type_; }
  int64_t last_time() const { return last_time_; }

 private:
  std::vector<uint8_t> buffer_;
  uint64_t count_ = 0;
  int64_t time_offset_ = 0;
  int32_t gyro_type_ = -1;
  int32_t cursor_ = 0;
  int64_t last_time_ = 0;
  std::shared_ptr<GyroDataSerializer> serializer_;
};

}  // namespace extra_info
