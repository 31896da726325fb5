/*
 * Passes allocation and copying to the C library; Copy takes the source first, unlike memcpy.
 */
#include "Core/Memory.h"

#include <cstdlib>

namespace Lumen {

void* Memory::Alloc(int numBytes) {
  return std::malloc(static_cast<size_t>(numBytes));
}

void Memory::Free(void* p) {
  std::free(p);
}

void Memory::Copy(const void* from, void* to, int numBytes) {
  std::memcpy(to, from, static_cast<size_t>(numBytes));
}

}  // namespace Lumen
