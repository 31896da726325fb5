/*
 * Parses each text into digit strings and compares them pairwise from the left. Keeping the
 * components as text instead of integers means that a long one cannot overflow.
 */
#include "knifebase/version_util.h"

#include <algorithm>
#include <vector>

namespace knife {

namespace {

// Components without leading zeros; false when the text does not parse.
bool ParseVersion(const std::string& text, std::vector<std::string>* parts) {
  size_t i = (!text.empty() && text[0] == 'v') ? 1 : 0;
  if (i >= text.size()) return false;
  std::string current;
  bool digits = false;
  // Runs one step past the last character, so that the end of the text closes the last component
  // as a dot would.
  for (; i <= text.size(); i++) {
    if (i == text.size() || text[i] == '.') {
      // Refuses an empty component, as in "1..2", ".1" or "1.".
      if (!digits) return false;
      const size_t nonZero = current.find_first_not_of('0');
      // A component of zeros becomes empty, which equals the padding that CompareVersionText adds
      // to the shorter list.
      parts->push_back(nonZero == std::string::npos ? std::string() : current.substr(nonZero));
      current.clear();
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      current += text[i];
      digits = true;
    } else {
      return false;
    }
  }
  return true;
}

int CompareComponent(const std::string& a, const std::string& b) {
  // Without leading zeros the number with more digits is the larger: "10" is above "9", though it
  // sorts before it as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int CompareVersionText(const std::string& a, const std::string& b) {
  std::vector<std::string> pa, pb;
  const bool okA = ParseVersion(a, &pa);
  const bool okB = ParseVersion(b, &pb);
  if (!okA || !okB) return static_cast<int>(okA) - static_cast<int>(okB);
  const size_t n = std::max(pa.size(), pb.size());
  pa.resize(n);
  pb.resize(n);
  for (size_t i = 0; i < n; i++) {
    const int c = CompareComponent(pa[i], pb[i]);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace knife
