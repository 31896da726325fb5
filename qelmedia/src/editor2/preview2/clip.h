// Timeline clip base of the preview engine: only what the media layer's text
// helpers read. The preview engine extends it with its concrete clips.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tav {

enum class ClipType : int { FILE = 1, EMPTY = 2, IMAGE = 3, MOTION = 4 };

// Writes "FILE", "EMPTY", "IMAGE" or "MOTION"; other values throw std::out_of_range.
std::ostream& operator<<(std::ostream& os, ClipType type);

class Clip {
 public:
  virtual ~Clip();
  virtual ClipType GetClipType() const = 0;
  // Base description; derived clips append their own details.
  virtual std::string GetDesc() const;

  // The clip's own name, or "<track>[<index>][<type>]" when it has none.
  std::string GetClipName() const;

  std::string name;       // may be empty
  std::string trackName;  // set when the clip joins a track
  int32_t index = 0;      // position in the track
  double mediaStart = 0.0;     // ms
  double mediaDuration = 0.0;  // ms
};

}  // namespace tav
