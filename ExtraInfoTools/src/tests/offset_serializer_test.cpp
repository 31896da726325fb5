// The strict offset string reader and writer, and the first-generation records.
#include "extra_info/serializer/offset_serializer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "extra_info/serializer/motion_item.h"

namespace extra_info {
namespace {

// Tests three ways a lens offset is stored: as text with underscores between the numbers, as the
// same text in Base64, and as a binary lens block inside the older photo and video records. This
// one example string is the meeting point, since each form has to lead back to it. It holds the
// lens count, six numbers per lens, then width, height and a version. The binary inputs are built
// by hand, so the byte positions in the tests state the layout that the readers expect.
const char kExample[] =
    "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";

// Encodes three bytes into four characters, then pads a rest of one or two: "a" gives "YQ==" and
// "hi" gives "aGk=". The casts to uint8_t keep bytes from 0x80 up from being sign-extended into
// their neighbours' bits.
std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t g = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(g >> s) & 63]);
  }
  if (i < in.size()) {
    uint32_t g = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) g |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out += i + 1 < in.size() ? std::string(1, kAlphabet[(g >> 6) & 63]) + "=" : "==";
  }
  return out;
}

TEST(OffsetSerializer, WorkedExampleRoundTrips) {
  OffsetSerializer s;
  CameraOffset offset;
  ASSERT_TRUE(s.Parse(kExample, offset));
  ASSERT_EQ(offset.lenses.size(), 2u);
  // The fractions used here are exact in a float, so plain equality is enough.
  EXPECT_EQ(offset.lenses[1].radius, 744.75f);
  EXPECT_EQ(offset.lenses[1].x, 2280.5f);
  EXPECT_EQ(offset.lenses[1].pitch, -0.5f);
  EXPECT_EQ(offset.lenses[1].roll, 180.25f);
  EXPECT_EQ(offset.width, 3040u);
  EXPECT_EQ(offset.height, 1520u);
  EXPECT_EQ(offset.type_version, 772u);
  // Three decimals reproduce the input character for character.
  EXPECT_EQ(s.Serialize(offset, 3), kExample);
}

TEST(OffsetSerializer, AcceptAndRejectTable) {
  // The accepted cases show that the version may be missing, that decimals may be shortened and
  // that text after a space is ignored. Among the rejected ones are a lens with five numbers, a
  // width written as 3040.0, a count of 0 and a count of 4294967295 with almost no text behind it.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {kExample, true},
      {"2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520", true},
      {"1_1_2_3_4_5_6_100_200_5", true},
      {"2_745.5_768.25_760.125_0_0_0_744.75_2280.5_759.875_0.125_-0.5_180.25_3040_1520_772 trailing", true},
      {"2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_3040_1520", false},
      {"2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040.0_1520_772", false},
      {"0_745.500_768.250_760.125_0.000_0.000_0.000_1_2_3_4_5_6", false},
      {"2_1_2_3_4_5_6_7_8_9_1_2", false},  // fewer than 12 characters per lens
      {"2-745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772", false},
      {"2_745.500_768.250_760.125_abc_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772", false},
      {"1_1_2_3_4_5_6_100_200_x", false},
      {"4294967295_1", false},
      {"", false},
      {"_", false},
  };
  OffsetSerializer s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.CheckOffsetString(c.text), c.ok);
  }
  CameraOffset offset;
  // Set beforehand to show that parsing a string without a version does not reset the field.
  offset.type_version = 99;
  ASSERT_TRUE(s.Parse(cases[1].text, offset));
  EXPECT_EQ(offset.type_version, 99u);  // no V: kept
}

TEST(OffsetSerializer, Base64Form) {
  OffsetSerializer s;
  CameraOffset offset;
  EXPECT_TRUE(s.ParseBase64Encoded(Base64(kExample), offset));
  EXPECT_EQ(s.Serialize(offset, 3), kExample);
  // This decodes properly, but the text then starts with "xx" where the lens count belongs.
  EXPECT_FALSE(s.ParseBase64Encoded(Base64(std::string("xx") + kExample), offset));
  EXPECT_FALSE(s.ParseBase64Encoded(kExample, offset));
  // Lengths 0 to 4 cover each possible rest after groups of three, so both kinds of padding are
  // decoded.
  for (const std::string text : {"", "a", "ab", "abc", "abcd", "hello world!"}) {
    EXPECT_EQ(base64_decode(Base64(text)), text);
  }
  // Decoding ends at the first padding sign, and in the next line at the first character outside
  // the alphabet; what was read up to there is kept.
  EXPECT_EQ(base64_decode("aGk=garbage"), "hi");
  EXPECT_EQ(base64_decode("aGk*aGk="), "hi");
}

// Builds a 16-byte header with width at 0, height at 2, version at 4 and count at 8, followed by
// 32 bytes per lens, of which six integers fill the first 24. The count n is passed separately so
// that a test can claim more lenses than it supplies.
std::string LensBlock(uint16_t w, uint16_t h, uint32_t v, uint8_t n,
                      const std::vector<std::array<int32_t, 6>>& lenses) {
  std::string out(16, '\0');
  std::memcpy(&out[0], &w, 2);
  std::memcpy(&out[2], &h, 2);
  std::memcpy(&out[4], &v, 4);
  out[8] = static_cast<char>(n);
  for (const auto& lens : lenses) {
    std::string entry(32, '\0');
    std::memcpy(&entry[0], lens.data(), 24);
    out += entry;
  }
  return out;
}

