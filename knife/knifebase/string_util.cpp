/*
 * Byte-wise case folding and prefix and suffix tests; the case-blind test lowers copies of both
 * texts first.
 */
#include "knifebase/string_util.h"

#include <cctype>

namespace knife {

std::string StringToLowerCase(const std::string& text) {
  std::string out = text;
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7f
  // can give.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StringEndsWith(const std::string& text, const std::string& suffix) {
  // Without this test the subtraction below would wrap and compare would throw.
  if (suffix.size() > text.size()) return false;
  return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StringStartsWith(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool StringStartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  return StringStartsWith(StringToLowerCase(text), StringToLowerCase(prefix));
}

}  // namespace knife
