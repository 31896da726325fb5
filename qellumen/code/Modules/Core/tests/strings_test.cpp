// Shared strings, per-thread string atoms, the string builder and the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Core/Clock.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/String/String.h"
#include "Core/String/StringAtom.h"
#include "Core/String/StringBuilder.h"
#include "Core/String/stringAtomTable.h"

namespace {

using Lumen::String;
using Lumen::StringAtom;
using Lumen::StringBuilder;

#define EXPECT_LUMEN_DEATH(statement, regex) \
  EXPECT_DEATH(                              \
      {                                      \
        dup2(2, 1);                          \
        statement;                           \
      },                                     \
      regex)

// Runs fn on a thread of its own (a fresh atom table) and waits for it.
template <class F>
void OnOtherThread(F fn) {
  std::thread t(fn);
  t.join();
}

TEST(LumenString, EmptyAndSubstrings) {
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    String s(empty);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.AsCStr(), "");
    EXPECT_TRUE(s.Empty());
  }
  EXPECT_STREQ(String("abcdef", 2, 4).AsCStr(), "cd");
  EXPECT_STREQ(String("abcdef", 2, -1).AsCStr(), "cdef");
  EXPECT_EQ(String("abcdef", 2, -1).Length(), 4);
  // A range that starts at a zero byte gives the empty string.
  const char withZero[] = {'a', 0, 'b', 0};
  EXPECT_TRUE(String(withZero, 1, 3).Empty());
}

TEST(LumenString, CopiesShareTheBlockAndMovesEmptyTheSource) {
  String a("shared text");
  String b(a);
  EXPECT_EQ(a.AsCStr(), b.AsCStr());
  EXPECT_EQ(a.RefCount(), 2);
  b = b;
  EXPECT_EQ(a.RefCount(), 2);
  String c;
  c = std::move(b);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(c.AsCStr(), a.AsCStr());
  EXPECT_EQ(a.RefCount(), 2);
  c = static_cast<const char*>(nullptr);
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(a.RefCount(), 1);
  c = "other";
  EXPECT_EQ(c, "other");
  EXPECT_NE(c, a);
}

TEST(LumenString, CopiesOnManyThreadsKeepTheCount) {
  String s("counted");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&s] {
      for (int i = 0; i < 1000; i++) {
        String copy(s);
        ASSERT_STREQ(copy.AsCStr(), "counted");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.RefCount(), 1);
}

TEST(LumenStringDeathTest, RangePreconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(String(nullptr, 0, 1), "LUMEN ASSERT: nullptr != ptr\n");
  EXPECT_LUMEN_DEATH(String("abc", 2, 2), "LUMEN ASSERT: startIndex < endIndex\n");
}

TEST(LumenStringAtom, HashVectors) {
  const struct {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"a", 0xca2e9442u},
      {"The quick brown fox jumps over the lazy dog", 0x519e91f5u},
      {"", 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(Lumen::stringAtomTable::HashForString(c.text)), c.hash) << c.text;
  }
}

TEST(LumenStringAtom, SameThreadSharesEntryOtherThreadComparesByText) {
  StringAtom a("texture0");
  StringAtom b(String("texture0"));
  EXPECT_EQ(a.AsCStr(), b.AsCStr());  // one entry
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == StringAtom("texture1"));

  StringAtom foreign;
  const Lumen::stringAtomTable* foreignTable = nullptr;
  OnOtherThread([&] {
    StringAtom made("texture0");
    foreignTable = made.Table();
    // Copying onto the thread keeps the entry of that thread's own table.
    StringAtom copy(made);
    EXPECT_EQ(copy.Table(), foreignTable);
    foreign = made;  // assignment on this thread still belongs to the foreign table
  });
  // The copy into `foreign` ran on the other thread, so it holds that thread's entry.
  EXPECT_EQ(foreign.Table(), foreignTable);
  EXPECT_NE(foreign.Table(), a.Table());
  EXPECT_TRUE(foreign == a);
  EXPECT_TRUE(a == foreign);
  EXPECT_FALSE(foreign == StringAtom("texture1"));

  // A copy made here is interned in this thread's table.
  StringAtom local(foreign);
  EXPECT_EQ(local.Table(), a.Table());
  EXPECT_EQ(local.AsCStr(), a.AsCStr());
}

