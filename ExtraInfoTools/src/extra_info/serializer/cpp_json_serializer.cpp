/*
 * Converts the JSON metadata record to and from a map of keyed binary values. Reading walks the
 * parsed root, hands its info and extraData objects to ReadInfo and ReadExtraData, and merges the
 * result into the caller's map once the whole record has been accepted. Writing walks the map and
 * puts the keys it recognises back under the same members. Both directions share the name tables,
 * so a new table entry is read and written alike; the remaining members are spelled out in each
 * direction and must be kept in step.
 */
#include "extra_info/serializer/cpp_json_serializer.h"

#include <cstring>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "extra_info/serializer/motion_item.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

using nlohmann::json;
namespace key = metadata;

constexpr char kLog[] = "cpp_json_serializer";

// Ties a JSON member to its map key, since the two spellings can differ: serialNumber in the
// record is serial_number in the map.
struct TextMember {
  const char* member;
  const char* key;
};
constexpr TextMember kInfoText[] = {{"serialNumber", "serial_number"},
                                    {"cameraType", "camera_type"},
                                    {"firmwareVersion", "fw_version"},
                                    {"offset", "offset"},
                                    {"ip", "ip"}};
constexpr TextMember kExtraText[] = {{"filter", "filter"}, {"befilter", "befilter"}};
// Read into a single byte, 1 or 0. On writing only bit 0 of the value counts, so a wider value
// under one of these keys is reduced to true or false.
constexpr TextMember kExtraBool[] = {{"rmPurple", "rm_purple"},
                                     {"gyroEnabled", "gyro_calibrate_mode"},
                                     {"eulerEnabled", "euler_enable"}};

// Packs the named numbers back to back in the order of `names`, which therefore fixes the binary
// layout. A missing or non-numeric member throws, and Deserialize then rejects the whole record.
template <size_t N>
MetadataValue Doubles(const json& object, const char* const (&names)[N]) {
  double values[N];
  for (size_t i = 0; i < N; ++i) values[i] = object.at(names[i]).template get<double>();
  return MetadataValue(values, sizeof(values));
}

// Fractions are cut towards zero; a number beyond int64 rejects the record.
int64_t ReadInt64(const json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The upper bound is strict because int64 ends one below 2^63 and casting 2^63 itself would be
    // undefined. Negating the test makes NaN fail as well. Within range, 12.9 becomes 12 and -12.9
    // becomes -12.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      throw std::out_of_range("number out of int64 range");
    }
    return static_cast<int64_t>(d);
  }
  return value.get<int64_t>();
}

// A null, empty array or empty object carries nothing.
bool Skipped(const json& value) { return value.empty(); }

void ReadInfo(const json& info, MetadataMap& out) {
  for (const auto& [name, value] : info.items()) {
    // Zero, false and an empty string do not count as empty in this library, so they are stored as
    // real values.
    if (Skipped(value)) continue;
    for (const auto& t : kInfoText) {
      if (name == t.member) out[t.key] = MetadataValue(value.get<std::string>());
    }
    if (name == "creationTime") {
      out[key::kCreationTime] = MetadataValue::Of(ReadInt64(value));
    } else if (name == "exportTime") {
      out[key::kExportTime] = MetadataValue::Of(ReadInt64(value));
    } else if (name == "gps" && value.is_object()) {
      // Gives 24 bytes with latitude at 0, longitude at 8 and altitude at 16; Serialize reads them
      // back by the same indexes. A gps member that is not an object is ignored rather than
      // rejected.
      static const char* const kNames[] = {"latitude", "longitude", "altitude"};
      out[key::kGps] = Doubles(value, kNames);
    } else if (name == "orientation" && value.is_object()) {
      static const char* const kNames[] = {"x", "y", "z", "w"};
      out[key::kOrientation] = Doubles(value, kNames);
    } else if (name == "gyro" && value.is_object()) {
      // Stored as the bytes of a whole MotionItem, so all six members must be present; one missing
      // makes at() throw.
      MotionItem item;
      item.gx = value.at("gx").get<double>();
      item.gy = value.at("gy").get<double>();
      item.gz = value.at("gz").get<double>();
      item.ax = value.at("ax").get<double>();
      item.ay = value.at("ay").get<double>();
      item.az = value.at("az").get<double>();
      out[key::kGyro] = MetadataValue::Of(item);
    }
  }
}

void ReadExtraData(const json& extra, MetadataMap& out) {
  for (const auto& [name, value] : extra.items()) {
    if (Skipped(value)) continue;
    for (const auto& t : kExtraText) {
      if (name == t.member) out[t.key] = MetadataValue(value.get<std::string>());
    }
    for (const auto& t : kExtraBool) {
      if (name == t.member) {
        out[t.key] = MetadataValue::Of<uint8_t>(value.get<bool>() ? 1 : 0);
      }
    }
    if (name == "euler" && value.is_object()) {
      static const char* const kNames[] = {"pitch", "yaw", "roll"};
      out[key::kEuler] = Doubles(value, kNames);
    }
  }
}

