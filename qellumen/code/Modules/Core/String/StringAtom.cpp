/*
 * Interns names through the calling thread's table, so an atom is just a pointer to a table entry.
 * Text is set through setupFromCString, which searches the table before adding; that keeps one
 * entry per name and lets comparison within a table use pointers alone.
 */
#include "Core/String/StringAtom.h"

#include <cstring>

#include "Core/String/stringAtomTable.h"

namespace Lumen {

StringAtom::StringAtom(const char* str) {
  setupFromCString(str);
}

StringAtom::StringAtom(const String& str) {
  setupFromCString(str.AsCStr());
}

StringAtom::StringAtom(const StringAtom& rhs) {
  copy(rhs);
}

StringAtom::StringAtom(StringAtom&& rhs) noexcept {
  // Moving also goes through copy, since an atom arriving from another thread must be interned
  // again here.
  copy(rhs);
  rhs.data = nullptr;
}

StringAtom& StringAtom::operator=(const StringAtom& rhs) {
  if (this != &rhs) {
    copy(rhs);
  }
  return *this;
}

StringAtom& StringAtom::operator=(StringAtom&& rhs) noexcept {
  if (this != &rhs) {
    copy(rhs);
    rhs.data = nullptr;
  }
  return *this;
}

StringAtom& StringAtom::operator=(const char* str) {
  setupFromCString(str);
  return *this;
}

void StringAtom::setupFromCString(const char* str) {
  // Null and "" both give the empty atom, so no entry is made for empty text.
  if (str == nullptr || str[0] == 0) {
    data = nullptr;
    return;
  }
  stringAtomTable* table = stringAtomTable::threadLocalPtr();
  const int32_t hash = stringAtomTable::HashForString(str);
  const Header* entry = table->Find(hash, str);
  data = entry ? entry : table->Add(hash, str);
}

void StringAtom::copy(const StringAtom& rhs) {
  if (rhs.data == nullptr) {
    data = nullptr;
  } else if (rhs.data->table == stringAtomTable::threadLocalPtr()) {
    data = rhs.data;
  } else {
    setupFromCString(rhs.data->str);
  }
}

bool StringAtom::operator==(const StringAtom& rhs) const {
  if (data == rhs.data) {
    return true;
  }
  // Two entries of one table differ in text, so only atoms of different tables need the comparison
  // below.
  if (data == nullptr || rhs.data == nullptr || data->table == rhs.data->table) {
    return false;
  }
  return data->hash == rhs.data->hash && std::strcmp(data->str, rhs.data->str) == 0;
}

bool StringAtom::operator==(const char* rhs) const {
  if (data == nullptr) {
    return rhs == nullptr || rhs[0] == 0;
  }
  return rhs != nullptr && std::strcmp(data->str, rhs) == 0;
}

bool StringAtom::operator<(const StringAtom& rhs) const {
  if (data == rhs.data) {
    return false;
  }
  return std::strcmp(AsCStr(), rhs.AsCStr()) < 0;
}

int StringAtom::Length() const {
  return data ? data->length : 0;
}

const char* StringAtom::AsCStr() const {
  return data ? data->str : "";
}

}  // namespace Lumen
