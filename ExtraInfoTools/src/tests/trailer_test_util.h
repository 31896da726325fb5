#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "extra_info/extra_info.h"
#include "extra_info/reader/reader.h"

namespace extra_info {

// Two indexes describe the same file when every record sits at the same file
// position; start and offsets may differ after version 2 edits.
inline void ExpectSameIndex(const ExtraInfo& fresh, const ExtraInfo& kept) {
  EXPECT_EQ(fresh.version, kept.version);
  EXPECT_EQ(fresh.start + fresh.total_size, kept.start + kept.total_size);
  ASSERT_EQ(fresh.frames.size(), kept.frames.size());
  for (const auto& [type, frame] : fresh.frames) {
    SCOPED_TRACE(static_cast<int>(type));
    ASSERT_EQ(kept.frames.count(type), 1u);
    const FrameInfo& other = kept.frames.at(type);
    EXPECT_EQ(fresh.start + frame.offset, kept.start + other.offset);
    EXPECT_EQ(frame.size, other.size);
    EXPECT_EQ(frame.type, other.type);
  }
}

inline void ExpectIdenticalIndex(const ExtraInfo& a, const ExtraInfo& b) {
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.total_size, b.total_size);
  EXPECT_EQ(a.version, b.version);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (const auto& [type, frame] : a.frames) {
    const FrameInfo& other = b.frames.at(type);
    EXPECT_EQ(frame.offset, other.offset);
    EXPECT_EQ(frame.size, other.size);
    EXPECT_EQ(frame.format, other.format);
  }
}

// `bytes` with a little-endian 32-bit value written over position `at`: a damaged size field.
inline std::string WithU32At(std::string bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::string ReadRecord(IReader& reader, uint8_t type, int size) {
  std::string out(static_cast<size_t>(size), '\0');
  if (reader.ReadFrame(type, reinterpret_cast<uint8_t*>(out.data()), size, 0) != 0) return "<fail>";
  return out;
}

}  // namespace extra_info
