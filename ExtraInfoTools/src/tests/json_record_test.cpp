// The JSON metadata record of version 2 trailers.
#include <gtest/gtest.h>

#include <array>

#include "extra_info/serializer/cpp_json_serializer.h"
#include "extra_info/serializer/motion_item.h"
#include "testsupport/testsupport.h"

namespace extra_info {
namespace {

namespace key = metadata;

// Checks the JSON form of the metadata record in both directions: text into a MetadataMap, a map
// into text, and a round trip through both. Deserialize merges into the map it is given, so two
// tests preload entries to see what survives. Values are compared by their stored bytes or their
// size in several places, which makes the width of a value part of what is pinned. The Write
// helper also fails the running test when Serialize returns false.
std::string Write(const MetadataMap& map) {
  std::string record;
  EXPECT_TRUE(CppJsonSerializer().Serialize(record, map));
  return record;
}

// The record mixes members the reader stores with ones it has to pass over: version, unknown and
// the null extra.
TEST(CppJsonSerializer, ReadsTheKnownMembers) {
  const std::string record =
      R"({"fileType":"video","version":7,"unknown":{"a":1},"info":{"serialNumber":"SN","cameraType":"Pimla",)"
      R"("firmwareVersion":"1.2","offset":"2_1","ip":"1.2.3.4","creationTime":1700000000123.9,"exportTime":-5,)"
      R"("gps":{"latitude":1.5,"longitude":-2.5,"altitude":30},"orientation":{"x":0.1,"y":0.2,"z":0.3,"w":0.9},)"
      R"("gyro":{"gx":1,"gy":2,"gz":3,"ax":4,"ay":5,"az":6},"extra":null},)"
      R"("extraData":{"filter":"warm","befilter":"soft","rmPurple":true,"gyroEnabled":false,)"
      R"("eulerEnabled":true,"euler":{"pitch":10,"yaw":20,"roll":30}}})";
  MetadataMap map;
  map[key::kFwVersion] = MetadataValue(std::string("old"));
  map["other"] = MetadataValue(std::string("kept"));
  // Sixteen NUL bytes after the closing brace must not count as a syntax error.
  ASSERT_TRUE(CppJsonSerializer().Deserialize(record + std::string(16, '\0'), map));
  // Eleven values from fileType and info, six from extraData and the untouched "other" make 18.
  // The firmware version was already in the map, so it is replaced and adds nothing to the count.
  EXPECT_EQ(map.size(), 18u);
  EXPECT_EQ(map.at(key::kFileType).ToString(), "video");
  EXPECT_EQ(map.at(key::kFwVersion).ToString(), "1.2");
  EXPECT_EQ(map.at("other").ToString(), "kept");
  // The fraction is cut, not rounded: 1700000000123.9 is stored as 1700000000123.
  EXPECT_EQ(map.at(key::kCreationTime).As<int64_t>(), 1700000000123);
  EXPECT_EQ(map.at(key::kExportTime).As<int64_t>(), -5);
  EXPECT_EQ((map.at(key::kGps).As<std::array<double, 3>>()), (std::array<double, 3>{1.5, -2.5, 30}));
  EXPECT_EQ((map.at(key::kOrientation).As<std::array<double, 4>>()),
            (std::array<double, 4>{0.1, 0.2, 0.3, 0.9}));
  const auto gyro = map.at(key::kGyro).As<MotionItem>();
  // The value is a whole 56-byte item although the record names only six numbers; time is not
  // among them and stays 0.
  EXPECT_EQ(map.at(key::kGyro).size(), 56u);
  EXPECT_EQ(gyro.time, 0);
  EXPECT_EQ(gyro.gx, 1);
  EXPECT_EQ(gyro.az, 6);
  // Flags are stored as a single byte, so the comparison is with a one-character string and not
  // with a wider integer.
  EXPECT_EQ(map.at(key::kRemovePurple).ToString(), std::string(1, '\1'));
  EXPECT_EQ(map.at(key::kGyroCalibrateMode).ToString(), std::string(1, '\0'));
  EXPECT_EQ(map.at(key::kEnableEuler).As<uint32_t>(), 1u);
  EXPECT_EQ((map.at(key::kEuler).As<std::array<double, 3>>()), (std::array<double, 3>{10, 20, 30}));
}

// A null member, or an array where an object belongs, is skipped and the call still succeeds. A
// scalar of the wrong type is treated differently: it fails the whole record, as the next test
// shows.
TEST(CppJsonSerializer, EmptyAndNonObjectMembersSetNothing) {
  for (const char* record : {R"({"info":{}})", R"({"info":{"gps":[1,2,3]}})",
                             R"({"info":[],"extraData":null,"fileType":null})", "{}"}) {
    SCOPED_TRACE(record);
    MetadataMap map;
    EXPECT_TRUE(CppJsonSerializer().Deserialize(record, map));
    EXPECT_TRUE(map.empty());
  }
}

// Damaged records are rejected whole, without throwing.
TEST(CppJsonSerializer, WrongTypesFailCleanly) {
  // The second case puts a good cameraType before a bad offset, so a reader that stored values as
  // it went would leave an extra entry in the map. The number 1e300 does not fit a 64-bit integer,
  // and the gps case lacks altitude.
  const char* cases[] = {
      "not json",
      R"({"info":{"cameraType":"ok","offset":5}})",
      R"({"fileType":3})",
      R"({"info":{"creationTime":"yesterday"}})",
      R"({"info":{"exportTime":1e300}})",
      R"({"info":{"gps":{"latitude":1,"longitude":2}}})",
      R"({"info":{"gyro":{"gx":"a","gy":0,"gz":0,"ax":0,"ay":0,"az":0}}})",
      R"({"extraData":{"rmPurple":1}})",
      R"({"extraData":{"euler":{"pitch":true,"yaw":0,"roll":0}}})",
      "",
  };
  for (const char* record : cases) {
    SCOPED_TRACE(record);
    MetadataMap map;
    map["keep"] = MetadataValue(std::string("me"));
    zelvo::test::FdCapture err(2);
    // Starts as true so that a call that throws before assigning it fails the check below as well.
    bool ok = true;
    EXPECT_NO_THROW(ok = CppJsonSerializer().Deserialize(record, map));
    const std::string log = err.Stop();
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("v2 parse json error : "), std::string::npos) << log;
    EXPECT_EQ(map.size(), 1u);
  }
}

TEST(CppJsonSerializer, WritesCompactSortedText) {
  EXPECT_EQ(Write({}), R"({"version":1})");
  MetadataMap map;
  map[key::kRemovePurple] = MetadataValue::Of<uint8_t>(1);
  // An empty value still produces the member, written as false.
  map[key::kEnableEuler] = MetadataValue();
  map[key::kGyro] = MetadataValue(std::string(55, '\0'));  // too short: left out
  // Eight bytes hold one of the three doubles of a fix, so this entry is left out too.
  map[key::kGps] = MetadataValue(std::string(8, '\0'));
  map[key::kSweepTime] = MetadataValue::Of<double>(1.0);  // no JSON form
  // A 4-byte value is accepted here although reading yields eight bytes for this key.
  map[key::kCreationTime] = MetadataValue::Of<uint32_t>(7);
  map[key::kCameraType] = MetadataValue(std::string("Y\"1"));
  EXPECT_EQ(Write(map),
            R"({"extraData":{"eulerEnabled":false,"rmPurple":true},)"
            R"("info":{"cameraType":"Y\"1","creationTime":7},"version":1})");

  MetadataMap bad_text;
  // Neither byte can occur in valid UTF-8. What text is written for it is not pinned, only that
  // writing succeeds without an exception.
  bad_text[key::kSerialNumber] = MetadataValue(std::string("\xff\xfe", 2));
  std::string record;
  EXPECT_NO_THROW(EXPECT_TRUE(CppJsonSerializer().Serialize(record, bad_text)));
}

