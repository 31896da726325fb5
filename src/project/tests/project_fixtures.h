// Items and keyframes for the tests of the keyframes, the source, the
// project and the editor that need no media.
#pragma once

#include <string>
#include <vector>

#include "project/items/project_item.h"
#include "project/keyframe.h"

namespace zelvo::test {

// A view keyframe; its pan follows the fov so both show where a view came from.
inline std::shared_ptr<KeyFrame> ViewKeyFrame(int64_t time, float fov = 1.0f, int renderType = 1) {
  auto keyframe = std::make_shared<KeyFrame>();
  keyframe->time = time;
  keyframe->renderType = renderType;
  keyframe->fov = fov;
  keyframe->pan = fov / 10;
  return keyframe;
}

// An item of a given length and speed segments.

class FakeItem final : public ProjectItem {
 public:
  FakeItem(int64_t durationMs, int64_t srcStartMs = 0, std::vector<tav::TimeScale> scales = {},
           std::string file = "fake.mp4")
      : duration_(durationMs), srcStart_(srcStartMs), file_(std::move(file)) {
    timeScales = std::move(scales);
  }

  int64_t GetFrameCount() override { return duration_ * 30 / 1000; }
  int64_t GetDurationMs() override { return duration_; }
  float GetFramerate() override { return 30.0f; }
  int GetWidth() override { return 0; }
  int GetHeight() override { return 0; }
  std::shared_ptr<tav::Clip> CreateMediaClip(tav::AVType, int* = nullptr) override { return nullptr; }
  void Split(int64_t, std::shared_ptr<ProjectItem>&, std::shared_ptr<ProjectItem>&) override {}
  std::vector<std::string> GetFilePaths() override { return {file_}; }
  int64_t GetSrcStartTimeMs() override { return srcStart_; }
  int64_t GetSrcEndTimeMs() override { return srcStart_ + duration_; }
  std::shared_ptr<qelrender::Asset> GetSourceInfo() override { return nullptr; }

 private:
  int64_t duration_;
  int64_t srcStart_;
  std::string file_;
};

}  // namespace zelvo::test
