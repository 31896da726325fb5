/*
 * Splits a URL in one pass of the constructor: the scheme, the authority, the path with its query
 * and fragment, and last the user info, host and port out of the authority. A failed check clears
 * valid and ends the parsing, so fields not reached by then keep their defaults. Callers need to
 * test valid before they rely on the parts.
 */
#include "knifebase/url.h"

#include <cctype>
#include <limits>

#include "knifebase/string_util.h"

namespace knife {
namespace {

// Leading decimal digits as a port; false for no digit first or a value that
// does not fit in 16 bits (cutting it would silently aim at another port).
bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so value never passes 65535 * 10 + 9 and cannot overflow; "65536"
    // fails on its last digit.
    if (value > std::numeric_limits<uint16_t>::max()) return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

Url::Url(const std::string& text) : url(text), valid(true) {
  const size_t colon = text.find(':');
  if (text.empty() || colon == std::string::npos) {
    valid = false;
    return;
  }
  scheme = text.substr(0, colon);
  // Refuses "http:" and "http:/". Passing also proves that colon + 3 lies within the text or at
  // its end, as substr needs below.
  if (text.size() - colon - 1 < 2 || text.find("//", colon) != colon + 1) {
    valid = false;
    return;
  }
  const std::string lower_scheme = StringToLowerCase(scheme);
  if (lower_scheme != "http" && lower_scheme != "https") {
    valid = false;
    return;
  }

  const size_t authority_start = colon + 3;
  const size_t slash = text.find('/', authority_start);
  std::string authority;
  if (slash == std::string::npos) {
    authority = text.substr(authority_start);
    path = "/";
    target = "/";
  } else {
    authority = text.substr(authority_start, slash - authority_start);
    target = text.substr(slash);
    const size_t mark = text.find_first_of("?#", slash);
    if (mark == std::string::npos) {
      path = text.substr(slash);
    } else if (text[mark] == '?') {
      path = text.substr(slash, mark - slash);
      const size_t hash = text.find('#', mark + 1);
      if (hash == std::string::npos) {
        query = text.substr(mark + 1);
      } else {
        query = text.substr(mark + 1, hash - mark - 1);
        fragment = text.substr(hash + 1);
      }
    } else {
      // A "#" ahead of any "?" ends the path, so "/a#b?c" has the fragment "b?c" and no query.
      path = text.substr(slash, mark - slash);
      fragment = text.substr(mark + 1);
    }
  }

  std::string host_port = authority;
  // User info is cut off first, because its own ":" (as in "user:pw@h:81") would otherwise be
  // taken for the one before the port.
  const size_t at = authority.find('@');
  if (at != std::string::npos) {
    userInfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
  }

  std::string port_text;
  const size_t port_colon = host_port.find(':');
  if (port_colon == std::string::npos) {
    host = host_port;
  } else {
    host = host_port.substr(0, port_colon);
    port_text = host_port.substr(port_colon + 1);
  }

  // Both "h" and "h:" get the default port of the scheme.
  if (port_text.empty()) {
    port = lower_scheme == "http" ? 80 : 443;
  } else if (!ParsePort(port_text, &port)) {
    valid = false;
    return;
  }

  if (host.empty()) valid = false;
}

}  // namespace knife
