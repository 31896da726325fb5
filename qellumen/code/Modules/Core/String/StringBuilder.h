#pragma once
#include "Core/String/String.h"

namespace Lumen {

// Growable, zero-terminated character buffer for assembling text.
class StringBuilder {
 public:
  StringBuilder() = default;
  StringBuilder(const char* str);
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;
  ~StringBuilder();

  void Append(const char* str);
  void Append(const String& str);
  // Characters [startIndex, endIndex) of ptr; endIndex -1 means strlen(ptr).
  void Append(const char* ptr, int startIndex, int endIndex);

  String GetString() const;
  // Replaces every occurrence of match, left to right; returns their number.
  int SubstituteAll(const char* match, const char* subst);
  bool Contains(const char* str) const;

  int Length() const { return size; }
  int Capacity() const { return capacity; }
  const char* AsCStr() const { return buffer ? buffer : ""; }
  void Clear();

 private:
  // Makes room for n more bytes plus the terminator.
  void reserveFor(int n);

  char* buffer = nullptr;
  int capacity = 0;
  int size = 0;
};

}  // namespace Lumen
