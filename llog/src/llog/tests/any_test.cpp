/*
 * Checks that tav::any casts only to the exact stored type, that reference casts reach the stored
 * object, and that copies are independent while a move empties its source. A failed cast must also
 * leave a log line naming both types, which is captured from descriptor 2.
 */
#include "llog/any.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

struct Bytes {
  std::vector<uint8_t> data;
};

TEST(Any, CastMatchesExactType) {
  tav::any v = 7;
  EXPECT_EQ(tav::any_cast<int>(v), 7);
  // The value 7 would fit an int64_t, but the cast compares types and does not convert.
  EXPECT_THROW(tav::any_cast<int64_t>(v), std::bad_cast);
  v = std::string("abc");
  EXPECT_EQ(tav::any_cast<std::string>(v), "abc");
  EXPECT_EQ(v.type(), typeid(std::string));
}

TEST(Any, BadCastLogsBothNames) {
  zelvo::test::FdCapture err(2);
  tav::any empty;
  EXPECT_THROW(tav::any_cast<int>(empty), std::bad_cast);
  std::string text = err.Stop();
  EXPECT_NE(text.find(std::string("E any:") ), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("any_cast badcast. name: ") + typeid(int).name() + ", " +
                      typeid(void).name()),
            std::string::npos)
      << text;
}

TEST(Any, ReferenceFormAndValueSemantics) {
  tav::any a = Bytes{{1, 2, 3}};
  const Bytes& r1 = tav::any_cast<const Bytes&>(a);
  const Bytes& r2 = tav::any_cast<Bytes&>(a);
  EXPECT_EQ(&r1, &r2);

  tav::any b = a;  // copies are independent
  EXPECT_NE(&tav::any_cast<Bytes&>(b), &r1);
  EXPECT_EQ(tav::any_cast<Bytes&>(b).data, r1.data);
  // Writing 9 through b must leave the first byte in a at 1.
  tav::any_cast<Bytes&>(b).data[0] = 9;
  EXPECT_EQ(r1.data[0], 1);

  tav::any c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(tav::any_cast<Bytes>(c).data[0], 9);
}

}  // namespace
