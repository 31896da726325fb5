/*
 * Keeps elements in insertion order on top of an elementBuffer, whose live elements occupy the
 * slots from start up to end within capacity. Adding grows the buffer when no slot is left behind
 * the last element, by a step that the two grow settings bound. Index access is checked and aborts
 * when out of range.
 */
#pragma once
#include "Core/Containers/elementBuffer.h"

namespace Lumen {

// Growable array in insertion order.
template <class TYPE>
class Array {
 public:
  Array() = default;
  Array(const Array&) = default;
  Array(Array&&) noexcept = default;
  Array& operator=(const Array&) = default;
  Array& operator=(Array&&) noexcept = default;

  // Takes effect at the next growth; the present capacity is left alone.
  void SetAllocStrategy(int minGrow, int maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }
  int GetMinGrow() const { return minGrow; }
  int GetMaxGrow() const { return maxGrow; }

  int Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int Capacity() const { return buffer.capacity; }
  // Makes room for numElements more elements, not for that many in total. With capacity 8 and end
  // at 6, Reserve(5) lacks 3 slots and allocates 11.
  void Reserve(int numElements) {
    const int missing = numElements - (buffer.capacity - buffer.end);
    if (missing > 0) {
      buffer.alloc(buffer.capacity + missing);
    }
  }

  TYPE& operator[](int index) {
    LUMEN_ASSERT((index >= 0) && (index < buffer.size()));
    return buffer[index];
  }
  const TYPE& operator[](int index) const {
    LUMEN_ASSERT((index >= 0) && (index < buffer.size()));
    return buffer[index];
  }
  TYPE& Front() { return buffer.front(); }
  TYPE& Back() { return buffer.back(); }

  TYPE& Add(const TYPE& value) { return Emplace(value); }
  TYPE& Add(TYPE&& value) { return Emplace(std::move(value)); }
  template <class... Args>
  TYPE& Emplace(Args&&... args) {
    // Tests end, not the size, because appending needs a slot behind the last element even if some
    // are free in front.
    if (buffer.end == buffer.capacity) {
      grow();
    }
    return buffer.insert(buffer.size(), std::forward<Args>(args)...);
  }
  TYPE& Insert(int index, const TYPE& value) {
    // An index equal to Size() is allowed and appends; Erase does not accept it.
    LUMEN_ASSERT((index >= 0) && (index <= buffer.size()));
    if (buffer.end == buffer.capacity) {
      grow();
    }
    return buffer.insert(index, value);
  }
  void Erase(int index) {
    LUMEN_ASSERT((index >= 0) && (index < buffer.size()));
    buffer.erase(index);
  }
  // Index of the first element equal to value, or -1.
  int FindIndexLinear(const TYPE& value) const {
    for (int i = 0; i < buffer.size(); i++) {
      if (buffer[i] == value) {
        return i;
      }
    }
    return -1;
  }
  void Clear() { buffer.clear(); }

  TYPE* begin() { return buffer._begin(); }
  TYPE* end() { return buffer._end(); }
  const TYPE* begin() const { return buffer._begin(); }
  const TYPE* end() const { return buffer._end(); }

  // First live slot, for checks of the buffer layout.
  int startIndex() const { return buffer.start; }

 private:
  void grow() {
    const int g = _priv::containerGrowth(buffer.capacity, minGrow, maxGrow);
    // A step of 0 leaves the buffer as it is.
    if (g > 0) {
      buffer.alloc(buffer.capacity + g);
    }
  }

  _priv::elementBuffer<TYPE> buffer;
  int minGrow = ContainerMinGrow;
  int maxGrow = ContainerMaxGrow;
};

}  // namespace Lumen
