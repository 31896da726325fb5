#pragma once
#include <cstdint>

#include "Core/String/String.h"

namespace Lumen {

class stringAtomTable;

// A name interned in the calling thread's atom table: equal names of one thread
// share one entry and compare by pointer. Atoms of different threads compare by
// hash and text; copying an atom onto another thread interns it there.
class StringAtom {
 public:
  // Entry header; the characters follow it directly, zero-terminated.
  struct Header {
    const stringAtomTable* table;
    int32_t hash;
    int32_t length;
    const char* str;
  };

  StringAtom() = default;
  StringAtom(const char* str);
  StringAtom(const String& str);
  StringAtom(const StringAtom& rhs);
  StringAtom(StringAtom&& rhs) noexcept;

  StringAtom& operator=(const StringAtom& rhs);
  StringAtom& operator=(StringAtom&& rhs) noexcept;
  StringAtom& operator=(const char* str);

  bool operator==(const StringAtom& rhs) const;
  bool operator!=(const StringAtom& rhs) const { return !(*this == rhs); }
  bool operator==(const char* rhs) const;
  bool operator!=(const char* rhs) const { return !(*this == rhs); }
  // Text order, valid between atoms of any threads; the empty atom sorts first.
  bool operator<(const StringAtom& rhs) const;

  bool IsValid() const { return data != nullptr; }
  void Clear() { data = nullptr; }
  int Length() const;
  // Never null: the empty atom gives "".
  const char* AsCStr() const;
  String AsString() const { return String(AsCStr()); }
  // The table that holds this atom's entry (null for the empty atom).
  const stringAtomTable* Table() const { return data ? data->table : nullptr; }

 private:
  void setupFromCString(const char* str);
  void copy(const StringAtom& rhs);

  const Header* data = nullptr;
};

}  // namespace Lumen
