#pragma once
#include <atomic>

#include "Core/Memory.h"

namespace Lumen {

// Base of objects that carry their own reference count and are held by Ptr.
// Such objects are made with Memory::New; the last Release destroys and frees.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      destroy();
    }
  }
  int GetRefCount() const { return refCount.load(std::memory_order_acquire); }

 protected:
  // Release hook: runs the destructor and frees the block.
  virtual void destroy() {
    void* block = dynamic_cast<void*>(this);
    this->~RefCounted();
    Memory::Free(block);
  }
  virtual ~RefCounted() = default;

 private:
  std::atomic<int> refCount{0};
};

}  // namespace Lumen
