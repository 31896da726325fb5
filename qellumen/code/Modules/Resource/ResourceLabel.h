#pragma once
#include <cstdint>

namespace Lumen {

// Groups resources for destruction. Pushed labels count up from 0 per container
// and are never reused.
class ResourceLabel {
 public:
  static constexpr uint32_t Default = 0xFFFFFFFD;
  static constexpr uint32_t All = 0xFFFFFFFE;
  static constexpr uint32_t Invalid = 0xFFFFFFFF;

  ResourceLabel() = default;
  ResourceLabel(uint32_t value) : Value(value) {}
  operator uint32_t() const { return Value; }
  bool IsValid() const { return Value != Invalid; }

  uint32_t Value = Invalid;
};

}  // namespace Lumen
