// Index of a camera file's trailer: the records appended behind the media data.
#pragma once

#include <cstdint>
#include <map>

namespace extra_info {

// Status of a trailer without a tail of the expected version.
constexpr int kNoExtraInfo = -50000;

// Shared by both trailer versions, written without terminator.
constexpr char kTrailerMagic[] = "8db42d694ccc418790edff439fe026bf";
constexpr char kGyroMagic[] = "9c792b1ac55c40418d36ffb0d1d16b58";
constexpr int kMagicSize = 32;

constexpr int kV3TailSize = 72;
constexpr int kV3RecordHeaderSize = 6;
constexpr int kV2TailSize = 40;
constexpr int kV2GyroTailSize = 44;

// Format byte of a record.
constexpr uint8_t kFormatProtobuf = 1;
constexpr uint8_t kFormatJson = 2;

// One record of the trailer.
struct FrameInfo {
  uint8_t type = 0;
  uint8_t format = 0;
  int32_t offset = 0;  // from the region start
  int32_t size = 0;    // data only, headers and tails excluded
};

// Index shared by the access tool, its reader and its writer.
struct ExtraInfo {
  int64_t start = 0;       // file position of the region start
  int32_t version = 0;     // 2, 3, or 0 while no trailer is known
  int32_t total_size = 0;  // bytes of the region including every tail
  std::map<uint8_t, FrameInfo> frames;
};

}  // namespace extra_info
