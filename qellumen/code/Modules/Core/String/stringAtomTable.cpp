#include "Core/String/stringAtomTable.h"

namespace Lumen {

stringAtomTable* stringAtomTable::threadLocalPtr() {
  static thread_local stringAtomTable* table = nullptr;
  if (table == nullptr) {
    table = Memory::New<stringAtomTable>();
  }
  return table;
}

int32_t stringAtomTable::HashForString(const char* str) {
  uint32_t h = 0;
  for (const char* p = str; *p; ++p) {
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return static_cast<int32_t>(h);
}

const StringAtom::Header* stringAtomTable::Find(int32_t hash, const char* str) const {
  const StringAtom::Header probe{this, hash, static_cast<int32_t>(std::strlen(str)), str};
  const Entry* found = entries.Find(Entry{&probe});
  return found ? found->header : nullptr;
}

const StringAtom::Header* stringAtomTable::Add(int32_t hash, const char* str) {
  const StringAtom::Header* header = buffer.AddString(this, hash, str);
  entries.Add(Entry{header});
  numEntries++;
  return header;
}

}  // namespace Lumen
