// Framework containers: growth rule, order, duplicates and misuse reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Queue.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/StaticArray.h"
#include "Core/String/String.h"

namespace {

using Lumen::Array;
using Lumen::Map;
using Lumen::Queue;
using Lumen::Set;

// EXPECT_DEATH matches the regex against the child's stderr, so descriptor 1 is pointed at 2
// first; a report written to stdout would otherwise go unmatched. The parent's output is left
// alone.
#define EXPECT_LUMEN_DEATH(statement, regex) \
  EXPECT_DEATH(                              \
      {                                      \
        dup2(2, 1);                          \
        statement;                           \
      },                                     \
      regex)

// Counts element moves, to see which insertions and erasures shift elements.
struct Moved {
  int v = 0;
  static int moves;
  Moved() = default;
  explicit Moved(int x) : v(x) {}
  Moved(const Moved& o) : v(o.v) {}
  // Only move construction is counted. As copy assignment is declared and move assignment is not,
  // assigning from a temporary copies and leaves the counter alone.
  Moved(Moved&& o) noexcept : v(o.v) { moves++; }
  Moved& operator=(const Moved&) = default;
  bool operator==(const Moved& o) const { return v == o.v; }
};
int Moved::moves = 0;

// Half of 16 is 8, so the first step is 16; from 32 on, half is at least 16: 32 + 16 = 48, 48 + 24
// = 72, 72 + 36 = 108. Eighty elements are enough to pass 72 and reach the last step.
TEST(LumenArray, GrowthRule) {
  Array<int> a;
  EXPECT_EQ(a.Capacity(), 0);
  std::vector<int> capacities;
  for (int i = 0; i < 80; i++) {
    a.Add(i);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  // 16 first, +16 while half the capacity is below 16, then +half.
  EXPECT_EQ(capacities, (std::vector<int>{16, 32, 48, 72, 108}));

  Array<int> b;
  b.Reserve(64);
  for (int i = 0; i < 64; i++) b.Add(i);
  EXPECT_EQ(b.Capacity(), 64);
  b.Add(64);
  EXPECT_EQ(b.Capacity(), 96);

  Array<int> capped;
  // The second argument caps the step: half of 64 would be 32, but the block grows by 20 to 84.
  capped.SetAllocStrategy(16, 20);
  capped.Reserve(64);
  for (int i = 0; i < 65; i++) capped.Add(i);
  EXPECT_EQ(capped.Capacity(), 84);
  for (int i = 0; i < 65; i++) ASSERT_EQ(capped[i], i);
}

TEST(LumenArray, EraseAtTheFrontMovesNothingAndAFullBackStillGrows) {
  Array<Moved> a;
  for (int i = 0; i < 16; i++) a.Add(Moved(i));
  Moved::moves = 0;
  a.Erase(0);
  EXPECT_EQ(Moved::moves, 0);
  EXPECT_EQ(a.startIndex(), 1);
  EXPECT_EQ(a.Size(), 15);
  // The back is full although the front has room: an array grows.
  a.Add(Moved(16));
  EXPECT_EQ(a.Capacity(), 32);
  EXPECT_EQ(a.startIndex(), 0);
  for (int i = 0; i < 16; i++) ASSERT_EQ(a[i].v, i + 1);
  // Erasing the last element moves nothing either.
  Moved::moves = 0;
  a.Erase(a.Size() - 1);
  EXPECT_EQ(Moved::moves, 0);
}

// Each step applies the same edit to the array and to a std::vector, and the fixed seed repeats
// the same sequence on every run.
TEST(LumenArray, RandomInsertEraseMatchesAVector) {
  std::mt19937 rng(1234);
  Array<std::string> a;
  std::vector<std::string> model;
  for (int step = 0; step < 4000; step++) {
    // Values 0 and 1 insert and 2 erases, so the sequence grows on balance; an empty model forces
    // an insert, as there is no index to erase.
    const int op = static_cast<int>(rng() % 3);
    if (op < 2 || model.empty()) {
      const int at = static_cast<int>(rng() % (model.size() + 1));
      const std::string v = "v" + std::to_string(step);
      a.Insert(at, v);
      model.insert(model.begin() + at, v);
    } else {
      const int at = static_cast<int>(rng() % model.size());
      a.Erase(at);
      model.erase(model.begin() + at);
    }
    ASSERT_EQ(a.Size(), static_cast<int>(model.size()));
  }
  for (size_t i = 0; i < model.size(); i++) ASSERT_EQ(a[static_cast<int>(i)], model[i]);
  Array<std::string> copy(a);
  EXPECT_EQ(copy.Size(), a.Size());
  // The step number makes every value unique, so the linear search for the last one can't stop at
  // an earlier duplicate.
  EXPECT_EQ(copy.FindIndexLinear(model.back()), a.Size() - 1);
  EXPECT_EQ(copy.FindIndexLinear("absent"), -1);
}

TEST(LumenMap, DuplicateKeysOrderFindAndErase) {
  Map<int, std::string> m;
  m.Add(3, "first three");
  m.Add(1, "one");
  m.Add(3, "second three");  // goes before the existing entry with key 3
  std::vector<int> keys;
  for (const auto& kvp : m) keys.push_back(kvp.key);
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 3}));
  // Lookup yields the first of equal keys, and as a later Add goes in front, the newest value
  // wins.
  EXPECT_EQ(m.FindIndex(3), 1);
  EXPECT_EQ(m[3], "second three");
  EXPECT_EQ(m.FindIndex(2), -1);
  // No entry has key 2, so the size stays 3; erasing key 3 then removes both of its entries and
  // leaves 1.
  m.Erase(2);
  EXPECT_EQ(m.Size(), 3);
  m.Erase(3);
  EXPECT_EQ(m.Size(), 1);
  EXPECT_EQ(m.KeyAtIndex(0), 1);
  EXPECT_TRUE(m.Contains(1));
  EXPECT_FALSE(m.Contains(3));
}

