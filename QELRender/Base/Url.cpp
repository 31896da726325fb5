/*
 * Splits a media location into its parts in the constructor, which tries the forms in a fixed
 * order: drive path, network share, URL, then plain path. The first match wins, and a local path
 * is kept whole with just the separator chosen. Fields a form does not set keep their defaults.
 */
#include "QELRender/Base/Url.h"

#include <cctype>
#include <sstream>

namespace qelrender {

Url::Url(const std::string& input) : text(input) {
  if (text.find(":\\") != std::string::npos) {
    path = text;
    separator = '\\';
    return;
  }
  if (text.compare(0, 2, "\\\\") == 0) {
    path = text;
    separator = '\\';
    return;
  }
  const size_t d = text.find("://");
  if (text.size() >= 3 && d != std::string::npos) {
    scheme = text.substr(0, d);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t start = d + 3;
    if (start >= text.size()) return;
    const size_t slash = text.find('/', start);
    const std::string authority =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const size_t colon = authority.find(':');
    if (colon == std::string::npos) {
      host = authority;
    } else if (colon + 1 < authority.size()) {
      host = authority.substr(0, colon);
      // Stream extraction: no digits give 0, out of range the nearest limit.
      std::istringstream digits(authority.substr(colon + 1));
      digits >> port;
    }
    if (slash == std::string::npos) return;
    // The path keeps its leading slash and ends at the first question mark; a later one stays in
    // the query.
    const size_t question = text.find('?', slash);
    if (question == std::string::npos) {
      path = text.substr(slash);
    } else {
      path = text.substr(slash, question - slash);
      query = text.substr(question + 1);
    }
    return;
  }
  path = text;
}

}  // namespace qelrender
