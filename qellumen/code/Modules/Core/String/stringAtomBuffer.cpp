/*
 * Packs atom entries into fixed-size chunks by moving a pointer forward; entries stay at their
 * address until the destructor frees the chunks.
 */
#include "Core/String/stringAtomBuffer.h"

#include <cstring>

namespace Lumen {

stringAtomBuffer::~stringAtomBuffer() {
  for (char* chunk : chunks) {
    Memory::Free(chunk);
  }
}

void stringAtomBuffer::allocChunk() {
  char* chunk = static_cast<char*>(Memory::Alloc(chunkSize));
  LUMEN_ASSERT(chunk != nullptr);
  chunks.Add(chunk);
  curPointer = chunk;
}

const StringAtom::Header* stringAtomBuffer::AddString(const stringAtomTable* table, int32_t hash,
                                                      const char* str) {
  const int length = static_cast<int>(std::strlen(str));
  const int requiredSize = static_cast<int>(sizeof(StringAtom::Header)) + length + 1;
  LUMEN_ASSERT(requiredSize < this->chunkSize);
  // Rounding keeps headers at multiples of 16 from the chunk start: with a 24-byte header, 5
  // characters need 30 bytes and take 32. Sizes below the chunk size round to at most 16384, so a
  // new chunk holds them.
  const int entrySize = (requiredSize + 15) & ~15;
  if (curPointer == nullptr || (curPointer + entrySize) > (chunks.Back() + chunkSize)) {
    allocChunk();
  }
  auto* header = reinterpret_cast<StringAtom::Header*>(curPointer);
  char* chars = curPointer + sizeof(StringAtom::Header);
  Memory::Copy(str, chars, length + 1);
  header->table = table;
  header->hash = hash;
  header->length = length;
  header->str = chars;
  curPointer += entrySize;
  return header;
}

}  // namespace Lumen
