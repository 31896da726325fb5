// Metadata keys, the key container and the protobuf metadata record.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "PBExtraData.pb.h"
#include "extra_info/serializer/cpp_pb_serializer.h"
#include "extra_info/serializer/metadata.h"
#include "tav_camera_proto/src/extra_info.pb.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace extra_info {
namespace {

namespace key = metadata;
using tavrolux::messages::ExtraMetadata;

// Pins the metadata key names, the container that holds values by key, and the protobuf record
// they are stored in. Most record tests go through Decode and Encode, which pass real wire bytes
// between the generated message class and the serializer, so each direction is checked against
// protobuf itself. Where the library could agree with its own mistake, protoc is run as a second
// reader. Values are raw bytes whose length depends on the key, and the tests treat that length as
// part of the format.
std::string Bytes(const MetadataValue& v) { return v.ToString(); }

// Copies the value as it lies in memory, so the byte order is that of the host.
template <typename T>
std::string Le(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The names are spelled out a second time so that an edited constant is caught. They cannot be
// derived from the constants: kBeautifyFilter is "befilter" and kEnableEuler is "euler_enable".
TEST(MetadataKeys, TheFortyThreeKeysInOrder) {
  const std::pair<const char*, const char*> table[] = {
      {key::kSerialNumber, "serial_number"},
      {key::kCameraType, "camera_type"},
      {key::kFwVersion, "fw_version"},
      {key::kFileType, "file_type"},
      {key::kOffset, "offset"},
      {key::kOriginalOffset, "original_offset"},
      {key::kIp, "ip"},
      {key::kCreationTime, "creation_time"},
      {key::kExportTime, "export_time"},
      {key::kFileSize, "file_size"},
      {key::kTotalTime, "total_time"},
      {key::kGyro, "gyro"},
      {key::kGps, "gps"},
      {key::kOrientation, "orientation"},
      {key::kHdrState, "hdr_state"},
      {key::kHdrIdentifier, "hdr_identifier"},
      {key::kTriggerSource, "trigger_source"},
      {key::kDimension, "dimension"},
      {key::kImageTranslate, "image_translate"},
      {key::kFrameRate, "frame_rate"},
      {key::kGammaMode, "gamma_mode"},
      {key::kThumbnailGyroInfo, "thumbnail_gyro_info"},
      {key::kFirstFrameTimestamp, "first_frame_timestamp"},
      {key::kFilter, "filter"},
      {key::kBeautifyFilter, "befilter"},
      {key::kEuler, "euler"},
      {key::kEnableEuler, "euler_enable"},
      {key::kRemovePurple, "rm_purple"},
      {key::kGyroCalibrateMode, "gyro_calibrate_mode"},
      {key::kLogoType, "logo_type"},
      {key::kAdjustFilters, "adjust_filters"},
      {key::kLutFilter, "lut_filter"},
      {key::kOffsetConvertStates, "offset_convert_states"},
      {key::kFileSubMediaType, "sub_media_type"},
      {key::kFileGroupInfoIndex, "file_group_info_index"},
      {key::kFileGroupInfoIdentify, "file_group_info_identify"},
      {key::kWindowCropInfo, "window_crop_info"},
      {key::kGyroDelayTime, "gyro_delay_time"},
      {key::kSweepTime, "sweep_time"},
      {key::kTimelapseInterval, "timelapse_interval"},
      {key::kOrvexStatusMode, "orvex_status_mode"},
      {key::kOrvexStatusId, "orvex_status_id"},
      {key::kOriginalOffset3d, "original_offset_3d"},
  };
  // Ties the table to kKeyCount at compile time, which also keeps the loop below inside the table.
  static_assert(sizeof(table) / sizeof(table[0]) == key::kKeyCount, "43 keys");
  for (int i = 0; i < key::kKeyCount; ++i) {
    EXPECT_STREQ(table[i].first, table[i].second);
    // Compares by index, so moving a key within kAllKeys fails even when no name has changed.
    EXPECT_STREQ(key::kAllKeys[i], table[i].second);
  }
}

TEST(MetadataContainer, ValuesAndKeys) {
  // Without a serializer the container still works as a plain store; the calls at the end of this
  // test show what Update and Serialize do then.
  MetadataContainer c(nullptr);
  c.Set("empty", MetadataValue());
  // A value of no bytes counts as present, which is different from a key that was not set.
  ASSERT_TRUE(c.Has("empty"));
  EXPECT_EQ(c.Get("empty").size(), 0u);
  EXPECT_EQ(c.Get("empty").data(), nullptr);

  // Fixed-width reads zero-fill, never sign-extend, and cut long values.
  c.Set("four", MetadataValue::Of<int32_t>(-1));
  // Four 0xff bytes are followed by four zero bytes, giving 0x00000000ffffffff, which is
  // 4294967295 and not -1.
  EXPECT_EQ(c.Get("four").As<uint64_t>(), 4294967295ull);
  c.Set("eight", MetadataValue::Of<uint64_t>(0x1122334455667788ull));
  // The first four bytes in memory are kept; on a little-endian host those are the low half,
  // 0x55667788.
  EXPECT_EQ(c.Get("eight").As<uint32_t>(), 0x55667788u);

  c.Set("Offset", MetadataValue(std::string("x")));
  // Keys are matched with their case.
  EXPECT_FALSE(c.Has("offset"));
  // Deleting a key that is not there does nothing.
  c.Delete("absent");
  c.Delete("Offset");
  EXPECT_FALSE(c.Has("Offset"));
  try {
    c.Get("absent");
    FAIL() << "no throw";
  } catch (const std::out_of_range& e) {
    // The message is compared in full, including the two spaces after the colon.
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
  c.Update("anything");
  // Update had nothing to parse with, so only "empty", "four" and "eight" are left.
  EXPECT_EQ(c.values().size(), 3u);
  std::string record = "stale";
  c.Serialize(record);
  // The output is cleared, not left at its old content.
  EXPECT_EQ(record, "");
}

// The second record replaces camera_type and adds offset. It does not carry serial_number, so S1
// from the first one must survive.
TEST(MetadataContainer, UpdatesMergeTheRecordsKeys) {
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ExtraMetadata first, second;
  first.set_camera_type("A");
  first.set_serial_number("S1");
  second.set_camera_type("B");
  second.set_offset("O");
  c.Update(first.SerializeAsString());
  c.Update(second.SerializeAsString());
  EXPECT_EQ(Bytes(c.Get(key::kCameraType)), "B");
  EXPECT_EQ(Bytes(c.Get(key::kSerialNumber)), "S1");
  EXPECT_EQ(Bytes(c.Get(key::kOffset)), "O");
}

// Serializes the message and reads the bytes back through the library, so the map reflects what a
// stored record would give.
MetadataMap Decode(const ExtraMetadata& m) {
  MetadataMap map;
  EXPECT_TRUE(CppPbSerializer().Deserialize(m.SerializeAsString(), map));
  return map;
}

// The reverse of Decode: the library writes the bytes and the generated class parses them.
ExtraMetadata Encode(const MetadataMap& map) {
  std::string record;
  EXPECT_TRUE(CppPbSerializer().Serialize(record, map));
  ExtraMetadata m;
  EXPECT_TRUE(m.ParseFromString(record));
  return m;
}

TEST(CppPbSerializer, PresenceRules) {
  {
    // An empty message is zero bytes on the wire, yet nine plain numbers still get an entry
    // holding their default.
    const MetadataMap map = Decode(ExtraMetadata());
    std::vector<std::pair<std::string, size_t>> got;
    for (const auto& [k, v] : map) got.emplace_back(k, v.size());
    const std::vector<std::pair<std::string, size_t>> want = {
        {"creation_time", 8}, {"export_time", 8},      {"file_size", 8},
        {"first_frame_timestamp", 8}, {"frame_rate", 4}, {"hdr_state", 4},
        {"orvex_status_mode", 4}, {"total_time", 4},   {"trigger_source", 4}};
    // The comparison includes order, so it relies on the map iterating its keys alphabetically.
    EXPECT_EQ(got, want);
    // One 8-byte read serves both widths, because missing bytes are filled with zero.
    for (const auto& [k, v] : map) EXPECT_EQ(v.As<uint64_t>(), 0u) << k;
  }
  {
    ExtraMetadata m;
    // Touching the submessage makes it present although it is empty. Its flags and numbers then
    // appear with their defaults, while filter, offset_convert_states and euler stay absent.
    m.mutable_user_options();
    const MetadataMap map = Decode(m);
    EXPECT_EQ(Bytes(map.at("euler_enable")), std::string(1, '\0'));
    EXPECT_EQ(Bytes(map.at("rm_purple")), std::string(1, '\0'));
    EXPECT_EQ(map.at("gyro_calibrate_mode").size(), 4u);
    EXPECT_EQ(map.at("logo_type").size(), 4u);
    // The counts are unsigned, so a sum of 0 means that none of the three keys is there.
    EXPECT_EQ(map.count("filter") + map.count("offset_convert_states") + map.count("euler"), 0u);
  }
  {
    ExtraMetadata m;
    m.set_rolling_shutter_time(0.02);
    // The stored time alone is not enough: is_has_gyro_timestamp decides whether sweep_time and
    // gyro_delay_time appear, and once it is set the delay appears even as 0.0.
    EXPECT_EQ(Decode(m).count("sweep_time"), 0u);
    m.set_is_has_gyro_timestamp(true);
    const MetadataMap map = Decode(m);
    EXPECT_EQ(map.at("gyro_delay_time").As<double>(), 0.0);
    EXPECT_EQ(map.at("sweep_time").As<double>(), 0.02);
  }
  {
    ExtraMetadata m;
    m.mutable_thumbnail_gyro_index()->set_index(-1);
    m.mutable_thumbnail_gyro_index()->set_timestamp(77);
    // Index and timestamp are laid out as two 64-bit integers, so -1 becomes eight 0xff bytes
    // ahead of the 77.
    EXPECT_EQ(Bytes(Decode(m).at("thumbnail_gyro_info")), std::string(8, '\xff') + Le<int64_t>(77));
  }
  {
    ExtraMetadata m;
    // The field is forced to the 24 bytes of three doubles: 30 bytes lose the last 6, and the 2
    // bytes of "ab" gain 22 zero bytes.
    m.mutable_user_options()->set_euler(std::string(30, '\x01'));
    EXPECT_EQ(Bytes(Decode(m).at("euler")), std::string(24, '\x01'));
    m.mutable_user_options()->set_euler("ab");
    EXPECT_EQ(Bytes(Decode(m).at("euler")), "ab" + std::string(22, '\0'));
  }
  {
    ExtraMetadata m;
    m.set_timelapse_interval(0);
    // A zero interval counts as absent, unlike the nine numbers above that are reported as zero.
    EXPECT_EQ(Decode(m).count("timelapse_interval"), 0u);
  }
}

TEST(CppPbSerializer, KeysOfOddLengthAreCutOrZeroed) {
  MetadataMap map;
  // The capital letter makes this an unknown key, so the offset field must stay empty.
  map["Offset"] = MetadataValue(std::string("ignored"));
  map["orientation"] = MetadataValue(std::string(32, '\x07'));
  map["gps"] = MetadataValue(std::string(24, '\x09'));
  // Six bytes hold one whole 4-byte state, 2, and the remaining "xy" is dropped.
  map["offset_convert_states"] = MetadataValue(Le<int32_t>(2) + "xy");
  // 12 bytes are too few for the four 32-bit numbers of a crop window. The submessage is still
  // written, but with zeros and not with the part that is there. The 7-byte dimension below, one
  // byte short, behaves the same way.
  map["window_crop_info"] = MetadataValue(std::string(12, '\x05'));
  map["dimension"] = MetadataValue(std::string(7, '\x05'));
  map["frame_rate"] = MetadataValue(std::string("\x1e", 1));  // 1 byte read as 30
  ExtraMetadata m = Encode(map);
  EXPECT_EQ(m.offset(), "");
  EXPECT_EQ(m.orientation(), std::string(32, '\x07'));
  EXPECT_EQ(m.gps(), std::string(24, '\x09'));
  ASSERT_EQ(m.user_options().offset_convert_states_size(), 1);
  EXPECT_EQ(m.user_options().offset_convert_states(0), 2);
  ASSERT_TRUE(m.has_window_crop_info());
  EXPECT_EQ(m.window_crop_info().src_width() + m.window_crop_info().dst_height(), 0u);
  ASSERT_TRUE(m.has_dimension());
  EXPECT_EQ(m.dimension().x(), 0);
  EXPECT_EQ(m.frame_rate(), 30);

  MetadataMap short_states;
  short_states["offset_convert_states"] = MetadataValue(std::string("xy"));
  // Two bytes contain no complete state, so not even the enclosing submessage is created.
  EXPECT_FALSE(Encode(short_states).has_user_options());
  std::string empty_record = "x";
  CppPbSerializer().Serialize(empty_record, MetadataMap());
  // An empty map replaces the old content with an empty record.
  EXPECT_EQ(empty_record, "");
}

// Every key with a value of its layout comes back byte for byte.
MetadataMap AllKeys() {
  MetadataMap map;
  auto text = [&](const char* k, const char* v) { map[k] = MetadataValue(std::string(v)); };
  text(key::kSerialNumber, "SN1");
  text(key::kCameraType, "Yenda");
  text(key::kFwVersion, "1.0.2");
  text(key::kFileType, "photo");
  text(key::kOffset, "2_1_2_3_4_5_6_7_8_9_10_11_12_3040_1520_772");
  text(key::kOriginalOffset, "orig");
  text(key::kIp, "10.0.0.1");
  map[key::kCreationTime] = MetadataValue::Of<uint64_t>(1700000000000ull);
  map[key::kExportTime] = MetadataValue::Of<uint64_t>(1700000000001ull);
  map[key::kFileSize] = MetadataValue::Of<uint64_t>(123456789ull);
  map[key::kTotalTime] = MetadataValue::Of<uint32_t>(60000);
  // Patterns of one repeated byte are enough here, because gyro, gps and orientation only have to
  // come back unchanged at their full length.
  map[key::kGyro] = MetadataValue(std::string(56, '\x11'));
  map[key::kGps] = MetadataValue(std::string(24, '\x22'));
  map[key::kOrientation] = MetadataValue(std::string(32, '\x33'));
  map[key::kHdrState] = MetadataValue::Of<int32_t>(2);
  text(key::kHdrIdentifier, "hdr-1");
  map[key::kTriggerSource] = MetadataValue::Of<int32_t>(4);
  map[key::kDimension] = MetadataValue::Of(std::array<int32_t, 2>{5760, 2880});
  map[key::kImageTranslate] = MetadataValue::Of(std::array<int32_t, 2>{-3, 4});
  map[key::kFrameRate] = MetadataValue::Of<int32_t>(30);
  text(key::kGammaMode, "log");
  // Negative values here and in the next line check that the sign survives the trip.
  map[key::kThumbnailGyroInfo] = MetadataValue::Of(std::array<int64_t, 2>{-5, 99});
  map[key::kFirstFrameTimestamp] = MetadataValue::Of<int64_t>(-42);
  text(key::kFilter, "warm");
  text(key::kBeautifyFilter, "smooth");
  map[key::kEuler] = MetadataValue::Of(std::array<double, 3>{1.5, -2.5, 3.25});
  // The width has to be what Deserialize produces, as the round trip compares bytes: one byte for
  // these two flags, four for the calibrate mode below, which the JSON reader stores as one byte.
  map[key::kEnableEuler] = MetadataValue::Of<uint8_t>(1);
  map[key::kRemovePurple] = MetadataValue::Of<uint8_t>(1);
  map[key::kGyroCalibrateMode] = MetadataValue::Of<uint32_t>(3);
  map[key::kLogoType] = MetadataValue::Of<int32_t>(2);
  text(key::kAdjustFilters, "{}");
  text(key::kLutFilter, "lut.cube");
  // Three 32-bit states, ending in 0 to show that a zero element of a repeated field is kept.
  map[key::kOffsetConvertStates] = MetadataValue::Of(std::array<int32_t, 3>{1, 3, 0});
  map[key::kFileSubMediaType] = MetadataValue::Of<int32_t>(1);
  map[key::kFileGroupInfoIndex] = MetadataValue::Of<uint32_t>(7);
  text(key::kFileGroupInfoIdentify, "group");
  map[key::kWindowCropInfo] = MetadataValue::Of(std::array<uint32_t, 4>{1, 2, 3, 4});
  // Having these two values in the map is what makes the record carry is_has_gyro_timestamp,
  // without which they would not be read back.
  map[key::kGyroDelayTime] = MetadataValue::Of<double>(0.015);
  map[key::kSweepTime] = MetadataValue::Of<double>(0.03);
  map[key::kTimelapseInterval] = MetadataValue::Of<uint32_t>(2000);
  map[key::kOrvexStatusMode] = MetadataValue::Of<int32_t>(1);
  text(key::kOrvexStatusId, "orvex");
  text(key::kOriginalOffset3d, "orig3d");
  return map;
}

TEST(CppPbSerializer, AllKeysRoundTrip) {
  const MetadataMap map = AllKeys();
  // Fails as soon as a key is added to the library without a sample value in AllKeys.
  ASSERT_EQ(map.size(), static_cast<size_t>(key::kKeyCount));
  CppPbSerializer pb;
  std::string record;
  ASSERT_TRUE(pb.Serialize(record, map));
  MetadataMap back;
  ASSERT_TRUE(pb.Deserialize(record, back));
  // Checked before the loop, so an extra key in the result cannot go unnoticed.
  ASSERT_EQ(back.size(), map.size());
  for (const auto& [k, v] : map) EXPECT_EQ(Bytes(back.at(k)), Bytes(v)) << k;

  std::string text;
  ASSERT_TRUE(pb.DebugStringOfBuffer(record, text));
  EXPECT_NE(text.find("camera_type: \"Yenda\""), std::string::npos);
}

// protoc itself decodes a record: an independent reader of the wire format.
// Empty when it fails.
std::string DecodeWithProtoc(const std::string& record) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("record.bin");
  zelvo::test::WriteFileText(path, record);
  // The record reaches protoc on standard input, and the .proto file is named relative to the
  // --proto_path directory.
  const std::string command = std::string(ZELVO_PROTOC) + " --proto_path=" + ZELVO_PROTO_DIR +
                              " --decode=tavrolux.messages.ExtraMetadata" +
                              " tav_camera_proto/src/extra_info.proto < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // Output counts only if protoc exits with 0, so text printed before a failure is not mistaken
  // for a decoded record.
  return pclose(pipe) == 0 ? out : std::string();
}

TEST(CppPbSerializer, RecordDecodesWithProtoc) {
  std::string record;
  CppPbSerializer().Serialize(record, AllKeys());
  const std::string out = DecodeWithProtoc(record);
  ASSERT_FALSE(out.empty());
  // Each entry is searched as a substring, so the indentation of nested messages and the order of
  // fields do not matter. Enum fields are expected by name: hdr_state 2 prints as PROCESSED, for
  // example.
  for (const char* line :
       {"serial_number: \"SN1\"", "camera_type: \"Yenda\"", "creation_time: 1700000000000",
        "total_time: 60000", "hdr_state: PROCESSED", "trigger_source: BtRemote", "x: 5760",
        "y: 2880", "x: -3", "frame_rate: 30", "index: -5", "timestamp: 99",
        "first_frame_timestamp: -42", "euler_enable: true", "logo_type: TAVRO_LOGO",
        "offset_convert_states: DivingWater", "offset_convert_states: StitchOptimization",
        "offset_convert_states: WaterProof", "type: VIDEO_BULLETTIME", "index: 7",
        "dst_height: 4", "gyro_timestamp: 0.015", "is_has_gyro_timestamp: true",
        "rolling_shutter_time: 0.03", "timelapse_interval: 2000", "orvex_status_mode: DEGREE180",
        "original_offset_3d: \"orig3d\""}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The camera-file generator's hand-made record, decoded by protoc: the fields
// that carry a GPS fix, the 3D offset, the sub media type and the crop window.
TEST(CppPbSerializer, GeneratorRecordDecodesWithProtoc) {
  zelvo::test::CameraMetadata m;
  m.camera_type = "ORVEX";
  m.gps = std::array<double, 3>{-22.5, 114.25, 12.34};
  m.original_offset_3d = "orig3d";
  m.sub_media_type = 1;
  m.window_crop = std::array<uint32_t, 4>{3040, 3040, 2880, 2880};
  const std::string out = DecodeWithProtoc(zelvo::test::EncodeMetadataProtobuf(m));
  ASSERT_FALSE(out.empty());
  // For gps only the start of the field is matched, because protoc prints its bytes as escaped
  // text; the numbers are checked further down.
  for (const char* line : {"camera_type: \"ORVEX\"", "gps: \"", "original_offset_3d: \"orig3d\"",
                           "type: VIDEO_BULLETTIME", "src_width: 3040", "dst_width: 2880"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // The fix itself, read back by the library.
  MetadataMap map;
  ASSERT_TRUE(CppPbSerializer().Deserialize(zelvo::test::EncodeMetadataProtobuf(m), map));
  // Stops the test before the memcpy, which reads exactly 24 bytes from the value.
  ASSERT_EQ(map.at(key::kGps).size(), 24u);
  double fix[3];
  std::memcpy(fix, map.at(key::kGps).data(), sizeof(fix));
  EXPECT_EQ(fix[0], -22.5);
  EXPECT_EQ(fix[1], 114.25);
  EXPECT_EQ(fix[2], 12.34);
  EXPECT_EQ(map.at(key::kOriginalOffset3d).ToString(), "orig3d");
}

TEST(CppPbSerializer, DamagedRecordsFailAndLeaveTheMapAlone) {
  ExtraMetadata bad_utf8;
  bad_utf8.set_serial_number("ok");
  std::string record = bad_utf8.SerializeAsString();
  // The tag 0x12 is field 2 with a length of 2. The byte 0xc3 opens a two-byte character, but 0x28
  // is no continuation byte.
  record += std::string("\x12\x02\xc3\x28", 4);  // camera_type = invalid UTF-8
  // The second case announces 5 bytes and has 2; its literal is split so that "ab" is not taken
  // into the hex escape. In the third, each byte says that another follows, so the first tag does
  // not end.
  const std::string cases[] = {record, std::string("\x0a\x05" "ab", 4), std::string("\xff\xff\xff", 3)};
  for (const std::string& c : cases) {
    MetadataMap map;
    map["keep"] = MetadataValue(std::string("me"));
    zelvo::test::FdCapture err(2);
    EXPECT_FALSE(CppPbSerializer().Deserialize(c, map));
    std::string text = "unchanged";
    std::string copy = c;
    EXPECT_FALSE(CppPbSerializer().DebugStringOfBuffer(copy, text));
    const std::string log = err.Stop();
    EXPECT_NE(log.find("failed to parse pb metadata"), std::string::npos) << log;
    // Neither call may leave a partial result: the map keeps its single entry and the text its old
    // content.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(text, "unchanged");
  }
}

TEST(CppPbSerializer, GyroRecordWrapping) {
  CppPbSerializer pb;
  // Going through the gyro interface selects the Serialize and Deserialize that carry item bytes,
  // a time offset and a type, not the ones that work on a metadata map.
  GyroDataSerializer& gyro = pb;
  // 112 bytes are two 56-byte items. 100 bytes are one item and 44 spare bytes: the count says 1,
  // but all 100 bytes are stored and returned.
  for (size_t bytes : {112u, 100u}) {
    std::vector<uint8_t> items(bytes);
    for (size_t i = 0; i < bytes; ++i) items[i] = static_cast<uint8_t>(i);
    std::string record;
    ASSERT_TRUE(gyro.Serialize(items, 1234, 3, record));
    PBExtraData message;
    ASSERT_TRUE(message.ParseFromString(record));
    EXPECT_EQ(message.gyrodata().count(), static_cast<int>(bytes / 56));
    EXPECT_EQ(message.gyrodata().gyrodata().size(), bytes);
    EXPECT_FALSE(message.gyrodata().isapply());
    std::vector<uint8_t> back;
    int64_t offset = 0;
    int type = -1;
    ASSERT_TRUE(gyro.Deserialize(std::vector<uint8_t>(record.begin(), record.end()), back, &offset, &type));
    EXPECT_EQ(back, items);
    EXPECT_EQ(offset, 1234);
    EXPECT_EQ(type, 3);
  }
  std::vector<uint8_t> items = {1};
  int64_t offset = 9;
  int type = 9;
  // An empty buffer is a valid empty message, so the call succeeds and overwrites the old item and
  // both 9s.
  ASSERT_TRUE(gyro.Deserialize({}, items, &offset, &type));  // no gyrodata: defaults
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(type, 0);
  // The length byte 0x7f announces 127 bytes and none follow.
  EXPECT_FALSE(gyro.Deserialize({0x0a, 0x7f}, items, &offset, &type));
}

}  // namespace
}  // namespace extra_info
