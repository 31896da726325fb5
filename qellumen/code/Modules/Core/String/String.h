#pragma once
#include <atomic>
#include <cstdint>

namespace Lumen {

// Immutable string whose text block is shared by reference count; copies never
// copy text and may live on several threads.
class String {
 public:
  String() = default;
  String(const char* str);
  // Characters [startIndex, endIndex) of str; endIndex -1 means strlen(str).
  String(const char* ptr, int startIndex, int endIndex);
  String(const String& rhs);
  String(String&& rhs) noexcept;
  ~String();

  String& operator=(const String& rhs);
  String& operator=(String&& rhs) noexcept;
  String& operator=(const char* str);

  int Length() const;
  bool Empty() const { return data == nullptr; }
  // Never null: the empty string gives "".
  const char* AsCStr() const;

  bool operator==(const String& rhs) const;
  bool operator!=(const String& rhs) const { return !(*this == rhs); }
  bool operator==(const char* rhs) const;
  bool operator!=(const char* rhs) const { return !(*this == rhs); }
  bool operator<(const String& rhs) const;

  // References held on the shared block (0 for the empty string).
  int RefCount() const;

 private:
  struct StringData {
    std::atomic<int32_t> refCount;
    int32_t length;
  };
  void create(const char* ptr, int len);
  void addRef();
  void release();

  StringData* data = nullptr;
  const char* str = nullptr;
};

}  // namespace Lumen
