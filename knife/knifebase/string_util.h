// Byte-wise text comparisons (ASCII case folding in the C locale).
#pragma once

#include <string>

namespace knife {

std::string StringToLowerCase(const std::string& text);
// An empty prefix or suffix matches every text.
bool StringEndsWith(const std::string& text, const std::string& suffix);
bool StringStartsWith(const std::string& text, const std::string& prefix);
bool StringStartsWithIgnoreCase(const std::string& text, const std::string& prefix);

}  // namespace knife
