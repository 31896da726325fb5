// Protobuf forms of the metadata record (ExtraMetadata) and of the version 2
// gyro record (PBExtraData).
#pragma once

#include "extra_info/serializer/gyro_data_serializer.h"
#include "extra_info/serializer/metadata.h"

namespace extra_info {

class CppPbSerializer final : public MetadataSerializer, public GyroDataSerializer {
 public:
  bool Deserialize(const std::string& record, MetadataMap& map) override;
  bool Serialize(std::string& record, const MetadataMap& map) override;
  bool DebugStringOfBuffer(std::string& record, std::string& text) override;
  bool Deserialize(const std::vector<uint8_t>& record, std::vector<uint8_t>& items,
                   int64_t* timeoffset, int* type) override;
  bool Serialize(const std::vector<uint8_t>& items, int64_t timeoffset, int type,
                 std::string& record) override;
};

}  // namespace extra_info
