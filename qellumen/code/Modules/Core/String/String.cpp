/*
 * Builds and shares reference-counted text blocks. A non-empty string points at a heap block that
 * create fills with a header and the characters; copies only raise its count, and the release that
 * drops the count to zero frees it. An empty string has no block, so both pointers are null and
 * the accessors substitute 0 or "".
 */
#include "Core/String/String.h"

#include <cstring>
#include <new>

#include "Core/Assertion.h"
#include "Core/Memory.h"

namespace Lumen {

String::String(const char* s) {
  if (s != nullptr) {
    create(s, static_cast<int>(std::strlen(s)));
  }
}

String::String(const char* ptr, int startIndex, int endIndex) {
  LUMEN_ASSERT(nullptr != ptr);
  if (endIndex == -1) {
    endIndex = static_cast<int>(std::strlen(ptr));
  }
  // An empty range is refused here, so callers with possibly empty text must check first, as
  // StringBuilder::GetString does.
  LUMEN_ASSERT(startIndex < endIndex);
  create(ptr + startIndex, endIndex - startIndex);
}

String::String(const String& rhs) : data(rhs.data), str(rhs.str) {
  addRef();
}

String::String(String&& rhs) noexcept : data(rhs.data), str(rhs.str) {
  rhs.data = nullptr;
  rhs.str = nullptr;
}

String::~String() {
  release();
}

String& String::operator=(const String& rhs) {
  // Skips self-assignment and strings already sharing the block; releasing first could otherwise
  // free the text about to be shared.
  if (rhs.data != data) {
    release();
    data = rhs.data;
    str = rhs.str;
    addRef();
  }
  return *this;
}

String& String::operator=(String&& rhs) noexcept {
  if (this != &rhs) {
    release();
    data = rhs.data;
    str = rhs.str;
    rhs.data = nullptr;
    rhs.str = nullptr;
  }
  return *this;
}

String& String::operator=(const char* s) {
  release();
  if (s != nullptr) {
    create(s, static_cast<int>(std::strlen(s)));
  }
  return *this;
}

int String::Length() const {
  return data ? data->length : 0;
}

const char* String::AsCStr() const {
  return str ? str : "";
}

int String::RefCount() const {
  return data ? data->refCount.load() : 0;
}

bool String::operator==(const String& rhs) const {
  if (data == rhs.data) {
    return true;
  }
  return std::strcmp(AsCStr(), rhs.AsCStr()) == 0;
}

bool String::operator==(const char* rhs) const {
  return std::strcmp(AsCStr(), rhs ? rhs : "") == 0;
}

bool String::operator<(const String& rhs) const {
  return std::strcmp(AsCStr(), rhs.AsCStr()) < 0;
}

void String::create(const char* ptr, int len) {
  if (len < 1 || ptr[0] == 0) {
    return;
  }
  // Header and text share one allocation, so one Free ends both. With an 8-byte header, "abc"
  // takes 8 + 3 + 1 = 12 bytes.
  const int blockSize = static_cast<int>(sizeof(StringData)) + len + 1;
  void* block = Memory::Alloc(blockSize);
  LUMEN_ASSERT(block != nullptr);
  data = new (block) StringData{};
  data->refCount.store(1);
  data->length = len;
  char* chars = reinterpret_cast<char*>(data + 1);
  Memory::Copy(ptr, chars, len);
  chars[len] = 0;
  str = chars;
}

void String::addRef() {
  if (data) {
    data->refCount.fetch_add(1, std::memory_order_relaxed);
  }
}

void String::release() {
  if (data) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (data->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      data->~StringData();
      Memory::Free(data);
    }
    data = nullptr;
    str = nullptr;
  }
}

}  // namespace Lumen
