// Box headers of MP4/QuickTime files, read the one way the writer's additions
// and the reader's check both need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav::mp4 {

constexpr uint32_t Tag(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t Get64(const uint8_t* p) { return (static_cast<uint64_t>(Get32(p)) << 32) | Get32(p + 4); }

struct BoxHeader {
  uint32_t type = 0;
  uint64_t size = 0;    // header included
  uint32_t header = 8;  // 16 with a 64-bit size
};

// The header at `h`, of which `available` bytes are at hand, of a box with
// `room` bytes left in its parent: a size of 0 takes the whole room. False
// when the header is cut short or its size is below its own length; a size
// beyond the room is left to the caller.
inline bool ParseBoxHeader(const uint8_t* h, size_t available, uint64_t room, BoxHeader* box) {
  if (available < 8 || room < 8) return false;
  box->type = Get32(h + 4);
  box->size = Get32(h);
  box->header = 8;
  if (box->size == 1) {
    if (available < 16 || room < 16) return false;
    box->size = Get64(h + 8);
    box->header = 16;
  } else if (box->size == 0) {
    box->size = room;
  }
  return box->size >= box->header;
}

}  // namespace tav::mp4
