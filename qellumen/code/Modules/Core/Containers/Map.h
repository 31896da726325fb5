/*
 * Keeps key and value pairs sorted in one elementBuffer, so lookups are binary searches. Single
 * adds insert at the sorted place; bulk mode appends freely and sorts once in EndBulk. Lookups and
 * single adds assert that bulk mode is off, since the search needs sorted entries. KEY needs both
 * < and ==, and the two must agree.
 */
#pragma once
#include <algorithm>

#include "Core/Containers/KeyValuePair.h"
#include "Core/Containers/elementBuffer.h"

namespace Lumen {

// Sorted map, ascending by key; several entries may share a key (a new one goes
// before the existing ones).
template <class KEY, class VALUE>
class Map {
 public:
  using Pair = KeyValuePair<KEY, VALUE>;

  Map() = default;
  Map(const Map&) = default;
  Map(Map&&) noexcept = default;
  Map& operator=(const Map&) = default;
  Map& operator=(Map&&) noexcept = default;

  void SetAllocStrategy(int minGrow, int maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }
  int Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int Capacity() const { return buffer.capacity; }
  void Clear() { buffer.clear(); }

  void Add(const KEY& key, const VALUE& value) {
    LUMEN_ASSERT(!this->inBulkMode);
    growIfFull();
    // The first entry whose key is not less than the new one: adding 3 to keys 1, 3, 3 gives index
    // 1, ahead of the older threes.
    const int index = static_cast<int>(lowerBound(key) - buffer._begin());
    buffer.insert(index, key, value);
  }
  void Add(const KEY& key, VALUE&& value) {
    LUMEN_ASSERT(!this->inBulkMode);
    growIfFull();
    const int index = static_cast<int>(lowerBound(key) - buffer._begin());
    buffer.insert(index, key, std::move(value));
  }

  bool Contains(const KEY& key) const { return FindIndex(key) != -1; }

  // Index of the first entry with the key, or -1.
  int FindIndex(const KEY& key) const {
    LUMEN_ASSERT(!this->inBulkMode);
    const Pair* kvp = lowerBound(key);
    // The search may stop at a larger key, so equality is tested too: looking for 2 in 1, 3 stops
    // at 3 and yields -1.
    if ((kvp != buffer._end()) && (key == kvp->key)) {
      return static_cast<int>(kvp - buffer._begin());
    }
    return -1;
  }

  // Never inserts: a missing key aborts, so test with Contains first when unsure. Among entries
  // with the same key it returns the first.
  VALUE& operator[](const KEY& key) {
    LUMEN_ASSERT(!this->inBulkMode);
    Pair* kvp = const_cast<Pair*>(lowerBound(key));
    LUMEN_ASSERT((kvp != this->buffer._end()) && (key == kvp->key));
    return kvp->value;
  }
  const VALUE& operator[](const KEY& key) const {
    LUMEN_ASSERT(!this->inBulkMode);
    const Pair* kvp = lowerBound(key);
    LUMEN_ASSERT((kvp != this->buffer._end()) && (key == kvp->key));
    return kvp->value;
  }

  // Removes every entry with the key.
  void Erase(const KEY& key) {
    int index = FindIndex(key);
    if (index == -1) {
      return;
    }
    // Equal keys lie side by side, and each erase moves the next entry to the same index, so index
    // is not advanced.
    while ((index < buffer.size()) && (buffer[index].key == key)) {
      buffer.erase(index);
    }
  }
  void EraseIndex(int index) {
    LUMEN_ASSERT((index >= 0) && (index < buffer.size()));
    buffer.erase(index);
  }

  const KEY& KeyAtIndex(int index) const { return buffer[index].key; }
  // The index is a position in key order, as FindIndex returns it; adding or erasing entries can
  // shift it.
  VALUE& ValueAtIndex(int index) { return buffer[index].value; }
  const VALUE& ValueAtIndex(int index) const { return buffer[index].value; }

  // Bulk filling: entries are appended unsorted and sorted once at EndBulk;
  // lookups are not allowed in between.
  void BeginBulk() {
    LUMEN_ASSERT(!this->inBulkMode);
    inBulkMode = true;
  }
  void AddBulk(const KEY& key, const VALUE& value) {
    LUMEN_ASSERT(this->inBulkMode);
    // Appending needs a slot behind the last entry, hence end here where growIfFull compares the
    // size.
    if (buffer.end == buffer.capacity) {
      grow();
    }
    buffer.insert(buffer.size(), key, value);
  }
  void EndBulk() {
    LUMEN_ASSERT(this->inBulkMode);
    inBulkMode = false;
    // Stable, so entries with the same key keep the order of their AddBulk calls. That is the
    // reverse of Add: of two bulk entries with key 3 the first one is found, of two added singly
    // the second.
    std::stable_sort(buffer._begin(), buffer._end(),
                     [](const Pair& a, const Pair& b) { return a.key < b.key; });
  }

  // Values may be changed while iterating, but changing a key would break the order that the
  // binary search relies on.
  Pair* begin() { return buffer._begin(); }
  Pair* end() { return buffer._end(); }
  const Pair* begin() const { return buffer._begin(); }
  const Pair* end() const { return buffer._end(); }

 private:
  const Pair* lowerBound(const KEY& key) const {
    return std::lower_bound(buffer._begin(), buffer._end(), key,
                            [](const Pair& p, const KEY& k) { return p.key < k; });
  }
  void growIfFull() {
    // True only when no slot is free at either end of the buffer.
    if (buffer.size() == buffer.capacity) {
      grow();
    }
  }
  void grow() {
    const int g = _priv::containerGrowth(buffer.capacity, minGrow, maxGrow);
    if (g > 0) {
      buffer.alloc(buffer.capacity + g);
    }
  }

  _priv::elementBuffer<Pair> buffer;
  int minGrow = ContainerMinGrow;
  int maxGrow = ContainerMaxGrow;
  bool inBulkMode = false;
};

}  // namespace Lumen
