/*
 * Assembles text in one heap buffer that grows on demand. Append and SubstituteAll ask reserveFor
 * for room before they write more, and both keep size as the text length with a zero at
 * buffer[size]. Nothing is allocated until text is added, so buffer may be null while size is 0.
 */
#include "Core/String/StringBuilder.h"

#include <cstring>

#include "Core/Assertion.h"
#include "Core/Memory.h"

namespace Lumen {

StringBuilder::StringBuilder(const char* str) {
  Append(str);
}

StringBuilder::~StringBuilder() {
  if (buffer) {
    Memory::Free(buffer);
  }
}

void StringBuilder::Clear() {
  size = 0;
  if (buffer) {
    buffer[0] = 0;
  }
}

void StringBuilder::reserveFor(int n) {
  // The strict comparison also grows the buffer when the text would fit exactly. With capacity 128
  // and size 122, n = 5 gives 128 < 128, which fails, and the capacity becomes 256.
  if (size + n + 1 < capacity) {
    return;
  }
  const int newCapacity = capacity + ((n >= 127) ? (n + 1) : 128);
  char* newBuffer = static_cast<char*>(Memory::Alloc(newCapacity));
  LUMEN_ASSERT(newBuffer != nullptr);
  if (buffer) {
    Memory::Copy(buffer, newBuffer, size + 1);
    Memory::Free(buffer);
  } else {
    newBuffer[0] = 0;
  }
  buffer = newBuffer;
  capacity = newCapacity;
}

void StringBuilder::Append(const char* str) {
  if (str != nullptr) {
    Append(str, 0, -1);
  }
}

void StringBuilder::Append(const String& str) {
  if (str.Length() > 0) {
    Append(str.AsCStr(), 0, str.Length());
  }
}

void StringBuilder::Append(const char* ptr, int startIndex, int endIndex) {
  // The source must not lie in the current text, since reserveFor may free the buffer before the
  // copy.
  LUMEN_ASSERT(ptr && ((ptr < this->buffer) || (ptr >= (this->buffer+this->size))));
  if (endIndex == -1) {
    endIndex = static_cast<int>(std::strlen(ptr));
  }
  LUMEN_ASSERT(endIndex >= startIndex);
  const int n = endIndex - startIndex;
  if (n == 0) {
    return;
  }
  reserveFor(n);
  Memory::Copy(ptr + startIndex, buffer + size, n);
  size += n;
  buffer[size] = 0;
}

String StringBuilder::GetString() const {
  if (size == 0) {
    return String();
  }
  return String(buffer, 0, size);
}

int StringBuilder::SubstituteAll(const char* match, const char* subst) {
  LUMEN_ASSERT(match && subst);
  LUMEN_ASSERT(match[0] != 0);
  if (size == 0) {
    return 0;
  }
  const int matchLen = static_cast<int>(std::strlen(match));
  const int substLen = static_cast<int>(std::strlen(subst));
  int count = 0;
  int pos = 0;
  while (pos <= size - matchLen) {
    const char* hit = std::strstr(buffer + pos, match);
    if (hit == nullptr) {
      break;
    }
    // Kept as an offset, because reserveFor may move the buffer and leave hit dangling.
    const int at = static_cast<int>(hit - buffer);
    const int delta = substLen - matchLen;
    if (delta > 0) {
      reserveFor(delta);
    }
    // Tail after the match, including the terminator.
    std::memmove(buffer + at + substLen, buffer + at + matchLen, size - (at + matchLen) + 1);
    std::memcpy(buffer + at, subst, substLen);
    size += delta;
    // Resuming behind the inserted text keeps a subst that contains match from being replaced
    // again: "aa" with a to ab becomes "abab".
    pos = at + substLen;
    count++;
  }
  return count;
}

bool StringBuilder::Contains(const char* str) const {
  LUMEN_ASSERT(str);
  if (size == 0) {
    return false;
  }
  return std::strstr(buffer, str) != nullptr;
}

}  // namespace Lumen
