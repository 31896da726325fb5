#pragma once
#include <cstring>
#include <new>
#include <utility>

namespace Lumen {

// The framework's allocator. Objects made with New are destroyed with Delete.
class Memory {
 public:
  static void* Alloc(int numBytes);
  static void Free(void* p);
  // Source first, destination second.
  static void Copy(const void* from, void* to, int numBytes);

  // Zero-filled block with the object constructed in place.
  template <class T, class... Args>
  static T* New(Args&&... args) {
    void* block = Alloc(static_cast<int>(sizeof(T)));
    if (block == nullptr) {
      return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return new (block) T(std::forward<Args>(args)...);
  }

  template <class T>
  static void Delete(T* obj) {
    if (obj != nullptr) {
      obj->~T();
      Free(obj);
    }
  }
};

}  // namespace Lumen
