#include "Core/String/stringAtomTable.h"

#include <mutex>
#include <vector>

namespace Lumen {

namespace {

// Tables of ended threads. Their atoms may outlive the thread, so a table is
// never freed; the next new thread takes one over instead of making its own,
// which bounds the tables to the most threads alive at once. Never destroyed,
// so the tables stay reachable until the process ends.
struct RetiredTables {
  std::mutex lock;
  std::vector<stringAtomTable*> tables;
};

RetiredTables& retired() {
  static RetiredTables* pool = new RetiredTables();
  return *pool;
}

// Set when the thread's holder below is gone; a later atom of that thread (from
// another thread-exit destructor) gets a table of its own.
thread_local bool threadEnded = false;

// Hands the thread's table to the pool when the thread ends.
struct ThreadTable {
  stringAtomTable* table = nullptr;
  ~ThreadTable() {
    threadEnded = true;
    if (table == nullptr) return;
    RetiredTables& pool = retired();
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.tables.push_back(table);
  }
};

}  // namespace

stringAtomTable* stringAtomTable::threadLocalPtr() {
  if (threadEnded) {
    static thread_local stringAtomTable* late = nullptr;
    if (late == nullptr) late = Memory::New<stringAtomTable>();
    return late;
  }
  static thread_local ThreadTable current;
  if (current.table == nullptr) {
    RetiredTables& pool = retired();
    {
      std::lock_guard<std::mutex> guard(pool.lock);
      if (!pool.tables.empty()) {
        current.table = pool.tables.back();
        pool.tables.pop_back();
      }
    }
    if (current.table == nullptr) current.table = Memory::New<stringAtomTable>();
  }
  return current.table;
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