TEST(CppJsonSerializer, EveryJsonKeyRoundTrips) {
  MetadataMap map;
  for (const char* k : {key::kFileType, key::kSerialNumber, key::kCameraType, key::kFwVersion,
                        key::kOffset, key::kIp, key::kFilter, key::kBeautifyFilter}) {
    map[k] = MetadataValue(std::string("v-") + k);
  }
  map[key::kCreationTime] = MetadataValue::Of<int64_t>(1700000000999);
  map[key::kExportTime] = MetadataValue::Of<int64_t>(-1);
  map[key::kGps] = MetadataValue::Of(std::array<double, 3>{1.25, 2.5, -3.75});
  map[key::kOrientation] = MetadataValue::Of(std::array<double, 4>{0.5, 0.25, 0.125, 1});
  MotionItem gyro;
  // Values such as 0.1 and 1e-9 have no exact binary form, so the text must carry enough digits to
  // give back the identical double.
  gyro.gx = 0.1;
  gyro.gy = 0.2;
  gyro.gz = 9.8;
  gyro.ax = -1;
  gyro.ay = 1e-9;
  gyro.az = 123.456;
  map[key::kGyro] = MetadataValue::Of(gyro);
  map[key::kEuler] = MetadataValue::Of(std::array<double, 3>{-10.5, 20.25, 30});
  // One byte each, because reading yields one byte and the loop below compares raw bytes.
  map[key::kRemovePurple] = MetadataValue::Of<uint8_t>(1);
  map[key::kGyroCalibrateMode] = MetadataValue::Of<uint8_t>(1);
  map[key::kEnableEuler] = MetadataValue::Of<uint8_t>(0);

  MetadataMap back;
  ASSERT_TRUE(CppJsonSerializer().Deserialize(Write(map), back));
  ASSERT_EQ(back.size(), map.size());
  for (const auto& [k, v] : map) EXPECT_EQ(back.at(k).ToString(), v.ToString()) << k;

  std::string record = "text", text;
  // A JSON record is already text, so it is handed back as it is; "text" is not even valid JSON.
  EXPECT_TRUE(CppJsonSerializer().DebugStringOfBuffer(record, text));
  EXPECT_EQ(text, "text");
}

}  // namespace
}  // namespace extra_info
