#include "editor2/preview2/clip.h"

#include <map>
#include <sstream>

namespace tav {

std::ostream& operator<<(std::ostream& os, ClipType type) {
  static const std::map<ClipType, const char*> kNames = {
      {ClipType::FILE, "FILE"}, {ClipType::EMPTY, "EMPTY"}, {ClipType::IMAGE, "IMAGE"}, {ClipType::MOTION, "MOTION"}};
  return os << kNames.at(type);
}

Clip::~Clip() = default;

std::string Clip::GetClipName() const {
  if (!name.empty()) return name;
  std::ostringstream os;
  os << trackName << "[" << index << "][" << GetClipType() << "]";
  return os.str();
}

std::string Clip::GetDesc() const {
  std::ostringstream os;
  os << GetClipName() << "{media: " << mediaStart << "~" << mediaStart + mediaDuration << "}";
  return os.str();
}

}  // namespace tav
