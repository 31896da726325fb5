/*
 * Checks ids, the registry, the label stack and the pool, each test on objects of its own.
 * Registry tests remove entries by label and then look up the survivors, which shows whether the
 * index maps followed the moves. Pool tests follow ids through allocation, assignment, release and
 * reuse. Death tests send standard output to standard error, as EXPECT_DEATH matches only the
 * latter.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "Resource/ResourceContainerBase.h"
#include "Resource/ResourcePool.h"
#include "Resource/ResourceRegistry.h"

using namespace Lumen;

// The framework writes its assertion report to standard output.
#define EXPECT_LUMEN_DEATH(stmt, regex) \
  EXPECT_DEATH(                         \
      {                                 \
        dup2(2, 1);                     \
        stmt;                           \
      },                                \
      regex)

namespace {

// A std::vector lets gtest compare the removed ids, order included, in one step.
std::vector<Id> ToVector(const Array<Id>& a) { return std::vector<Id>(a.begin(), a.end()); }

// The least a pool accepts as a record. Clear leaves `id` and `State` alone because the pool
// resets those itself.
struct TestRecord {
  Id id;
  ResourceState::Code State = ResourceState::Initial;
  int payload = 0;
  void Clear() { payload = 0; }
};

}  // namespace

TEST(Id, DefaultIsInvalidAndOrdersAsOneValue) {
  Id none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Value(), 0xFFFFFFFFFFFFFFFFull);
  // The slots are ordered the other way, 3 against 2, so comparing by slot first would fail the
  // test.
  Id a(3, 1, 7), b(2, 1, 8);
  EXPECT_TRUE(a.IsValid());
  EXPECT_LT(a, b);  // the stamp is the most significant part
  EXPECT_EQ(Id(3, 1, 7), a);
}

TEST(ResourceRegistry, SharedLookupAndRemoveByLabel) {
  ResourceRegistry reg;
  reg.Setup(4);
  const Id A(0, 0, 0), B(1, 0, 1), C(2, 0, 2);
  reg.Add(Locator("X"), A, 1);
  reg.Add(Locator::NonShared(), B, 2);
  reg.Add(Locator("Y"), C, 2);

  EXPECT_EQ(reg.Lookup(Locator("X")), A);
  // B is registered under just such a locator and still is not found by it.
  EXPECT_FALSE(reg.Lookup(Locator::NonShared()).IsValid());
  EXPECT_FALSE(reg.Lookup(Locator("nobody")).IsValid());

  // A sat at index 0, so C moves there from index 2; the checks on C below need both of its map
  // values to follow.
  EXPECT_EQ(ToVector(reg.Remove(1)), std::vector<Id>({A}));
  EXPECT_FALSE(reg.Lookup(Locator("X")).IsValid());
  EXPECT_EQ(reg.Lookup(Locator("Y")), C);
  EXPECT_TRUE(reg.Contains(B));
  EXPECT_TRUE(reg.Contains(C));
  EXPECT_TRUE(reg.Remove(9).Empty());
  reg.Discard();
  EXPECT_FALSE(reg.IsValid());
}

TEST(ResourceRegistry, RemovalOrderIsNewestFirst) {
  const Id A(0, 0, 0), B(1, 0, 1), C(2, 0, 2);
  {
    ResourceRegistry reg;
    reg.Setup(4);
    reg.Add(Locator("A"), A, 5);
    reg.Add(Locator("B"), B, 7);
    reg.Add(Locator("C"), C, 5);
    // C is last and goes without a move; A then leaves a hole at 0, which B fills.
    EXPECT_EQ(ToVector(reg.Remove(5)), std::vector<Id>({C, A}));
    // B was moved into A's entry: both of its indices must follow.
    EXPECT_EQ(reg.Lookup(Locator("B")), B);
    EXPECT_TRUE(reg.Contains(B));
    EXPECT_EQ(reg.NumEntries(), 1);
    EXPECT_EQ(ToVector(reg.Remove(7)), std::vector<Id>({B}));
  }
  {
    ResourceRegistry reg;
    reg.Setup(4);
    reg.Add(Locator("A"), A, 1);
    reg.Add(Locator("B"), B, 2);
    reg.Add(Locator("C"), C, 3);
    EXPECT_EQ(ToVector(reg.Remove(ResourceLabel::All)), std::vector<Id>({C, B, A}));
    EXPECT_EQ(reg.NumEntries(), 0);
  }
  {
    // Removing from the middle repeatedly keeps every remaining index right.
    ResourceRegistry reg;
    reg.Setup(8);
    std::vector<Id> ids;
    for (int i = 0; i < 8; i++) {
      ids.push_back(Id(static_cast<uint16_t>(i), 0, static_cast<uint32_t>(i)));
      const std::string name = "r" + std::to_string(i);
      reg.Add(Locator(name.c_str()), ids.back(), i % 3);
    }
    // Label 1 is on r1, r4 and r7. r7 is dropped from the end, r6 moves to 4 and r5 to 1, which
    // leaves r0, r5, r2, r3, r6.
    reg.Remove(1);
    for (int i = 0; i < 8; i++) {
      const std::string name = "r" + std::to_string(i);
      EXPECT_EQ(reg.Lookup(Locator(name.c_str())).IsValid(), i % 3 != 1) << i;
      if (i % 3 != 1) {
        EXPECT_EQ(reg.Lookup(Locator(name.c_str())), ids[i]);
      }
    }
  }
}

TEST(ResourceRegistryDeathTest, DuplicateIdStops) {
  ResourceRegistry reg;
  reg.Setup(2);
  reg.Add(Locator::NonShared(), Id(0, 0, 0), 0);
  // Both locators are non-shared, so the id is the only thing that collides; the pattern is part
  // of the asserted expression.
  EXPECT_LUMEN_DEATH(reg.Add(Locator::NonShared(), Id(0, 0, 0), 0), "idIndexMap.Contains");
}

TEST(ResourceContainerBase, LabelStack) {
  ResourceContainerBase c;
  c.Setup(4, 4);
  EXPECT_TRUE(c.IsValid());
  EXPECT_EQ(c.PeekLabel(), ResourceLabel::Default);
  EXPECT_EQ(c.PushLabel(), 0u);
  EXPECT_EQ(c.PushLabel(), 1u);
  EXPECT_EQ(c.PopLabel(), 1u);
  EXPECT_EQ(c.PeekLabel(), 0u);
  EXPECT_EQ(c.PopLabel(), 0u);
  // With both pushed labels gone, the Default from Setup shows again.
  EXPECT_EQ(c.PeekLabel(), 0xFFFFFFFDu);
  EXPECT_EQ(c.PushLabel(), 2u);  // labels are never reused
  // Takes label 2 off, so that Discard pops Default and leaves the stack empty.
  c.PopLabel();
  c.Discard();
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(c.LabelStackSize(), 0);
  EXPECT_LUMEN_DEATH(c.PopLabel(), "start != this->end");
}

TEST(ResourcePool, SlotReuseAndStamps) {
  {
    ResourcePool<TestRecord> pool;
    pool.Setup(1, 2);
    const Id a = pool.AllocId(), b = pool.AllocId();
    EXPECT_EQ(a.SlotIndex, 0);
    EXPECT_EQ(b.SlotIndex, 1);
    EXPECT_EQ(a.Type, 1);
    pool.Assign(a, ResourceState::Setup);
    // Until this step the record is in Setup and Lookup would return null.
    pool.UpdateState(a, ResourceState::Valid);
    EXPECT_NE(pool.Lookup(a), nullptr);
    EXPECT_TRUE(pool.Unassign(a));
    const Id c = pool.AllocId();
    // b holds slot 1, so slot 0 is the only one free; the stamps are 0 for a, 1 for b and 2 for c.
    EXPECT_EQ(c.SlotIndex, 0);
    EXPECT_NE(c.UniqueStamp, a.UniqueStamp);
    pool.Assign(c, ResourceState::Valid);
    // The old id names the same slot, but its stamp no longer matches the record's.
    EXPECT_EQ(pool.Lookup(a), nullptr);
    EXPECT_NE(pool.Lookup(c), nullptr);
    EXPECT_FALSE(pool.Unassign(a));
    // Exhausted pool refuses rather than reusing a live slot.
    pool.Assign(b, ResourceState::Valid);
    EXPECT_FALSE(pool.AllocId().IsValid());
  }
  {
    ResourcePool<TestRecord> pool;
    pool.Setup(0, 3);
    const Id first = pool.AllocId();
    pool.Assign(first, ResourceState::Valid);
    pool.Unassign(first);
    // Slot 0 went to the back of the queue when freed, making it 1, 2, 0.
    EXPECT_EQ(pool.AllocId().SlotIndex, 1);
    EXPECT_EQ(pool.AllocId().SlotIndex, 2);
    EXPECT_EQ(pool.AllocId().SlotIndex, 0);
  }
  {
    // Only Valid records resolve; a failed one keeps its slot until freed.
    ResourcePool<TestRecord> pool;
    pool.Setup(0, 2);
    const Id f = pool.AllocId();
    pool.Assign(f, ResourceState::Setup);
    EXPECT_EQ(pool.Lookup(f), nullptr);
    pool.UpdateState(f, ResourceState::Failed);
    EXPECT_EQ(pool.Lookup(f), nullptr);
    EXPECT_EQ(pool.NumFreeSlots(), 1);
    EXPECT_TRUE(pool.Unassign(f));
    EXPECT_EQ(pool.NumFreeSlots(), 2);
    EXPECT_EQ(pool.Lookup(Id(0, 1, 0)), nullptr);  // wrong type never resolves
  }
}
