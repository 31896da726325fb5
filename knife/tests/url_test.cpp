/*
 * Parses a table of URL texts and compares each resulting part, pinning down the defaults, where
 * user info, query and fragment split off, and which texts are refused.
 */
#include "knifebase/url.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
  const char* text;
  bool valid;
  const char* scheme = "";
  const char* user_info = "";
  const char* host = "";
  // Without port digits this is 80 for http and 443 for https; digits ahead of other characters
  // still count, so "8080abc" gives 8080.
  uint16_t port = 0;
  const char* path = "";
  const char* query = "";
  const char* fragment = "";
  // Path, query and fragment joined as written, so /a/b, x=1 and f give /a/b?x=1#f; a missing path
  // becomes "/".
  const char* target = "";
};

// Valid rows check every field; invalid rows only the verdict.
const UrlCase kCases[] = {
    {"http://h", true, "http", "", "h", 80, "/", "", "", "/"},
    {"HTTPS://h:8443/a/b?x=1#f", true, "HTTPS", "", "h", 8443, "/a/b", "x=1", "f",
     "/a/b?x=1#f"},
    {"https://u@h", true, "https", "u", "h", 443, "/", "", "", "/"},
    {"https://u:p@h:1/x?q", true, "https", "u:p", "h", 1, "/x", "q", "", "/x?q"},
    {"http://h/a#b?c", true, "http", "", "h", 80, "/a", "", "b?c", "/a#b?c"},
    {"http://h/p?q=1", true, "http", "", "h", 80, "/p", "q=1", "", "/p?q=1"},
    {"http://h:65535/", true, "http", "", "h", 65535, "/", "", "", "/"},
    {"http://h:8080abc/v", true, "http", "", "h", 8080, "/v", "", "", "/v"},
    {"http://h:/v", true, "http", "", "h", 80, "/v", "", "", "/v"},
    {"", false},
    {"h", false},
    {"ftp://h/", false},
    {"http:/h", false},
    {"http:", false},
    {"http:/", false},
    {"http:///a", false},
    {"http://", false},
    {"http://:80/", false},
    {"http://u@/", false},
    // A port beyond 16 bits is refused instead of wrapping (65616 would become 80).
    {"http://h:65536/", false},
    {"http://h:65616/", false},
    {"http://h:4294967376/", false},
    {"http://h:x/", false},
    {"http://h:-1/", false},
};

TEST(UrlTest, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const knife::Url url(c.text);
    // The input text is kept even when it is refused, so this is checked before invalid rows are
    // skipped.
    EXPECT_EQ(url.url, c.text);
    EXPECT_EQ(url.valid, c.valid);
    if (!c.valid) continue;
    // The scheme keeps the case it was written in, as the HTTPS row shows.
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.userInfo, c.user_info);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.fragment, c.fragment);
    EXPECT_EQ(url.target, c.target);
  }
}

}  // namespace
