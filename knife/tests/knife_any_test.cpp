/*
 * Exercises a type-erased value holder: type queries match only the held type, copies are deep
 * while moves leave the source empty, and a cast to another type ends the process. An empty holder
 * answers to void, which lets the tests tell it apart from a filled one.
 */
#include "knifebase/any.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecodeResult {
  int width = 0;
  std::vector<int> pixels;
};

TEST(KnifeAnyTest, IsAnswersForTheHeldTypeOnly) {
  knife::Any a(DecodeResult{640, {1, 2, 3}});
  EXPECT_TRUE(a.Is<DecodeResult>());
  EXPECT_FALSE(a.Is<int>());
  EXPECT_FALSE(a.Is<void>());
  EXPECT_EQ(640, a.AnyCast<DecodeResult>().width);

  knife::Any empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.Is<void>());
  EXPECT_FALSE(empty.Is<DecodeResult>());
}

TEST(KnifeAnyTest, CopiesAreIndependentAndMovesEmptyTheSource) {
  knife::Any original(std::vector<int>{1, 2, 3});
  knife::Any copy = original;
  // Growing the copy to four elements must leave the original at three; shared storage would give
  // four in both.
  copy.AnyCast<std::vector<int>>().push_back(4);
  EXPECT_EQ(3u, original.AnyCast<std::vector<int>>().size());
  EXPECT_EQ(4u, copy.AnyCast<std::vector<int>>().size());

  knife::Any assigned(std::string("old"));
  assigned = original;
  EXPECT_TRUE(assigned.Is<std::vector<int>>());
  EXPECT_EQ(3u, assigned.AnyCast<std::vector<int>>().size());

  knife::Any moved = std::move(copy);
  EXPECT_EQ(4u, moved.AnyCast<std::vector<int>>().size());
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_TRUE(copy.Is<void>());

  const knife::Any& constRef = moved;
  // Equal addresses show that the const and non-const casts both refer to the held object itself
  // rather than to a copy.
  EXPECT_EQ(&moved.AnyCast<std::vector<int>>(), &constRef.AnyCast<std::vector<int>>());
}

TEST(KnifeAnyDeathTest, AnyCastOfAnotherTypeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* kLine = " E Any:[0-9]+:  \\[Check failed \\(Is<U>\\(\\)\\) Any:[0-9]+\\]";
  knife::Any holdsString(std::string("x"));
  EXPECT_DEATH(holdsString.AnyCast<int>(), kLine);
  knife::Any empty;
  EXPECT_DEATH(empty.AnyCast<std::string>(), kLine);
}

}  // namespace
