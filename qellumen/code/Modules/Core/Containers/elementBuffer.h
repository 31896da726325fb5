#pragma once
// Storage under every growable framework container: one block with spare room
// at both ends, so insertion and erasure near either end move few elements.
#include <new>
#include <utility>

#include "Core/Assertion.h"
#include "Core/Memory.h"

namespace Lumen {
namespace _priv {

template <class TYPE>
class elementBuffer {
 public:
  TYPE* buf = nullptr;
  int capacity = 0;
  int start = 0;
  int end = 0;

  elementBuffer() = default;
  elementBuffer(const elementBuffer& rhs) { copyFrom(rhs); }
  elementBuffer(elementBuffer&& rhs) noexcept { takeFrom(rhs); }
  elementBuffer& operator=(const elementBuffer& rhs) {
    if (this != &rhs) {
      destroy();
      copyFrom(rhs);
    }
    return *this;
  }
  elementBuffer& operator=(elementBuffer&& rhs) noexcept {
    if (this != &rhs) {
      destroy();
      takeFrom(rhs);
    }
    return *this;
  }
  ~elementBuffer() { destroy(); }

  int size() const { return end - start; }
  int frontSpare() const { return start; }
  int backSpare() const { return capacity - end; }

  TYPE& operator[](int index) { return buf[start + index]; }
  const TYPE& operator[](int index) const { return buf[start + index]; }
  TYPE* _begin() { return buf ? buf + start : nullptr; }
  TYPE* _end() { return buf ? buf + end : nullptr; }
  const TYPE* _begin() const { return buf ? buf + start : nullptr; }
  const TYPE* _end() const { return buf ? buf + end : nullptr; }

  TYPE& front() {
    LUMEN_ASSERT((this->start != this->end) && this->buf);
    return buf[start];
  }
  TYPE& back() {
    LUMEN_ASSERT((this->start != this->end) && this->buf);
    return buf[end - 1];
  }

  // Moves the live elements into a new block of newCapacity slots, from slot 0.
  void alloc(int newCapacity) {
    const int n = size();
    TYPE* newBuf = nullptr;
    if (newCapacity > 0) {
      newBuf = static_cast<TYPE*>(Memory::Alloc(newCapacity * static_cast<int>(sizeof(TYPE))));
      LUMEN_ASSERT(newBuf != nullptr);
    }
    for (int i = 0; i < n; i++) {
      new (newBuf + i) TYPE(std::move(buf[start + i]));
      buf[start + i].~TYPE();
    }
    if (buf) {
      Memory::Free(buf);
    }
    buf = newBuf;
    capacity = newCapacity;
    start = 0;
    end = n;
  }

  // Destroys the live elements, keeps the block.
  void clear() {
    for (int i = start; i < end; i++) {
      buf[i].~TYPE();
    }
    start = 0;
    end = 0;
  }

  // Destroys the live elements and frees the block.
  void destroy() {
    clear();
    if (buf) {
      Memory::Free(buf);
    }
    buf = nullptr;
    capacity = 0;
  }

  template <class... Args>
  TYPE& insert(int index, Args&&... args) {
    TYPE* slot = prepareInsert(index);
    return *new (slot) TYPE(std::forward<Args>(args)...);
  }

  // Makes room for a new element at index and returns its unconstructed slot.
  TYPE* prepareInsert(int index) {
    const int n = size();
    if (index == n) {
      if (end < capacity) {
        return &buf[end++];
      }
      if (start > 0) {
        shiftFront(start, end);
        start--;
        return &buf[end - 1];
      }
    } else if (index == 0) {
      if (start > 0) {
        return &buf[--start];
      }
      if (end < capacity) {
        shiftBack(start, end);
        end++;
        return &buf[start];
      }
    } else {
      const int abs = start + index;
      const int back = backSpare();
      const int front = frontSpare();
      if (back >= front && back > 0) {
        shiftBack(abs, end);
        end++;
        return &buf[abs];
      }
      if (front > 0) {
        shiftFront(start, abs);
        start--;
        return &buf[abs - 1];
      }
    }
    LUMEN_ASSERT(false);
    return nullptr;
  }

  void erase(int index) {
    const int n = size();
    const int abs = start + index;
    buf[abs].~TYPE();
    if (index == n - 1) {
      end--;
    } else if (index == 0) {
      start++;
    } else if (index < n / 2) {
      for (int i = abs - 1; i >= start; i--) {
        new (buf + i + 1) TYPE(std::move(buf[i]));
        buf[i].~TYPE();
      }
      start++;
    } else {
      for (int i = abs + 1; i < end; i++) {
        new (buf + i - 1) TYPE(std::move(buf[i]));
        buf[i].~TYPE();
      }
      end--;
    }
  }

  // Moves the live elements to the front of the block (start becomes 0).
  void moveToFront() {
    if (start == 0) {
      return;
    }
    const int n = size();
    for (int i = 0; i < n; i++) {
      new (buf + i) TYPE(std::move(buf[start + i]));
      buf[start + i].~TYPE();
    }
    start = 0;
    end = n;
  }

 private:
  // Slots [from, to) move one toward the back; slot `from` is left unconstructed.
  void shiftBack(int from, int to) {
    for (int i = to - 1; i >= from; i--) {
      new (buf + i + 1) TYPE(std::move(buf[i]));
      buf[i].~TYPE();
    }
  }
  // Slots [from, to) move one toward the front; slot `to - 1` is left unconstructed.
  void shiftFront(int from, int to) {
    for (int i = from; i < to; i++) {
      new (buf + i - 1) TYPE(std::move(buf[i]));
      buf[i].~TYPE();
    }
  }
  void copyFrom(const elementBuffer& rhs) {
    buf = nullptr;
    capacity = 0;
    start = 0;
    end = 0;
    if (rhs.capacity > 0) {
      buf = static_cast<TYPE*>(Memory::Alloc(rhs.capacity * static_cast<int>(sizeof(TYPE))));
      LUMEN_ASSERT(buf != nullptr);
      capacity = rhs.capacity;
      start = rhs.start;
      end = rhs.start;
      for (int i = rhs.start; i < rhs.end; i++) {
        new (buf + i) TYPE(rhs.buf[i]);
        end++;
      }
    }
  }
  void takeFrom(elementBuffer& rhs) {
    buf = rhs.buf;
    capacity = rhs.capacity;
    start = rhs.start;
    end = rhs.end;
    rhs.buf = nullptr;
    rhs.capacity = rhs.start = rhs.end = 0;
  }
};

// Growth step for a container of the given capacity; 0 means it cannot grow.
inline int containerGrowth(int capacity, int minGrow, int maxGrow) {
  const int half = capacity / 2;
  if (half >= minGrow) {
    return half < maxGrow ? half : maxGrow;
  }
  return minGrow;
}

}  // namespace _priv

// Default growth settings of the growable containers.
constexpr int ContainerMinGrow = 16;
constexpr int ContainerMaxGrow = 1 << 16;

}  // namespace Lumen