// A thread's table outlives the thread and passes to the next thread: atoms of
// ended threads stay readable, and threads started one after another share one
// table instead of leaving one behind each.
TEST(LumenStringAtom, TablesOfEndedThreadsAreTakenOverNotLeft) {
  const StringAtom here("here");  // this thread's own table, made first
  std::vector<StringAtom> made;
  std::vector<const Lumen::stringAtomTable*> tables;
  for (int i = 0; i < 8; ++i) {
    OnOtherThread([&] {
      StringAtom atom(("thread name " + std::to_string(i % 3)).c_str());
      made.push_back(atom);
      tables.push_back(atom.Table());
    });
  }
  for (size_t i = 1; i < tables.size(); ++i) EXPECT_EQ(tables[i], tables[0]) << i;
  EXPECT_NE(tables[0], here.Table());
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(made[i].AsCStr(), ("thread name " + std::to_string(i % 3)).c_str());
    EXPECT_TRUE(made[i] == StringAtom(made[i].AsCStr()));
    // Names made again on a later thread found the entry of the earlier one.
    if (i >= 3) {
      EXPECT_EQ(made[i].AsCStr(), made[i - 3].AsCStr());
    }
  }
}

TEST(LumenStringAtom, EmptyAtomAndCStringComparison) {
  StringAtom empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_TRUE(StringAtom("") == empty);
  EXPECT_TRUE(StringAtom(static_cast<const char*>(nullptr)) == empty);
  EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
  EXPECT_TRUE(empty == "");
  EXPECT_FALSE(empty == "x");
  EXPECT_STREQ(empty.AsCStr(), "");
  StringAtom name("name");
  EXPECT_TRUE(name == "name");
  EXPECT_FALSE(name == "nam");
  EXPECT_FALSE(name == static_cast<const char*>(nullptr));
  EXPECT_FALSE(name == empty);
  EXPECT_EQ(name.Length(), 4);
}

TEST(LumenStringAtom, ManyNamesStayDistinctAcrossChunks) {
  // Enough text to fill several 16 KiB chunks of the table's store.
  std::vector<StringAtom> atoms;
  for (int i = 0; i < 3000; i++) {
    atoms.emplace_back(("resource/name/" + std::to_string(i)).c_str());
  }
  for (int i = 0; i < 3000; i++) {
    StringAtom again(("resource/name/" + std::to_string(i)).c_str());
    ASSERT_EQ(again.AsCStr(), atoms[i].AsCStr()) << i;
    ASSERT_STREQ(again.AsCStr(), ("resource/name/" + std::to_string(i)).c_str());
  }
}

TEST(LumenStringAtomDeathTest, NameLongerThanAChunkIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string huge(Lumen::stringAtomBuffer::chunkSize, 'x');
  EXPECT_LUMEN_DEATH(StringAtom(huge.c_str()), "LUMEN ASSERT: requiredSize < this->chunkSize\n");
}

// A map keyed by atoms of one thread is searched on another with that thread's
// own atoms: the lookup compares text and finds the entries instead of aborting.
TEST(LumenStringAtom, ContainersMixAtomsOfDifferentThreads) {
  Lumen::Map<StringAtom, int> byName;
  Lumen::Set<StringAtom> names;
  // The filling thread stays alive while the second one runs, so each has a
  // table of its own (an ended thread's table passes to the next thread).
  std::promise<void> filled, checked;
  std::thread filler([&] {
    byName.Add(StringAtom("mesh"), 1);
    byName.Add(StringAtom("albedo"), 2);
    byName.Add(StringAtom("normal"), 3);
    names.Add(StringAtom("mesh"));
    names.Add(StringAtom("albedo"));
    filled.set_value();
    checked.get_future().wait();
  });
  filled.get_future().wait();
  OnOtherThread([&] {
    const StringAtom mesh("mesh");
    ASSERT_NE(mesh.Table(), byName.KeyAtIndex(0).Table());
    EXPECT_TRUE(byName.Contains(mesh));
    EXPECT_EQ(byName[mesh], 1);
    EXPECT_EQ(byName[StringAtom("normal")], 3);
    EXPECT_FALSE(byName.Contains(StringAtom("missing")));
    EXPECT_TRUE(names.Contains(StringAtom("albedo")));
    names.Add(StringAtom("zeta"));  // sorted among the foreign entries by text
  });
  checked.set_value();
  filler.join();
  std::vector<std::string> order;
  for (const auto& kvp : byName) order.push_back(kvp.key.AsCStr());
  EXPECT_EQ(order, (std::vector<std::string>{"albedo", "mesh", "normal"}));
  order.clear();
  for (const auto& n : names) order.push_back(n.AsCStr());
  EXPECT_EQ(order, (std::vector<std::string>{"albedo", "mesh", "zeta"}));
}

