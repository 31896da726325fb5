// One clip of a project's source: a stretch of a camera recording or a still
// shown for a while. Items never change after construction, so the preview
// and export threads read them without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor2/preview2/clip.h"

namespace qelrender {
class Asset;
}

namespace zelvo {

// Owned only through shared pointers made for the concrete class, hence no
// virtual destructor.
class ProjectItem {
 public:
  virtual int64_t GetFrameCount() = 0;
  virtual int64_t GetDurationMs() = 0;
  virtual float GetFramerate() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  // Null when the item has no clip of that kind; when that is because its
  // file does not open, `failure` (if given) takes the open's error code,
  // which tells why the file was refused (tav::mp4::RefusalOf).
  virtual std::shared_ptr<tav::Clip> CreateMediaClip(tav::AVType type, int* failure = nullptr) = 0;
  // Cuts at a time relative to the item's start.
  virtual void Split(int64_t timeMs, std::shared_ptr<ProjectItem>& first,
                     std::shared_ptr<ProjectItem>& second) = 0;
  // 8-bit local encoding.
  virtual std::vector<std::string> GetFilePaths() = 0;
  virtual int64_t GetSrcStartTimeMs() { return 0; }
  virtual int64_t GetSrcEndTimeMs() { return 0; }
  virtual std::vector<tav::TimeScale> GetTimeScales() final { return timeScales; }
  // The renderer asset of the first file.
  virtual std::shared_ptr<qelrender::Asset> GetSourceInfo() = 0;

 protected:
  ProjectItem() = default;
  ~ProjectItem() = default;

  std::vector<tav::TimeScale> timeScales;
};

}  // namespace zelvo
