#pragma once
#include <cstdint>
#include <vector>

#include "Core/Assertion.h"
#include "Core/Containers/Queue.h"
#include "Core/Log.h"
#include "Resource/Id.h"
#include "Resource/ResourceState.h"

namespace Lumen {

// Fixed-size pool of resource records of one kind. Freed slots go to the back
// of the free queue, so a slot is reused only after every other free slot.
// RESOURCE needs public `id`, `State` and Clear().
template <class RESOURCE>
class ResourcePool {
 public:
  void Setup(uint16_t type, int size) {
    LUMEN_ASSERT(!isValid);
    LUMEN_ASSERT(size > 0 && size <= 0xFFFF);
    resourceType = type;
    uniqueCounter = 0;
    slots.assign(static_cast<size_t>(size), RESOURCE());
    for (auto& r : slots) {
      r.Clear();
      r.id = Id::InvalidId();
      r.State = ResourceState::Initial;
    }
    freeSlots.SetAllocStrategy(size, 0);
    for (int i = 0; i < size; i++) {
      freeSlots.Enqueue(static_cast<uint16_t>(i));
    }
    isValid = true;
  }

  void Discard() {
    LUMEN_ASSERT(isValid);
    for (auto& r : slots) {
      r.Clear();
    }
    slots.clear();
    freeSlots.Clear();
    isValid = false;
  }

  bool IsValid() const { return isValid; }
  int Size() const { return static_cast<int>(slots.size()); }
  int NumFreeSlots() const { return freeSlots.Size(); }
  uint16_t ResourceType() const { return resourceType; }

  // Invalid id (with an error logged) when every slot is taken: reusing a slot
  // in use would hand out a second resource under a live id.
  Id AllocId() {
    if (freeSlots.Empty()) {
      Log::Error("ResourcePool::AllocId(): pool exhausted (type: '%d', size: '%d')\n",
                 resourceType, Size());
      return Id::InvalidId();
    }
    const uint16_t slot = freeSlots.Dequeue();
    return Id(slot, resourceType, uniqueCounter++);
  }

  RESOURCE& Assign(const Id& id, ResourceState::Code state) {
    LUMEN_ASSERT(id.IsValid() && id.SlotIndex < slots.size());
    RESOURCE& r = slots[id.SlotIndex];
    r.id = id;
    r.State = state;
    return r;
  }

  void UpdateState(const Id& id, ResourceState::Code state) {
    RESOURCE* r = slotOf(id);
    if (r != nullptr && r->id == id) {
      r->State = state;
    }
  }

  RESOURCE* Lookup(const Id& id) {
    RESOURCE* r = slotOf(id);
    if (r != nullptr && r->id == id && r->State == ResourceState::Valid) {
      return r;
    }
    return nullptr;
  }

  // Record of the id whatever its state (Setup, Valid or Failed), or null.
  RESOURCE* Get(const Id& id) {
    RESOURCE* r = slotOf(id);
    return (r != nullptr && r->id == id) ? r : nullptr;
  }

  ResourceState::Code QueryState(const Id& id) {
    RESOURCE* r = Get(id);
    return r ? r->State : ResourceState::InvalidState;
  }

  // False when the slot no longer holds the id.
  bool Unassign(const Id& id) {
    RESOURCE* r = slotOf(id);
    if (r == nullptr || r->id != id) {
      return false;
    }
    r->Clear();
    r->id = Id::InvalidId();
    r->State = ResourceState::Initial;
    freeSlots.Enqueue(id.SlotIndex);
    return true;
  }

 private:
  RESOURCE* slotOf(const Id& id) {
    if (!id.IsValid() || id.Type != resourceType || id.SlotIndex >= slots.size()) {
      return nullptr;
    }
    return &slots[id.SlotIndex];
  }

  bool isValid = false;
  uint32_t uniqueCounter = 0;
  uint16_t resourceType = Id::InvalidType;
  // Records stay in place for the pool's life, so pipelines and passes may
  // point at the shader and texture records they use.
  std::vector<RESOURCE> slots;
  Queue<uint16_t> freeSlots;
};

}  // namespace Lumen
