/*
 * Checks prefix, suffix and lower-casing helpers, trying each affix at both ends of its text; an
 * empty affix matches everywhere and one longer than the text nowhere.
 */
#include "knifebase/string_util.h"

#include <gtest/gtest.h>

namespace {

TEST(StringUtilTest, Comparisons) {
  struct Case {
    const char* text;
    const char* affix;
    bool starts;
    bool starts_ignore_case;
    bool ends;
  };
  const Case cases[] = {
      {"HTTP://H/A", "http", false, true, false},
      {"http://h/a", "http", true, true, false},
      {"clip.TAVV", ".tavv", false, false, false},
      {"clip.tavv", ".tavv", false, false, true},
      {"abc", "", true, true, true},
      {"", "", true, true, true},
      {"ab", "abc", false, false, false},
      {"abc", "abc", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
    EXPECT_EQ(knife::StringStartsWith(c.text, c.affix), c.starts);
    EXPECT_EQ(knife::StringStartsWithIgnoreCase(c.text, c.affix), c.starts_ignore_case);
    EXPECT_EQ(knife::StringEndsWith(c.text, c.affix), c.ends);
  }
  // The last two bytes are one accented capital in UTF-8 and must stay unchanged, since only ASCII
  // letters are lowered.
  EXPECT_EQ(knife::StringToLowerCase("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
}

}  // namespace