TEST(LumenStringBuilder, GrowthRule) {
  const std::string twoHundred(200, 'b');
  StringBuilder big;
  big.Append(twoHundred.c_str());
  EXPECT_EQ(big.Capacity(), 201);
  EXPECT_EQ(big.Length(), 200);
  big.Append("c");
  EXPECT_EQ(big.Capacity(), 201 + 128);

  StringBuilder small;
  small.Append("a");
  EXPECT_EQ(small.Capacity(), 128);
  // 126 more bytes: 127 + 1 terminator reaches the capacity, so it grows.
  small.Append(std::string(126, 'a').c_str());
  EXPECT_EQ(small.Capacity(), 256);
  EXPECT_EQ(small.Length(), 127);
}

TEST(LumenStringBuilder, AppendRangesAndGetString) {
  StringBuilder sb;
  EXPECT_TRUE(sb.GetString().Empty());
  sb.Append(static_cast<const char*>(nullptr));
  sb.Append("hello world", 6, -1);
  sb.Append("xyz", 1, 1);  // empty range
  sb.Append(String(" and more"));
  sb.Append(String());
  EXPECT_STREQ(sb.GetString().AsCStr(), "world and more");
  StringBuilder init("start");
  EXPECT_STREQ(init.AsCStr(), "start");
}

TEST(LumenStringBuilder, SubstituteAllAndContains) {
  const struct {
    const char* text;
    const char* match;
    const char* subst;
    const char* result;
    int count;
  } cases[] = {
      {" a b", " ", "\n", "\na\nb", 2},
      {"aaa", "a", "aa", "aaaaaa", 3},  // search continues behind each replacement
      {"GL_ARB_x GL_ARB_y", "GL_", "", "ARB_x ARB_y", 2},
      {"no match here", "zz", "q", "no match here", 0},
      {"abab", "abab", "", "", 1},
  };
  for (const auto& c : cases) {
    StringBuilder sb(c.text);
    EXPECT_EQ(sb.SubstituteAll(c.match, c.subst), c.count) << c.text;
    EXPECT_STREQ(sb.AsCStr(), c.result) << c.text;
    EXPECT_EQ(sb.Length(), static_cast<int>(std::string(c.result).size()));
  }
  // A long replacement grows the buffer.
  StringBuilder sb("x.x.x");
  const std::string longSubst(300, '-');
  EXPECT_EQ(sb.SubstituteAll(".", longSubst.c_str()), 2);
  EXPECT_EQ(sb.Length(), 603);
  StringBuilder empty;
  EXPECT_EQ(empty.SubstituteAll("a", "b"), 0);
  EXPECT_FALSE(empty.Contains("a"));
  StringBuilder ext("GL_ARB_debug_output GL_EXT_texture_filter_anisotropic");
  EXPECT_TRUE(ext.Contains("anisotropic"));
  EXPECT_FALSE(ext.Contains("GL_KHR"));
}

TEST(LumenStringBuilderDeathTest, Preconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(
      {
        StringBuilder sb("abcdef");
        sb.Append(sb.AsCStr() + 2, 0, 2);
      },
      "LUMEN ASSERT: ptr && \\(\\(ptr < this->buffer\\) \\|\\| \\(ptr >= \\(this->buffer\\+this->size\\)\\)\\)\n");
  EXPECT_LUMEN_DEATH(StringBuilder("abc").Append("abc", 2, 1), "LUMEN ASSERT: endIndex >= startIndex\n");
  EXPECT_LUMEN_DEATH(StringBuilder("abc").SubstituteAll("", "x"), "LUMEN ASSERT: match\\[0\\] != 0\n");
  EXPECT_LUMEN_DEATH(StringBuilder("abc").SubstituteAll(nullptr, "x"), "LUMEN ASSERT: match && subst\n");
  EXPECT_LUMEN_DEATH(StringBuilder("abc").Contains(nullptr), "LUMEN ASSERT: str\n");
}

TEST(LumenClock, NowIsSteadyMicroseconds) {
  using namespace std::chrono;
  const int64_t before = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  const Lumen::TimePoint now = Lumen::Clock::Now();
  const int64_t after = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_LE(now, Lumen::Clock::Now());
}

}  // namespace
