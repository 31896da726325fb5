#pragma once
#include <cstdint>
#include <cstring>

#include "Core/Containers/HashSet.h"
#include "Core/String/StringAtom.h"
#include "Core/String/stringAtomBuffer.h"

namespace Lumen {

// One per thread, made on the thread's first use and never freed, because atoms
// made on a thread may outlive it. When a thread ends its table passes to the
// next new thread, which keeps interning into it.
class stringAtomTable {
 public:
  static constexpr int NumBuckets = 1024;

  static stringAtomTable* threadLocalPtr();
  static int32_t HashForString(const char* str);

  // The entry of str, or null.
  const StringAtom::Header* Find(int32_t hash, const char* str) const;
  const StringAtom::Header* Add(int32_t hash, const char* str);
  int NumEntries() const { return numEntries; }

 private:
  struct Entry {
    const StringAtom::Header* header;
    bool operator==(const Entry& rhs) const {
      return header->hash == rhs.header->hash && std::strcmp(header->str, rhs.header->str) == 0;
    }
    bool operator<(const Entry& rhs) const { return std::strcmp(header->str, rhs.header->str) < 0; }
  };
  struct EntryHasher {
    uint32_t operator()(const Entry& e) const { return static_cast<uint32_t>(e.header->hash); }
  };

  stringAtomBuffer buffer;
  int numEntries = 0;
  HashSet<Entry, EntryHasher, NumBuckets> entries;
};

}  // namespace Lumen