TEST(MediaOffset, LensBlockToOffsetString) {
  media_offset_s block;
  // The integers are thousandths: 745500 becomes 745.500 and -500 becomes -0.500.
  const std::string two = LensBlock(3040, 1520, 772, 2, {{745500, 768250, 760125, 0, 0, 0},
                                                         {744750, 2280500, 759875, 125, -500, 180250}});
  ASSERT_TRUE(LoadMediaOffset(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &block));
  EXPECT_EQ(SerializeMediaOffset(block), kExample);
  const std::string one = LensBlock(1920, 1920, 3, 1, {{500, 1, -1, 0, 0, 0}});
  ASSERT_TRUE(LoadMediaOffset(reinterpret_cast<const uint8_t*>(one.data()), one.size(), &block));
  EXPECT_EQ(SerializeMediaOffset(block), "1_0.500_0.001_-0.001_0.000_0.000_0.000_1920_1920_3");
  // A count that runs past the bytes is cut to the lenses present.
  const std::string claims_more = LensBlock(10, 10, 1, 200, {{1000, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(LoadMediaOffset(reinterpret_cast<const uint8_t*>(claims_more.data()), claims_more.size(), &block));
  // The block is 48 bytes long, so after the header there is room for (48 - 16) / 32 = 1 lens,
  // whatever the claimed 200.
  EXPECT_EQ(block.count, 1);
  // One byte less than the header cannot be loaded at all.
  EXPECT_FALSE(LoadMediaOffset(reinterpret_cast<const uint8_t*>(one.data()), 15, &block));
}

TEST(PimlaV1, PhotoAndVideoRecords) {
  const std::string lens = LensBlock(3040, 1520, 772, 2, {{745500, 768250, 760125, 0, 0, 0},
                                                          {744750, 2280500, 759875, 125, -500, 180250}});
  std::string photo(16, 'p');
  // 16 bytes of prefix and the 80-byte lens block put the six floats at 96 and their end at 120.
  photo += lens;
  const float floats[6] = {0.5f, -9.75f, 0.25f, 1.5f, 2.5f, 3.5f};  // a then g
  photo.append(reinterpret_cast<const char*>(floats), sizeof(floats));
  photo.resize(136, '\0');
  // The serial number starts at 136 and ends at the NUL; "junk" must not become part of it.
  photo += std::string("PHOTO-SN") + '\0' + "junk";
  MetadataMap map;
  ASSERT_TRUE(PimlaV1PhotoSerializer().Deserialize(photo, map));
  EXPECT_EQ(map.at(metadata::kOffset).ToString(), kExample);
  EXPECT_EQ(map.at(metadata::kSerialNumber).ToString(), "PHOTO-SN");
  const MotionItem g = map.at(metadata::kGyro).As<MotionItem>();
  EXPECT_EQ(map.at(metadata::kGyro).size(), 56u);
  EXPECT_EQ(g.time, 0);
  // The record has the three a values first, and floats are widened to the doubles of the item.
  EXPECT_EQ(g.ax, 0.5);
  EXPECT_EQ(g.ay, -9.75);
  EXPECT_EQ(g.gx, 1.5);
  EXPECT_EQ(g.gz, 3.5);

  std::string video(16, 'v');
  video += lens;
  const double gps[3] = {22.5, 113.25, 40};
  video.append(reinterpret_cast<const char*>(gps), sizeof(gps));
  // Video records keep the serial number at 160, not at 136 as photos do.
  video.resize(160, '\0');
  video += "VIDEO-SN";
  video.resize(192, '\0');
  // Without this, the values from the photo could satisfy the video checks.
  map.clear();
  ASSERT_TRUE(PimlaV1VideoSerializer().Deserialize(video, map));
  EXPECT_EQ(map.at(metadata::kOffset).ToString(), kExample);
  EXPECT_EQ(map.at(metadata::kSerialNumber).ToString(), "VIDEO-SN");
  EXPECT_EQ(map.at(metadata::kGps).ToString(), std::string(reinterpret_cast<const char*>(gps), 24));

  // Short records give only what they hold; a serial without NUL ends with the record.
  for (size_t length : {0u, 10u, 40u, 100u, 137u, 150u, 165u}) {
    SCOPED_TRACE(length);
    MetadataMap a, b;
    EXPECT_TRUE(PimlaV1PhotoSerializer().Deserialize(photo.substr(0, length), a));
    EXPECT_TRUE(PimlaV1VideoSerializer().Deserialize(video.substr(0, length), b));
    // The floats, like the gps doubles in the video, end at byte 120. At 100 bytes they are cut
    // short, so the key is left out and not filled with zeros.
    EXPECT_EQ(a.count(metadata::kGyro), length >= 120 ? 1u : 0u);
    EXPECT_EQ(b.count(metadata::kGps), length >= 120 ? 1u : 0u);
  }
  MetadataMap cut;
  // 163 bytes leave three characters from position 160 on.
  PimlaV1VideoSerializer().Deserialize(video.substr(0, 163), cut);
  EXPECT_EQ(cut.at(metadata::kSerialNumber).ToString(), "VID");
  std::string record;
  // These older records can only be read; writing them or turning them into debug text reports
  // false.
  EXPECT_FALSE(PimlaV1PhotoSerializer().Serialize(record, map));
  EXPECT_FALSE(PimlaV1VideoSerializer().DebugStringOfBuffer(record, record));
}

}  // namespace
}  // namespace extra_info
