// Strict reader and writer of the offset string, and the first-generation
// (pre-trailer) photo and video records of the Pimla camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extra_info/serializer/metadata.h"

namespace extra_info {

// One lens in offset-string order.
struct CameraLens {
  float radius = 0;
  float x = 0;
  float y = 0;
  float yaw = 0;
  float pitch = 0;
  float roll = 0;
};

struct CameraOffset {
  std::vector<CameraLens> lenses;
  uint32_t type_version = 0;  // (version << 8) | lens type
  uint32_t width = 0;
  uint32_t height = 0;
};

class OffsetSerializer {
 public:
  // True only for a complete offset string: N, N lenses of six values each
  // followed by "_", width "_" height, then optionally "_" V.
  bool Parse(const std::string& text, CameraOffset& offset);
  bool ParseBase64Encoded(const std::string& text, CameraOffset& offset);
  std::string Serialize(const CameraOffset& offset, int precision);
  bool CheckOffsetString(const std::string& text);
};

// RFC 4648 decoding; stops at the first "=" or character outside the alphabet.
std::string base64_decode(const std::string& text);

// Lens entry of the first-generation lens block: values in thousandths.
struct media_lens_s {
  int32_t radius;
  int32_t x;
  int32_t y;
  int32_t yaw;
  int32_t pitch;
  int32_t roll;
  uint8_t reserved[8];
};
static_assert(sizeof(media_lens_s) == 32, "lens entry is 32 bytes on disk");

constexpr int kMaxMediaLenses = 255;

// First-generation lens block: a 16-byte head and `count` lens entries.
struct media_offset_s {
  uint16_t width;
  uint16_t height;
  uint32_t type_version;
  uint8_t count;
  uint8_t reserved[7];
  media_lens_s lenses[kMaxMediaLenses];
};
static_assert(sizeof(media_offset_s) == 16 + 32 * kMaxMediaLenses, "packed head");

// Loads a lens block from record bytes; `count` is cut to the lenses that lie
// wholly within the `length` available bytes. False when even the head is missing.
bool LoadMediaOffset(const uint8_t* bytes, size_t length, media_offset_s* block);

std::string SerializeMediaOffset(const media_offset_s& block);

// Read-only metadata serializers of the first-generation records.
class PimlaV1PhotoSerializer final : public MetadataSerializer {
 public:
  bool Deserialize(const std::string& record, MetadataMap& map) override;
  bool Serialize(std::string& record, const MetadataMap& map) override;
  bool DebugStringOfBuffer(std::string& record, std::string& text) override;
};

class PimlaV1VideoSerializer final : public MetadataSerializer {
 public:
  bool Deserialize(const std::string& record, MetadataMap& map) override;
  bool Serialize(std::string& record, const MetadataMap& map) override;
  bool DebugStringOfBuffer(std::string& record, std::string& text) override;
};

}  // namespace extra_info
