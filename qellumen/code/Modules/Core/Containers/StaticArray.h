/*
 * Wraps a built-in array whose length is a template argument, so it does no heap allocation itself
 * and never changes size.
 */
#pragma once
#include "Core/Assertion.h"

namespace Lumen {

// NUMELEMENTS elements held in place, all constructed.
template <class TYPE, int NUMELEMENTS>
class StaticArray {
 public:
  int Size() const { return NUMELEMENTS; }
  TYPE& operator[](int index) {
    LUMEN_ASSERT((index >= 0) && (index < NUMELEMENTS));
    return items[index];
  }
  const TYPE& operator[](int index) const {
    LUMEN_ASSERT((index >= 0) && (index < NUMELEMENTS));
    return items[index];
  }
  void Fill(const TYPE& value) {
    for (auto& item : items) {
      item = value;
    }
  }
  TYPE* begin() { return items; }
  TYPE* end() { return items + NUMELEMENTS; }
  const TYPE* begin() const { return items; }
  const TYPE* end() const { return items + NUMELEMENTS; }

 private:
  // The empty braces value-initialise the elements, so numbers start at 0 and pointers at null.
  TYPE items[NUMELEMENTS]{};
};

}  // namespace Lumen
