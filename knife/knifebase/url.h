// An HTTP(S) URL split into the parts an HTTP client needs.
#pragma once

#include <cstdint>
#include <string>

namespace knife {

struct Url {
  explicit Url(const std::string& text);

  std::string host;
  uint16_t port = 0;
  std::string scheme;  // as written, case kept
  std::string userInfo;
  std::string path;
  std::string query;
  std::string fragment;
  // Request target: from the first "/" after the authority to the end.
  std::string target;
  std::string url;
  // False for anything but a well-formed http or https URL with a host; the
  // fields filled before the fault was found are kept.
  bool valid = false;
};

}  // namespace knife
