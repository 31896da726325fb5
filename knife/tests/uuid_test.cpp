/*
 * Samples 200 generated identifiers for the version 4 text form and for duplicates, then checks
 * that the random byte source fills a buffer, accepts a zero length and aborts on null.
 */
#include "knifebase/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(UuidTest, VersionFourLayout) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = knife::GenerateUUID();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(uuid[k], '-') << uuid;
      } else {
        EXPECT_TRUE((uuid[k] >= '0' && uuid[k] <= '9') || (uuid[k] >= 'a' && uuid[k] <= 'f'))
            << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    // The top two bits of this digit are the fixed variant 10, which leaves 1000 to 1011, that is
    // 8 to b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, RandBytesFillsBuffer) {
  unsigned char a[64] = {};
  unsigned char b[64] = {};
  ASSERT_TRUE(knife::RandBytes(a, sizeof(a)));
  ASSERT_TRUE(knife::RandBytes(b, sizeof(b)));
  // Both buffers start zeroed, so a call that reported success without writing would leave them
  // equal.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_TRUE(knife::RandBytes(a, 0));
}

TEST(UuidDeathTest, NullBufferAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(knife::RandBytes(nullptr, 4),
               "CHECK_NE\\(output, nullptr\\) failed<.*>\\(Uuid:[0-9]+:RandBytes\\)");
}

}  // namespace
