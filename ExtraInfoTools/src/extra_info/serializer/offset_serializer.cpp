/*
 * Converts lens offsets between text and structs, and reads the first-generation photo and video
 * records into the metadata map. Offset text is a lens count, six values per lens, then width,
 * height and a type version, all joined by "_". OffsetSerializer parses and writes that text with
 * floats. The record readers take a binary lens block instead, load it with LoadMediaOffset and
 * store it under the offset key as the same kind of text. The number streams use the classic
 * locale, so the decimal point does not change with the user's settings.
 */
#include "extra_info/serializer/offset_serializer.h"

#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "extra_info/serializer/motion_item.h"

namespace extra_info {

// Fills `offset` as it reads, so after a false return it may hold part of the text.
bool OffsetSerializer::Parse(const std::string& text, CameraOffset& offset) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  unsigned count = 0;
  char sep = 0;
  if (!(in >> count >> sep) || sep != '_' || count == 0) return false;
  // Also bounds the lens list by the text, whatever the count claims.
  if (static_cast<uint64_t>(count) * 12 > text.size()) return false;
  // Each of the six values takes at least one digit and one "_", hence 12 characters per lens: a
  // count of 3 needs at least 36 characters of text before the list is allocated.
  offset.lenses.resize(count);
  for (CameraLens& lens : offset.lenses) {
    for (float* value : {&lens.radius, &lens.x, &lens.y, &lens.yaw, &lens.pitch, &lens.roll}) {
      if (!(in >> *value >> sep) || sep != '_') return false;
    }
  }
  if (!(in >> offset.width >> sep) || sep != '_') return false;
  if (!(in >> offset.height)) return false;
  // The type version is optional. When it is absent, `offset.type_version` keeps the value the
  // caller passed in.
  if (!(in >> sep) || sep != '_') return true;
  uint32_t type_version = 0;
  if (!(in >> type_version)) return false;
  offset.type_version = type_version;
  return true;
}

bool OffsetSerializer::ParseBase64Encoded(const std::string& text, CameraOffset& offset) {
  return Parse(base64_decode(text), offset);
}

std::string OffsetSerializer::Serialize(const CameraOffset& offset, int precision) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // The precision applies to the floating-point lens values only; the count, width, height and
  // type version are integers and print in full.
  out << offset.lenses.size() << std::fixed << std::setprecision(precision);
  for (const CameraLens& lens : offset.lenses) {
    out << '_' << lens.radius << '_' << lens.x << '_' << lens.y << '_' << lens.yaw << '_'
        << lens.pitch << '_' << lens.roll;
  }
  out << '_' << offset.width << '_' << offset.height << '_' << offset.type_version;
  return out.str();
}

bool OffsetSerializer::CheckOffsetString(const std::string& text) {
  CameraOffset scratch;
  return Parse(text, scratch);
}

std::string base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t group = 0;
  int have = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;  // "=" or anything outside the alphabet ends the data
    group = group << 6 | static_cast<uint32_t>(v);
    // Four characters carry 24 bits, or three bytes: "TWFu" gives 0x4D616E, which is "Man". The
    // casts keep the low 8 bits of each shift.
    if (++have == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      have = 0;
    }
  }
  // A short last group holds 12 or 18 bits, and the shifts drop the 4 or 2 spare low bits. "TQ=="
  // gives 1232, and 1232 >> 4 is 77, "M". A single leftover character has only 6 bits and yields
  // nothing.
  if (have == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return out;
}

bool LoadMediaOffset(const uint8_t* bytes, size_t length, media_offset_s* block) {
  // Zeroed first, so the block is defined even on failure and unused lens entries read as zero.
  std::memset(block, 0, sizeof(*block));
  constexpr size_t kHead = 16;
  if (length < kHead) return false;
  std::memcpy(block, bytes, kHead);
  const size_t fit = (length - kHead) / sizeof(media_lens_s);
  // With 80 bytes, (80 - 16) / 32 = 2 lenses fit, so a stored count of 5 becomes 2. The cast
  // cannot lose bits because `fit` is below a uint8_t here.
  if (block->count > fit) block->count = static_cast<uint8_t>(fit);
  std::memcpy(block->lenses, bytes + kHead, block->count * sizeof(media_lens_s));
  return true;
}

