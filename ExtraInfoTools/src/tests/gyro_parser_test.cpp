// Gyro records to motion items.
#include "extra_info/serializer/gyro_data_parser.h"

#include <gtest/gtest.h>

#include "extra_info/serializer/cpp_pb_serializer.h"
#include "testsupport/camera_file.h"

namespace extra_info {
namespace {

// Feeds encoded gyro bytes to the parser and checks the motion items, time offset and type that
// come out. A parser built with a start time takes the buffer as bare items, while one built with
// a serializer unpacks a version 2 record around them. ParseFromBuffer runs first, and ReadNext
// then steps through the items until it returns false.
std::vector<uint8_t> Vec(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(GyroDataParser, BareItems) {
  const auto samples = zelvo::test::MakeMotionSamples(2, 1234, 0.5, 0.25, 0.125);
  GyroDataParser parser(0);
  ASSERT_TRUE(parser.ParseFromBuffer(Vec(zelvo::test::EncodeMotionSamples(samples))));
  EXPECT_EQ(parser.count(), 2u);
  EXPECT_EQ(parser.time_offset(), 1234);
  EXPECT_EQ(parser.gyro_type(), -1);
  MotionItem item;
  for (const auto& want : samples) {
    ASSERT_TRUE(parser.ReadNext(&item));
    EXPECT_EQ(item.time, want.time_ms);
    EXPECT_EQ(item.gz, 9.81);
    EXPECT_EQ(item.ay, 0.25);
    EXPECT_EQ(parser.last_time(), want.time_ms);
  }
  EXPECT_FALSE(parser.ReadNext(&item));
  // Reading to the end does not use up the buffer: both items of 56 bytes are still there, 2 * 56
  // = 112.
  EXPECT_EQ(parser.TakeGyroBuffer().size(), 112u);

  // 60 bytes: one item, the 4 extra bytes never read.
  GyroDataParser odd(500);
  ASSERT_TRUE(odd.ParseFromBuffer(Vec(zelvo::test::EncodeMotionSamples(samples).substr(0, 60))));
  EXPECT_EQ(odd.count(), 1u);
  EXPECT_EQ(odd.time_offset(), 500);  // a known start time is kept
  ASSERT_TRUE(odd.ReadNext(&item));
  EXPECT_FALSE(odd.ReadNext(&item));

  GyroDataParser empty(0);
  // An empty buffer parses successfully as zero items, and the offset stays at the constructor's
  // 0.
  EXPECT_TRUE(empty.ParseFromBuffer({}));
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.time_offset(), 0);
}

TEST(GyroDataParser, Version2Records) {
  const auto samples = zelvo::test::MakeMotionSamples(3, 10, 1, 2, 3);
  GyroDataParser parser(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(parser.ParseFromBuffer(Vec(zelvo::test::EncodeGyroRecordV2(samples, 777, 1))));
  EXPECT_EQ(parser.count(), 3u);
  // The offset comes from the record (777), not from the first sample, which starts at 10.
  EXPECT_EQ(parser.time_offset(), 777);
  EXPECT_EQ(parser.gyro_type(), 1);
  EXPECT_EQ(parser.TakeGyroBuffer(), Vec(zelvo::test::EncodeMotionSamples(samples)));

  GyroDataParser bad(std::make_shared<CppPbSerializer>());
  EXPECT_FALSE(bad.ParseFromBuffer({0x0a, 0x10, 0x01}));
}

}  // namespace
}  // namespace extra_info
