/*
 * Converts protobuf metadata records to and from a map of keyed binary values, and separately
 * packs and unpacks gyro data messages. Reading parses a record and lets RecordToKeys copy its
 * fields into the map; writing looks up each map key in the table from Setters and applies the
 * match to a fresh message. The byte layout of a value is agreed only between these two places, so
 * a field added or changed in one needs the same width and order in the other. The gyro overloads
 * use their own message type and touch neither the map nor the table.
 */
#include "extra_info/serializer/cpp_pb_serializer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "PBExtraData.pb.h"
#include "llog/llog.h"
#include "tav_camera_proto/src/extra_info.pb.h"

namespace extra_info {

namespace {

using tavrolux::messages::ExtraMetadata;
namespace key = metadata;

constexpr char kLog[] = "cpp_pb_serializer";

// An unset field and one set to empty text both arrive empty, so neither makes a key, and a value
// already in the map under that key stays.
void PutText(MetadataMap& map, const char* k, const std::string& text) {
  if (!text.empty()) map[k] = MetadataValue(text);
}

// Unlike PutText this also stores zero, so an unset number still makes a key and replaces an
// earlier value. T is named at each call because it decides how many bytes are stored, and the
// setter for the key must read the same width.
template <typename T>
void PutScalar(MetadataMap& map, const char* k, T value) {
  map[k] = MetadataValue::Of(value);
}

// Writes straight into the caller's map, so it must run only after the record has parsed. Keys for
// absent sub-messages are not created and not removed.
void RecordToKeys(const ExtraMetadata& m, MetadataMap& map) {
  PutText(map, key::kSerialNumber, m.serial_number());
  PutText(map, key::kCameraType, m.camera_type());
  PutText(map, key::kFwVersion, m.fw_version());
  PutText(map, key::kFileType, m.file_type());
  PutText(map, key::kOffset, m.offset());
  PutText(map, key::kOriginalOffset, m.original_offset());
  PutText(map, key::kIp, m.ip());
  PutScalar<uint64_t>(map, key::kCreationTime, m.creation_time());
  PutScalar<uint64_t>(map, key::kExportTime, m.export_time());
  PutScalar<uint64_t>(map, key::kFileSize, m.file_size());
  PutScalar<uint32_t>(map, key::kTotalTime, m.total_time());
  PutText(map, key::kGyro, m.gyro());
  PutText(map, key::kGps, m.gps());
  PutText(map, key::kOrientation, m.orientation());
  PutScalar<int32_t>(map, key::kHdrState, m.hdr_state());
  PutText(map, key::kHdrIdentifier, m.hdr_identifier());
  PutScalar<int32_t>(map, key::kTriggerSource, m.trigger_source());
  // Presence is tested because reading an absent sub-message would give its defaults, and a stored
  // (0, 0) could not be told from a real one.
  if (m.has_dimension()) {
    const int32_t xy[2] = {m.dimension().x(), m.dimension().y()};
    map[key::kDimension] = MetadataValue(xy, sizeof(xy));
  }
  if (m.has_image_translate()) {
    const int32_t xy[2] = {m.image_translate().x(), m.image_translate().y()};
    map[key::kImageTranslate] = MetadataValue(xy, sizeof(xy));
  }
  PutScalar<int32_t>(map, key::kFrameRate, m.frame_rate());
  PutText(map, key::kGammaMode, m.gamma_mode());
  if (m.has_thumbnail_gyro_index()) {
    // Both numbers are widened to 64 bits, giving 16 bytes: the index in the first 8 and the
    // timestamp in the last 8. The setter picks its 32-bit words by this layout.
    const int64_t info[2] = {m.thumbnail_gyro_index().index(),
                             m.thumbnail_gyro_index().timestamp()};
    map[key::kThumbnailGyroInfo] = MetadataValue(info, sizeof(info));
  }
  PutScalar<int64_t>(map, key::kFirstFrameTimestamp, m.first_frame_timestamp());
  // Setting a single option makes this sub-message present. A record written with just a filter
  // therefore reads back with the numeric and flag options too, all at their defaults.
  if (m.has_user_options()) {
    const auto& u = m.user_options();
    PutText(map, key::kFilter, u.filter());
    PutText(map, key::kBeautifyFilter, u.befilter());
    if (!u.euler().empty()) {
      // Always three doubles; a longer field keeps its first 24 bytes.
      uint8_t euler[24] = {};
      // The buffer starts zeroed, so a short field is padded: 16 bytes keep two doubles and the
      // third reads as 0.0. The min keeps a longer field from overrunning the buffer.
      std::copy_n(u.euler().data(), std::min<size_t>(u.euler().size(), sizeof(euler)), euler);
      map[key::kEuler] = MetadataValue(euler, sizeof(euler));
    }
    PutScalar<uint8_t>(map, key::kEnableEuler, u.euler_enable() ? 1 : 0);
    PutScalar<uint8_t>(map, key::kRemovePurple, u.rm_purple() ? 1 : 0);
    PutScalar<uint32_t>(map, key::kGyroCalibrateMode, u.gyro_calibrate_mode());
    PutScalar<int32_t>(map, key::kLogoType, u.logo_type());
    PutText(map, key::kAdjustFilters, u.adjustfilters());
    PutText(map, key::kLutFilter, u.lut_filter());
    if (u.offset_convert_states_size() > 0) {
      // The enum numbers are copied to int32 first so that they can be stored as one packed block:
      // three states take 12 bytes.
      std::vector<int32_t> states(u.offset_convert_states().begin(),
                                  u.offset_convert_states().end());
      map[key::kOffsetConvertStates] = MetadataValue(states.data(), states.size() * sizeof(int32_t));
    }
  }
  if (m.has_file_group_info()) {
    const auto& g = m.file_group_info();
    PutScalar<int32_t>(map, key::kFileSubMediaType, g.type());
    PutScalar<uint32_t>(map, key::kFileGroupInfoIndex, g.index());
    PutText(map, key::kFileGroupInfoIdentify, g.identify());
  }
  if (m.has_window_crop_info()) {
    const auto& w = m.window_crop_info();
    const uint32_t crop[4] = {w.src_width(), w.src_height(), w.dst_width(), w.dst_height()};
    map[key::kWindowCropInfo] = MetadataValue(crop, sizeof(crop));
  }
  // The flag, not the values, decides whether the times exist, so a stored delay of 0.0 is kept as
  // a real one.
  if (m.is_has_gyro_timestamp()) {
    PutScalar<double>(map, key::kGyroDelayTime, m.gyro_timestamp());
    PutScalar<double>(map, key::kSweepTime, m.rolling_shutter_time());
  }
  // Here zero means no interval, so no key is made, unlike the plain scalars above.
  if (m.timelapse_interval() != 0) {
    PutScalar<uint32_t>(map, key::kTimelapseInterval, m.timelapse_interval());
  }
  PutScalar<int32_t>(map, key::kOrvexStatusMode, m.orvex_status_mode());
  PutText(map, key::kOrvexStatusId, m.orvex_status_id());
  PutText(map, key::kOriginalOffset3d, m.original_offset_3d());
}

using Setter = std::function<void(ExtraMetadata&, const MetadataValue&)>;

// Pairs of 32-bit values (x, y) or quadruples; zeros when the value is too short.
template <size_t N>
std::array<uint32_t, N> Words(const MetadataValue& v) {
  // Short input is not used in part: 12 bytes asked for as four words give four zeros, not three
  // values and a zero. Bytes past the N words are ignored.
  std::array<uint32_t, N> out{};
  if (v.size() >= N * 4) std::memcpy(out.data(), v.data(), N * 4);
  return out;
}

// Maps a key to the code that writes its value into a message. Setters for nested fields go
// through mutable_ accessors, which create the sub-message and so make the has_ tests in
// RecordToKeys succeed on reading back.
const std::unordered_map<std::string, Setter>& Setters() {
  // Built once on first use, which the language makes thread-safe, and deliberately kept until the
  // process ends, so no destructor can run while other exit code still uses it.
  static const auto* setters = new std::unordered_map<std::string, Setter>{
      {key::kSerialNumber, [](ExtraMetadata& m, const MetadataValue& v) { m.set_serial_number(v.ToString()); }},
      {key::kCameraType, [](ExtraMetadata& m, const MetadataValue& v) { m.set_camera_type(v.ToString()); }},
      {key::kFwVersion, [](ExtraMetadata& m, const MetadataValue& v) { m.set_fw_version(v.ToString()); }},
      {key::kFileType, [](ExtraMetadata& m, const MetadataValue& v) { m.set_file_type(v.ToString()); }},
      {key::kOffset, [](ExtraMetadata& m, const MetadataValue& v) { m.set_offset(v.ToString()); }},
      {key::kOriginalOffset, [](ExtraMetadata& m, const MetadataValue& v) { m.set_original_offset(v.ToString()); }},
      {key::kIp, [](ExtraMetadata& m, const MetadataValue& v) { m.set_ip(v.ToString()); }},
      {key::kHdrIdentifier, [](ExtraMetadata& m, const MetadataValue& v) { m.set_hdr_identifier(v.ToString()); }},
      {key::kGammaMode, [](ExtraMetadata& m, const MetadataValue& v) { m.set_gamma_mode(v.ToString()); }},
      {key::kOrvexStatusId, [](ExtraMetadata& m, const MetadataValue& v) { m.set_orvex_status_id(v.ToString()); }},
      {key::kOriginalOffset3d, [](ExtraMetadata& m, const MetadataValue& v) { m.set_original_offset_3d(v.ToString()); }},
      {key::kFilter, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_user_options()->set_filter(v.ToString()); }},
      {key::kBeautifyFilter, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_user_options()->set_befilter(v.ToString()); }},
      {key::kAdjustFilters, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_user_options()->set_adjustfilters(v.ToString()); }},
      {key::kLutFilter, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_user_options()->set_lut_filter(v.ToString()); }},
      {key::kFileGroupInfoIdentify, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_file_group_info()->set_identify(v.ToString()); }},
      {key::kGyro, [](ExtraMetadata& m, const MetadataValue& v) { m.set_gyro(v.ToString()); }},
      {key::kGps, [](ExtraMetadata& m, const MetadataValue& v) { m.set_gps(v.ToString()); }},
      {key::kOrientation, [](ExtraMetadata& m, const MetadataValue& v) { m.set_orientation(v.ToString()); }},
      {key::kEuler, [](ExtraMetadata& m, const MetadataValue& v) { m.mutable_user_options()->set_euler(v.ToString()); }},
      {key::kCreationTime, [](ExtraMetadata& m, const MetadataValue& v) { m.set_creation_time(v.As<uint64_t>()); }},
      {key::kExportTime, [](ExtraMetadata& m, const MetadataValue& v) { m.set_export_time(v.As<uint64_t>()); }},
      {key::kFileSize, [](ExtraMetadata& m, const MetadataValue& v) { m.set_file_size(v.As<uint64_t>()); }},
      {key::kFirstFrameTimestamp, [](ExtraMetadata& m, const MetadataValue& v) { m.set_first_frame_timestamp(v.As<int64_t>()); }},
      {key::kSweepTime, [](ExtraMetadata& m, const MetadataValue& v) { m.set_rolling_shutter_time(v.As<double>()); }},
      {key::kGyroDelayTime, [](ExtraMetadata& m, const MetadataValue& v) {
         m.set_gyro_timestamp(v.As<double>());
         // RecordToKeys reads the delay and the sweep time only under this flag, so it has to be
         // raised together with the value.
         m.set_is_has_gyro_timestamp(true);
       }},
      {key::kTotalTime, [](ExtraMetadata& m, const MetadataValue& v) { m.set_total_time(v.As<uint32_t>()); }},
      {key::kHdrState, [](ExtraMetadata& m, const MetadataValue& v) {
         // RecordToKeys stored the enum as an int32, so it is read at that width and cast back;
         // the other enum setters do the same.
         m.set_hdr_state(static_cast<ExtraMetadata::HDR_STATE>(v.As<int32_t>()));
       }},
      {key::kTriggerSource, [](ExtraMetadata& m, const MetadataValue& v) {
         m.set_trigger_source(static_cast<ExtraMetadata::TriggerSource>(v.As<int32_t>()));
       }},
      {key::kFrameRate, [](ExtraMetadata& m, const MetadataValue& v) { m.set_frame_rate(v.As<int32_t>()); }},
      {key::kTimelapseInterval, [](ExtraMetadata& m, const MetadataValue& v) { m.set_timelapse_interval(v.As<uint32_t>()); }},
      {key::kOrvexStatusMode, [](ExtraMetadata& m, const MetadataValue& v) {
         m.set_orvex_status_mode(static_cast<ExtraMetadata::OrvexStatusMode>(v.As<int32_t>()));
       }},
      {key::kGyroCalibrateMode, [](ExtraMetadata& m, const MetadataValue& v) {
         m.mutable_user_options()->set_gyro_calibrate_mode(v.As<uint32_t>());
       }},
      {key::kLogoType, [](ExtraMetadata& m, const MetadataValue& v) {
         m.mutable_user_options()->set_logo_type(
             static_cast<ExtraMetadata::ExtraUserOptions::LogoType>(v.As<int32_t>()));
       }},
      {key::kFileSubMediaType, [](ExtraMetadata& m, const MetadataValue& v) {
         m.mutable_file_group_info()->set_type(static_cast<ExtraMetadata::SubMediaType>(v.As<int32_t>()));
       }},
      {key::kFileGroupInfoIndex, [](ExtraMetadata& m, const MetadataValue& v) {
         m.mutable_file_group_info()->set_index(v.As<uint32_t>());
       }},
      {key::kEnableEuler, [](ExtraMetadata& m, const MetadataValue& v) {
         // Only bit 0 of the first byte counts, and an empty value means false. The size test must
         // come first, as it guards the access to that byte.
         m.mutable_user_options()->set_euler_enable(v.size() > 0 && (v.data()[0] & 1));
       }},
      {key::kRemovePurple, [](ExtraMetadata& m, const MetadataValue& v) {
         m.mutable_user_options()->set_rm_purple(v.size() > 0 && (v.data()[0] & 1));
       }},
      {key::kDimension, [](ExtraMetadata& m, const MetadataValue& v) {
         const auto xy = Words<2>(v);
         // Negative numbers survive the trip through unsigned words: -5 is held as 4294967291 and
         // the cast turns it back into -5.
         m.mutable_dimension()->set_x(static_cast<int32_t>(xy[0]));
         m.mutable_dimension()->set_y(static_cast<int32_t>(xy[1]));
       }},
      {key::kImageTranslate, [](ExtraMetadata& m, const MetadataValue& v) {
         const auto xy = Words<2>(v);
         m.mutable_image_translate()->set_x(static_cast<int32_t>(xy[0]));
         m.mutable_image_translate()->set_y(static_cast<int32_t>(xy[1]));
       }},
      {key::kThumbnailGyroInfo, [](ExtraMetadata& m, const MetadataValue& v) {
         // The 16 bytes are seen as four words: index low, index high, timestamp low, timestamp
         // high, on a little-endian machine. Index 7 with timestamp 4294967298 gives 7, 0, 2, 1.
         // The index fits its low word, so w[1] is not used.
         const auto w = Words<4>(v);
         auto* g = m.mutable_thumbnail_gyro_index();
         g->set_index(static_cast<int32_t>(w[0]));
         // The high word must be widened before the shift, since shifting a 32-bit value by 32 is
         // undefined. For the words 2 and 1 this gives 2 + 4294967296 = 4294967298.
         g->set_timestamp(static_cast<int64_t>(static_cast<uint64_t>(w[2]) | static_cast<uint64_t>(w[3]) << 32));
       }},
      {key::kWindowCropInfo, [](ExtraMetadata& m, const MetadataValue& v) {
         // The order source width, source height, target width, target height matches the array
         // filled in RecordToKeys.
         const auto w = Words<4>(v);
         auto* c = m.mutable_window_crop_info();
         c->set_src_width(w[0]);
         c->set_src_height(w[1]);
         c->set_dst_width(w[2]);
         c->set_dst_height(w[3]);
       }},
      {key::kOffsetConvertStates, [](ExtraMetadata& m, const MetadataValue& v) {
         // Rounds down, so a trailing part of a state is ignored: 10 bytes hold two states and the
         // last 2 bytes are dropped.
         const size_t n = v.size() / 4;
         if (n == 0) return;  // leaves user_options absent when nothing else made it
         auto* u = m.mutable_user_options();
         for (size_t i = 0; i < n; ++i) {
           int32_t state;
           // Copied bytewise because the value's data need not be aligned for an int32.
           std::memcpy(&state, v.data() + 4 * i, 4);
           u->add_offset_convert_states(
               static_cast<ExtraMetadata::ExtraUserOptions::OffsetConvertState>(state));
         }
       }},
  };
  return *setters;
}

}  // namespace

