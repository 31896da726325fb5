// JSON form of the metadata record, used by version 2 trailers.
#pragma once

#include "extra_info/serializer/metadata.h"

namespace extra_info {

class CppJsonSerializer final : public MetadataSerializer {
 public:
  // False, with `map` untouched, for a record that is not JSON or holds a known
  // member of the wrong type.
  bool Deserialize(const std::string& record, MetadataMap& map) override;
  bool Serialize(std::string& record, const MetadataMap& map) override;
  bool DebugStringOfBuffer(std::string& record, std::string& text) override;
};

}  // namespace extra_info
