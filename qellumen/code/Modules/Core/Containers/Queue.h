/*
 * Appends at the back of an elementBuffer and takes from the front, which leaves free slots before
 * start. Emplace reuses those before it allocates, so a queue that is drained as fast as it fills
 * stays at its capacity.
 */
#pragma once
#include "Core/Containers/elementBuffer.h"

namespace Lumen {

// First-in first-out queue.
template <class TYPE>
class Queue {
 public:
  void SetAllocStrategy(int minGrow, int maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }
  int Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int Capacity() const { return buffer.capacity; }

  void Enqueue(const TYPE& value) { Emplace(value); }
  void Enqueue(TYPE&& value) { Emplace(std::move(value)); }
  template <class... Args>
  void Emplace(Args&&... args) {
    // An empty queue restarts at slot 0, which frees the whole capacity without moving anything.
    if (buffer.size() == 0) {
      buffer.start = buffer.end = 0;
    }
    if (buffer.end == buffer.capacity) {
      // The back is full but dequeued slots are free in front: with capacity 8, start 3 and end 8,
      // moving the 5 elements down opens 3 slots.
      if (buffer.start > 0) {
        buffer.moveToFront();
      } else {
        const int g = _priv::containerGrowth(buffer.capacity, minGrow, maxGrow);
        if (g > 0) {
          buffer.alloc(buffer.capacity + g);
        }
      }
    }
    buffer.insert(buffer.size(), std::forward<Args>(args)...);
  }
  // Removes and returns the front element.
  TYPE Dequeue() {
    // Moved out first, because erase removes the element from the buffer.
    TYPE value(std::move(buffer.front()));
    buffer.erase(0);
    return value;
  }
  TYPE& Front() { return buffer.front(); }
  TYPE& Back() { return buffer.back(); }
  void Clear() { buffer.clear(); }

 private:
  _priv::elementBuffer<TYPE> buffer;
  int minGrow = ContainerMinGrow;
  int maxGrow = ContainerMaxGrow;
};

}  // namespace Lumen