bool CppPbSerializer::Deserialize(const std::string& record, MetadataMap& map) {
  ExtraMetadata message;
  // Nothing has been written to `map` yet, so a record that does not parse leaves it as it was.
  if (!message.ParseFromString(record)) {
    LLOG_AT(kLog, "Deserialize", tav::kLogE) << "failed to parse pb metadata";
    return false;
  }
  RecordToKeys(message, map);
  return true;
}

bool CppPbSerializer::Serialize(std::string& record, const MetadataMap& map) {
  // Starting from an empty message matters for the repeated states, which are appended rather than
  // replaced.
  ExtraMetadata message;
  const auto& setters = Setters();
  for (const auto& [k, value] : map) {
    auto it = setters.find(k);
    // A key without a setter is skipped without an error and is missing from the record. The
    // setters write separate fields, so the order in which the map is walked does not change the
    // message.
    if (it != setters.end()) it->second(message, value);
  }
  record = message.SerializeAsString();
  return true;
}

bool CppPbSerializer::DebugStringOfBuffer(std::string& record, std::string& text) {
  ExtraMetadata message;
  if (!message.ParseFromString(record)) {
    LLOG_AT(kLog, "DebugStringOfBuffer", tav::kLogE) << "failed to parse pb metadata";
    return false;
  }
  // On a parse failure `text` keeps its old content; `record` is not changed either way.
  text = message.DebugString();
  return true;
}

