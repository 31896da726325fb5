// Ordering of firmware and application version texts.
#pragma once

#include <string>

namespace knife {

// Compares two version texts: an optional leading "v", then dot-separated
// decimal components compared as numbers of any length; a missing trailing
// component counts as 0 ("v1.13" equals "v1.13.0"). A text that does not
// parse ("", "garbage", "v1.13.1-beta") compares below every version and
// equal to another such text. Negative, zero or positive, as a < b, ==, >.
int CompareVersionText(const std::string& a, const std::string& b);

}  // namespace knife
