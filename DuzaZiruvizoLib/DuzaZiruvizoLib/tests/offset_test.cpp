#include "DuzaZiruvizoLib/offset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace tav {
namespace {

const char kExample[] =
    "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";

std::string rewrite(const std::string& in) {
  Offset o;
  o.setOffset(in);
  std::string out;
  EXPECT_TRUE(o.getOffset(out));
  return out;
}

TEST(OffsetTest, WorkedExampleParsesAndRoundTrips) {
  Offset o;
  o.setOffset(kExample);
  int n = 0;
  Lens::LENSVER version = 0;
  o.getCircleNum(n);
  o.getVersion(version);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(version, 3);
  std::vector<Lens::LENSTYPE> types;
  o.getLensType(types);
  EXPECT_EQ(types, (std::vector<Lens::LENSTYPE>{4, 4}));
  int w = 0, h = 0;
  o.getSize(w, h, 1);
  EXPECT_EQ(w, 3040);
  EXPECT_EQ(h, 1520);
  float x, y, r;
  o.getCircle(x, y, r, 1);
  EXPECT_EQ(r, 744.75f);
  EXPECT_EQ(x, 2280.5f);
  EXPECT_EQ(y, 759.875f);
  std::vector<float> roll, pitch, yaw;
  o.getEuler(roll, pitch, yaw);
  EXPECT_EQ(roll, (std::vector<float>{0, 180.25f}));
  EXPECT_EQ(pitch, (std::vector<float>{0, -0.5f}));
  EXPECT_EQ(yaw, (std::vector<float>{0, 0.125f}));

  std::string out;
  o.getOffset(out);
  EXPECT_EQ(out, kExample);
}

TEST(OffsetTest, ValuesAreWrittenWithThreeDecimals) {
  struct Case {
    float value;
    const char* written;
  } cases[] = {
      {745.5004f, "745.500"}, {745.5006f, "745.501"}, {-0.5f, "-0.500"},
      {-0.0004f, "-0.000"},  // sign kept on a value that rounds to zero
      {-0.0f, "-0.000"},     {0.0005f, "0.001"},      {1.0f / 3.0f, "0.333"},
  };
  for (const Case& c : cases) {
    Offset o;
    o.setOffset(kExample);
    o.setCircle({c.value, 768.25f}, {760.125f, 2280.5f}, {745.5f, 744.75f});
    std::string out;
    o.getOffset(out);
    const std::string expected = std::string("2_745.500_") + c.written + "_760.125_";
    EXPECT_EQ(out.substr(0, expected.size()), expected) << c.value;
  }
  // A written negative zero reads back as negative zero and is written again.
  const std::string negZero =
      "2_745.500_-0.000_760.125_-0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";
  EXPECT_EQ(rewrite(negZero), negZero);
}

TEST(OffsetTest, LastTokenPacksVersionAndLensType) {
  Offset o;
  o.setOffset("2_1_2_3_4_5_6_7_8_9_10_11_12_3040_1520_1028");
  std::vector<Lens::LENSTYPE> types;
  Lens::LENSVER version;
  o.getLensType(types);
  o.getVersion(version);
  EXPECT_EQ(types, (std::vector<Lens::LENSTYPE>{4, 4}));
  EXPECT_EQ(version, 4);
  std::string out;
  o.getOffset(out);
  EXPECT_EQ(out.substr(out.rfind('_') + 1), "1028");

  // The two-lens form keeps only the low byte on reading, but writes the full
  // lens type 0 ORed into version << 8; lens 1's own size and type are lost.
  o.setOffset("2_1_2_3_4_5_6_7_8_9_10_11_12_3040_1520_" + std::to_string((3 << 8) | 255));
  o.getLensType(types);
  EXPECT_EQ(types[0], 255);
  o.setLensType({0x1004, 9});
  o.setSize({3040, 100}, {1520, 100});
  o.getOffset(out);
  EXPECT_EQ(out.substr(out.find("_3040")), "_3040_1520_" + std::to_string((3 << 8) | 0x1004));
}

TEST(OffsetTest, TokenCountChoosesTheForm) {
  std::string lens9 = "_1.000_2.000_3.000_4.000_5.000_6.000_7_8_9";
  std::string lens12 = lens9 + "_10.000_11.000_12.000";
  struct Case {
    std::string text;
    int lenses;
    int version;
    std::string written;
  } cases[] = {
      {"3" + lens9 + lens9 + lens9 + "_5", 3, 5, ""},            // 29 tokens: 9-field form
      {"3" + lens12 + lens12 + lens12 + "_6", 3, 6, ""},         // 38 tokens: 12-field form with extras
      {"1" + lens9 + "_7", 1, 7, ""},
      {"1" + lens12 + "_7", 1, 7, ""},
      {"0_5", 0, 5, ""},                                         // 2 tokens = 12 x 0 + 2
      {"", 0, 0, "0_0"},                                         // one empty token
      {"3" + lens9 + lens9 + lens9 + "_5_99", 3, 99, "3" + lens9 + lens9 + lens9 + "_99"},  // surplus ignored
  };
  for (const Case& c : cases) {
    Offset o;
    o.setOffset(c.text);
    int n = -1;
    Lens::LENSVER v = -1;
    o.getCircleNum(n);
    o.getVersion(v);
    EXPECT_EQ(n, c.lenses) << c.text;
    EXPECT_EQ(v, c.version) << c.text;
    std::string out;
    o.getOffset(out);
    EXPECT_EQ(out, c.written.empty() ? c.text : c.written) << c.text;
  }
}

TEST(OffsetTest, GetCircleSizesOutputsToLensCount) {
  Offset o;
  o.setOffset(kExample);
  std::vector<float> x(5, 1), y(1, 1), r;
  o.getCircle(x, y, r);
  EXPECT_EQ(x, (std::vector<float>{768.25f, 2280.5f}));
  EXPECT_EQ(y, (std::vector<float>{760.125f, 759.875f}));
  EXPECT_EQ(r, (std::vector<float>{745.5f, 744.75f}));
}

// A damaged file must not size the lists from a bogus lens count.
TEST(OffsetTest, RejectsLensCountTheTokensCannotHold) {
  const std::string cases[] = {
      "-1_1_2_3",
      "-2147483648_1",
      "2000000000_1_2_3_4_5",
      "99999999999999999999_1",
      "2_745.5_768.25_760.1_0_0_0_744.7_2280.5_759.8_0_0_0_3040_1520",  // 15 tokens
      "5_1_2_3_4_5_6_7_8_9_1",                                          // 9-field form needs 47
      "1_1_2_3_4_5_6_7_8_9",                                            // no version token
  };
  for (const std::string& text : cases) {
    Offset o;
    o.setOffset(kExample);
    const double start = zelvo::test::ThreadCpuSeconds();
    o.setOffset(text);
    EXPECT_LT(zelvo::test::ThreadCpuSeconds() - start, 1.0) << text;
    int n = -1;
    o.getCircleNum(n);
    EXPECT_EQ(n, 0) << text;  // nothing left of the previous model either
    std::vector<float> roll, pitch, yaw;
    o.getEuler(roll, pitch, yaw);
    EXPECT_TRUE(roll.empty()) << text;
    // No lens to ask about: a refusal, not a read past the empty table.
    Lens::LENSTYPE type{};
    EXPECT_FALSE(o.getLensType(type, 0)) << text;
    std::string out;
    o.getOffset(out);
    EXPECT_EQ(out, "0_0") << text;
  }
}

// One object parsed again must write only what the latest string holds.
TEST(OffsetTest, ReparseDropsExtrasOfAnEarlierString) {
  const std::string lens9 = "_1.000_2.000_3.000_4.000_5.000_6.000_7_8_9";
  const std::string lens12 = lens9 + "_10.000_11.000_12.000";
  const std::string form12 = "3" + lens12 + lens12 + lens12 + "_6";
  const std::string form9 = "3" + lens9 + lens9 + lens9 + "_5";
  struct Case {
    std::string first, second, written;
  } cases[] = {
      {form12, form9, form9},
      {form12, kExample, kExample},
      {form12, "3_1_2", "0_0"},  // refused string: empty model
      {form12, "0_5", "0_5"},    // an empty 12-field form
      {form12, form12, form12},  // the same form keeps its own extras
      {form9, form12, form12},
  };
  for (const Case& c : cases) {
    Offset o;
    o.setOffset(c.first);
    o.setOffset(c.second);
    std::string out;
    o.getOffset(out);
    EXPECT_EQ(out, c.written) << c.first << " then " << c.second;
  }
}

}  // namespace
}  // namespace tav