// An empty value counts as false, and so does a first byte of 2, whose lowest bit is clear.
bool Bit0(const MetadataValue& v) { return v.size() > 0 && (v.data()[0] & 1); }

// Does no bounds check: the caller must have tested the size, as index 3 reads bytes 24 to 31. The
// copy avoids relying on the alignment of the value's bytes.
double DoubleAt(const MetadataValue& v, size_t index) {
  double d;
  std::memcpy(&d, v.data() + index * sizeof(double), sizeof(d));
  return d;
}

}  // namespace

bool CppJsonSerializer::Deserialize(const std::string& record, MetadataMap& map) {
  // The JSON library throws on damaged input; nothing may escape to the caller,
  // and a record that fails half-way contributes no keys at all.
  MetadataMap parsed;
  try {
    // Parsing the C string stops at the first NUL, so anything after one in the record is ignored.
    const json root = json::parse(record.c_str());
    // Valid JSON with another kind of root is accepted and adds no keys.
    if (root.is_object()) {
      for (const auto& [name, value] : root.items()) {
        if (Skipped(value)) continue;
        if (name == "fileType") {
          parsed[key::kFileType] = MetadataValue(value.get<std::string>());
        } else if (name == "info" && value.is_object()) {
          ReadInfo(value, parsed);
        } else if (name == "extraData" && value.is_object()) {
          ReadExtraData(value, parsed);
        }
      }
    }
  } catch (const std::exception& e) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "v2 parse json error : " << e.what();
    return false;
  }
  // Keys found in the record replace those in `map`; others already there are kept.
  for (auto& [k, v] : parsed) map[k] = std::move(v);
  return true;
}

bool CppJsonSerializer::Serialize(std::string& record, const MetadataMap& map) {
  json root = json::object();
  // Written into each record, but Deserialize does not look at it.
  root["version"] = 1;
  for (const auto& [k, v] : map) {
    bool known = false;
    for (const auto& t : kInfoText) {
      if (k == t.key) {
        // Indexing creates the info object on first use, so a map without any info key yields a
        // record without that member.
        root["info"][t.member] = v.ToString();
        known = true;
      }
    }
    for (const auto& t : kExtraText) {
      if (k == t.key) {
        root["extraData"][t.member] = v.ToString();
        known = true;
      }
    }
    for (const auto& t : kExtraBool) {
      if (k == t.key) {
        root["extraData"][t.member] = Bit0(v);
        known = true;
      }
    }
    // Keys handled by a table are done; those matching neither a table nor a branch below are
    // silently dropped.
    if (known) continue;
    if (k == key::kFileType) {
      root["fileType"] = v.ToString();
    } else if (k == key::kCreationTime) {
      root["info"]["creationTime"] = v.As<int64_t>();
    } else if (k == key::kExportTime) {
      root["info"]["exportTime"] = v.As<int64_t>();
    } else if (k == key::kGps && v.size() >= 24) {
      // Values too short to hold their doubles are left out.
      root["info"]["gps"] = {{"latitude", DoubleAt(v, 0)},
                             {"longitude", DoubleAt(v, 1)},
                             {"altitude", DoubleAt(v, 2)}};
    } else if (k == key::kOrientation && v.size() >= 32) {
      root["info"]["orientation"] = {
          {"x", DoubleAt(v, 0)}, {"y", DoubleAt(v, 1)}, {"z", DoubleAt(v, 2)}, {"w", DoubleAt(v, 3)}};
    } else if (k == key::kEuler && v.size() >= 24) {
      root["extraData"]["euler"] = {
          {"pitch", DoubleAt(v, 0)}, {"yaw", DoubleAt(v, 1)}, {"roll", DoubleAt(v, 2)}};
    } else if (k == key::kGyro && v.size() >= sizeof(MotionItem)) {
      // The size test before this keeps a short value from being read as a full item.
      const MotionItem item = v.As<MotionItem>();
      root["info"]["gyro"] = {{"gx", item.gx}, {"gy", item.gy}, {"gz", item.gz},
                              {"ax", item.ax}, {"ay", item.ay}, {"az", item.az}};
    }
  }
  // Text that is not UTF-8 cannot go into JSON as it is; replacing the bad
  // bytes keeps the record writable instead of throwing.
  record = root.dump(-1, ' ', false, json::error_handler_t::replace);
  return true;
}

bool CppJsonSerializer::DebugStringOfBuffer(std::string& record, std::string& text) {
  // The record is already text, so it is passed on unparsed, even when it is not valid JSON.
  text = record;
  return true;
}

}  // namespace extra_info
