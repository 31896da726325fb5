// Grabs one video frame of a file with a software decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "av_toolbox/demuxer.h"

namespace tav {

class VideoParser {
 public:
  explicit VideoParser(const std::string& path);
  bool Open();
  // The key frame at or before `timeMs`, its pts in milliseconds. 0 on
  // success; -1 no video stream, -2 seek failed, -3 nothing decoded.
  int ScreenshotAt(int64_t timeMs, std::shared_ptr<AVFrame>& frame);

 private:
  std::string path_;
  std::shared_ptr<Demuxer> demuxer_;
};

}  // namespace tav
