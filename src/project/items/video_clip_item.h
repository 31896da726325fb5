// A stretch of one video file, or of the two stream files of a dual-stream
// recording, with the bullet-time slowdown as its one speed segment. Its
// asset is the one the metadata cache read the first file's record from, so
// the item reads no file while the file is unchanged: it answers size, rate,
// duration and tracks from it.
#pragma once

#include "project/items/project_item.h"

namespace qelrender {
class VideoAsset;
}

namespace zelvo {

class VideoClipItem final : public ProjectItem {
 public:
  // (0, 0) is the whole first file; an end past the file or not after the
  // start becomes the file's duration.
  VideoClipItem(const std::vector<std::string>& files, int64_t startMs, int64_t endMs);

  int64_t GetFrameCount() override;
  int64_t GetDurationMs() override;
  float GetFramerate() override;
  int GetWidth() override;
  int GetHeight() override;
  std::shared_ptr<tav::Clip> CreateMediaClip(tav::AVType type, int* failure = nullptr) override;
  // Not available: logs and leaves both outputs as they are.
  void Split(int64_t timeMs, std::shared_ptr<ProjectItem>& first,
             std::shared_ptr<ProjectItem>& second) override;
  std::vector<std::string> GetFilePaths() override { return files; }
  int64_t GetSrcStartTimeMs() override { return srcStartTimeMs; }
  int64_t GetSrcEndTimeMs() override { return srcEndTimeMs; }
  std::shared_ptr<qelrender::Asset> GetSourceInfo() override;

 private:
  int64_t srcStartTimeMs = 0;
  int64_t srcEndTimeMs = 0;
  std::shared_ptr<qelrender::VideoAsset> asset;
  std::vector<std::string> files;
  // Why the first file's container did not open, when its metadata record
  // says so and `asset` was not parsed again.
  int openCode = 0;
};

}  // namespace zelvo
