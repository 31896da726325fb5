// Version texts compare as numbers per component, not as bytes.
#include <gtest/gtest.h>

#include <string>

#include "knifebase/version_util.h"

namespace {

// Reduces a result to -1, 0 or 1 so that the table does not depend on its size: 5 gives 1 - 0 and
// -5 gives 0 - 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(VersionUtilTest, CompareVersionTextTable) {
  // Forty digits exceed a 64-bit integer, so these rows fail if components are converted to one.
  const std::string big(40, '9');
  const struct {
    std::string a, b;
    int expect;
  } cases[] = {
      {"v1.9.0", "v1.13.1", -1},
      {"v1.12.9", "v1.13.1", -1},
      {"v1.13.1", "v1.13.1", 0},
      {"1.13.1", "v1.13.1", 0},
      {"v1.13.10", "v1.13.1", 1},
      {"v1.14.0", "v1.13.1", 1},
      {"v1.13", "v1.13.0", 0},
      {"v1.013.1", "v1.13.1", 0},
      {"", "v0", -1},
      {"garbage", "v0", -1},
      {"v1.13.1-beta", "v0", -1},
      {"v", "v0", -1},
      {"v1..2", "v0", -1},
      {"v1.2.", "v0", -1},
      {"garbage", "", 0},
      {"v" + big + ".1", "v" + big + ".0", 1},
      {"v1" + big, "v" + big, 1},
      {"v0" + big, "v" + big, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(knife::CompareVersionText(c.a, c.b)), c.expect) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which also tests malformed texts on either side.
    EXPECT_EQ(Sign(knife::CompareVersionText(c.b, c.a)), -c.expect) << c.b << " vs " << c.a;
  }
}

}  // namespace
