#pragma once
#include <cstdint>

namespace Lumen {

// Names a slot of a resource pool together with the stamp the pool gave the
// resource in it, so an id of a destroyed resource never names its successor.
// Compared and ordered as one 64-bit value.
class Id {
 public:
  static constexpr uint32_t InvalidUniqueStamp = 0xFFFFFFFF;
  static constexpr uint16_t InvalidSlotIndex = 0xFFFF;
  static constexpr uint16_t InvalidType = 0xFFFF;

  uint16_t SlotIndex = InvalidSlotIndex;
  uint16_t Type = InvalidType;
  uint32_t UniqueStamp = InvalidUniqueStamp;

  Id() = default;
  Id(uint16_t slotIndex, uint16_t type, uint32_t uniqueStamp)
      : SlotIndex(slotIndex), Type(type), UniqueStamp(uniqueStamp) {}

  static Id InvalidId() { return Id(); }
  bool IsValid() const { return UniqueStamp != InvalidUniqueStamp; }
  void Invalidate() { *this = Id(); }

  uint64_t Value() const {
    return (static_cast<uint64_t>(UniqueStamp) << 32) | (static_cast<uint64_t>(Type) << 16) |
           static_cast<uint64_t>(SlotIndex);
  }
  bool operator==(const Id& rhs) const { return Value() == rhs.Value(); }
  bool operator!=(const Id& rhs) const { return Value() != rhs.Value(); }
  bool operator<(const Id& rhs) const { return Value() < rhs.Value(); }
  bool operator>(const Id& rhs) const { return Value() > rhs.Value(); }
  bool operator<=(const Id& rhs) const { return Value() <= rhs.Value(); }
  bool operator>=(const Id& rhs) const { return Value() >= rhs.Value(); }
};

}  // namespace Lumen
