// Little-endian field access for the trailer's fixed layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace extra_info {

// Builds and splits integers byte by byte with shifts, so neither host byte order nor pointer
// alignment matters; no length is checked, so callers must provide the full 4, 8 or 32 bytes.
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

inline uint64_t LoadU64(const uint8_t* p) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
}

inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline bool MagicMatches(const uint8_t* p, const char* magic) {
  // A NUL does not end the comparison, so magic too must have 32 readable bytes.
  return std::memcmp(p, magic, 32) == 0;
}

}  // namespace extra_info
