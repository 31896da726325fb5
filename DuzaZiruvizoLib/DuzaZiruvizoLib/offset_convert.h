// Rewrites a two-lens offset string for another frame geometry or lens
// accessory, and re-expresses its lens orientations around one lens. A string
// with more lenses has lenses 0 and 1 rewritten and the others kept as they are.
#pragma once

#include <string>

namespace tav {

class OffsetConvert {
 public:
  // 0..21 select a conversion; any other value copies the input.
  using CONVERTTYPE = int;

  static void convertOffset(const std::string& in, std::string& out, CONVERTTYPE type);

  // `lens` (0 or 1) keeps the nominal angles of the version and the other lens
  // carries the relative rotation; any other value resets both lenses.
  static void alignOffset(const std::string& in, std::string& out, int lens);
};

}  // namespace tav
