/*
 * Holds one gyro record as raw bytes, unwrapped by the serializer if there is one, and hands it
 * out one MotionItem at a time, so ParseFromBuffer has to come before ReadNext.
 */
#include "extra_info/serializer/gyro_data_parser.h"

#include <cstring>
#include <utility>

namespace extra_info {

GyroDataParser::GyroDataParser(int64_t time_offset) : time_offset_(time_offset) {}

GyroDataParser::GyroDataParser(std::shared_ptr<GyroDataSerializer> serializer)
    : serializer_(std::move(serializer)) {}

bool GyroDataParser::ParseFromBuffer(const std::vector<uint8_t>&& record) {
  if (serializer_) {
    // Passed as a copy so that a failed Deserialize leaves gyro_type_ as it was.
    int type = gyro_type_;
    if (!serializer_->Deserialize(record, buffer_, &time_offset_, &type)) return false;
    gyro_type_ = type;
    count_ = buffer_.size() / sizeof(MotionItem);
    return true;
  }
  buffer_ = record;
  count_ = buffer_.size() / sizeof(MotionItem);
  // A start time of 0 counts as unknown, so the first item's time replaces it.
  if (time_offset_ == 0 && count_ > 0) {
    MotionItem first;
    std::memcpy(&first, buffer_.data(), sizeof(first));
    time_offset_ = first.time;
  }
  return true;
}

bool GyroDataParser::ReadNext(MotionItem* item) {
  // Widened before multiplying. Item 2 needs (2 + 1) * 56 = 168 bytes, so a partial item at the
  // end is not returned.
  const uint64_t end = (static_cast<uint64_t>(cursor_) + 1) * sizeof(MotionItem);
  if (buffer_.size() < end) return false;
  std::memcpy(item, buffer_.data() + static_cast<size_t>(cursor_) * sizeof(MotionItem),
              sizeof(MotionItem));
  ++cursor_;
  last_time_ = item->time;
  return true;
}

}  // namespace extra_info
