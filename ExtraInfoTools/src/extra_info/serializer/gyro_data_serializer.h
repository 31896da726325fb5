#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace extra_info {

// Converter between a version 2 gyro record and raw 56-byte motion items.
// Held only by std::shared_ptr made for the concrete class.
class GyroDataSerializer {
 public:
  virtual bool Deserialize(const std::vector<uint8_t>& record, std::vector<uint8_t>& items,
                           int64_t* timeoffset, int* type) = 0;
  virtual bool Serialize(const std::vector<uint8_t>& items, int64_t timeoffset, int type,
                         std::string& record) = 0;

 protected:
  ~GyroDataSerializer() = default;
};

}  // namespace extra_info