std::string SerializeMediaOffset(const media_offset_s& block) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // Without the cast the uint8_t count would print as a character, not a number.
  out << static_cast<unsigned>(block.count) << std::fixed << std::setprecision(3);
  for (int i = 0; i < block.count; ++i) {
    const media_lens_s& lens = block.lenses[i];
    for (int32_t v : {lens.radius, lens.x, lens.y, lens.yaw, lens.pitch, lens.roll}) {
      // Thousandths back to units: 1500 is written as "1.500".
      out << '_' << v / 1000.0;
    }
  }
  out << '_' << block.width << '_' << block.height << '_' << block.type_version;
  return out.str();
}

namespace {

// Bytes from `from` up to the first NUL or the end of the record.
std::string CString(const std::string& record, size_t from) {
  if (from >= record.size()) return std::string();
  const size_t end = record.find('\0', from);
  return record.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool PutOffset(const std::string& record, MetadataMap& map) {
  media_offset_s block;
  // The lens block starts at byte 16. This check must come first, or the unsigned `record.size() -
  // 16` would wrap to a huge length.
  if (record.size() < 16) return false;
  if (!LoadMediaOffset(reinterpret_cast<const uint8_t*>(record.data()) + 16, record.size() - 16,
                       &block)) {
    return false;
  }
  map[metadata::kOffset] = MetadataValue(SerializeMediaOffset(block));
  return true;
}

float FloatAt(const std::string& record, size_t at) {
  float f;
  // Copied with memcpy because the offset need not be aligned for a float. The caller must have
  // checked that `at + 4` bytes exist.
  std::memcpy(&f, record.data() + at, sizeof(f));
  return f;
}

}  // namespace

// Short records yield only the keys whose bytes they hold.
bool PimlaV1PhotoSerializer::Deserialize(const std::string& record, MetadataMap& map) {
  // The result is ignored on purpose of the short-record rule: a missing lens block does not stop
  // the later fields from being read.
  PutOffset(record, map);
  if (record.size() >= 120) {
    MotionItem item;
    // Six floats fill bytes 96 to 119, the a values before the g values, and widen to double. The
    // record gives no time here, so `item.time` stays 0.
    item.ax = FloatAt(record, 96);
    item.ay = FloatAt(record, 100);
    item.az = FloatAt(record, 104);
    item.gx = FloatAt(record, 108);
    item.gy = FloatAt(record, 112);
    item.gz = FloatAt(record, 116);
    map[metadata::kGyro] = MetadataValue::Of(item);
  }
  if (record.size() > 136) map[metadata::kSerialNumber] = MetadataValue(CString(record, 136));
  return true;
}

bool PimlaV1PhotoSerializer::Serialize(std::string&, const MetadataMap&) { return false; }
bool PimlaV1PhotoSerializer::DebugStringOfBuffer(std::string&, std::string&) { return false; }

bool PimlaV1VideoSerializer::Deserialize(const std::string& record, MetadataMap& map) {
  PutOffset(record, map);
  // The 24 bytes are stored as they are, without decoding.
  if (record.size() >= 120) map[metadata::kGps] = MetadataValue(record.data() + 96, 24);
  if (record.size() > 160) map[metadata::kSerialNumber] = MetadataValue(CString(record, 160));
  return true;
}

bool PimlaV1VideoSerializer::Serialize(std::string&, const MetadataMap&) { return false; }
bool PimlaV1VideoSerializer::DebugStringOfBuffer(std::string&, std::string&) { return false; }

}  // namespace extra_info
