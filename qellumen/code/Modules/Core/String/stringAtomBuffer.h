#pragma once
#include "Core/Containers/Array.h"
#include "Core/String/StringAtom.h"

namespace Lumen {

// Character store of an atom table: entries packed into 16 KiB chunks, never
// removed.
class stringAtomBuffer {
 public:
  static constexpr int chunkSize = 16 * 1024;

  stringAtomBuffer() = default;
  stringAtomBuffer(const stringAtomBuffer&) = delete;
  stringAtomBuffer& operator=(const stringAtomBuffer&) = delete;
  ~stringAtomBuffer();

  const StringAtom::Header* AddString(const stringAtomTable* table, int32_t hash, const char* str);
  int NumChunks() const { return chunks.Size(); }

 private:
  void allocChunk();

  Array<char*> chunks;
  char* curPointer = nullptr;
};

}  // namespace Lumen
