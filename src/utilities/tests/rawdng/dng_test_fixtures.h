// Shared by the raw DNG tests: the camera-like fixture and exiftool's view of
// a file.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"

namespace zelvo::test {

// The generator's camera-like default at the tests' size: the raw of a
// 192 x 96 dual-fisheye frame, 192 rows of 96 sites.
inline DngFixtureSpec CameraLike(int phase = 2) { return CameraLikeDng(192, phase); }

// exiftool's "-a -G1 -s -n" output as group:tag -> value.
inline std::map<std::string, std::string> ExifTool(const std::string& path) {
  std::string out;
  RunProcess({"exiftool", "-a", "-G1", "-s", "-n", path}, &out);
  std::map<std::string, std::string> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 2 || line[0] != '[') continue;
    const size_t close = line.find(']');
    const size_t colon = line.find(" : ", close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
  }
  return tags;
}

// The value, or "(missing)" when exiftool did not show the tag.
inline std::string At(const std::map<std::string, std::string>& tags, const std::string& key) {
  const auto it = tags.find(key);
  return it == tags.end() ? "(missing " + key + ")" : it->second;
}

inline std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double d;
  while (in >> d) out.push_back(d);
  return out;
}

}  // namespace zelvo::test
