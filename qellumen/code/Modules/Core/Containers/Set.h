/*
 * Keeps values in ascending order in one contiguous buffer, so lookup is a binary search and
 * iteration runs from smallest to largest. Add, Find and Erase share lowerBound, which needs
 * TYPE's operator< and operator== to agree on equality. Elements are handed out as const, because
 * changing one in place could break the order. Add and Erase move elements, so pointers and
 * indices taken earlier may no longer fit.
 */
#pragma once
#include <algorithm>
#include <cstdlib>

#include "Core/Containers/elementBuffer.h"
#include "Core/Log.h"

namespace Lumen {

// Sorted set without duplicates; adding a present value is a fatal error.
template <class TYPE>
class Set {
 public:
  Set() = default;
  Set(const Set&) = default;
  Set(Set&&) noexcept = default;
  Set& operator=(const Set&) = default;
  Set& operator=(Set&&) noexcept = default;

  void SetAllocStrategy(int minGrow, int maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }
  int Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int Capacity() const { return buffer.capacity; }
  void Clear() { buffer.clear(); }

  void Add(const TYPE& value) {
    const TYPE* pos = lowerBound(value);
    if ((pos != buffer._end()) && (*pos == value)) {
      Log::Error("Trying to insert duplicate element!\n");
      std::abort();
    }
    // Kept as an index because alloc moves the elements to a new block, which would leave pos
    // dangling.
    const int index = static_cast<int>(pos - buffer._begin());
    if (buffer.size() == buffer.capacity) {
      // With the default settings capacity goes 0, 16, 32, 48, 72: the step is 16 until half the
      // capacity exceeds it.
      const int g = _priv::containerGrowth(buffer.capacity, minGrow, maxGrow);
      if (g > 0) {
        buffer.alloc(buffer.capacity + g);
      }
    }
    buffer.insert(index, value);
  }

  bool Contains(const TYPE& value) const { return Find(value) != nullptr; }

  // The stored element equal to value, or null.
  const TYPE* Find(const TYPE& value) const {
    const TYPE* pos = lowerBound(value);
    if ((pos != buffer._end()) && (*pos == value)) {
      return pos;
    }
    return nullptr;
  }

  void Erase(const TYPE& value) {
    const TYPE* pos = Find(value);
    if (pos != nullptr) {
      buffer.erase(static_cast<int>(pos - buffer._begin()));
    }
  }

  const TYPE& operator[](int index) const { return buffer[index]; }
  const TYPE* begin() const { return buffer._begin(); }
  const TYPE* end() const { return buffer._end(); }

 private:
  const TYPE* lowerBound(const TYPE& value) const {
    return std::lower_bound(buffer._begin(), buffer._end(), value);
  }

  _priv::elementBuffer<TYPE> buffer;
  int minGrow = ContainerMinGrow;
  int maxGrow = ContainerMaxGrow;
};

}  // namespace Lumen