TEST(LumenMap, GrowsOnlyWhenEverySlotIsLiveAndKeepsOrder) {
  Map<int, int> m;
  std::mt19937 rng(7);
  std::vector<int> capacities;
  for (int i = 0; i < 100; i++) {
    m.Add(static_cast<int>(rng() % 1000), i);
    if (capacities.empty() || capacities.back() != m.Capacity()) capacities.push_back(m.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{16, 32, 48, 72, 108}));
  for (int i = 1; i < m.Size(); i++) ASSERT_LE(m.KeyAtIndex(i - 1), m.KeyAtIndex(i));

  Map<int, int> bulk;
  // Bulk entries may arrive unsorted and are in key order once EndBulk has run. Lookups belong
  // after it, since FindIndex asserts that bulk mode is off.
  bulk.BeginBulk();
  for (int k : {5, 2, 9, 2}) bulk.AddBulk(k, k * 10);
  bulk.EndBulk();
  std::vector<int> keys;
  for (const auto& kvp : bulk) keys.push_back(kvp.key);
  EXPECT_EQ(keys, (std::vector<int>{2, 2, 5, 9}));
  EXPECT_EQ(bulk[9], 90);
}

TEST(LumenSet, SortedWithoutDuplicates) {
  Set<int> s;
  for (int v : {5, 1, 9, 3, 7}) s.Add(v);
  std::vector<int> values(s.begin(), s.end());
  EXPECT_EQ(values, (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_TRUE(s.Contains(7));
  ASSERT_NE(s.Find(3), nullptr);
  EXPECT_EQ(*s.Find(3), 3);
  EXPECT_EQ(s.Find(4), nullptr);
  s.Erase(5);
  // 4 was never added: erasing an absent value changes nothing, whereas adding a present one is
  // fatal.
  s.Erase(4);
  values.assign(s.begin(), s.end());
  EXPECT_EQ(values, (std::vector<int>{1, 3, 7, 9}));
}

TEST(LumenQueue, FifoReusesFrontRoomBeforeGrowing) {
  Queue<int> q;
  int next = 0;
  int expected = 0;
  // Never more than 12 waiting: the 16-slot block is reused, never grown.
  for (int round = 0; round < 50; round++) {
    for (int i = 0; i < 12; i++) q.Enqueue(next++);
    for (int i = 0; i < 12; i++) ASSERT_EQ(q.Dequeue(), expected++);
    EXPECT_TRUE(q.Empty());
  }
  for (int i = 0; i < 10; i++) q.Enqueue(next++);
  for (int i = 0; i < 5; i++) ASSERT_EQ(q.Dequeue(), expected++);
  for (int i = 0; i < 11; i++) q.Enqueue(next++);  // back full, front has 5 free: moves, no growth
  EXPECT_EQ(q.Capacity(), 16);
  // 16 + 20 = 36 waiting elements force growth; draining afterwards shows that the order survives
  // both the move and the growth.
  for (int i = 0; i < 20; i++) q.Enqueue(next++);
  EXPECT_GT(q.Capacity(), 16);
  EXPECT_EQ(q.Size(), 36);
  while (!q.Empty()) ASSERT_EQ(q.Dequeue(), expected++);
  EXPECT_EQ(expected, next);
}

using IntMap = Map<int, int>;

// The identity hash makes buckets predictable: with 8 of them, 1, 9, 17 and the absent 25 all
// leave remainder 1, while 4 and 12 leave 4.
struct IntHasher {
  unsigned operator()(int v) const { return static_cast<unsigned>(v); }
};

TEST(LumenHashSetAndStaticArray, Basics) {
  Lumen::HashSet<int, IntHasher, 8> hs;
  for (int v : {1, 9, 17, 4, 12}) hs.Add(v);  // 1, 9 and 17 share a bucket
  EXPECT_EQ(hs.Size(), 5);
  EXPECT_TRUE(hs.Contains(17));
  EXPECT_FALSE(hs.Contains(25));
  hs.Erase(9);
  EXPECT_FALSE(hs.Contains(9));
  EXPECT_TRUE(hs.Contains(1));

  Lumen::StaticArray<Lumen::String, 4> sa;
  EXPECT_EQ(sa.Size(), 4);
  EXPECT_TRUE(sa[3].Empty());
  sa.Fill(Lumen::String("x"));
  EXPECT_EQ(sa[0], "x");
}

TEST(LumenContainersDeathTest, MisuseIsReported) {
  // The threadsafe style starts the test binary anew for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(
      {
        Set<int> s;
        s.Add(1);
        s.Add(1);
      },
      "Trying to insert duplicate element!\n");
  // IntMap is an alias because the comma in Map<int, int> would split the macro's arguments.
  // Reading a missing key through operator[] asserts; it does not insert, as std::map would.
  EXPECT_LUMEN_DEATH(
      {
        IntMap m;
        m.Add(1, 1);
        m[2];
      },
      "LUMEN ASSERT: \\(kvp != this->buffer._end\\(\\)\\) && \\(key == kvp->key\\)\n");
  EXPECT_LUMEN_DEATH(
      {
        IntMap m;
        m.BeginBulk();
        m.FindIndex(1);
      },
      "LUMEN ASSERT: !this->inBulkMode\n");
  EXPECT_LUMEN_DEATH(
      {
        Queue<int> q;
        q.Front();
      },
      "LUMEN ASSERT: \\(this->start != this->end\\) && this->buf\n");
  EXPECT_LUMEN_DEATH(
      {
        Array<int> a;
        a.Back();
      },
      "LUMEN ASSERT: \\(this->start != this->end\\) && this->buf\n");
}

}  // namespace