// Unpacks a gyro data record. The outputs are written only after a successful parse, and either
// pointer may be null when the caller does not want that value.
bool CppPbSerializer::Deserialize(const std::vector<uint8_t>& record, std::vector<uint8_t>& items,
                                  int64_t* timeoffset, int* type) {
  PBExtraData message;
  if (!message.ParseFromArray(record.data(), static_cast<int>(record.size()))) return false;
  // When the record has no gyro part this refers to the default instance, so the call still
  // succeeds, with `items` empty and default numbers.
  const PBGyroData& gyro = message.gyrodata();
  // Replaces what `items` held with the raw bytes of the field; they are not split into items or
  // checked against the stored count.
  items.assign(gyro.gyrodata().begin(), gyro.gyrodata().end());
  if (timeoffset) *timeoffset = gyro.timeoffset();
  if (type) *type = gyro.type();
  return true;
}

// Packs raw item bytes into the message that the overload above reads; `timeoffset` and `type`
// come back from there unchanged.
bool CppPbSerializer::Serialize(const std::vector<uint8_t>& items, int64_t timeoffset, int type,
                                std::string& record) {
  PBExtraData message;
  PBGyroData* gyro = message.mutable_gyrodata();
  // The count is derived from the byte length at 56 bytes an item, rounded down: 1120 bytes give
  // 20. The bytes themselves are stored whole below, whatever the division leaves over.
  gyro->set_count(static_cast<int32_t>(items.size() / 56));
  gyro->set_type(static_cast<PBGyroDataType>(type));
  gyro->set_timeoffset(timeoffset);
  gyro->set_gyrodata(items.data(), items.size());
  gyro->set_isapply(false);
  record = message.SerializeAsString();
  return true;
}

}  // namespace extra_info
