#pragma once
#include <cstdint>

#include "Core/String/StringAtom.h"

namespace Lumen {

// Optional shared name of a resource: asking twice for a resource with the same
// shared locator yields the same id. Non-shared locators are never looked up.
class Locator {
 public:
  static constexpr uint32_t DefaultSignature = 0xFFFFFFFE;
  static constexpr uint32_t NonSharedSignature = 0xFFFFFFFF;

  Locator() = default;
  Locator(const char* name) : Location(name), Signature(DefaultSignature) {}
  Locator(const StringAtom& name) : Location(name), Signature(DefaultSignature) {}
  Locator(const StringAtom& name, uint32_t signature) : Location(name), Signature(signature) {}

  static Locator NonShared() { return Locator(); }

  bool IsShared() const { return Signature != NonSharedSignature; }
  const char* Name() const { return Location.AsCStr(); }

  bool operator==(const Locator& rhs) const {
    return Signature == rhs.Signature && Location == rhs.Location;
  }
  bool operator!=(const Locator& rhs) const { return !(*this == rhs); }
  // By signature, then by the identity of the interned name; locators of one
  // thread's atom table only.
  bool operator<(const Locator& rhs) const;

  StringAtom Location;
  uint32_t Signature = NonSharedSignature;
};

}  // namespace Lumen
