#pragma once
// The parts of a media location: URL, drive path, network share or plain
// local path. Parsing never touches the file system or the network.
#include <cstdint>
#include <string>

namespace qelrender {

class Url {
 public:
  explicit Url(const std::string& text);

  std::string text;
  std::string scheme;  // lower-case; empty for local paths
  std::string host;
  int16_t port = 0;
  std::string path;
  std::string query;  // after the '?', without it
  char separator = '/';
};

}  // namespace qelrender
