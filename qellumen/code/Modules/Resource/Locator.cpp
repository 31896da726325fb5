#include "Resource/Locator.h"

#include <functional>

#include "Core/Assertion.h"

namespace Lumen {

bool Locator::operator<(const Locator& rhs) const {
  if (Signature != rhs.Signature) {
    return Signature < rhs.Signature;
  }
  if (Location.IsValid() && rhs.Location.IsValid()) {
    // Identity order is only meaningful inside one atom table.
    LUMEN_ASSERT(Location.Table() == rhs.Location.Table());
  }
  return std::less<const char*>()(Location.IsValid() ? Location.AsCStr() : nullptr,
                                  rhs.Location.IsValid() ? rhs.Location.AsCStr() : nullptr);
}

}  // namespace Lumen
