// Lists the boxes of an MP4 file in file order with their paths, so tests can
// check where boxes sit and that every size adds up.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelvo::test {

// One entry per box, containers included; offset counts from the start of the walked bytes and
// size includes the header.
struct FoundBox {
  std::string path;  // e.g. "moov/trak/uuid"
  size_t offset;
  size_t size;
};

inline uint32_t BoxBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Returns false when a box runs past its parent.
inline bool WalkBoxes(const std::vector<uint8_t>& b, size_t begin, size_t end, const std::string& prefix,
                      std::vector<FoundBox>* out) {
  size_t pos = begin;
  while (pos + 8 <= end) {
    uint64_t size = BoxBe32(&b[pos]);
    std::string type(reinterpret_cast<const char*>(&b[pos + 4]), 4);
    size_t header = 8;
    if (size == 1) {
      size = (uint64_t(BoxBe32(&b[pos + 8])) << 32) | BoxBe32(&b[pos + 12]);
      header = 16;
    } else if (size == 0) {
      // A size of 0 means the box runs to the end of its parent, or of the file at the top level.
      size = end - pos;
    }
    if (size < header || pos + size > end) return false;
    std::string path = prefix.empty() ? type : prefix + "/" + type;
    // The box is recorded before its children are walked, so a parent precedes its children, and a
    // failed walk still leaves the boxes found so far in `out`.
    out->push_back({path, pos, static_cast<size_t>(size)});
    // npos marks a box that is not descended into; any other value is the number of bytes between
    // the header and the first child.
    size_t skip = std::string::npos;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
        type == "moof" || type == "traf" || type == "mfra" || type == "edts" || type == "dinf") {
      skip = 0;
    } else if (type == "stsd") {
      // Version, flags and the entry count take 8 bytes before the first sample entry. A box too
      // short for its skipped fields fails the walk: in a 12-byte stsd the children would begin at
      // byte 16, past its end.
      skip = 8;
    } else if (type == "mp4a") {
      skip = 28;
    } else if (type == "avc1" || type == "hvc1") {
      skip = 78;
    }
    if (skip != std::string::npos && !WalkBoxes(b, pos + header + skip, pos + size, path, out)) return false;
    pos += size;
  }
  // One to seven bytes left over cannot hold a header, so they end the loop and make the result
  // false.
  return pos == end;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that cannot be opened reads as no bytes, which gives an empty list with `*ok` true; check
// the list as well.
inline std::vector<FoundBox> ListBoxes(const std::string& path, bool* ok = nullptr) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<FoundBox> boxes;
  bool good = WalkBoxes(bytes, 0, bytes.size(), "", &boxes);
  if (ok) *ok = good;
  return boxes;
}

}  // namespace zelvo::test
